// The forms of a page text the person-name model runs on: the text itself, its title-cased runs,
// the title-cased runs with slashes opened into spaces, and the financially normalised text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "types/pattern.h"

namespace velmora::engine::detect {

// The first three keep every byte where it was, so their spans are spans of the page text;
// kFinancial may be shorter and its spans index the normalised text.
enum class NerVariant : uint8_t { kUnchanged, kTitleCased, kSlashSplit, kFinancial };

struct VariantText {
  NerVariant variant = NerVariant::kUnchanged;
  std::string text;

  friend bool operator==(const VariantText&, const VariantText&) = default;
};

// Each run of ASCII letters with its first letter upper-cased and the rest lower-cased; every
// other byte (digits, punctuation, every non-ASCII character, letters included) is copied and ends
// the run: "JOHN O'BRIEN-SMITH" -> "John O'Brien-Smith", "3RD" -> "3Rd". Same byte length.
[[nodiscard]] std::string ascii_titlecase_runs(std::string_view text);

// The variants in the order above, each only when it applies: kUnchanged always, kTitleCased when
// it differs from the text, kSlashSplit when the text holds "/", kFinancial when the normalisation
// changed the text. The normalisation's pattern error is the error.
[[nodiscard]] std::expected<std::vector<VariantText>, types::PatternError> ner_variant_texts(
    std::string_view text);

}  // namespace velmora::engine::detect
