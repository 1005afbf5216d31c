/*
 * Tests single lines and short stretches of text for signs of an organisation, an envelope
 * recipient, a postal address or a telephone number. Many tests lower-case the text and search it
 * for table phrases; the others check its shape, such as digit runs and capitals. Broader tests
 * rest on narrower ones: is_address_body_line asks has_pobox, is_street_line and is_locality_line
 * in turn, and is_recipient_name_line refuses what is_org_name_line accepts. Where a test can fail
 * with a PatternError, the error is passed up and not read as "no".
 */
#include "core/filters/institution_contact.h"

#include <algorithm>
#include <string>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_contact_words.h"
#include "core/filters/institution_location.h"
#include "core/filters/us_state_names.h"
#include "types/unicode.h"

namespace velmora::core::institution_contact {
namespace {

// Compares whole runs byte for byte, so the runs must already be lower-cased, and a table word
// inside a longer run does not count.
[[nodiscard]] bool any_run_in(std::span<const std::string> runs,
                              std::span<const std::string_view> table) {
  return std::ranges::any_of(
      runs, [table](const std::string& r) { return text_scan::in_word_table(table, r); });
}

[[nodiscard]] bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text_scan::ascii_iequal(s.substr(0, prefix.size()), prefix);
}

// A house number has at most six digits; a longer run is an account or reference number.
constexpr size_t kMaxStreetLineNumberDigits = 6;
constexpr size_t kMinStreetWordLetters = 2;
// A US ZIP code is a run of exactly five digits.
constexpr size_t kZipDigits = 5;
constexpr size_t kStateCodeLetters = 2;
// A telephone number, with or without its country code and extension.
constexpr size_t kMinPhoneLineDigits = 7;
constexpr size_t kMaxPhoneLineDigits = 15;
// After a toll-free prefix the rest of the number ("-555-0199") lies within eleven bytes and holds
// more than five digits.
constexpr size_t kTollFreeWindowBytes = 11;
constexpr size_t kMinTollFreeTailDigits = 6;

// The entry without punctuation keeps its space so that a longer word which merely begins with
// "attn" does not match.
constexpr std::string_view kAttnPrefixes[] = {"attn:", "attn.", "attn ", "attention:"};
// Prefixes an envelope puts before a recipient's name, compared ASCII case-insensitively.
constexpr std::string_view kRecipientPrefixes[] = {
    "attn:", "attn.", "attn ", "attention:", "c/o ", "c/o:", "c\\o "};
// A name on an envelope has one to four words and more than three letters.
constexpr size_t kMaxRecipientWords = 4;
constexpr size_t kMinRecipientLetters = 4;

// Runs of three or more make a strong word ("bank", "power") an organisation's word; two runs are
// as likely a person called Gas or Power.
constexpr size_t kMinRunsForStrongOrgWord = 3;

}  // namespace

// There is at least one line, even for "", which gives an empty line at 0. "a\n" gives "a" at 0
// and "" at 2. A carriage return before the line feed stays in the line, and the lines are views
// into `text`.
std::vector<TextLine> lines_with_offsets(std::string_view text) {
  std::vector<TextLine> lines;
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back({start, text.substr(start)});
      return lines;
    }
    lines.push_back({start, text.substr(start, lf - start)});
    start = lf + 1;
  }
}

bool has_institution_entity_marker(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = text_scan::ascii_lower(text);
  if (text_scan::holds_any_phrase(lower, kEntityMarkerPhrases)) return true;
  // Suffix tokens are matched as whole runs, unlike the phrases above, so a short token is not
  // found in the middle of an ordinary word.
  return any_run_in(text_scan::ascii_alnum_runs_lower(text), kEntitySuffixTokens);
}

bool is_org_name_line(std::string_view line) {
  const std::string_view s = text_scan::trim_space(line);
  // A digit rules the line out before any word is looked at, even when it holds an entity marker.
  if (s.empty() || text_scan::has_ascii_digit(s)) return false;
  if (has_institution_entity_marker(s)) return true;
  const std::string lower = text_scan::ascii_lower(s);
  if (text_scan::holds_any_phrase(lower, kOrgNamePhrases)) return true;
  const std::vector<std::string> runs = text_scan::ascii_alnum_runs_lower(s);
  if (any_run_in(runs, kOrgNameWords)) return true;
  if (institution_location::extra_org_vocabulary(lower, runs)) return true;
  // Short runs count too: "Bank of Ohio" has three.
  return runs.size() >= kMinRunsForStrongOrgWord && any_run_in(runs, kOrgStrongWords);
}

