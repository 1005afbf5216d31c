/*
 * Decides, from the wording around a street address, whether it belongs to a place of business or
 * to a person. Most of the tests reduce text to one candidate name: they cut the line at a street
 * number or a given offset, keep the last piece before the cut, and ask the institution_contact
 * helpers whether that piece reads as an organisation, a practice or a recipient. The two
 * block-level decisions at the end chain these tests with patterns and word tables and stop at the
 * first one that settles the answer. A pattern error leaves through the unexpected value. The only
 * state is the three patterns, each built on its first call.
 */
#include "core/filters/institution_location.h"

#include <algorithm>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_contact.h"
#include "core/filters/institution_contact_words.h"
#include "core/filters/institution_location_patterns.h"
#include "core/filters/institution_location_words.h"
#include "core/filters/name_db.h"
#include "types/unicode.h"

namespace velmora::core::institution_location {
namespace {

// A qualifier line is a short name; anything longer is running text.
constexpr size_t kMaxLocationQualifierChars = 48;
// The word bounds apply only to lines the head pattern did not accept: "Branch" alone fails, "Main
// Branch" passes on to the other checks.
constexpr size_t kMinLocationQualifierWords = 2;
constexpr size_t kMaxLocationQualifierWords = 4;
// A house number has at most six digits; a longer run is an account or reference number.
constexpr size_t kMaxStreetNumberDigits = 6;
// "12 Elm" has three letters after the number and counts as a street number; "12 B" has one and
// does not.
constexpr size_t kMinStreetNameLetters = 2;

// The separators between pieces of a line; the hyphen is not one, so "Smith-Jones" stays whole.
constexpr std::array<char32_t, 7> kLocationPieceSeparators = {
    U',', U';', U'|', U'\u2013', U'\u2014', U'\u2022', U'\u00B7'};

[[nodiscard]] bool is_location_piece_separator(char32_t c) {
  return std::ranges::find(kLocationPieceSeparators, c) != kLocationPieceSeparators.end();
}

// Counts code points rather than bytes, so an accented letter that takes two bytes uses up one
// place of the qualifier length limit.
[[nodiscard]] size_t count_scalars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += text_scan::decode_scalar(s, i).size) ++n;
  return n;
}

// Brings a word to the form of the table entries, so that "Branch," is looked up as "branch".
[[nodiscard]] std::string stripped_lower_word(std::string_view word) {
  return text_scan::ascii_lower(text_scan::strip_non_alphanumeric(word));
}

// The strong remit phrases are the first ten and the last three of the remit phrases.
constexpr bool strong_remit_phrases_are_remit_phrases() {
  constexpr size_t kHead = 10;
  // Thirteen strong phrases less the ten at the head leave a tail of three. With 17 remit phrases
  // the tail starts at index 14, so strong phrase 10 is compared with remit phrase 14.
  const size_t tail_from =
      std::size(institution_contact::kRemitPhrases) - (kStrongRemitPhrases.size() - kHead);
  for (size_t i = 0; i < kStrongRemitPhrases.size(); ++i) {
    const size_t j = i < kHead ? i : tail_from + (i - kHead);
    if (kStrongRemitPhrases[i] != institution_contact::kRemitPhrases[j]) return false;
  }
  return true;
}
// Changing or reordering the first ten or last three remit phrases stops the build until both
// tables agree. A phrase inserted between those two groups passes, and is then not a strong one.
static_assert(strong_remit_phrases_are_remit_phrases());

// Where a recipient's name begins in the text before a street number.
constexpr std::string_view kRecipientMarkers[] = {" to ", ":", " c/o ", " attn ", " attn. "};

// Drops `suffix` and the white space before it from the end of `s` when `s` ends with it.
[[nodiscard]] std::string_view drop_trailing_word(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size() || !s.ends_with(suffix)) return s;
  return text_scan::trim_end_space(s.substr(0, s.size() - suffix.size()));
}

