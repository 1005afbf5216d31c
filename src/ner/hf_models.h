// The models that turn one pre-tokenised piece into tokens: WordPiece (greedy longest match with a
// continuation prefix) and Unigram (Viterbi best path over scored pieces). Normalising and cutting
// the text, added tokens and special tokens are left to the tokenizer around them.
#pragma once

#include <cstdint>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ner/hf_pretokenize.h"

namespace velmora::ner::hf {

// Hash of vocabulary keys that also takes string_view probes (no string built per lookup).
struct VocabHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Model {
 public:
  virtual ~Model() = default;
  // Tokens of one piece, offsets in bytes of `piece`. Fails when an unknown token is needed but
  // the vocabulary has none.
  [[nodiscard]] virtual std::expected<std::vector<Token>, std::string> tokenize(
      std::string_view piece) const = 0;
  [[nodiscard]] virtual std::optional<uint32_t> token_to_id(std::string_view token) const = 0;
  [[nodiscard]] virtual size_t vocab_size() const = 0;
};

// Builds the model described by `desc`; the error names the unsupported type or the bad field.
[[nodiscard]] std::expected<std::unique_ptr<Model>, std::string> make_model(
    const nlohmann::json& desc);

[[nodiscard]] std::expected<std::unique_ptr<Model>, std::string> make_wordpiece(
    const nlohmann::json& desc);
[[nodiscard]] std::expected<std::unique_ptr<Model>, std::string> make_unigram(
    const nlohmann::json& desc);

}  // namespace velmora::ner::hf