bool is_attn_line(std::string_view line) {
  const std::string lower = text_scan::ascii_lower(text_scan::trim_start_space(line));
  return std::ranges::any_of(kAttnPrefixes,
                             [&lower](std::string_view p) { return lower.starts_with(p); });
}

// Accepts a house number, white space and then a word with at least two letters, after an optional
// compass letter. For "12 N. Main" the compass "N." is reduced to "N" and "Main" is the word
// tested; in "12 5th Ave" the "th" of "5th" is enough.
bool is_street_line(std::string_view line) {
  const std::string_view s = text_scan::trim_start_space(line);
  size_t digits = 0;
  while (digits < s.size() && text_scan::is_ascii_digit(s[digits])) ++digits;
  // The test for digits == s.size() must come before decode_scalar, which needs an offset inside
  // `s`. "12-14 Main" is refused here because a hyphen follows the number.
  if (digits == 0 || digits > kMaxStreetLineNumberDigits || digits == s.size() ||
      !types::is_unicode_space(text_scan::decode_scalar(s, digits).c)) {
    return false;
  }
  const std::vector<std::string_view> words = word_walk::split_at_space(s.substr(digits));
  // Only the front of the line was trimmed, so "12 " gets this far without a word.
  if (words.empty()) return false;
  size_t taken = 0;
  std::string_view compass = words[0];
  while (!compass.empty() && compass.back() == '.') compass.remove_suffix(1);
  if (compass == "N" || compass == "S" || compass == "E" || compass == "W") {
    if (words.size() < 2) return false;
    taken = 1;
  }
  return text_scan::count_alphabetic(words[taken]) >= kMinStreetWordLetters;
}

std::expected<bool, types::PatternError> has_state_token(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    if (!text_scan::is_ascii_letter(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && text_scan::is_ascii_letter(line[end])) ++end;
    // Only a complete run of letters is compared, so the "in" of "Main" is not taken for a code.
    // The run is upper-cased first, so its case does not matter.
    if (end - i == kStateCodeLetters) {
      const std::string code = text_scan::ascii_upper(line.substr(i, kStateCodeLetters));
      if (text_scan::in_word_table(kUsStateCodes, code)) return true;
    }
    i = end;
  }
  return us_state_names::contains_us_state_name(line);
}

