// A tokenizer read from a Hugging Face tokenizer.json (WordPiece or Unigram families) that gives
// the same ids, byte offsets and special-token flags as the reference library. Windows over page
// text, the model manifest and inference are left to the NER runner built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ner {

struct TokenEncoding {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> attention_mask;            // 1 per token (no padding here)
  std::vector<std::pair<size_t, size_t>> offsets;  // byte offsets into the input text
  std::vector<uint32_t> special_tokens_mask;       // 1 = added by the post-processor
  bool truncated = false;                          // tokens beyond max_length were dropped
};

class HfTokenizer {
 public:
  // Parses a tokenizer.json; the error text says what is wrong (unsupported component, bad
  // field...). The file's own "truncation" and "padding" are not applied (the caller sets
  // truncation; the runner never pads) and "decoder" is not read.
  [[nodiscard]] static std::expected<HfTokenizer, std::string> from_json(std::string_view bytes);

  // At most `max_length` tokens per encoding, the post-processor's special tokens included; the
  // end of the text is cut. 0 = no truncation (the default).
  void set_truncation(size_t max_length) { max_length_ = max_length; }

  // One sequence with special tokens added. Fails (text) on input that is not valid UTF-8, when
  // max_length leaves no room for the special tokens, or when the model cannot cover the text.
  // Safe to call from several threads at once.
  [[nodiscard]] std::expected<TokenEncoding, std::string> encode(std::string_view text) const;

  struct Impl;

 private:
  explicit HfTokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  [[nodiscard]] static std::expected<HfTokenizer, std::string> build(std::string_view bytes);
  std::shared_ptr<const Impl> impl_;
  size_t max_length_ = 0;
};

}  // namespace velmora::ner
