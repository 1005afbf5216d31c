#include "core/patterns/digits.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/filters/detail/text_scan.h"

namespace velmora::core::digits {
namespace {

constexpr size_t kItinDigits = 9;
// The ITIN's middle group ranges that the IRS issues (the fourth and fifth digits).
struct ItinGroupRange {
  int low;
  int high;
};
constexpr std::array<ItinGroupRange, 4> kItinGroupRanges = {
    {{50, 65}, {70, 88}, {90, 92}, {94, 99}}};

constexpr size_t kSsnDigits = 9;
// Two-digit EIN prefixes the IRS has never assigned to a campus or an online application.
constexpr std::array<std::string_view, 17> kUnissuedEinPrefixes = {
    "00", "07", "08", "09", "17", "18", "19", "28", "29",
    "49", "69", "70", "78", "79", "89", "96", "97"};

// Shorter values are too short to call filler: "12345" is as likely a real ZIP code.
constexpr size_t kMinPlaceholderBytes = 6;
constexpr size_t kMaxPlaceholderDistinctChars = 2;
// Consecutive digits up and down, wrapping between 9 and 0; a piece of either is a run typed to
// fill a field ("890123").
constexpr std::string_view kAscendingDigitRun = "01234567890123";
constexpr std::string_view kDescendingDigitRun = "98765432109876";

// Whether `text` holds at most `limit` distinct characters (scalars, so "éé" is one).
[[nodiscard]] bool at_most_distinct_chars(std::string_view text, size_t limit) {
  std::vector<char32_t> seen;
  for (size_t i = 0; i < text.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    i += sc.size;
    if (std::ranges::find(seen, sc.c) != seen.end()) continue;
    if (seen.size() == limit) return false;
    seen.push_back(sc.c);
  }
  return true;
}

}  // namespace

std::string extract_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (text_scan::is_ascii_digit(c)) out.push_back(c);
  }
  return out;
}

bool is_ssn_shaped(std::string_view text) {
  const std::string d = extract_digits(text);
  if (d.size() != kSsnDigits) return false;
  const std::string_view v(d);
  return v[0] != '9' && v.substr(0, 3) != "000" && v.substr(0, 3) != "666" &&
         v.substr(3, 2) != "00" && v.substr(5) != "0000";
}

bool has_ein_prefix(std::string_view text) {
  if (text.size() < 2 || !text_scan::is_ascii_digit(text[0]) ||
      !text_scan::is_ascii_digit(text[1])) {
    return false;
  }
  return std::ranges::find(kUnissuedEinPrefixes, text.substr(0, 2)) == kUnissuedEinPrefixes.end();
}

bool is_itin_shaped(std::string_view text) {
  const std::string d = extract_digits(text);
  if (d.size() != kItinDigits || d[0] != '9') return false;
  const int group = (d[3] - '0') * 10 + (d[4] - '0');
  bool group_issued = false;
  for (const ItinGroupRange& r : kItinGroupRanges) {
    if (group >= r.low && group <= r.high) group_issued = true;
  }
  return group_issued && std::string_view(d).substr(5) != "0000";
}

bool digits_are_placeholder(std::string_view text) {
  if (text.size() < kMinPlaceholderBytes) return false;
  if (at_most_distinct_chars(text, kMaxPlaceholderDistinctChars)) return true;
  return kAscendingDigitRun.find(text) != std::string_view::npos ||
         kDescendingDigitRun.find(text) != std::string_view::npos;
}

}  // namespace velmora::core::digits
