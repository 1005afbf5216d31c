/*
 * Turns labeled bank, e-mail and postal text into scored detections, each step running one pattern
 * over the whole text. The company-number and e-mail steps emit several detections per match, so
 * they walk the matches themselves. The others hand a pattern, a capture group, an entity type and
 * a score to labeled::append_step_matches, and the routing step adds a callback that can drop a
 * match. The steps pass nothing to one another, and their patterns overlap, so the same characters
 * can match in more than one step.
 */
#include "core/labeled/account_postal_labels.h"

#include <string>
#include <utility>

#include "core/labeled/account_postal_label_patterns.h"
#include "core/labeled/labeled_step.h"
#include "core/patterns/digits.h"
#include "core/patterns/micr_account.h"

namespace velmora::core::account_postal_labels {
namespace {

constexpr double kCompanySplitScore = 0.75;
constexpr double kWrappedEmailScore = 0.9;
constexpr double kLabeledZipScore = 0.7;
constexpr double kPoBoxScore = 0.8;
constexpr double kRuralRouteScore = 0.8;
constexpr double kStateZipScore = 0.75;
constexpr double kStateZipLinesScore = 0.75;
constexpr double kRoutingNumberScore = 0.85;

// The function-local static builds the pattern on the first call and every later call reuses it;
// the language makes that first initialization thread-safe. The accessors below work the same way.
const types::Pattern& company_split_number_re() {
  static const types::Pattern pattern(kCompanySplitNumberSpec);
  return pattern;
}
const types::Pattern& wrapped_email_re() {
  static const types::Pattern pattern(kWrappedEmailSpec);
  return pattern;
}
const types::Pattern& rural_route_re() {
  static const types::Pattern pattern(kRuralRouteSpec);
  return pattern;
}
const types::Pattern& labeled_zip_re() {
  static const types::Pattern pattern(kLabeledZipSpec);
  return pattern;
}
const types::Pattern& po_box_re() {
  static const types::Pattern pattern(kPoBoxSpec);
  return pattern;
}
const types::Pattern& state_zip_re() {
  static const types::Pattern pattern(kStateZipSpec);
  return pattern;
}
const types::Pattern& state_zip_lines_re() {
  static const types::Pattern pattern(kStateZipLinesSpec);
  return pattern;
}
const types::Pattern& routing_number_re() {
  static const types::Pattern pattern(kRoutingNumberSpec);
  return pattern;
}

}  // namespace

std::expected<void, types::PatternError> append_company_split_numbers(
    std::string_view text, std::vector<labeled::Detection>& out) {
  // The search finishes before the first push_back, so a pattern error returns with `out`
  // untouched.
  auto matches = company_split_number_re().find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const types::PatternMatch& m : *matches) {
    // Both groups are mandatory in the pattern, so each took part in every match. If one became
    // optional, its offsets would need a took_part check first.
    const auto [first_begin, first_end] = m.groups.at(1);
    const auto [second_begin, second_end] = m.groups.at(2);
    const std::string_view first = m.group(text, 1);
    const std::string_view second = m.group(text, 2);
    // For "Acme LLC 1234-\n5678" the parts span [9, 13) and [15, 19), and the joined "1234-5678"
    // spans [9, 19): nine characters of text over ten bytes.
    out.push_back(labeled::Detection::make("BANK_ACCOUNT", first, first_begin, first_end,
                                           kCompanySplitScore));
    out.push_back(labeled::Detection::make("BANK_ACCOUNT", second, second_begin, second_end,
                                           kCompanySplitScore));
    // The number as one value; its span also covers the blanks or line break after the hyphen.
    std::string joined;
    joined.reserve(first.size() + 1 + second.size());
    // The hyphen lies outside both groups, so it is put back by hand.
    joined.append(first).append("-").append(second);
    out.push_back(labeled::Detection::make("BANK_ACCOUNT", joined, first_begin, second_end,
                                           kCompanySplitScore));
  }
  return {};
}

std::expected<void, types::PatternError> append_wrapped_emails(
    std::string_view text, std::vector<labeled::Detection>& out) {
  auto matches = wrapped_email_re().find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const types::PatternMatch& m : *matches) {
    // Group 1 includes the hyphen: "jane@my-\nbank.com" gives "jane@my-" at [0, 8) and "bank.com"
    // at [9, 17). The second part must contain a dot, so "jane@my-\nbank" gives nothing.
    for (const size_t group : {size_t{1}, size_t{2}}) {
      const auto [begin, end] = m.groups.at(group);
      out.push_back(labeled::Detection::make("EMAIL_ADDRESS", m.group(text, group), begin, end,
                                             kWrappedEmailScore));
    }
  }
  return {};
}

std::expected<void, types::PatternError> append_labeled_zip_codes(
    std::string_view text, std::vector<labeled::Detection>& out) {
  // Only white space, commas and colons may stand between caption and code, so "State: IL 62701"
  // does not match here. ", IL 62701" matches both here and in append_state_zip_codes.
  return labeled::append_step_matches(
      text, labeled_zip_re(), {.group = 1, .entity_type = "US_ADDRESS", .score = kLabeledZipScore},
      out);
}

std::expected<void, types::PatternError> append_po_boxes(std::string_view text,
                                                         std::vector<labeled::Detection>& out) {
  // At most seven digits, then a word boundary: an eight-digit number gives no match rather than a
  // shortened one.
  return labeled::append_step_matches(
      text, po_box_re(), {.group = 1, .entity_type = "US_ADDRESS", .score = kPoBoxScore}, out);
}

std::expected<void, types::PatternError> append_rural_routes(std::string_view text,
                                                             std::vector<labeled::Detection>& out) {
  // The city tail is optional and case-sensitive: "RR 2 Box 45, springfield, IL 62701" still
  // matches, but only as "RR 2 Box 45".
  return labeled::append_step_matches(
      text, rural_route_re(), {.group = 1, .entity_type = "US_ADDRESS", .score = kRuralRouteScore},
      out);
}

std::expected<void, types::PatternError> append_state_zip_codes(
    std::string_view text, std::vector<labeled::Detection>& out) {
  return labeled::append_step_matches(
      text, state_zip_re(), {.group = 1, .entity_type = "US_ADDRESS", .score = kStateZipScore},
      out);
}

std::expected<void, types::PatternError> append_state_zip_lines(
    std::string_view text, std::vector<labeled::Detection>& out) {
  // Group 0 is needed because groups 1 and 2 hold only the optional city line and the ZIP; the
  // state code is in neither.
  return labeled::append_step_matches(
      text, state_zip_lines_re(),
      {.group = 0, .entity_type = "US_ADDRESS", .score = kStateZipLinesScore}, out);
}

std::expected<void, types::PatternError> append_routing_numbers(
    std::string_view text, std::vector<labeled::Detection>& out) {
  // The check runs on the bare digits while the detection keeps its separators. "1234-5678-0"
  // passes: 3*(1+4+7) + 7*(2+5+8) + (3+6+0) = 150, a multiple of ten. Ending in 9 it would sum to
  // 159 and be dropped.
  return labeled::append_step_matches(
      text, routing_number_re(),
      {.group = 1, .entity_type = "ROUTING_NUMBER", .score = kRoutingNumberScore}, out,
      [](const types::PatternMatch&, const labeled::Detection& found) {
        // Nine digits that fail the ABA check digit are no routing number.
        return micr_account::aba_routing_valid(digits::extract_digits(found.text));
      });
}

}  // namespace velmora::core::account_postal_labels