// The pieces of a line between the piece separators and ":".
[[nodiscard]] std::vector<std::string_view> framing_pieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < line.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(line, i);
    // The colon cuts here but not in last_piece, so a label such as "Pay to:" is separated from
    // the name after it.
    if (sc.c == U':' || is_location_piece_separator(sc.c)) {
      pieces.push_back(line.substr(start, i - start));
      start = i + sc.size;
    }
    i += sc.size;
  }
  // The rest of the line is added even when empty, so the result has at least one piece, and
  // neighbouring separators give empty pieces that callers must accept.
  pieces.push_back(line.substr(start));
  return pieces;
}

// The piece before the line's first street number, when there is a street number.
[[nodiscard]] std::optional<std::string_view> piece_before_street(std::string_view line) {
  const std::optional<size_t> number = first_street_number(line);
  if (!number) return std::nullopt;
  return last_piece(line.substr(0, *number));
}

// People-named practices are excluded because they are reported separately, through
// practice_before_street.
[[nodiscard]] bool is_org_piece(std::string_view piece) {
  return !piece.empty() && institution_contact::is_org_name_line(piece) &&
         institution_contact::people_named_practice_names(piece).empty();
}

}  // namespace

const types::Pattern& location_framing_re() {
  static const types::Pattern pattern(kLocationFramingSpec);
  return pattern;
}

const types::Pattern& location_head_re() {
  static const types::Pattern pattern(kLocationHeadSpec);
  return pattern;
}

const types::Pattern& bare_box_re() {
  static const types::Pattern pattern(kBareBoxSpec);
  return pattern;
}

std::optional<size_t> first_street_number(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    // Digits inside a word do not count: in "A12 Elm" the run follows a letter and is skipped,
    // while in "#12 Elm" it begins a word.
    const bool starts_word = i == 0 || !(text_scan::is_ascii_letter(line[i - 1]) ||
                                         text_scan::is_ascii_digit(line[i - 1]));
    if (!text_scan::is_ascii_digit(line[i]) || !starts_word) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && text_scan::is_ascii_digit(line[end])) ++end;
    // Nothing can follow this run, and leaving here also keeps the read of line[end] below within
    // bounds.
    if (end == line.size()) return std::nullopt;
    const size_t digits = end - i;
    // In "Apt 4, 12 Elm St" the 4 is followed by a comma and is passed over; 12 is followed by a
    // space and three letters, so offset 7 is returned.
    if (digits <= kMaxStreetNumberDigits && line[end] == ' ') {
      size_t letters = 0;
      for (size_t j = end + 1; j < line.size();) {
        const text_scan::Scalar sc = text_scan::decode_scalar(line, j);
        if (!types::is_alphabetic(sc.c)) break;
        ++letters;
        j += sc.size;
      }
      if (letters >= kMinStreetNameLetters) return i;
    }
    i = end;
  }
  return std::nullopt;
}

std::string_view last_piece(std::string_view text) {
  std::string_view rest = text;
  // Trailing separators must go before the cut is sought; otherwise "Acme Co, " would be cut after
  // its comma and leave nothing.
  while (!rest.empty()) {
    const size_t start = text_scan::scalar_start_before(rest, rest.size());
    const char32_t c = text_scan::decode_scalar(rest, start).c;
    if (!(types::is_unicode_space(c) || c == U'-' || is_location_piece_separator(c))) break;
    rest = rest.substr(0, start);
  }
  size_t cut = 0;
  for (size_t i = 0; i < rest.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(rest, i);
    i += sc.size;
    // The index has already moved past the separator, so the cut falls after its last byte, and a
    // later separator replaces an earlier one.
    if (is_location_piece_separator(sc.c)) cut = i;
  }
  rest = text_scan::trim_space(rest.substr(cut));
  // A double space is treated like a column gap: "Invoice, Smith & Co  Jane Doe -" has become
  // "Smith & Co  Jane Doe" by now and ends as "Jane Doe".
  if (const size_t pair = rest.rfind("  "); pair != std::string_view::npos) {
    rest = text_scan::trim_space(rest.substr(pair));
  }
  return rest;
}

