// Captions are told apart by their words alone: a line whose words name a field other than an
// address (birth, policy, phone, an identifier) is a caption unless its words also read as a
// street with a suffix, which a printed street line always does and a caption never needs.
#include "orchestrator/passes/caption.h"

#include <algorithm>
#include <array>

#include "orchestrator/passes/nameblock_text.h"
#include "types/unicode.h"

namespace velmora::engine::caption {
namespace {

// The count is part of the type, so it changes along with the entries: too many entries fail to
// compile, while too few leave empty strings at the end of the table. Entries carry no period,
// because words() has already trimmed "St." to "st".
constexpr std::array<std::string_view, 43> kCaptionStreetSuffixArr{
    "st",     "street", "ave",     "avenue", "blvd",    "boulevard", "rd",      "road", "dr",
    "drive",  "ln",     "lane",    "ct",     "court",   "pl",        "place",   "way",  "cir",
    "circle", "ter",    "terrace", "pkwy",   "parkway", "hwy",       "highway", "trl",  "trail",
    "loop",   "sq",     "square",  "plz",    "plaza",   "cv",        "cove",    "pt",   "point",
    "run",    "pass",   "row",     "pike",   "bend",    "xing",      "crossing"};

// These words work in two places: one standing before a suffix stops the street reading, and one
// anywhere in a line cancels the weaker evidence of an identifier word.
constexpr std::array<std::string_view, 12> kCaptionAddressWordArr{
    "address", "street", "city",     "town",   "state",   "zip",
    "apt",     "suite",  "province", "postal", "country", "mailing"};

constexpr std::array<std::string_view, 28> kCaptionNonAddressWordArr{
    "birth",  "born",      "spouse",     "policy",       "premium",     "premiums",  "coverage",
    "wages",  "wage",      "tips",       "compensation", "comp",        "withheld",  "medicare",
    "reason", "signature", "telephone",  "phone",        "fax",         "email",     "dob",
    "sex",    "gender",    "occupation", "marketplace",  "termination", "allocated", "benefits"};

constexpr std::array<std::string_view, 31> kCaptionIdentifierWordArr{
    "id",       "identification", "identifier", "ein",   "ssn",   "tin",          "number", "num",
    "no",       "control",        "date",       "start", "issue", "issued",       "type",   "class",
    "desc",     "description",    "amount",     "total", "tax",   "income",       "plan",   "plans",
    "security", "dependent",      "dependents", "age",   "fed",   "instructions", "box"};

constexpr std::array<std::string_view, 12> kCaptionDirectionWordArr{
    "e", "n", "s", "w", "ne", "nw", "se", "sw", "east", "west", "north", "south"};

// "no", "number" and "box" are identifier words as well. The two uses do not clash, because a unit
// word is looked up only after a street suffix.
constexpr std::array<std::string_view, 20> kCaptionUnitWordArr{
    "fl",   "rm",   "no",   "apt",  "ste",   "flr",   "lot",   "spc",    "box",      "unit",
    "room", "bldg", "trlr", "dept", "suite", "floor", "space", "number", "building", "apartment"};

constexpr std::array<std::string_view, 24> kCaptionMonthWordArr{
    "jan",   "feb",    "mar",     "apr",     "may",      "jun",      "jul",      "aug",
    "sep",   "oct",    "nov",     "dec",     "june",     "july",     "sept",     "march",
    "april", "august", "january", "october", "february", "november", "december", "september"};

// Compares whole words exactly, in a linear scan, so `w` must already be lower case and the
// entries need no order.
bool caption_in_table(std::string_view w, std::span<const std::string_view> table) {
  return std::find(table.begin(), table.end(), w) != table.end();
}

// Periods, hyphens and apostrophes do not split, so "P.O." stays one piece and becomes "p.o" once
// trimmed.
bool caption_is_split_char(char32_t c) {
  return types::is_unicode_space(c) || c == U'(' || c == U')' || c == U',' || c == U'/' ||
         c == U':' || c == U';';
}

bool caption_is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// The piece without the leading and trailing characters that are neither alphanumeric nor an
// apostrophe.
std::string_view caption_trim_keep_apostrophe(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    const nbtext::Scalar sc = nbtext::scalar_at(s, a);
    if (types::is_alphanumeric(sc.c) || caption_is_apostrophe(sc.c)) break;
    a += sc.len;
  }
  // If nothing was kept, `a` has reached the end, this loop does not run and the result is empty.
  size_t b = s.size();
  while (b > a) {
    const nbtext::Scalar sc = nbtext::scalar_before(s, b);
    if (types::is_alphanumeric(sc.c) || caption_is_apostrophe(sc.c)) break;
    b -= sc.len;
  }
  return s.substr(a, b - a);
}

}  // namespace

