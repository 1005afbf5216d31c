/*
 * Decides from bytes and counts alone whether a candidate string can be one of several kinds of
 * identifier; no registry or checksum is consulted. The public tests share one path: narrow the
 * alphabet, count ASCII letters and digits, then apply limits of their own. Most trim Unicode
 * white space first and end by rejecting numeric dates and filler digits, which would otherwise
 * fit the loose limits. The functions keep no state, so they can be called in any order, and the
 * views they hand back point into the caller's text.
 */
#include "core/patterns/id_shapes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/digits.h"
#include "types/utf8.h"

namespace velmora::core::id_shapes {
namespace {

// A date has a day, a month and a year at most; "1-2-3-4" is a list, not a date.
constexpr size_t kMaxDatePieces = 3;
constexpr uint64_t kMaxMonth = 12;

constexpr uint64_t kMinPlateAlnum = 5;
constexpr uint64_t kMaxPlateAlnum = 8;
constexpr uint64_t kMinPlateDigits = 2;
constexpr size_t kMaxPlateSeparators = 1;

// A passport number holds no separators, so bytes and characters agree here. "ABCDEF123" passes
// with six letters, while "ABCDEFG12345" fails on its seventh letter although it has 12 bytes.
constexpr size_t kMinPassportBytes = 6;
constexpr size_t kMaxPassportBytes = 12;
constexpr uint64_t kMinPassportDigits = 3;
constexpr uint64_t kMaxPassportLetters = 6;

constexpr size_t kMinLicenceGroups = 3;
constexpr size_t kMinLicenceGroupDigits = 2;
constexpr size_t kMaxLicenceGroupDigits = 3;
constexpr uint64_t kMinLicenceAlnum = 5;
constexpr uint64_t kMaxLicenceAlnum = 20;
// The byte limits apply only to the form without spaces. At the full 20 letters and digits, 22
// bytes leave room for two hyphens.
constexpr size_t kMinLicenceBytes = 5;
constexpr size_t kMaxLicenceBytes = 22;
constexpr uint64_t kMinLicenceDigits = 4;

constexpr uint64_t kMinMemberAlnum = 5;
constexpr uint64_t kMaxMemberAlnum = 20;
constexpr uint64_t kMinMemberDigits = 2;
// With this many digits or fewer a member number needs letters too ("AB-12-C").
constexpr uint64_t kMemberFewDigits = 3;
constexpr uint64_t kMinMemberLettersWithFewDigits = 2;
constexpr size_t kMaxMemberSeparators = 4;

constexpr size_t kMinRxDigits = 5;
constexpr size_t kMaxRxDigits = 10;
constexpr size_t kMinRxRefillDigits = 1;
constexpr size_t kMaxRxRefillDigits = 3;

constexpr uint64_t kMinStudentAlnum = 5;
constexpr uint64_t kMaxStudentAlnum = 18;
constexpr uint64_t kMinStudentDigits = 5;
// "2019-12" and "2019-1234": a year with a month or a sequence number, 7 or 9 bytes.
constexpr size_t kYearNumberShortBytes = 7;
constexpr size_t kYearNumberLongBytes = 9;
constexpr size_t kYearDigits = 4;

constexpr uint64_t kMinNationalAlnum = 6;
constexpr uint64_t kMaxNationalAlnum = 20;
constexpr uint64_t kMinNationalDigits = 4;

[[nodiscard]] bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

// True for an empty string too, so callers check the length or emptiness of a piece themselves.
[[nodiscard]] bool all_digits(std::string_view s) {
  return std::ranges::all_of(s, text_scan::is_ascii_digit);
}

// Whether every byte of `s` is an upper-case letter, a digit or one of `extra`.
[[nodiscard]] bool only_upper_digits_or(std::string_view s, std::string_view extra) {
  // A lower-case letter or a byte of a non-ASCII character fails. Empty text passes here and is
  // turned away later by the minimum counts.
  return std::ranges::all_of(s, [extra](char c) {
    return is_upper_ascii(c) || text_scan::is_ascii_digit(c) || extra.find(c) != extra.npos;
  });
}

[[nodiscard]] size_t count_of_bytes(std::string_view s, std::string_view which) {
  return static_cast<size_t>(
      std::ranges::count_if(s, [which](char c) { return which.find(c) != which.npos; }));
}

// The value of a short digit piece (at most four digits here, so no overflow).
[[nodiscard]] uint64_t small_number(std::string_view digits) {
  uint64_t v = 0;
  for (const char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// Expects digits only, which is_numeric_date has checked before calling; "00" and "13" are both
// refused.
[[nodiscard]] bool is_month(std::string_view piece) {
  const uint64_t v = small_number(piece);
  return v >= 1 && v <= kMaxMonth;
}

[[nodiscard]] bool is_century_year(std::string_view piece) {
  return piece.starts_with("19") || piece.starts_with("20");
}

// Splits at each ".", "-" or "/", which may be mixed. The loop runs one step past the end so that
// the last piece is stored as well. Neighbouring separators give an empty piece, which
// is_numeric_date rejects, and text without a separator comes back as one piece.
[[nodiscard]] std::vector<std::string_view> date_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '/') {
      pieces.push_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return pieces;
}

[[nodiscard]] bool is_day_or_month_length(size_t n) { return n == 1 || n == 2; }

// The date test needs the separators, so it gets the text as written; the filler test gets the
// digits alone, so letters cannot hide a typed run: "AB123456" is refused for "123456". Fewer than
// six digits are never filler.
[[nodiscard]] bool no_date_no_placeholder(std::string_view trimmed) {
  return !is_numeric_date(trimmed) && !digits::digits_are_placeholder(digits_of(trimmed));
}

// "482 913 577": three or more pieces between single spaces, each of two or three digits.
[[nodiscard]] bool is_grouped_licence(std::string_view t) {
  size_t groups = 0;
  size_t begin = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    // Only U+0020 splits groups. A double space yields an empty piece, which fails the length test
    // below.
    if (i < t.size() && t[i] != ' ') continue;
    const std::string_view piece = t.substr(begin, i - begin);
    if (piece.size() < kMinLicenceGroupDigits || piece.size() > kMaxLicenceGroupDigits ||
        !all_digits(piece)) {
      return false;
    }
    ++groups;
    begin = i + 1;
  }
  return groups >= kMinLicenceGroups;
}

// A year, "-" and digits only ("2019-12"); its 7- and 9-byte forms are dates or sequence numbers.
[[nodiscard]] bool is_year_number(std::string_view t) {
  // This length test comes first because the lines below index the fifth byte and slice after it.
  if (t.size() < kYearNumberShortBytes) return false;
  if (!all_digits(t.substr(0, kYearDigits)) || t[kYearDigits] != '-') return false;
  if (!all_digits(t.substr(kYearDigits + 1))) return false;
  return t.size() == kYearNumberShortBytes || t.size() == kYearNumberLongBytes;
}

}  // namespace

// Bytes that are neither ASCII letters nor ASCII digits count nowhere: "AB-12-C" gives 2 digits, 3
// letters and 5 alnum.
Counts counts(std::string_view text) {
  Counts c;
  for (const char ch : text) {
    if (text_scan::is_ascii_digit(ch)) {
      ++c.digits;
      ++c.alnum;
    } else if (text_scan::is_ascii_letter(ch)) {
      ++c.alnum;
    }
  }
  c.letters = c.alnum - c.digits;
  return c;
}

std::string digits_of(std::string_view text) { return digits::extract_digits(text); }

// Does not trim: a space inside or around the text makes a piece non-numeric, so callers trim
// first.
bool is_numeric_date(std::string_view text) {
  const std::vector<std::string_view> pieces = date_pieces(text);
  if (pieces.size() < 2 || pieces.size() > kMaxDatePieces) return false;
  for (const std::string_view p : pieces) {
    if (p.empty() || !all_digits(p)) return false;
  }
  const size_t a = pieces[0].size();
  const size_t b = pieces[1].size();
  // Three pieces are judged by their lengths alone, so "31/12/99" and "2024-1-5" match without any
  // range check.
  if (pieces.size() == kMaxDatePieces) {
    const size_t c = pieces[2].size();
    if (is_day_or_month_length(a) && is_day_or_month_length(b) && (c == 2 || c == 4)) return true;
    return a == 4 && is_day_or_month_length(b) && is_day_or_month_length(c);
  }
  // Two pieces say less, so the values count too: "2019-12" and "12/2024" are dates, "2019-13" is
  // not.
  if (a == 4 && is_day_or_month_length(b)) {
    return is_century_year(pieces[0]) && is_month(pieces[1]);
  }
  if (is_day_or_month_length(a) && b == 4) {
    return is_month(pieces[0]) && is_century_year(pieces[1]);
  }
  return false;
}

std::optional<std::pair<std::string_view, std::string_view>> split_state_prefix(
    std::string_view text) {
  // Guarantees that the separator at index 2 exists and that something follows it. The remainder
  // can still be empty after trimming, so callers must test it.
  if (text.size() <= 3) return std::nullopt;
  if (text[2] != ' ' && text[2] != '\t' && text[2] != '-') return std::nullopt;
  const std::string_view code = text.substr(0, 2);
  if (!text_scan::in_word_table(kRegionCodes, code)) return std::nullopt;
  return std::pair{code, text_scan::trim_start_space(text.substr(3))};
}

bool plate_body_shaped(std::string_view text) {
  if (!only_upper_digits_or(text, " -")) return false;
  if (count_of_bytes(text, " -") > kMaxPlateSeparators) return false;
  const Counts c = counts(text);
  return c.alnum >= kMinPlateAlnum && c.alnum <= kMaxPlateAlnum && c.digits >= kMinPlateDigits;
}

bool plate_shaped(std::string_view text) {
  const std::string_view t = types::trim_unicode_space(text);
  // Without this, "12-2024" would pass as a plate body: six digits and one hyphen.
  if (is_numeric_date(t)) return false;
  // Splitting first frees the body from the prefix's separator: "NY ABC-1234" has two separators
  // as a whole but one after a listed code is removed. If the remainder is no plate, the whole
  // text is still tried below.
  if (const auto split = split_state_prefix(t); split && plate_body_shaped(split->second)) {
    return true;
  }
  return plate_body_shaped(t);
}

// Does not trim, so surrounding space fails the alphabet test. No date test is needed, since a
// date requires a separator and none is allowed here.
bool passport_shaped(std::string_view text) {
  if (text.size() < kMinPassportBytes || text.size() > kMaxPassportBytes) return false;
  if (!only_upper_digits_or(text, "")) return false;
  const Counts c = counts(text);
  return c.digits >= kMinPassportDigits && c.letters <= kMaxPassportLetters &&
         !digits::digits_are_placeholder(digits_of(text));
}

bool dl_number_shaped(std::string_view text) {
  const std::string_view t = types::trim_unicode_space(text);
  const Counts c = counts(t);
  // Text with a space, or with characters outside this alphabet, can pass only as digit groups
  // such as "482 913 577".
  const bool plain = t.find(' ') == t.npos && only_upper_digits_or(t, "-");
  if (plain) {
    if (c.alnum < kMinLicenceAlnum || t.size() < kMinLicenceBytes || t.size() > kMaxLicenceBytes) {
      return false;
    }
  } else if (!is_grouped_licence(t) || c.alnum < kMinLicenceAlnum) {
    return false;
  }
  return c.alnum <= kMaxLicenceAlnum && c.digits >= kMinLicenceDigits && no_date_no_placeholder(t);
}

bool member_id_shaped(std::string_view text) {
  const std::string_view t = types::trim_unicode_space(text);
  if (!only_upper_digits_or(t, " -")) return false;
  const Counts c = counts(t);
  if (c.alnum < kMinMemberAlnum || c.alnum > kMaxMemberAlnum || c.digits < kMinMemberDigits) {
    return false;
  }
  if (count_of_bytes(t, " -") > kMaxMemberSeparators) return false;
  if (c.digits <= kMemberFewDigits && c.letters < kMinMemberLettersWithFewDigits) return false;
  return no_date_no_placeholder(t);
}

bool rx_number_shaped(std::string_view text) {
  std::string_view t = types::trim_unicode_space(text);
  // The prefix and its separators go before the search for the refill hyphen; otherwise
  // "RX-1234567" would be split into "RX" and "1234567".
  if (t.starts_with("RX")) {
    t.remove_prefix(2);
    while (!t.empty() && (t.front() == ' ' || t.front() == '-')) t.remove_prefix(1);
  }
  const size_t hyphen = t.find('-');
  const std::string_view number = t.substr(0, hyphen);
  if (number.size() < kMinRxDigits || number.size() > kMaxRxDigits || !all_digits(number)) {
    return false;
  }
  if (hyphen != t.npos) {
    const std::string_view refill = t.substr(hyphen + 1);
    if (refill.size() < kMinRxRefillDigits || refill.size() > kMaxRxRefillDigits ||
        !all_digits(refill)) {
      return false;
    }
  }
  // Only the main number is tested, so a refill cannot mask filler: "222222-13" is refused, though
  // all its digits together hold three distinct characters. A date cannot reach this point, as its
  // first piece has at most four digits.
  return !digits::digits_are_placeholder(number);
}

bool student_id_shaped(std::string_view text) {
  const std::string_view t = types::trim_unicode_space(text);
  // Unlike the other tests, this one accepts lower-case letters.
  const bool allowed = std::ranges::all_of(t, [](char c) {
    return text_scan::is_ascii_letter(c) || text_scan::is_ascii_digit(c) || c == '-';
  });
  if (!allowed) return false;
  const Counts c = counts(t);
  if (c.alnum < kMinStudentAlnum || c.alnum > kMaxStudentAlnum || c.digits < kMinStudentDigits) {
    return false;
  }
  // The year test catches what the date test lets through: "2019-1234" has a four-digit second
  // piece, and "2019-45" has no valid month.
  return !is_year_number(t) && no_date_no_placeholder(t);
}

bool national_id_shaped(std::string_view text) {
  const std::string_view t = types::trim_unicode_space(text);
  // Dots are allowed and separators are not limited in number, so "48.291.736-K" passes with nine
  // letters and digits. "12.05.1980" fits these limits as well and is stopped by the date test.
  if (!only_upper_digits_or(t, " -.")) return false;
  const Counts c = counts(t);
  return c.alnum >= kMinNationalAlnum && c.alnum <= kMaxNationalAlnum &&
         c.digits >= kMinNationalDigits && no_date_no_placeholder(t);
}

}  // namespace velmora::core::id_shapes
