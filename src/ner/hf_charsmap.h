// The compiled normalisation table of a sentencepiece model (a darts-clone double-array trie over
// UTF-8 keys followed by a blob of NUL-terminated replacements) and the normaliser that applies it.
// Decoding the base64 form and choosing where in the pipeline it runs are left to the loader.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ner/hf_normalized.h"

namespace velmora::ner::hf {

class CharsMap {
 public:
  // Parses the raw (already base64-decoded) table. Fails on a truncated or inconsistent table.
  [[nodiscard]] static std::expected<CharsMap, std::string> parse(std::string_view raw);

  // The replacement of the shortest key that is a prefix of `chunk`, as the reference library
  // picks it; nullopt when no key is a prefix. Fails when the table points outside its blob.
  [[nodiscard]] std::expected<std::optional<std::string_view>, std::string> lookup(
      std::string_view chunk) const;

  // Applies the table grapheme by grapheme (a whole grapheme shorter than 6 bytes first, else
  // character by character) and tracks the alignments of the replacements.
  [[nodiscard]] std::expected<void, std::string> normalize(NormalizedText& text) const;

 private:
  std::vector<uint32_t> units_;
  std::string blob_;
};

// Byte offsets where extended grapheme clusters start in valid UTF-8 text, plus its length.
[[nodiscard]] std::vector<size_t> grapheme_bounds(std::string_view text);

}  // namespace velmora::ner::hf