bool is_generic_office_head(std::span<const std::string_view> words) {
  // all_of is true for an empty range, so no words at all must be turned away first.
  if (words.empty()) return false;
  return std::ranges::all_of(words, [](std::string_view w) {
    return text_scan::in_word_table(kGenericOfficeWords, stripped_lower_word(w));
  });
}

std::expected<bool, types::PatternError> is_location_qualifier_line(std::string_view line) {
  std::string_view s = text_scan::trim_space(line);
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  s = text_scan::trim_space(s);
  if (s.empty() || count_scalars(s) > kMaxLocationQualifierChars) return false;
  // The pattern has to run before the word rules, since it accepts names with a number, such as
  // "Eastside Store #1234", which the digit check below rejects.
  auto head = location_head_re().matches(s);
  if (!head) return std::unexpected(head.error());
  if (*head) return true;
  const std::vector<std::string_view> words = word_walk::split_at_space(s);
  if (words.size() < kMinLocationQualifierWords || words.size() > kMaxLocationQualifierWords ||
      text_scan::has_ascii_digit(s) ||
      !text_scan::in_word_table(kLocationQualifierWords, stripped_lower_word(words.back())) ||
      !std::ranges::all_of(words, text_scan::starts_upper)) {
    return false;
  }
  const bool all_names = std::ranges::all_of(words, [](std::string_view w) {
    const std::string_view stripped = text_scan::strip_non_alphanumeric(w);
    return name_db::is_first_name(stripped) || name_db::is_last_name(stripped);
  });
  // If both words of "Jordan Branch" are listed names, the head "Jordan" is not an office word and
  // the line is refused; "Main Branch" would still pass. At least two words are certain here, so
  // the head is not empty.
  if (all_names) return is_generic_office_head(std::span(words).first(words.size() - 1));
  return true;
}

bool extra_org_vocabulary(std::string_view lower_line, std::span<const std::string> runs) {
  if (text_scan::holds_any_phrase(lower_line, kExtraOrgPhrases)) return true;
  for (const std::string& run : runs) {
    if (text_scan::in_word_table(kExtraOrgWords, run)) return true;
  }
  // "riverside health" has two runs and fails this last test; "lakeside family health" has three
  // and passes.
  constexpr size_t kMinRunsForHealthWord = 3;
  return runs.size() >= kMinRunsForHealthWord &&
         std::ranges::any_of(runs,
                             [](const std::string& r) { return r == "health" || r == "medical"; });
}

std::expected<bool, types::PatternError> is_bare_box_line(std::string_view line) {
  return bare_box_re().matches(line);
}

bool person_right_before(std::string_view line, size_t cut) {
  if (!text_scan::is_valid_span(line, cut, cut)) return false;
  const std::string_view prefix = line.substr(0, cut);
  const std::string lower = text_scan::ascii_lower(prefix);
  size_t start = 0;
  // The marker that ends furthest right wins, whatever its place in the table. In "Ship to: c/o
  // Jane Doe" the colon ends at 8 and " c/o " at 13, so the name is sought from 13.
  for (const std::string_view marker : kRecipientMarkers) {
    const size_t at = lower.rfind(marker);
    if (at != std::string::npos) start = std::max(start, at + marker.size());
  }
  std::string_view tail = text_scan::trim_space(prefix.substr(start));
  // The linking word must go before last_piece runs, or "Jane Doe at" would be tested as a name
  // with "at" in it. The original case is kept for the name tests, hence the two spellings.
  tail = drop_trailing_word(tail, " at");
  tail = drop_trailing_word(tail, " AT");
  tail = drop_trailing_word(tail, ",");
  const std::string_view piece = last_piece(tail);
  return word_walk::split_at_space(piece).size() >= 2 &&
         institution_contact::is_recipient_name_line(piece) &&
         !institution_contact::is_org_name_line(piece);
}

