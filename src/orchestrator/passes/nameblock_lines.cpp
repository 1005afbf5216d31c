// Lines are rebuilt from spans because the flat text's line breaks follow the content stream, not
// the page: an address block printed as separate text objects, or an OCR page, has its lines only
// in the geometry. Spans whose boxes are not finite cannot be placed on a row or painted, so they
// stay out of the model; every sort orders NaN after all numbers so that it stays a strict weak
// order whatever reaches it.
#include "orchestrator/passes/nameblock_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/filters/plausible_address.h"
#include "orchestrator/passes/caption.h"
#include "orchestrator/passes/nameblock_patterns.h"
#include "orchestrator/passes/nameblock_street.h"
#include "orchestrator/passes/nameblock_text.h"
#include "types/unicode.h"

namespace velmora::engine::nameblock {
namespace {

// Row joining: a span joins a row whose centre lies within this share of its height.
constexpr float kRowCentreShare = 0.6f;
// Cells: spans further apart than this many mean heights (and at least kMinCellGap) split a row.
constexpr float kCellGapHeights = 3.0f;
// This floor decides for rows whose mean height is under 8 points: at a mean of 6 the limit is 24,
// not 18, while at 10 the share takes over and gives 30.
constexpr float kMinCellGap = 24.0f;
// Column cells of rotated text: a span extends a column within this share of its width.
constexpr float kColumnCentreShare = 0.6f;
// Lines of this many words or more are prose, never an address line.
constexpr size_t kMaxAbsorbableWords = 7;
// A digit-scan word of this many digits is a number, not a scan row.
constexpr size_t kDigitScanLongWord = 8;

// Compared with whole lower-cased letter words, so entries must be lower-case and "names" does not
// match "name".
constexpr std::array<std::string_view, 23> kLinesFormLabelWords{
    "zip",       "tin",         "ssn",         "ein",          "name",          "city",
    "date",      "payer",       "state",       "cusip",        "number",        "amount",
    "postal",    "address",     "account",     "province",     "checkbox",      "recipient",
    "telephone", "description", "requirement", "instructions", "identification"};

// The label words that a real city line may also contain; block_absorbable tolerates these in a
// line ending in a ZIP code and refuses the other label words.
constexpr std::array<std::string_view, 5> kLinesAddressPartWords{"zip", "city", "state", "postal",
                                                                 "province"};

// Upper-case because is_ride_along folds the line to upper case before it compares the first word.
constexpr std::array<std::string_view, 15> kLinesRideAlongWords{
    "STE",   "APT",   "PMB",      "ATTN",     "UNIT",      "ROOM",      "DEPT",      "BLDG",
    "SUITE", "FLOOR", "MAILSTOP", "BUILDING", "ATTENTION", "APARTMENT", "DEPARTMENT"};

// Searched as substrings of the lower-cased line, which lets an entry hold spaces or dots; "n.a."
// could not be found word by word, since the dots would split it.
constexpr std::array<std::string_view, 6> kLinesInstitutionPhrases{
    "n.a.", "credit union", "member fdic", "bancorp", "national association", "savings bank"};

// Matched against whole runs of letters and digits, so "inc" is not found inside "Lincoln".
constexpr std::array<std::string_view, 6> kLinesInstitutionWords{
    "inc", "llc", "ltd", "corp", "corporation", "incorporated"};

constexpr std::array<std::string_view, 5> kLinesSignaturePrefixes{"signed", "dated", "executed",
                                                                  "witnessed", "subscribed"};

template <size_t N>
bool lines_in_list(std::string_view w, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The floor of one keeps a flat or inverted box from giving a zero or negative tolerance, or from
// dragging a row's mean height down.
float lines_height_at_least_one(float y0, float y1) { return std::max(y1 - y0, 1.0f); }

// Lower-cased (ASCII) words made of ASCII letters only; every other byte separates.
std::vector<std::string> lines_ascii_letter_words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (nbtext::is_ascii_letter(c)) {
      cur.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool lines_is_zip_word(std::string_view w) {
  const auto all_digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), nbtext::is_ascii_digit);
  };
  const size_t dash = w.find('-');
  if (dash == std::string_view::npos) return w.size() == 5 && all_digits(w);
  // Position 5 and length 10 together force the five-plus-four form: "12345-6789" passes,
  // "12345-678" fails on length, and a second dash fails the digit test.
  return dash == 5 && w.size() == 10 && all_digits(w.substr(0, 5)) && all_digits(w.substr(6));
}

bool lines_by_top_then_left(float ay0, float ax0, float by0, float bx0) {
  // Asking float_key_less in both directions, not testing for equality, makes two NaN tops count
  // as a tie, so the left edge still decides between them.
  if (float_key_less(ay0, by0)) return true;
  if (float_key_less(by0, ay0)) return false;
  return float_key_less(ax0, bx0);
}

}  // namespace

