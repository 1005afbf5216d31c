// The added tokens of a tokenizer.json: literal strings cut out of the text before the model runs,
// matched leftmost-longest on the raw text (or, when "normalized", on the normalised text), with
// the single_word / lstrip / rstrip options. Normalising and cutting the rest is left to the
// caller.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ner/hf_models.h"
#include "ner/hf_normalize.h"
#include "ner/hf_pretokenize.h"

namespace velmora::ner::hf {

struct AddedToken {
  std::string content;
  std::string pattern;  // what is searched: the content, normalised when `normalized`
  uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
};

class AddedVocabulary {
 public:
  // Reads "added_tokens" (null or a list). Ids follow the reference: a content the model knows
  // keeps the model's id, others are numbered after the vocabulary; the file's "id" is not trusted.
  [[nodiscard]] static std::expected<AddedVocabulary, std::string> build(
      const nlohmann::json& list, const Model& model, const Normalizer* normalizer);
  // Cuts the tokens that match the raw text out of every untokenised piece.
  void split_raw(std::vector<Split>& splits) const;
  // Normalises every untokenised piece, then cuts out the tokens that match the normalised text.
  [[nodiscard]] std::expected<void, std::string> normalize_and_split(
      std::vector<Split>& splits, const Normalizer* normalizer) const;

 private:
  void split_with(std::vector<Split>& splits, const std::vector<size_t>& set,
                  const std::array<bool, 256>& first) const;
  std::vector<AddedToken> tokens_;
  std::vector<size_t> raw_;             // indexes into tokens_, longest pattern first
  std::vector<size_t> normalized_;      // likewise
  std::array<bool, 256> raw_first_{};   // lead bytes of the raw patterns
  std::array<bool, 256> norm_first_{};  // lead bytes of the normalised patterns
};

}  // namespace velmora::ner::hf
