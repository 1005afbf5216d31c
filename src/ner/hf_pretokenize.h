// The pre-tokenisers a tokenizer.json may name (BERT, Metaspace, Whitespace, WhitespaceSplit,
// Punctuation, Digits, Sequence): they cut normalised text into the pieces the model sees.
// Turning a piece into ids is left to the models.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ner/hf_normalized.h"

namespace velmora::ner::hf {

// A token of one piece: offsets are normalized bytes of that piece.
struct Token {
  uint32_t id = 0;
  std::string value;
  size_t start = 0;
  size_t end = 0;
};

// One piece of the text; `tokens` is set once the piece is an added token (then it is not cut
// further).
struct Split {
  NormalizedText text;
  std::optional<std::vector<Token>> tokens;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // Cuts every piece that has no tokens yet; empty pieces are dropped. Never fails.
  virtual void pre_tokenize(std::vector<Split>& splits) const = 0;
};

// Builds the pre-tokeniser described by `desc`; null gives nullptr. The error names the type or
// field.
[[nodiscard]] std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(
    const nlohmann::json& desc);

// How the matched characters of a cut are kept (the reference's split behaviours).
enum class Delimiter { kRemoved, kIsolated, kMergedWithPrevious, kMergedWithNext, kContiguous };

// Cuts `text` at the characters where `is_delim` holds, following `how`; empty pieces are dropped.
template <class F>
[[nodiscard]] std::vector<NormalizedText> split_on(const NormalizedText& text, F is_delim,
                                                   Delimiter how);

// Implementation detail of split_on: the pieces (byte range, is a match) combined as `how` says.
[[nodiscard]] std::vector<std::pair<size_t, size_t>> combine_pieces(
    const std::vector<std::pair<std::pair<size_t, size_t>, bool>>& pieces, Delimiter how);

template <class F>
std::vector<NormalizedText> split_on(const NormalizedText& text, F is_delim, Delimiter how) {
  std::vector<std::pair<std::pair<size_t, size_t>, bool>> pieces;
  const std::string& s = text.text();
  size_t last = 0;
  size_t i = 0;
  for (char32_t c : scalars(s)) {
    const size_t n = utf8_size(c);
    if (is_delim(c)) {
      if (last < i) pieces.push_back({{last, i}, false});
      pieces.push_back({{i, i + n}, true});
      last = i + n;
    }
    i += n;
  }
  if (last < s.size()) pieces.push_back({{last, s.size()}, false});
  std::vector<NormalizedText> out;
  for (auto [b, e] : combine_pieces(pieces, how)) {
    if (e > b) out.push_back(text.slice(b, e));
  }
  return out;
}

}  // namespace velmora::ner::hf