bool float_key_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

std::vector<Line> page_lines(std::span<const FlatSpan> spans) {
  uint64_t row_probes = 0;
  return page_lines(spans, row_probes);
}

// The counter is added to and never reset here, so a caller can sum the probes of several pages;
// it grows by one for each row looked at inside a centre window.
std::vector<Line> page_lines(std::span<const FlatSpan> spans, uint64_t& row_probes) {
  std::vector<size_t> order;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!box_is_finite(spans[i].bbox)) continue;
    if (nbtext::trim(spans[i].text).empty()) continue;
    order.push_back(i);
  }
  // Row numbers follow this order, so "earliest row" below means the one whose first span is
  // highest on the page, then furthest left.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return lines_by_top_then_left(spans[a].bbox.y0, spans[a].bbox.x0, spans[b].bbox.y0,
                                  spans[b].bbox.x0);
  });

  // The centre stays that of the row's first span and is not updated as members join, so a run of
  // slightly shifted spans cannot drag a row down the page.
  struct Row {
    float centre = 0;
    std::vector<size_t> members;
  };
  std::vector<Row> rows;
  // The rows by centre: a span joins the earliest row whose centre lies within its tolerance,
  // and only the rows of that centre window are looked at (a page of many lines would otherwise
  // compare each span with every row).
  std::multimap<float, size_t> row_centres;
  for (size_t i : order) {
    const SpanBox& b = spans[i].bbox;
    const float centre = (b.y0 + b.y1) / 2;
    // A span from 100 to 110 has its centre at 105 and a tolerance of 6, so it can join rows
    // centred from 99 to 111.
    const float tolerance = kRowCentreShare * lines_height_at_least_one(b.y0, b.y1);
    std::optional<size_t> joined;
    // A NaN key would break the ordering of the multimap, so such a centre is neither looked up
    // here nor entered below.
    if (!std::isnan(centre)) {
      // The window is wider than the tolerance so that rounding at its edges loses no row; the
      // test below decides.
      const float window = 2 * tolerance + 1;
      const auto last = row_centres.upper_bound(centre + window);
      for (auto it = row_centres.lower_bound(centre - window); it != last; ++it) {
        ++row_probes;
        // The lowest row number wins, not the nearest centre. The map runs by centre, so the scan
        // must go through the whole window and cannot stop at its first hit.
        if (std::fabs(it->first - centre) <= tolerance && (!joined || it->second < *joined))
          joined = it->second;
      }
    }
    if (!joined) {
      // The current size is the index the new row is about to get, so this must run before the
      // push_back.
      if (!std::isnan(centre)) row_centres.emplace(centre, rows.size());
      rows.push_back(Row{centre, {i}});
    } else {
      rows[*joined].members.push_back(i);
    }
  }

  std::vector<Line> lines;
  for (Row& row : rows) {
    // Members were added from top to bottom; the gap scan below needs them from left to right.
    std::stable_sort(row.members.begin(), row.members.end(), [&](size_t a, size_t b) {
      return float_key_less(spans[a].bbox.x0, spans[b].bbox.x0);
    });
    float height_sum = 0;
    for (size_t i : row.members)
      height_sum += lines_height_at_least_one(spans[i].bbox.y0, spans[i].bbox.y1);
    const float mean_height = height_sum / static_cast<float>(row.members.size());
    const float gap_limit = std::max(kCellGapHeights * std::max(mean_height, 1.0f), kMinCellGap);
    float max_x1 = -std::numeric_limits<float>::infinity();
    std::vector<size_t> cell;
    for (size_t i : row.members) {
      const SpanBox& b = spans[i].bbox;
      // The gap is measured from the furthest right edge so far, not from the previous span, so a
      // short span lying under a wide one does not open a false gap after it.
      if (!cell.empty() && b.x0 - max_x1 > gap_limit) {
        push_cell(spans, cell, lines);
        cell.clear();
      }
      cell.push_back(i);
      max_x1 = std::max(max_x1, b.x1);
    }
    // The last cell has no gap behind it to close it. A row is created with its first member, so
    // there is something to push here.
    push_cell(spans, cell, lines);
  }
  // Splitting rows into cells and taking the smallest top of each can leave lines out of page
  // order, so they are sorted again by their final boxes.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return lines_by_top_then_left(a.y0, a.x0, b.y0, b.x0);
  });
  return lines;
}

