#include "core/labeled/identity.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/detail/group_rule.h"
#include "core/labeled/identity_patterns.h"
#include "core/labeled/labeled_filters.h"
#include "core/patterns/digits.h"

namespace velmora::core::identity {
namespace {

using labeled::Detection;
using types::PatternError;
using types::PatternMatch;

constexpr std::string_view kIdentityLabeledId = "LABELED_ID";
constexpr double kIdentityCaptionScore = 0.85;
constexpr double kIdentityFederalCaseScore = 0.9;

constexpr size_t kIdentityCaseMinDigits = 4;
constexpr size_t kIdentityBarcodeMinDigits = 6;
// An accession value without digits must be a run of capitals at least this long, after a caption
// that spells "accession" out.
constexpr size_t kIdentityAccessionMinLetters = 8;
constexpr size_t kIdentityAccessionCaptionMinBytes = 9;
constexpr size_t kIdentityHealthCardMinDigits = 7;
constexpr size_t kIdentityControlMinDigits = 3;
constexpr size_t kIdentityControlMinBytes = 4;
// How far before a "Control No." caption an "OMB" is looked for: the form's own control number
// ("OMB Control No. 1545-0074") names the form, not a person.
constexpr size_t kIdentityOmbWindowBytes = 12;

const types::Pattern& identity_numeric_date_re() {
  static const types::Pattern pattern(kIdentityNumericDateSpec);
  return pattern;
}

[[nodiscard]] bool identity_only_capitals(std::string_view s) {
  return std::ranges::all_of(s, text_scan::is_ascii_upper);
}

// Every rule here reports a LABELED_ID whose value is its group trimmed, spanning the group.
template <typename Accept>
[[nodiscard]] std::expected<void, PatternError> identity_run_rule(std::string_view text,
                                                                  const types::Pattern& pattern,
                                                                  size_t group, double score,
                                                                  std::vector<Detection>& working,
                                                                  const Accept& accept) {
  return group_rule::append_group_matches(text, pattern,
                                          {.group = group, .trim = group_rule::GroupTrim::kValue},
                                          kIdentityLabeledId, score, working, accept);
}

// R1: case, docket, civil-action, cause and index numbers.
[[nodiscard]] std::expected<void, PatternError> identity_case_numbers(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern pattern(kIdentityCaseNumberSpec);
  return identity_run_rule(text, pattern, 1, kIdentityCaptionScore, working,
                           [](const PatternMatch&, std::string_view value) {
                             return doc_number_ok(value, kIdentityCaseMinDigits);
                           });
}

// R2 to R5: values whose pattern alone decides, kept as printed (their groups hold no blanks).
[[nodiscard]] std::expected<void, PatternError> identity_pattern_only(
    std::string_view text, const types::Pattern& pattern, size_t group, double score,
    std::vector<Detection>& working) {
  return identity_run_rule(
      text, pattern, group, score, working,
      [](const PatternMatch&, std::string_view) -> std::expected<bool, PatternError> {
        return true;
      });
}

// R6: barcodes and accession IDs. Six digits make a barcode; a value of capitals alone is taken
// only after an "accession" caption.
[[nodiscard]] std::expected<void, PatternError> identity_barcodes(std::string_view text,
                                                                  std::vector<Detection>& working) {
  static const types::Pattern pattern(kIdentityBarcodeSpec);
  return identity_run_rule(
      text, pattern, 2, kIdentityCaptionScore, working,
      [&text](const PatternMatch& m, std::string_view value) -> std::expected<bool, PatternError> {
        if (digits::extract_digits(value).size() >= kIdentityBarcodeMinDigits) return true;
        const std::string caption = text_scan::ascii_lower(m.group(text, 1));
        return caption.size() >= kIdentityAccessionCaptionMinBytes &&
               caption.starts_with("accession") && value.size() >= kIdentityAccessionMinLetters &&
               identity_only_capitals(value);
      });
}

// R7: health-card, HCN, OHIP, visit, encounter and admission numbers; the span is the trimmed
// value's own bytes, as the value may run into blanks.
[[nodiscard]] std::expected<void, PatternError> identity_health_cards(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern pattern(kIdentityHealthCardSpec);
  return group_rule::append_group_matches(
      text, pattern, {.group = 1, .trim = group_rule::GroupTrim::kValueAndSpan}, kIdentityLabeledId,
      kIdentityCaptionScore, working, [](const PatternMatch&, std::string_view value) {
        return doc_number_ok(value, kIdentityHealthCardMinDigits);
      });
}

// Whether the few bytes before a "Control No." caption end in "OMB".
[[nodiscard]] bool identity_after_omb(std::string_view text, size_t caption_start) {
  const std::string window = text_scan::ascii_lower(
      text_scan::window_before(text, caption_start, kIdentityOmbWindowBytes));
  return window.size() >= 3 && window.ends_with("omb");
}

// R8: control, PTIN, state and employer's state ID, crash, citation, badge and officer numbers.
[[nodiscard]] std::expected<void, PatternError> identity_control_numbers(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern pattern(kIdentityControlNumberSpec);
  return identity_run_rule(
      text, pattern, 2, kIdentityCaptionScore, working,
      [&text](const PatternMatch& m, std::string_view value) -> std::expected<bool, PatternError> {
        if (m.took_part(1) && identity_after_omb(text, m.begin)) return false;
        if (value.size() < kIdentityControlMinBytes) return false;
        return doc_number_ok(value, kIdentityControlMinDigits);
      });
}

}  // namespace

std::expected<bool, PatternError> doc_number_ok(std::string_view value, size_t min_digits) {
  if (digits::extract_digits(value).size() < min_digits) return false;
  auto date = identity_numeric_date_re().matches(value);
  if (!date) return std::unexpected(std::move(date.error()));
  return !*date;
}

std::expected<void, PatternError> sweep_rule_ids(std::string_view text,
                                                 std::vector<Detection>& out) {
  // The spans the earlier steps reported, sorted for lookup; the list itself stays in its order.
  std::vector<std::pair<size_t, size_t>> snapshot;
  snapshot.reserve(out.size());
  for (const Detection& d : out) snapshot.emplace_back(d.start, d.end);
  std::ranges::sort(snapshot);

  std::vector<Detection> working;
  if (auto r = identity_case_numbers(text, working); !r) return r;
  static const types::Pattern federal_case(kIdentityFederalCaseSpec);
  static const types::Pattern bar_number(kIdentityBarNumberSpec);
  static const types::Pattern paren_p_number(kIdentityParenPNumberSpec);
  static const types::Pattern npi(kIdentityNpiSpec);
  const struct {
    const types::Pattern& pattern;
    size_t group;
    double score;
  } pattern_only_rules[] = {
      {federal_case, 0, kIdentityFederalCaseScore},
      {bar_number, 1, kIdentityCaptionScore},
      {paren_p_number, 1, kIdentityCaptionScore},
      {npi, 1, kIdentityCaptionScore},
  };
  for (const auto& rule : pattern_only_rules) {
    if (auto r = identity_pattern_only(text, rule.pattern, rule.group, rule.score, working); !r) {
      return r;
    }
  }
  if (auto r = identity_barcodes(text, working); !r) return r;
  if (auto r = identity_health_cards(text, working); !r) return r;
  if (auto r = identity_control_numbers(text, working); !r) return r;
  if (auto r = sweep_phase2_ids(text, working); !r) return r;

  std::erase_if(working, [&snapshot](const Detection& d) {
    return std::ranges::binary_search(snapshot, std::pair{d.start, d.end});
  });
  out.insert(out.end(), std::make_move_iterator(working.begin()),
             std::make_move_iterator(working.end()));
  return {};
}

}  // namespace velmora::core::identity