bool practice_before_street(std::string_view line) {
  const std::optional<std::string_view> piece = piece_before_street(line);
  return piece && !piece->empty() &&
         !institution_contact::people_named_practice_names(*piece).empty();
}

bool line_is_org_then_street(std::string_view line) {
  const std::optional<std::string_view> piece = piece_before_street(line);
  return piece && is_org_piece(*piece);
}

std::expected<bool, types::PatternError> block_is_org_location(
    std::string_view anchor, size_t off, std::string_view h0,
    std::span<const std::string_view> headers) {
  auto framed = location_framing_re().matches(anchor);
  // One return serves both outcomes: an error is passed on, and a match is already the answer
  // true.
  if (!framed || *framed) return framed;
  for (size_t i = 0; i < headers.size() && i < 2; ++i) {
    auto header_framed = location_framing_re().matches(headers[i]);
    if (!header_framed || *header_framed) return header_framed;
  }
  auto head = location_head_re().matches(text_scan::trim_space(h0));
  if (!head || *head) return head;
  // The offset comes from the caller, and substr throws when it starts beyond the end of the line,
  // so both slices that depend on it wait for this check.
  const bool off_on_boundary = text_scan::is_valid_span(anchor, off, off);
  if (off_on_boundary && is_org_piece(last_piece(anchor.substr(0, off)))) return true;
  if (line_is_org_then_street(h0)) return true;
  const std::optional<size_t> number = first_street_number(anchor);
  // A number at the offset is the address itself, whose preceding text was tested above. In "Acme
  // Bank, 12 Elm St" with offset 11 the number is also at 11, so the answer is false here.
  if (!number || *number >= off) return false;
  if (!is_org_piece(last_piece(anchor.substr(0, *number)))) return false;
  // A double space between the street number and the address's start sets the address apart
  // from the organisation's street; a range that cannot be taken counts as none.
  if (off_on_boundary && anchor.substr(*number, off - *number).find("  ") != std::string_view::npos)
    return false;
  return true;
}

std::expected<bool, types::PatternError> framed_address_is_personal(
    std::span<const std::string_view> window, std::string_view anchor, size_t off,
    std::string_view h0) {
  // A name right before the address outweighs everything below, even strong remit wording.
  if (person_right_before(anchor, off)) return true;
  if (const std::optional<size_t> number = first_street_number(h0);
      number && person_right_before(h0, *number)) {
    return true;
  }
  std::vector<std::string_view> examined(window.begin(), window.end());
  examined.push_back(anchor);
  // Strong wording is sought on all lines before any box pattern runs, so a phrase on the last
  // line gives false even where an earlier line's box test would return an error.
  for (const std::string_view line : examined) {
    if (text_scan::holds_any_phrase(text_scan::ascii_lower(line), kStrongRemitPhrases))
      return false;
  }
  for (const std::string_view line : examined) {
    if (institution_contact::has_institution_entity_marker(line)) return false;
    auto box = institution_contact::has_pobox(line);
    if (!box) return std::unexpected(box.error());
    if (*box || institution_contact::is_org_name_line(line) || line_is_org_then_street(line))
      return false;
    // Testing the pieces one by one lets an organisation's name be recognised when it shares the
    // line with other text, as in "Jane Doe | Acme Bank".
    for (const std::string_view piece : framing_pieces(line)) {
      if (institution_contact::is_org_name_line(text_scan::trim_space(piece))) return false;
      for (const std::string_view word : word_walk::split_at_space(piece)) {
        if (text_scan::in_word_table(institution_contact::kDepartmentWords,
                                     stripped_lower_word(word)))
          return false;
      }
    }
    // The added spaces let a word at either end of the line match: "Contact us" becomes " contact
    // us ", while "bus" still does not match.
    const std::string spaced = " " + text_scan::ascii_lower(line) + " ";
    if (spaced.find(" us ") != std::string::npos || spaced.find(" our ") != std::string::npos)
      return false;
  }
  return true;
}

}  // namespace velmora::core::institution_location