void push_cell(std::span<const FlatSpan> spans, std::span<const size_t> cell,
               std::vector<Line>& out) {
  if (cell.empty()) return;
  Line line;
  const FlatSpan* prev = nullptr;
  bool all_rotated = true;
  bool any_rotated = false;
  for (size_t i : cell) {
    const FlatSpan& s = spans[i];
    if (prev != nullptr) {
      const bool both_ocr = prev->chars.empty() && s.chars.empty();
      const bool ends_blank =
          !line.text.empty() &&
          types::is_unicode_space(nbtext::scalar_before(line.text, line.text.size()).c);
      const bool starts_blank =
          !s.text.empty() && types::is_unicode_space(nbtext::scalar_at(s.text, 0).c);
      // A space is added just between two spans without per-character data whose byte ranges do
      // not touch, and not where either side already has a blank at the joint. Other spans are
      // joined exactly as their text stands.
      if (both_ocr && prev->byte_end != s.byte_start && !ends_blank && !starts_blank)
        line.text.push_back(' ');
      line.x0 = std::min(line.x0, s.bbox.x0);
      line.y0 = std::min(line.y0, s.bbox.y0);
      line.x1 = std::max(line.x1, s.bbox.x1);
      line.y1 = std::max(line.y1, s.bbox.y1);
    } else {
      // The first span sets the box outright; taking a minimum against a starting value could
      // leave an edge that belongs to no span.
      line.x0 = s.bbox.x0;
      line.y0 = s.bbox.y0;
      line.x1 = s.bbox.x1;
      line.y1 = s.bbox.y1;
    }
    line.text += s.text;
    const bool rotated = detmap::span_is_rotated(s);
    any_rotated = any_rotated || rotated;
    all_rotated = all_rotated && rotated;
    prev = &s;
  }
  // One rotated span is enough to mark the line, but columns are built when all spans are rotated.
  // A mixed line therefore keeps one rectangle with this orientation.
  line.orientation = any_rotated ? 2 : 0;
  if (all_rotated) {
    for (size_t i : cell) {
      const SpanBox& b = spans[i].bbox;
      const float centre = (b.x0 + b.x1) / 2;
      const float tolerance = kColumnCentreShare * std::max(b.x1 - b.x0, 1.0f);
      // Unlike a row's centre, a column's centre moves as its box grows. A box 10 wide joins the
      // first column whose current centre is within 6 of its own.
      auto col = std::find_if(line.cells.begin(), line.cells.end(), [&](const SpanBox& c) {
        return std::fabs((c.x0 + c.x1) / 2 - centre) <= tolerance;
      });
      if (col == line.cells.end()) {
        line.cells.push_back(b);
      } else {
        col->x0 = std::min(col->x0, b.x0);
        col->y0 = std::min(col->y0, b.y0);
        col->x1 = std::max(col->x1, b.x1);
        col->y1 = std::max(col->y1, b.y1);
      }
    }
  }
  out.push_back(std::move(line));
}

std::vector<LineRect> cell_rects(const Line& line) {
  std::vector<LineRect> out;
  if (!line.cells.empty()) {
    // Painting each column by itself leaves the space between columns uncovered, which the line's
    // overall box would include.
    for (const SpanBox& c : line.cells) out.push_back(LineRect{c.x0, c.y0, c.x1, c.y1, 0, 1});
    return out;
  }
  out.push_back(LineRect{line.x0, line.y0, line.x1, line.y1, 0, line.orientation});
  return out;
}

