// A street line is recognised by its house number followed by a word, not by a suffix; what keeps
// captions, dates and prose that begin with a number out are the stages before that test.
#include "orchestrator/passes/nameblock_street.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/filters/street_label_veto.h"
#include "orchestrator/passes/caption.h"
#include "orchestrator/passes/nameblock_text.h"

namespace velmora::engine::nameblock {
namespace {

// The house number is at most six digits: longer runs are account or reference numbers.
constexpr size_t kMaxHouseNumberDigits = 6;

// The comparison is exact, so the case of `w` must already match the table's;
// street_token_is_month lower-cases its token before asking.
bool street_in_caption_table(std::string_view w, std::span<const std::string_view> table) {
  return std::find(table.begin(), table.end(), w) != table.end();
}

// A numbered caption ("3 City or town, state, and ZIP code") is no street line, unless its words
// end in a street suffix or read as a street with a unit.
bool street_is_numbered_caption(std::string_view t) {
  const std::vector<std::string_view> tokens = nbtext::ws_words(t);
  if (tokens.empty() || !caption::is_box_token(tokens.front())) return false;
  // A ZIP-shaped run anywhere, the leading token included, ends the caption test, so an address
  // line carrying its ZIP code is not dropped as a caption.
  if (nbtext::has_five_digit_run(t)) return false;
  // The words are views into `t`, so the pointer difference is the first token's byte offset;
  // adding its size gives where the caption's words begin.
  const size_t after =
      static_cast<size_t>(tokens.front().data() - t.data()) + tokens.front().size();
  const std::vector<std::string> ws = caption::words(nbtext::trim(t.substr(after)));
  if (ws.empty()) return false;
  if (street_in_caption_table(ws.back(), caption::kStreetSuffixes)) return false;
  if (caption::is_street_with_unit(ws)) return false;
  return caption::mentions(ws, caption::kAddressWords) ||
         caption::mentions(ws, caption::kNonAddressWords) ||
         caption::mentions(ws, caption::kIdentifierWords);
}

// Trailing ASCII letters, commas and periods go first, so "3rd," is read as 3 and "21st" as 21. At
// most two digits may remain, and "0" and "32" fail the range test.
bool street_token_is_day(std::string_view tok) {
  while (!tok.empty() &&
         (nbtext::is_ascii_letter(tok.back()) || tok.back() == ',' || tok.back() == '.'))
    tok.remove_suffix(1);
  if (tok.empty() || tok.size() > 2) return false;
  if (!std::all_of(tok.begin(), tok.end(), nbtext::is_ascii_digit)) return false;
  int v = 0;
  for (char c : tok) v = v * 10 + (c - '0');
  return v >= 1 && v <= 31;
}

// Steps by whole scalars from both ends, so a multi-byte letter is not cut: "(March)," becomes
// "March". A token without letters comes back empty.
std::string_view street_trim_non_alphabetic(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    const nbtext::Scalar sc = nbtext::scalar_at(s, a);
    if (types::is_alphabetic(sc.c)) break;
    a += sc.len;
  }
  size_t b = s.size();
  while (b > a) {
    const nbtext::Scalar sc = nbtext::scalar_before(s, b);
    if (types::is_alphabetic(sc.c)) break;
    b -= sc.len;
  }
  return s.substr(a, b - a);
}

bool street_token_is_month(std::string_view tok) {
  return street_in_caption_table(nbtext::ascii_lower(street_trim_non_alphabetic(tok)),
                                 caption::kMonthWords);
}

// Only the outer non-digits are dropped: "(2024)," passes, while "1/24" keeps a four-byte core but
// fails on the slash.
bool street_token_is_year(std::string_view tok) {
  size_t a = 0;
  while (a < tok.size() && !nbtext::is_ascii_digit(tok[a])) ++a;
  size_t b = tok.size();
  while (b > a && !nbtext::is_ascii_digit(tok[b - 1])) --b;
  const std::string_view core = tok.substr(a, b - a);
  return core.size() == 4 && std::all_of(core.begin(), core.end(), nbtext::is_ascii_digit);
}

// Only the first three words are tested, so "5 March 2024" counts with or without further text,
// while "5 March" alone does not.
bool street_is_date_line(std::string_view s) {
  const std::vector<std::string_view> tokens = nbtext::ws_words(s);
  if (tokens.size() < 3) return false;
  return street_token_is_day(tokens[0]) && street_token_is_month(tokens[1]) &&
         street_token_is_year(tokens[2]);
}

std::string_view street_suffix_core_upper_cmp(std::string_view tok) {
  return nbtext::trim_non_alnum(tok);
}

// Both sides are upper-cased, so the table's own case does not matter: "Ln." is compared as "LN".
// A token of pure punctuation has an empty core and is no suffix.
bool street_token_is_suffix(std::string_view tok) {
  const std::string up = nbtext::ascii_upper(street_suffix_core_upper_cmp(tok));
  if (up.empty()) return false;
  return std::any_of(caption::kStreetSuffixes.begin(), caption::kStreetSuffixes.end(),
                     [&](std::string_view w) { return nbtext::ascii_upper(w) == up; });
}

}  // namespace

bool street_line_has_suffix(std::string_view text) {
  const std::vector<std::string_view> tokens = nbtext::ws_words(text);
  return std::any_of(tokens.begin(), tokens.end(), street_token_is_suffix);
}

// The rejections run before the number test because captions and dates also begin with digits.
// "1234 Oak" passes with four digits, one space and a three-letter word; "221B Baker" fails
// because no space follows the digits, and "12 B Street" because "B" has one letter.
bool is_street_line(std::string_view line) {
  const std::string_view s = nbtext::trim_leading(line);
  const std::string_view t = nbtext::trim(line);
  if (street_is_numbered_caption(t)) return false;
  if (street_is_date_line(s)) return false;
  if (s.empty()) return false;
  {
    // The label-or-narrative check is asked only when the last word is a street suffix; other
    // lines go straight to the number test.
    const std::vector<std::string_view> tokens = nbtext::ws_words(s);
    if (!tokens.empty() && street_token_is_suffix(tokens.back()) &&
        core::street_label_veto::street_match_is_label_or_narrative(s))
      return false;
  }
  size_t digits = 0;
  while (digits < s.size() && nbtext::is_ascii_digit(s[digits])) ++digits;
  if (digits == 0 || digits > kMaxHouseNumberDigits) return false;
  size_t i = digits;
  size_t spaces = 0;
  while (i < s.size()) {
    const nbtext::Scalar sc = nbtext::scalar_at(s, i);
    if (!types::is_unicode_space(sc.c)) break;
    i += sc.len;
    ++spaces;
  }
  // `s` keeps its trailing white space, so a number followed by blanks alone reaches the end here
  // and is rejected.
  if (spaces == 0 || i >= s.size()) return false;
  const std::vector<std::string_view> rest = nbtext::ws_words(s.substr(i));
  return !rest.empty() && nbtext::count_alphabetic(rest.front()) >= 2;
}

}  // namespace velmora::engine::nameblock
