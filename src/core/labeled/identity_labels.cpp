// Each step is one label pattern run through the shared step mechanics; the checks below hold the
// rules a pattern cannot say: whether an ITIN label's number is really ITIN-shaped, and where a
// masked last-four value truly begins and ends.
#include "core/labeled/identity_labels.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/account_sweep.h"
#include "core/labeled/identity_label_patterns.h"
#include "core/labeled/labeled_step.h"
#include "core/patterns/digits.h"
#include "types/unicode.h"

namespace velmora::core::labeled {
namespace {

// The fewest and most mask positions a last-four value may show: fewer is a short code or a
// bullet list, more is a card or account number, which shows its last four by design.
constexpr size_t kIdentityMinMaskPositions = 4;
constexpr size_t kIdentityMaxMaskPositions = 9;
// An ellipsis stands for three masked digits.
constexpr size_t kIdentityEllipsisMaskPositions = 3;

const types::Pattern& identity_ein_re() {
  static const types::Pattern pattern(kEinLabelSpec);
  return pattern;
}

const types::Pattern& identity_ssn_re() {
  static const types::Pattern pattern(kSsnLabelSpec);
  return pattern;
}

const types::Pattern& identity_ssn_last_four_re() {
  static const types::Pattern pattern(kSsnLastFourLabelSpec);
  return pattern;
}

const types::Pattern& identity_itin_re() {
  static const types::Pattern pattern(kItinLabelSpec);
  return pattern;
}

const types::Pattern& identity_suffixed_ssn_re() {
  static const types::Pattern pattern(kSuffixedSsnSpec);
  return pattern;
}

const types::Pattern& identity_masked_ssn_re() {
  static const types::Pattern pattern(kMaskedSsnSpec);
  return pattern;
}

const types::Pattern& identity_masked_last_four_re() {
  static const types::Pattern pattern(kMaskedLastFourSpec);
  return pattern;
}

const types::Pattern& identity_driver_license_re() {
  static const types::Pattern pattern(kDriverLicenseLabelSpec);
  return pattern;
}

const types::Pattern& identity_birth_date_re() {
  static const types::Pattern pattern(kBirthDateSpec);
  return pattern;
}

// The character that ends at byte `at` (0 < at).
[[nodiscard]] char32_t identity_char_before(std::string_view text, size_t at) {
  return text_scan::decode_scalar(text, text_scan::scalar_start_before(text, at)).c;
}

// Birth years a date of birth may carry; a two-digit year is any.
constexpr int kIdentityFirstBirthYear = 1880;
constexpr int kIdentityLastBirthYear = 2099;

[[nodiscard]] bool identity_is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Whether day, month and year (two digits: any century) name a day of the calendar.
[[nodiscard]] bool identity_is_calendar_date(int day, int month, int year, bool two_digit_year) {
  if (!two_digit_year && (year < kIdentityFirstBirthYear || year > kIdentityLastBirthYear)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDaysInMonth[month - 1]) return false;
  // 29 February of a two-digit year is a leap day in one of its centuries at least.
  return month != 2 || day != 29 || two_digit_year || identity_is_leap_year(year);
}

[[nodiscard]] int identity_number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The digit groups of a date, in order ("04/12/1961" gives "04", "12", "1961").
[[nodiscard]] std::vector<std::string_view> identity_digit_groups(std::string_view date) {
  std::vector<std::string_view> groups;
  size_t at = 0;
  while (at < date.size()) {
    while (at < date.size() && !text_scan::is_ascii_digit(date[at])) ++at;
    const size_t begin = at;
    while (at < date.size() && text_scan::is_ascii_digit(date[at])) ++at;
    if (at > begin) groups.push_back(date.substr(begin, at - begin));
  }
  return groups;
}

// Whether a numeric date of birth can be read as a day of the calendar, month first or day first
// (year first when it leads with four digits); eight digits in a row are read as MMDDYYYY,
// DDMMYYYY or YYYYMMDD. A date written with a month name passes: its words say what it is.
[[nodiscard]] bool identity_birth_date_is_real(std::string_view date) {
  if (std::ranges::any_of(date, [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; })) {
    return true;
  }
  std::vector<std::string_view> g = identity_digit_groups(date);
  if (g.size() == 1 && g[0].size() == 8) {
    const std::string_view d = g[0];
    g = {d.substr(0, 2), d.substr(2, 2), d.substr(4)};
    if (identity_is_calendar_date(identity_number(d.substr(6)), identity_number(d.substr(4, 2)),
                                  identity_number(d.substr(0, 4)), false)) {
      return true;
    }
  }
  if (g.size() != 3) return false;
  const int a = identity_number(g[0]);
  const int b = identity_number(g[1]);
  const int c = identity_number(g[2]);
  if (g[0].size() == 4) return identity_is_calendar_date(c, b, a, false);
  if (g[2].size() != 2 && g[2].size() != 4) return false;
  const bool two_digit_year = g[2].size() == 2;
  return identity_is_calendar_date(b, a, c, two_digit_year) ||
         identity_is_calendar_date(a, b, c, two_digit_year);
}

// Whether an EIN caption that matched at `begin` is a word of its own: "EIN" glued to letters
// before it is the end of another word ("Protein"), except in "FEIN".
[[nodiscard]] bool identity_ein_caption_stands_alone(std::string_view text, size_t begin) {
  const auto is_letter = [&](size_t at) {
    return types::is_alphabetic(identity_char_before(text, at));
  };
  if (begin == 0 || !is_letter(begin)) return true;
  const size_t f = text_scan::scalar_start_before(text, begin);
  return (text[f] == 'F' || text[f] == 'f') && (f == 0 || !is_letter(f));
}

// The EIN caption's checks: nine undashed digits are an EIN only after a caption of their own and
// with a prefix the IRS issues; "NN-NNNNNNN" is the EIN's own layout.
[[nodiscard]] bool identity_keep_ein(std::string_view text, const types::PatternMatch& m,
                                     const Detection& found) {
  if (found.text.find('-') != std::string::npos) return true;
  return digits::has_ein_prefix(found.text) && !digits::digits_are_placeholder(found.text) &&
         identity_ein_caption_stands_alone(text, m.begin);
}

// How many masked digits one character stands for; 0 for a character that is no mask.
[[nodiscard]] size_t identity_mask_weight(char32_t c) {
  switch (c) {
    case U'X':
    case U'x':
    case U'*':
    case U'.':
    case 0x2022:  // bullet
    case 0x00B7:  // middle dot
    case 0x2219:  // bullet operator
    case 0x25CF:  // black circle
      return 1;
    case 0x2026:  // horizontal ellipsis
      return kIdentityEllipsisMaskPositions;
    default:
      return 0;
  }
}

[[nodiscard]] bool identity_is_mask_char(char32_t c) { return identity_mask_weight(c) != 0; }

[[nodiscard]] bool identity_is_dash_char(char32_t c) {
  return c == U'-' || (c >= 0x2010 && c <= 0x2013) || c == 0x2212;
}

// Where the mask of a last-four match really begins, or nothing when the match is part of
// something else: a longer mask run, a number or dashed value that the mask continues, or an
// "x" that only ends a word ("Box", "Fax").
[[nodiscard]] std::optional<size_t> identity_last_four_mask_start(std::string_view text, size_t s,
                                                                  size_t e1) {
  if (s > 0 && identity_is_mask_char(identity_char_before(text, s))) return std::nullopt;
  while (s > 0 && s < e1 && (text[s] == 'X' || text[s] == 'x') &&
         types::is_alphanumeric(identity_char_before(text, s))) {
    ++s;
  }
  if (s > 0) {
    const char32_t before = identity_char_before(text, s);
    if ((before >= U'0' && before <= U'9') || identity_is_dash_char(before)) return std::nullopt;
  }
  if (s >= e1 || !identity_is_mask_char(text_scan::decode_scalar(text, s).c)) return std::nullopt;
  return s;
}

struct IdentityMaskPart {
  size_t positions = 0;
  bool has_dash = false;
};

[[nodiscard]] IdentityMaskPart identity_read_mask_part(std::string_view text, size_t s, size_t e1) {
  IdentityMaskPart part;
  for (size_t i = s; i < e1;) {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    part.positions += identity_mask_weight(sc.c);
    part.has_dash = part.has_dash || identity_is_dash_char(sc.c);
    i += sc.size;
  }
  return part;
}

// True when the four digits at [.., e3) go on as a longer number or an amount ("1234-5",
// "1234.56", "1234,567").
[[nodiscard]] bool identity_digits_continue(std::string_view text, size_t e3) {
  if (e3 >= text.size()) return false;
  const text_scan::Scalar next = text_scan::decode_scalar(text, e3);
  const bool joins = next.c == U',' || next.c == U'.' || identity_is_dash_char(next.c);
  const size_t after = e3 + next.size;
  return joins && after < text.size() && text_scan::is_ascii_digit(text[after]);
}

// The rules of a last-four match; moves `found` to the mask's true start.
[[nodiscard]] bool identity_keep_last_four(std::string_view text, const MaskedSpans& masked,
                                           const types::PatternMatch& m, Detection& found) {
  const auto [s1, e1] = m.groups.at(1);
  const size_t e3 = m.groups.at(3).second;
  const std::optional<size_t> s = identity_last_four_mask_start(text, s1, e1);
  if (!s) return false;
  const IdentityMaskPart part = identity_read_mask_part(text, *s, e1);
  if (part.positions < kIdentityMinMaskPositions || part.positions > kIdentityMaxMaskPositions) {
    return false;
  }
  // Without a dash, "XXXX 1234" is as often a card's or a form's last group as a masked number.
  if (m.took_part(2)) {
    if (!part.has_dash && m.group(text, 2).find(' ') != std::string_view::npos) return false;
  } else if (!part.has_dash) {
    return false;
  }
  if (identity_digits_continue(text, e3)) return false;
  if (std::ranges::find(masked, std::pair{*s, e3}) != masked.end()) return false;
  respan(found, text, *s, e3);
  return true;
}

// After a card or an account caption ("Card ending in ****-4421", "Account: XXXX-1234") the
// masked number is the card's or the account's, not a social-security number.
[[nodiscard]] std::expected<void, types::PatternError> identity_type_by_caption(
    std::string_view text, Detection& found) {
  const std::expected<bool, types::PatternError> card =
      account::follows_card_caption(text, found.start);
  if (!card) return std::unexpected(card.error());
  if (*card) {
    found.entity_type = "CREDIT_CARD";
    return {};
  }
  const std::expected<bool, types::PatternError> account =
      account::follows_account_caption(text, found.start);
  if (!account) return std::unexpected(account.error());
  if (*account) found.entity_type = "BANK_ACCOUNT";
  return {};
}

}  // namespace

std::expected<void, types::PatternError> append_ein_labels(std::string_view text,
                                                           std::vector<Detection>& out) {
  return append_step_matches(text, identity_ein_re(), {1, "EIN", 0.85}, out,
                             [text](const types::PatternMatch& m, Detection& found) {
                               return identity_keep_ein(text, m, found);
                             });
}

std::expected<void, types::PatternError> append_ssn_labels(std::string_view text,
                                                           std::vector<Detection>& out) {
  return append_step_matches(text, identity_ssn_re(), {1, "US_SSN", 0.95}, out,
                             [](const types::PatternMatch&, Detection& found) {
                               if (digits::is_ssn_shaped(found.text)) return true;
                               // An ITIN is often written in the SSN box; it is the person's
                               // taxpayer number all the same.
                               if (!digits::is_itin_shaped(found.text)) return false;
                               found.entity_type = "US_ITIN";
                               return true;
                             });
}

std::expected<void, types::PatternError> append_ssn_last_four_labels(std::string_view text,
                                                                     std::vector<Detection>& out) {
  return append_step_matches(
      text, identity_ssn_last_four_re(), {1, "US_SSN", 0.95}, out,
      [](const types::PatternMatch&, const Detection& found) { return found.text != "0000"; });
}

std::expected<void, types::PatternError> append_itin_labels(std::string_view text,
                                                            std::vector<Detection>& out) {
  return append_step_matches(text, identity_itin_re(), {1, "US_ITIN", 0.95}, out,
                             [](const types::PatternMatch&, Detection& found) {
                               if (digits::is_itin_shaped(found.text)) return true;
                               // A hyphenated number under an ITIN label that no ITIN can be
                               // is an SSN written in the wrong box.
                               if (found.text.find('-') == std::string::npos) return false;
                               found.entity_type = "US_SSN";
                               return true;
                             });
}

std::expected<void, types::PatternError> append_suffixed_ssns(std::string_view text,
                                                              std::vector<Detection>& out) {
  return append_step_matches(text, identity_suffixed_ssn_re(), {0, "US_SSN", 0.95}, out);
}

std::expected<void, types::PatternError> append_masked_ssns(std::string_view text,
                                                            std::vector<Detection>& out,
                                                            MaskedSpans& masked) {
  return append_step_matches(text, identity_masked_ssn_re(), {1, "US_SSN", 0.95}, out,
                             [&masked](const types::PatternMatch&, Detection& found) {
                               masked.emplace_back(found.start, found.end);
                               return true;
                             });
}

std::expected<void, types::PatternError> append_masked_last_four(std::string_view text,
                                                                 const MaskedSpans& masked,
                                                                 std::vector<Detection>& out) {
  std::optional<types::PatternError> caption_error;
  auto done = append_step_matches(
      text, identity_masked_last_four_re(), {1, "US_SSN", 0.95}, out,
      [text, &masked, &caption_error](const types::PatternMatch& m, Detection& found) {
        if (!identity_keep_last_four(text, masked, m, found)) return false;
        auto typed = identity_type_by_caption(text, found);
        if (!typed) caption_error = typed.error();
        return typed.has_value();
      });
  if (!done) return done;
  if (caption_error) return std::unexpected(std::move(*caption_error));
  return {};
}

std::expected<void, types::PatternError> append_driver_license_labels(std::string_view text,
                                                                      std::vector<Detection>& out) {
  return append_step_matches(text, identity_driver_license_re(), {1, "US_DRIVER_LICENSE", 0.8}, out,
                             [](const types::PatternMatch&, Detection& found) {
                               return !digits::extract_digits(found.text).empty();
                             });
}

std::expected<void, types::PatternError> append_birth_dates(std::string_view text,
                                                            std::vector<Detection>& out) {
  return append_step_matches(text, identity_birth_date_re(), {1, "DATE_OF_BIRTH", 0.85}, out,
                             [](const types::PatternMatch&, const Detection& found) {
                               return identity_birth_date_is_real(found.text);
                             });
}

}  // namespace velmora::core::labeled