std::expected<bool, types::PatternError> is_locality_line(std::string_view line) {
  const std::string_view s = text_scan::trim_space(line);
  // Street lines are refused first; otherwise the house number of "12345 Main St" would pass below
  // as a ZIP code.
  if (s.empty() || is_street_line(s)) return false;
  for (size_t i = 0; i < s.size();) {
    if (!text_scan::is_ascii_digit(s[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && text_scan::is_ascii_digit(s[end])) ++end;
    // The run must be exactly five digits long: "12345-6789" passes by its first run, "1234567"
    // does not.
    if (end - i == kZipDigits) return true;
    i = end;
  }
  // Without a ZIP code, a state counts only on a line that also holds a comma.
  if (s.find(',') == std::string_view::npos) return false;
  return has_state_token(s);
}

// Any character outside the digits and the short list of separators and extension marks refuses
// the line. "1-800-555-0199" has 11 digits and passes.
bool is_phone_only_line(std::string_view line) {
  const std::string_view s = text_scan::trim_space(line);
  if (s.empty()) return false;
  size_t digits = 0;
  for (const char c : s) {
    if (text_scan::is_ascii_digit(c)) {
      ++digits;
    } else if (std::string_view(" ()+-./Xx").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digits >= kMinPhoneLineDigits && digits <= kMaxPhoneLineDigits;
}

std::expected<bool, types::PatternError> has_pobox(std::string_view text) {
  if (text_scan::holds_any_phrase(text_scan::ascii_lower(text), kPoBoxPhrases)) return true;
  return institution_location::is_bare_box_line(text);
}

std::expected<bool, types::PatternError> is_address_body_line(std::string_view line) {
  const std::string_view s = text_scan::trim_space(line);
  if (s.empty()) return false;
  auto box = has_pobox(s);
  // Returns on an error as well as on a hit, so only a clear "no" goes on to the next test. The
  // locality test below does the same.
  if (!box || *box) return box;
  if (is_street_line(s)) return true;
  auto locality = is_locality_line(s);
  if (!locality || *locality) return locality;
  const std::string lower = text_scan::ascii_lower(s);
  // A mail stop inside a large institution ("Stop 6716 AUSC").
  constexpr std::string_view kStop = "stop ";
  // The length must be checked before the character after "stop " is read.
  if (lower.starts_with(kStop) && lower.size() > kStop.size() &&
      text_scan::is_ascii_digit(lower[kStop.size()])) {
    return true;
  }
  return text_scan::holds_any_phrase(lower, kAddressBodyPhrases);
}

bool has_tollfree_on_line(std::string_view line) {
  for (size_t i = 0; i + 3 <= line.size(); ++i) {
    // An 8 that follows a digit lies inside a longer number and starts no prefix. In
    // "1-800-555-0199" the candidate is the "800" at index 2, and its tail "-555-0199" holds seven
    // digits, one more than needed.
    if (line[i] != '8' || (i > 0 && text_scan::is_ascii_digit(line[i - 1])) ||
        !text_scan::is_ascii_digit(line[i + 1]) || !text_scan::is_ascii_digit(line[i + 2])) {
      continue;
    }
    if (!text_scan::in_word_table(kTollFreePrefixes, line.substr(i, 3))) continue;
    const std::string_view tail = line.substr(i + 3, kTollFreeWindowBytes);
    if (static_cast<size_t>(std::ranges::count_if(tail, text_scan::is_ascii_digit)) >=
        kMinTollFreeTailDigits) {
      return true;
    }
  }
  return false;
}

// Removes one envelope prefix if there is one, then accepts what is left only if it looks like a
// person's name: no digits, no organisation or department word, few words, and each word starting
// with a capital.
bool is_recipient_name_line(std::string_view line) {
  std::string_view s = text_scan::trim_start_space(line);
  for (const std::string_view prefix : kRecipientPrefixes) {
    if (starts_with_ascii_ci(s, prefix)) {
      s = text_scan::trim_start_space(s.substr(prefix.size()));
      // At most one prefix is removed.
      break;
    }
  }
  s = text_scan::trim_space(s);
  if (s.empty() || text_scan::has_ascii_digit(s) || has_institution_entity_marker(s) ||
      is_org_name_line(s) || any_run_in(text_scan::ascii_alnum_runs_lower(s), kDepartmentWords)) {
    return false;
  }
  const std::vector<std::string_view> words = word_walk::split_at_space(s);
  if (words.empty() || words.size() > kMaxRecipientWords ||
      text_scan::count_alphabetic(s) < kMinRecipientLetters) {
    return false;
  }
  bool has_long_word = false;
  for (const std::string_view word : words) {
    bool seen_letter = false;
    for (size_t i = 0; i < word.size();) {
      const text_scan::Scalar sc = text_scan::decode_scalar(word, i);
      i += sc.size;
      if (types::is_alphabetic(sc.c)) {
        // Only the first letter of a word must be a capital, so "O'Brien" passes and a name with
        // "de" in it does not.
        if (!seen_letter && !text_scan::is_upper_letter(sc.c)) {
          return false;
        }
        seen_letter = true;
      } else if (std::u32string_view(U",-./&'").find(sc.c) == std::u32string_view::npos) {
        return false;
      }
    }
    // A word made of punctuation alone, such as "-" or "&", refuses the line.
    if (!seen_letter) return false;
    if (text_scan::count_alphabetic(word) >= 2) has_long_word = true;
  }
  // Initials alone are not a name: "A B C D" has the four letters asked for above but no word of
  // two letters, while "J. Smith" passes by its surname.
  return has_long_word;
}

// Like the tests after it, this searches lower-cased text for substrings, so its table must be in
// lower case, and a phrase may also match inside a longer word.
bool has_service_phone_context(std::string_view text) {
  return text_scan::holds_any_phrase(text_scan::ascii_lower(text), kServicePhonePhrases);
}

bool has_transaction_context(std::string_view text) {
  return text_scan::holds_any_phrase(text_scan::ascii_lower(text), kTransactionPhrases);
}

bool has_remit_framing(std::string_view text) {
  return text_scan::holds_any_phrase(text_scan::ascii_lower(text), kRemitPhrases);
}

bool has_personal_context(std::string_view text) {
  return text_scan::holds_any_phrase(text_scan::ascii_lower(text), kPersonalContextPhrases);
}

bool has_employer_preparer_label(std::string_view text) {
  return text_scan::holds_any_phrase(text_scan::ascii_lower(text), kEmployerPreparerPhrases);
}

// The whole argument must equal a table entry apart from ASCII case. Punctuation is not removed
// here, so the caller passes the bare word.
bool is_business_function_word(std::string_view word) {
  return text_scan::in_word_table(kDepartmentWords, text_scan::ascii_lower(word));
}

}  // namespace velmora::core::institution_contact
