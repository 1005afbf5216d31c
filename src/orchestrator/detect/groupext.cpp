#include "orchestrator/detect/groupext.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "orchestrator/detect/groupext_patterns.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::groupext {
namespace {

using detect::DetectionTuple;

// At most this many groups join one value, and the value holds at most this many digits: a
// longer run is a table of numbers, not one identifier.
constexpr int kGroupextMaxGroups = 3;
constexpr size_t kGroupextMaxDigits = 24;
// Twelve digits in groups of four is a card or account number that a year-like fourth group
// continues ("1234 5678 9012 2024"); elsewhere a year must be followed by a further group.
constexpr size_t kGroupextYearExemptTotal = 12;

// The patterns read a few characters past `at` (a separator and six digits; a white-space
// character, a unit word and the character after it), and the engine checks the whole subject's
// encoding on each search, so each search gets this much of the text instead of the rest of the
// page. Well above the longest reach: 4 bytes per character.
constexpr size_t kGroupextWindowBytes = 64;

std::string_view groupext_window(std::string_view text, size_t at) {
  const size_t end = std::max(at, core::text_scan::floor_char_boundary(
                                      text, std::min(text.size(), at + kGroupextWindowBytes)));
  return text.substr(at, end - at);
}

const types::Pattern& groupext_digit_group_re() {
  static const types::Pattern pattern(kDigitGroupSpec);
  return pattern;
}

const types::Pattern& groupext_unit_word_re() {
  static const types::Pattern pattern(kUnitWordSpec);
  return pattern;
}

bool groupext_wanted_type(std::string_view type) {
  return type == "LABELED_ID" || type == "ACCOUNT_NUMBER" || type == "BANK_ACCOUNT";
}

size_t groupext_trailing_ascii_digits(std::string_view value) {
  size_t n = 0;
  while (n < value.size() && core::text_scan::is_ascii_digit(value[value.size() - 1 - n])) ++n;
  return n;
}

size_t groupext_ascii_digits(std::string_view value) {
  size_t n = 0;
  for (char c : value) n += core::text_scan::is_ascii_digit(c) ? 1 : 0;
  return n;
}

// Whether the text at `at` (just after a group) runs on, so the group is part of a longer word,
// a decimal, a percentage, a date or a time rather than the next group of a number.
bool groupext_runs_on(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  const char b = text[at];
  if (core::text_scan::is_ascii_digit(b) || core::text_scan::is_ascii_letter(b)) return true;
  if (b == '%' || b == '/' || b == ':') return true;
  if (b == ',' || b == '.')
    return at + 1 < text.size() && core::text_scan::is_ascii_digit(text[at + 1]);
  if (static_cast<unsigned char>(b) < 0x80) return false;
  const char32_t c = core::text_scan::decode_scalar(text, at).c;
  return (c >= 0xAA && types::is_alphabetic(c)) || (c >= 0xB2 && types::is_alphanumeric(c));
}

struct GroupextGroup {
  char separator = ' ';
  size_t end = 0;     // just past the group
  size_t digits = 0;  // characters of the group
  bool year = false;
};

std::expected<std::optional<GroupextGroup>, types::PatternError> groupext_group_at(
    std::string_view text, size_t at) {
  const std::string_view rest = groupext_window(text, at);
  auto m = groupext_digit_group_re().find(rest);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<GroupextGroup>{};
  const std::string_view group = (*m)->group(rest, 2);
  GroupextGroup out{.separator = (*m)->group(rest, 1)[0],
                    .end = at + (*m)->end,
                    .digits = types::utf8_length(group),
                    .year = false};
  if (group.size() == 4 && groupext_ascii_digits(group) == 4) {
    const int value = std::stoi(std::string(group));
    out.year = value >= 1900 && value <= 2099;
  }
  return out;
}

// Whether a group ending at `at` ends there: the text runs on, or a unit word follows.
std::expected<bool, types::PatternError> groupext_group_stops(std::string_view text, size_t at) {
  if (groupext_runs_on(text, at)) return true;
  auto unit = groupext_unit_word_re().matches(groupext_window(text, at));
  if (!unit) return std::unexpected(unit.error());
  return *unit;
}

// The end of the value extended from `d`, or its own end when no group is taken.
std::expected<size_t, types::PatternError> groupext_extended_end(std::string_view text,
                                                                 const DetectionTuple& d) {
  const size_t trailing = groupext_trailing_ascii_digits(d.text);
  if (trailing < 2) return d.end;
  size_t total = groupext_ascii_digits(d.text);
  size_t previous = trailing;
  size_t position = d.end;
  for (int taken = 0; taken < kGroupextMaxGroups; ++taken) {
    auto group = groupext_group_at(text, position);
    if (!group) return std::unexpected(group.error());
    if (!*group) break;
    const GroupextGroup& g = **group;
    auto stops = groupext_group_stops(text, g.end);
    if (!stops) return std::unexpected(stops.error());
    if (*stops) break;
    if (g.separator == ' ' && g.digits > previous) break;
    if (g.year && previous != 4) break;
    if (g.year && total != kGroupextYearExemptTotal) {
      auto next = groupext_group_at(text, g.end);
      if (!next) return std::unexpected(next.error());
      if (!*next || (*next)->separator != g.separator) break;
      auto next_stops = groupext_group_stops(text, (*next)->end);
      if (!next_stops) return std::unexpected(next_stops.error());
      if (*next_stops) break;
    }
    total += g.digits;
    if (total > kGroupextMaxDigits) break;
    position = g.end;
    previous = g.digits;
  }
  return position;
}

}  // namespace

std::expected<std::vector<DetectionTuple>, types::PatternError> extend_digit_groups(
    std::string_view page_text, std::vector<DetectionTuple> detections) {
  std::set<std::tuple<std::string_view, size_t, size_t>> known;
  for (const DetectionTuple& d : detections) known.emplace(d.text, d.start, d.end);
  std::vector<DetectionTuple> made;
  for (const DetectionTuple& d : detections) {
    if (!groupext_wanted_type(d.entity_type) || d.start >= d.end ||
        !core::text_scan::is_valid_span(page_text, d.start, d.end) ||
        page_text.substr(d.start, d.end - d.start) != d.text) {
      continue;
    }
    auto end = groupext_extended_end(page_text, d);
    if (!end) return std::unexpected(end.error());
    if (*end <= d.end) continue;
    const std::string_view value = page_text.substr(d.start, *end - d.start);
    // The view points into the page text, which outlives the set.
    if (!known.emplace(value, d.start, *end).second) continue;
    made.push_back(
        {.text = std::string(value), .entity_type = d.entity_type, .start = d.start, .end = *end});
  }
  detections.reserve(detections.size() + made.size());
  for (DetectionTuple& t : made) detections.push_back(std::move(t));
  return detections;
}

}  // namespace velmora::engine::groupext
