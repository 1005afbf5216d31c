// The normalisers a tokenizer.json may name (BERT, the sentencepiece charsmap, Unicode forms,
// case, accents, replace, strip, prepend, sequences), built from their JSON objects. They edit a
// NormalizedText in place; splitting the text into words is left to the pre-tokenisers.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ner/hf_normalized.h"

namespace velmora::ner::hf {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  // Fails only on a broken table or a regex that hits its match limit.
  [[nodiscard]] virtual std::expected<void, std::string> normalize(NormalizedText& text) const = 0;
};

// Builds the normaliser described by `desc` (an object with "type"); null gives nullptr.
// The error names the unsupported type or the bad field.
[[nodiscard]] std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(
    const nlohmann::json& desc);

// Unicode classes with the meanings the reference library gives them.
[[nodiscard]] bool is_whitespace(char32_t c);   // White_Space
[[nodiscard]] bool is_punctuation(char32_t c);  // ASCII punctuation or a P* category
[[nodiscard]] bool is_alnum(char32_t c);        // Alphabetic or N*
[[nodiscard]] bool is_numeric(char32_t c);      // Nd, Nl, No

}  // namespace velmora::ner::hf