// The header's extern declarations give these const spans external linkage, so it must stay
// included here. Each span only refers to its array above.
const std::span<const std::string_view> kStreetSuffixes{kCaptionStreetSuffixArr};
const std::span<const std::string_view> kAddressWords{kCaptionAddressWordArr};
const std::span<const std::string_view> kNonAddressWords{kCaptionNonAddressWordArr};
const std::span<const std::string_view> kIdentifierWords{kCaptionIdentifierWordArr};
const std::span<const std::string_view> kDirectionWords{kCaptionDirectionWordArr};
const std::span<const std::string_view> kUnitWords{kCaptionUnitWordArr};
const std::span<const std::string_view> kMonthWords{kCaptionMonthWordArr};

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  auto take_piece = [&out](std::string_view piece) {
    piece = caption_trim_keep_apostrophe(piece);
    // The possessive goes before the full trim: a lone "'s" becomes empty here and is dropped,
    // whereas trimming first would leave "s", which is a direction word.
    if (piece.size() >= 2 && piece.ends_with("'s")) {
      piece.remove_suffix(2);
    } else if (piece.size() > 3 && piece.ends_with("\u2019s")) {
      // The typographic apostrophe takes three bytes in UTF-8, so with the "s" four bytes are
      // removed.
      piece.remove_suffix(4);
    }
    // Removes the apostrophes the first trim kept, such as the quotes around "'Street'" or the
    // last mark of "employees'".
    piece = nbtext::trim_non_alnum(piece);
    if (piece.empty()) return;
    out.push_back(types::to_lower_full(piece));
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const nbtext::Scalar sc = nbtext::scalar_at(text, i);
    if (caption_is_split_char(sc.c)) {
      take_piece(text.substr(start, i - start));
      start = i + sc.len;
    }
    i += sc.len;
  }
  // No separator closes the last piece, so it is taken here; if the text ends in a separator the
  // piece is empty and is dropped.
  take_piece(text.substr(start));
  return out;
}

bool mentions(std::span<const std::string> ws, std::span<const std::string_view> table) {
  return std::any_of(ws.begin(), ws.end(),
                     [&](const std::string& w) { return caption_in_table(w, table); });
}

bool is_box_token(std::string_view token) {
  while (!token.empty() && token.back() == '.') token.remove_suffix(1);
  if (token.empty()) return false;
  size_t digits = 0;
  while (digits < token.size() && nbtext::is_ascii_digit(token[digits])) ++digits;
  // A token that starts with a digit is settled here: "12a" has two digits and one letter and
  // passes, "123" and "12ab" do not.
  if (digits > 0) {
    if (digits >= 3) return false;
    const std::string_view rest = token.substr(digits);
    return rest.empty() || (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z');
  }
  size_t pieces = 0;
  size_t start = 0;
  // Runs one step past the end so that the last piece is checked too. "a/b" gives two pieces and
  // passes; "a/" fails on its empty second piece and "a/b/c" on its third.
  for (size_t i = 0; i <= token.size(); ++i) {
    if (i < token.size() && token[i] != '/') continue;
    const std::string_view piece = token.substr(start, i - start);
    ++pieces;
    if (pieces > 2 || piece.size() != 1 || piece[0] < 'a' || piece[0] > 'z') return false;
    start = i + 1;
  }
  return true;
}

bool is_street_with_unit(std::span<const std::string> ws) {
  if (ws.size() < 2) return false;
  // Starts at the second word because a suffix needs a street name before it.
  for (size_t i = 1; i < ws.size(); ++i) {
    if (!caption_in_table(ws[i], kStreetSuffixes)) continue;
    // A caption word before the suffix means the line names a field, so "city street" is not taken
    // for a street called "city".
    const bool earlier_caption = std::any_of(
        ws.begin(), ws.begin() + static_cast<std::ptrdiff_t>(i), [](const std::string& w) {
          return caption_in_table(w, kAddressWords) || caption_in_table(w, kNonAddressWords);
        });
    if (earlier_caption) continue;
    if (i + 1 == ws.size()) return true;
    bool unit_seen = false;
    bool all_accepted = true;
    for (size_t k = i + 1; k < ws.size(); ++k) {
      const std::string& w = ws[k];
      if (caption_in_table(w, kDirectionWords)) continue;
      if (caption_in_table(w, kUnitWords)) {
        unit_seen = true;
        continue;
      }
      // The limit is in bytes and keeps unit numbers short: "5" or "1204b" passes, a longer mix of
      // digits and letters does not.
      if (nbtext::has_ascii_digit(w) && w.size() <= 6) continue;
      // A single letter counts as a unit only after a unit word: "oak lane apt b" is accepted,
      // "oak lane b" is not. The letters e, n, s and w were already accepted above as directions.
      if (unit_seen && w.size() == 1 && nbtext::is_ascii_letter(w[0])) continue;
      all_accepted = false;
      break;
    }
    if (all_accepted) return true;
  }
  return false;
}

bool is_non_address_caption(std::string_view line) {
  std::string_view t = nbtext::trim(line);
  if (t.empty()) return false;
  if (nbtext::has_five_digit_run(t)) return false;
  const std::vector<std::string_view> tokens = nbtext::ws_words(t);
  if (!tokens.empty() && is_box_token(tokens.front())) {
    // The offset is found by subtracting pointers, so the tokens must be views into `t` itself.
    // Dropping the box token first lets "2 Date of birth" get past the digit test below; a line
    // that is only "3" becomes empty and ends up false.
    t = nbtext::trim(
        t.substr(static_cast<size_t>(tokens.front().data() - t.data()) + tokens.front().size()));
  }
  if (nbtext::has_ascii_digit(t)) return false;
  const std::vector<std::string> ws = words(t);
  if (ws.empty() || ws.size() > 8) return false;
  // Stricter than the street test that follows, since a final suffix decides even after a caption
  // word: "Benefits Plaza" is rejected here although "benefits" is in the non-address table.
  if (caption_in_table(ws.back(), kStreetSuffixes)) return false;
  if (is_street_with_unit(ws)) return false;
  // One of these words is enough, even beside an address word: "State wages" is a caption of
  // another field because of "wages".
  if (mentions(ws, kNonAddressWords)) return true;
  // Identifier words also occur in address captions, so they count only without an address word:
  // "Employer identification number" is true, "State ID number" is false because of "state".
  return mentions(ws, kIdentifierWords) && !mentions(ws, kAddressWords);
}

}  // namespace velmora::engine::caption