// A word counts once, at its first letter or digit, and lone punctuation counts for nothing: "12
// Oak St - Apt 4" gives 5. Stepping by scalar length keeps multi-byte characters whole.
size_t word_count(std::string_view text) {
  size_t n = 0;
  for (std::string_view w : nbtext::ws_words(text)) {
    for (size_t i = 0; i < w.size();) {
      const nbtext::Scalar sc = nbtext::scalar_at(w, i);
      if (types::is_alphanumeric(sc.c)) {
        ++n;
        break;
      }
      i += sc.len;
    }
  }
  return n;
}

// Round and square brackets share one depth, so either kind closes the other. An unclosed bracket
// drops the rest of the text.
std::string strip_parens(std::string_view text) {
  std::string out;
  size_t depth = 0;
  for (char c : text) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      // The depth is unsigned, so a stray closing bracket must not lower it below zero; it would
      // wrap and swallow everything after it.
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// This is a broad test: "Kansas City, MO 64101" counts as a label because of "city". Callers that
// must keep such lines therefore also check for a ZIP code or a street.
bool is_form_label(std::string_view text) {
  const std::string_view t = nbtext::trim(text);
  if (t.empty()) return false;
  if (t.back() == ':') return true;
  const std::vector<std::string> ws = lines_ascii_letter_words(t);
  return std::any_of(ws.begin(), ws.end(),
                     [](const std::string& w) { return lines_in_list(w, kLinesFormLabelWords); });
}

bool is_ride_along(std::string_view text) {
  const std::string up = nbtext::ascii_upper(nbtext::trim(text));
  if (up.starts_with("C/O") || up.starts_with("C / O")) return true;
  size_t i = 0;
  // Treating '#' and ':' as separators lets "Suite#200" and "Apt: 4" yield SUITE and APT as their
  // first word.
  const auto is_sep = [](char c) { return c == '\t' || c == ' ' || c == '#' || c == ':'; };
  while (i < up.size() && is_sep(up[i])) ++i;
  size_t j = i;
  while (j < up.size() && !is_sep(up[j])) ++j;
  if (j == i) return false;
  return lines_in_list(std::string_view(up).substr(i, j - i), kLinesRideAlongWords);
}

bool is_addressee_name(std::string_view text) {
  size_t named = 0;
  // Initials do not count: "J. Smith" has one word with two letters and fails, "Mary Smith" has
  // two and passes.
  for (std::string_view w : nbtext::ws_words(text))
    if (nbtext::count_alphabetic(w) >= 2) ++named;
  return named >= 2;
}

bool is_digit_scan_line(std::string_view text) {
  const std::vector<std::string_view> ws = nbtext::ws_words(text);
  if (ws.size() < 3) return false;
  bool one_digit = false;
  for (std::string_view w : ws) {
    if (!std::all_of(w.begin(), w.end(), nbtext::is_ascii_digit)) return false;
    if (w.size() >= kDigitScanLongWord) return false;
    one_digit = one_digit || w.size() == 1;
  }
  // At least one single digit is required: "1 22 333" is a scan row, "10 20 30" is not.
  return one_digit;
}

bool has_institution_marker(std::string_view text) {
  const std::string low = nbtext::ascii_lower(text);
  for (std::string_view phrase : kLinesInstitutionPhrases)
    if (low.find(phrase) != std::string::npos) return true;
  size_t start = 0;
  // The loop runs one step past the end so that a word closing the line is tested too; the check
  // on start skips the empty runs between neighbouring separators.
  for (size_t i = 0; i <= low.size(); ++i) {
    if (i < low.size() && nbtext::is_ascii_alnum(low[i])) continue;
    if (i > start &&
        lines_in_list(std::string_view(low).substr(start, i - start), kLinesInstitutionWords))
      return true;
    start = i + 1;
  }
  return false;
}

bool has_leading_field_label(std::string_view text) {
  const std::vector<std::string_view> ws = nbtext::ws_words(text);
  if (ws.empty()) return false;
  std::string_view w = ws.front();
  while (!w.empty() && w.back() == '.') w.remove_suffix(1);
  // The colon must end the first word and follow something: "Phone: 555" qualifies, a lone ":" is
  // too short, and "4:" fails because it does not begin with a letter.
  if (w.size() < 2 || w.back() != ':') return false;
  return types::is_alphabetic(nbtext::scalar_at(w, 0).c);
}

std::expected<bool, types::PatternError> is_signature_or_date_line(std::string_view text) {
  // Street lines and lines with a five-digit run are let off before the prefixes are tried, so an
  // address line that happens to begin like "dated" is not dropped from a block.
  if (is_street_line(text)) return false;
  if (nbtext::has_five_digit_run(text)) return false;
  const std::string_view t = nbtext::trim(text);
  const std::string low = nbtext::ascii_lower(t);
  for (std::string_view prefix : kLinesSignaturePrefixes)
    if (low.starts_with(prefix)) return true;
  // Built once, on the first call that gets this far, and shared by later calls; a limit hit while
  // matching is passed on to the caller as the error.
  static const types::Pattern date_line(kDateLineSpec);
  return date_line.matches(t);
}

std::expected<bool, types::PatternError> state_token_in_address_position(std::string_view text) {
  const std::vector<std::string_view> ws = nbtext::ws_words(text);
  for (size_t i = 0; i < ws.size(); ++i) {
    const std::string_view core = nbtext::trim_non_ascii_alnum(ws[i]);
    if (core.size() != 2 || !nbtext::is_ascii_letter(core[0]) || !nbtext::is_ascii_letter(core[1]))
      continue;
    // A two-letter word counts at the start of the line or right after a comma: "TX" in "Austin,
    // TX 78701" is tested, while "in" in "living in Dallas" is skipped.
    if (i > 0 && ws[i - 1].back() != ',') continue;
    // The word is tested alone, so the signal cannot come from another part of the line.
    auto signals = core::plausible_address::address_signals(core);
    if (!signals) return std::unexpected(signals.error());
    if ((*signals & core::plausible_address::kStateCodeSignal) != 0) return true;
  }
  return false;
}

std::expected<bool, types::PatternError> block_absorbable(std::string_view text) {
  namespace pa = core::plausible_address;
  const std::string_view t = nbtext::trim(text);
  if (t.empty() || word_count(t) >= kMaxAbsorbableWords) return false;
  if (t.find('$') != std::string_view::npos) return false;
  if (t.find("....") != std::string_view::npos) return false;
  if (is_form_label(t)) {
    if (t.back() == ':') return false;
    const std::vector<std::string_view> ws = nbtext::ws_words(t);
    std::string_view last = ws.back();
    while (!last.empty() && (last.back() == ',' || last.back() == '.')) last.remove_suffix(1);
    // "Kansas City, MO 64101" is a label by its word "city", but it ends in a ZIP code and so
    // stays in the running.
    if (!lines_is_zip_word(last)) return false;
    // The ZIP code does not excuse other labels: "Account 64101" is refused here because "account"
    // is not a part of an address.
    for (const std::string& w : lines_ascii_letter_words(t))
      if (lines_in_list(w, kLinesFormLabelWords) && !lines_in_list(w, kLinesAddressPartWords))
        return false;
  }
  if (caption::is_non_address_caption(text)) return false;
  auto dated = is_signature_or_date_line(text);
  if (!dated) return std::unexpected(dated.error());
  if (*dated || is_digit_scan_line(text)) return false;
  // Must come before the field-label test: "Attn: Jane Doe" starts with a word ending in a colon
  // and would be refused there.
  if (is_ride_along(text)) return true;
  if (has_leading_field_label(text)) return false;
  // Signals inside brackets do not count, so a line cannot be absorbed on the strength of a
  // bracketed remark.
  const std::string stripped = strip_parens(text);
  auto signals = pa::address_signals(stripped);
  if (!signals) return std::unexpected(signals.error());
  if ((*signals & (pa::kZipSignal | pa::kStreetSuffixSignal)) != 0) return true;
  // A state code is weak evidence because short common words can look like one, so it must also
  // stand where an address would put it; a ZIP or street suffix signal needs no such check.
  if ((*signals & pa::kStateCodeSignal) != 0) return state_token_in_address_position(stripped);
  return false;
}

}  // namespace velmora::engine::nameblock
