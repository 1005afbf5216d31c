/*
 * Matches one trimmed caption against a fixed registry and returns the best row's entity type,
 * placement and score. The registry pairs each pattern of kLabelRegistrySpecs with the answer at
 * the same index, and is built once, on the first call that gets past the limit and empty-label
 * checks. label_match then tries the rows in order, passes over a match that covers less than half
 * of the caption, and keeps the highest score. A pattern error ends the search at once, even when
 * an earlier row has already matched.
 */
#include "core/labeled/label_match.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "core/labeled/label_match_patterns.h"
#include "core/labeled/labeled_filters.h"
#include "types/utf8.h"

namespace velmora::core::label_match {
namespace {

// What a registry row answers; index i describes kLabelRegistrySpecs[i].
struct LabelRegistryAnswer {
  std::string_view entity_type;
  std::string_view placement;
  double score;
};

// Scores settle overlaps between rows: the caption "SSN" matches rows 1 and 2, and 0.9 against
// 0.88 makes "column_below" the answer.
constexpr std::array<LabelRegistryAnswer, 24> kLabelRegistryAnswers = {{
    {"US_SSN", kPlacementBelowOrRight, 0.9},
    {"US_SSN", kPlacementColumnBelow, 0.9},
    {"US_SSN", kPlacementBelowOrRight, 0.88},
    {"US_SSN", kPlacementBelowOrRight, 0.85},
    {"US_SSN", kPlacementBelowOrRight, 0.85},
    {"EIN", kPlacementBelowOrRight, 0.85},
    {"PERSON", kPlacementBelowOrRight, 0.88},
    {"PERSON", kPlacementBelowOrRight, 0.88},
    {"PERSON", kPlacementBelowOrRight, 0.85},
    {"PERSON", kPlacementBelowOrRight, 0.85},
    {"PERSON", kPlacementBelowOrRight, 0.85},
    {"PERSON", kPlacementBelowOrRight, 0.85},
    {"US_ADDRESS", kPlacementBelowOrRight, 0.85},
    {"US_ADDRESS", kPlacementBelowOrRight, 0.78},
    {"US_ADDRESS", kPlacementBelowOrRight, 0.75},
    {"US_ADDRESS", kPlacementBelowOrRight, 0.7},
    {"US_ADDRESS", kPlacementBelowOrRight, 0.8},
    {"US_ADDRESS", kPlacementBelowOrRight, 0.8},
    {"PHONE_NUMBER", kPlacementBelowOrRight, 0.85},
    {"EMAIL_ADDRESS", kPlacementBelowOrRight, 0.85},
    {"DATE_OF_BIRTH", kPlacementBelowOrRight, 0.85},
    {"BANK_ACCOUNT", kPlacementBelowOrRight, 0.85},
    {"ROUTING_NUMBER", kPlacementBelowOrRight, 0.85},
    {"LABELED_ID", kPlacementBelowOrRight, 0.8},
}};
// Compares the number of rows, not their order. label_registry spells out 24 as well and has to
// grow with the two tables.
static_assert(std::size(kLabelRegistrySpecs) == kLabelRegistryAnswers.size());

struct LabelRegistryRow {
  explicit LabelRegistryRow(size_t row)
      : pattern(kLabelRegistrySpecs[row]), answer(kLabelRegistryAnswers[row]) {}
  types::Pattern pattern;
  LabelRegistryAnswer answer;
};

// Compiled in row order on first use; read-only afterwards.
const std::array<std::unique_ptr<const LabelRegistryRow>, 24>& label_registry() {
  static const auto rows = [] {
    // A row has no default constructor, so the array starts as null pointers and the loop fills
    // each slot.
    std::array<std::unique_ptr<const LabelRegistryRow>, 24> built;
    for (size_t i = 0; i < built.size(); ++i) {
      built[i] = std::make_unique<const LabelRegistryRow>(i);
    }
    return built;
  }();
  return rows;
}

}  // namespace

std::expected<std::optional<LabelMatch>, types::PatternError> label_match(std::string_view label,
                                                                          double limit) {
  if (limit > kLabelMatchMaxLimit) return std::nullopt;
  const std::string_view trimmed = filters::ascii_strip(label);
  if (trimmed.empty()) return std::nullopt;
  // Counted in characters, not bytes, so that a curly apostrophe, three bytes in UTF-8, weighs no
  // more than a letter in the coverage test.
  const size_t label_chars = types::utf8_length(trimmed);
  const LabelRegistryRow* best = nullptr;
  for (const auto& row : label_registry()) {
    auto found = row->pattern.find(trimmed);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->has_value()) continue;
    const types::PatternMatch& m = **found;
    // A row speaks for the caption only when its words cover half of it or more; a long
    // instruction that merely mentions "home address" is not that caption.
    const size_t match_chars = types::utf8_length(trimmed.substr(m.begin, m.end - m.begin));
    // Doubling avoids the rounding of an integer division: a 12-character match in a 25-character
    // caption gives 24 < 25 and is passed over, while in a 24-character caption it counts.
    if (2 * match_chars < label_chars) continue;
    // The strict comparison keeps the earlier row on a tie: "P-TIN" matches row 3 through "TIN" (6
    // >= 5) and row 4 as a whole, both at 0.85, and row 3 stays.
    if (best == nullptr || row->answer.score > best->answer.score) best = row.get();
  }
  if (best == nullptr) return std::nullopt;
  return LabelMatch{std::string(best->answer.entity_type), std::string(best->answer.placement),
                    best->answer.score};
}

}  // namespace velmora::core::label_match
