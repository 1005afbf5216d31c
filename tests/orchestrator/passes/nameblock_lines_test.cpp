// The address-block page model (spans regrouped into lines and column cells) and the one-line
// predicates the block search combines.
#include "orchestrator/passes/nameblock_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::nameblock {
namespace {

// Serves both as a box coordinate and as a sort key below. NaN compares unequal even to itself, so
// results holding it are checked with std::isnan or std::isfinite, not with EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A span of `text` over the box; text-layer spans get one character box per byte (the tests use
// ASCII), OCR spans none. Byte ranges follow on from `byte_start`.
FlatSpan lines_span(std::string_view text, float x0, float y0, float x1, float y1, bool ocr = false,
                    uint64_t byte_start = 0) {
  FlatSpan s;
  s.text = std::string(text);
  // Callers that leave the default 0 give every span of a case the same starting offset. The OCR
  // cases pass offsets one byte apart instead: "Jane" covers 0 to 4 and "Doe" starts at 5, as if a
  // separator stood between them.
  s.byte_start = byte_start;
  s.byte_end = byte_start + text.size();
  s.bbox = SpanBox{x0, y0, x1, y1};
  s.size = y1 - y0;
  // An empty `chars` is what makes a span OCR-shaped in these tests, so the flag changes nothing
  // else about the span.
  if (!ocr) {
    // The box is shared out evenly: "Jane " over 0 to 30 has five bytes of width 6, so its "n"
    // runs from 12 to 18. Empty text takes width 0, which avoids dividing by zero.
    const float w = text.empty() ? 0 : (x1 - x0) / static_cast<float>(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      s.chars.push_back(CharBox{byte_start + i, x0 + w * static_cast<float>(i),
                                x0 + w * static_cast<float>(i + 1), y0, y1});
  }
  return s;
}

// Keeps the order of the lines, so comparing the result with an expected list checks the count,
// the texts and the sorting at once.
std::vector<std::string> lines_texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(l.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(NameblockPageLines, RowsCellsAndOrder) {
  struct Case {
    std::string_view what;
    std::vector<FlatSpan> spans;
    Texts expected;
  };
  // The boundary cases come in pairs, one value on the limit and one just past it. "Doe" at 6 to
  // 16 has its centre at 11, 6 from the centre 5 of "Jane "; at 6.5 to 16.5 the distance is 6.5
  // and a new row starts. Gaps run from the right edge of one span to the left edge of the next:
  // 10 to 40 is 30, and for the low spans 10 to 34 is 24. A text keeps its own trailing blank even
  // when it ends up alone in a line.
  const Case cases[] = {
      {"no spans", {}, {}},
      {"blank spans only", {lines_span("  ", 0, 0, 10, 10), lines_span("", 0, 20, 10, 30)}, {}},
      // Centre 5 and height 10: a span whose centre is 6 away (0.6 x 10) still joins.
      {"centre at the tolerance joins",
       {lines_span("Jane ", 0, 0, 30, 10), lines_span("Doe", 31, 6, 50, 16)},
       {"Jane Doe"}},
      {"centre past the tolerance starts a row",
       {lines_span("Jane ", 0, 0, 30, 10), lines_span("Doe", 31, 6.5f, 50, 16.5f)},
       {"Jane ", "Doe"}},
      // Spans 10 high: limit 30. Gap of exactly 30 stays one line, 30.5 splits.
      {"gap at the limit", {lines_span("A", 0, 0, 10, 10), lines_span("B", 40, 0, 50, 10)}, {"AB"}},
      {"gap past the limit",
       {lines_span("A", 0, 0, 10, 10), lines_span("B", 40.5f, 0, 50, 10)},
       {"A", "B"}},
      // Spans 5 high: limit never below 24.
      {"minimum gap", {lines_span("A", 0, 0, 10, 5), lines_span("B", 34, 0, 40, 5)}, {"AB"}},
      {"minimum gap passed",
       {lines_span("A", 0, 0, 10, 5), lines_span("B", 34.5f, 0, 40, 5)},
       {"A", "B"}},
      {"text-layer spans join as they are",
       {lines_span("Jane", 0, 0, 20, 10), lines_span("Doe", 22, 0, 40, 10)},
       {"JaneDoe"}},
      {"OCR spans get a blank",
       {lines_span("Jane", 0, 0, 20, 10, true, 0), lines_span("Doe", 22, 0, 40, 10, true, 5)},
       {"Jane Doe"}},
      {"no blank after white space",
       {lines_span("Jane ", 0, 0, 20, 10, true, 0), lines_span("Doe", 22, 0, 40, 10, true, 6)},
       {"Jane Doe"}},
      {"lines sorted by top, then left",
       {lines_span("low", 0, 50, 20, 60), lines_span("right", 300, 0, 320, 10),
        lines_span("left", 0, 0, 20, 10)},
       {"left", "right", "low"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_texts(page_lines(c.spans)), c.expected) << c.what;
}

// A page of many lines: each span is compared with the rows near its centre, not with every row
// made so far, and the rows come out as they would by comparing all of them.
TEST(NameblockPageLines, ManyLinesAreRowedByTheirNeighboursOnly) {
  constexpr size_t kRows = 20000;
  std::vector<FlatSpan> spans;
  // Rows lie 14 apart. The centre of "R" is 2.9 below that of its "L" and 11.1 above the "L" of
  // the next row, so it has one row to join. Near the end y is about 280000, where a float moves
  // in steps of 1/32; 2.9 then becomes 2.90625, still under 3.
  for (size_t r = 0; r < kRows; ++r) {
    const float y = 14.0F * static_cast<float>(r);
    spans.push_back(lines_span("L", 0, y, 10, y + 10));
    spans.push_back(lines_span("R", 12, y + 2.9F, 22, y + 12.9F));  // centre within 0.3 x 10
  }
  // Its centre is 10, so it lies 5 from the centre of the first "L" and 9 from that of the second,
  // at 19. It is added last, when all rows exist, and starts 78 to the right of the first "R",
  // which is why it becomes a line of its own and the count is kRows + 1.
  spans.push_back(lines_span("T", 100, 0, 110, 20));  // tall: reaches rows 0 and 1, joins row 0
  uint64_t probes = 0;
  const std::vector<Line> lines = page_lines(spans, probes);
  ASSERT_EQ(lines.size(), kRows + 1);
  EXPECT_EQ(lines[0].text, "LR");
  EXPECT_EQ(lines[1].text, "T");  // the earliest row in reach, a cell of its own
  EXPECT_EQ(lines.back().text, "LR");
  // Counting comparisons keeps the check independent of machine speed. The 40001 spans allow
  // 320008 probes, while comparing each span with every row made so far would take about 400
  // million.
  EXPECT_LE(probes, 8 * spans.size());
}

// Sort keys with NaN must still order: with NaN read as "equal to everything" the tops 200 and 100
// around a NaN come out unsorted. A span whose box is not finite cannot be placed on the page and
// is left out of the lines, so no NaN box reaches a rectangle.
TEST(NameblockPageLines, NonFiniteBoxesLeaveTheOrderTotal) {
  // The finite spans are given bottom first, so the expected order needs a real sort. In the last
  // span only the top is infinite: one bad coordinate is enough to leave a span out.
  const std::vector<FlatSpan> spans = {
      lines_span("second", 0, 200, 40, 210),
      lines_span("unplaced", kNaN, kNaN, kNaN, kNaN),
      lines_span("first", 0, 100, 40, 110),
      lines_span("infinite", 0, -std::numeric_limits<float>::infinity(), 40, 20),
  };
  const std::vector<Line> lines = page_lines(spans);
  EXPECT_EQ(lines_texts(lines), (Texts{"first", "second"}));
  for (const Line& l : lines)
    for (const LineRect& r : cell_rects(l))
      EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) &&
                  std::isfinite(r.y1));

  // If NaN counted as equal to everything, 2 and NaN would tie, NaN and 1 would tie, and yet 1
  // would be less than 2. That is no strict weak ordering, which std::stable_sort requires.
  // `float_key_less` puts NaN after all numbers instead.
  std::vector<float> keys = {2, kNaN, 1, kNaN, 0};
  std::stable_sort(keys.begin(), keys.end(), float_key_less);
  EXPECT_EQ(keys[0], 0);
  EXPECT_EQ(keys[1], 1);
  EXPECT_EQ(keys[2], 2);
  EXPECT_TRUE(std::isnan(keys[3]) && std::isnan(keys[4]));
}

TEST(NameblockCellRects, UprightRotatedAndMixedLines) {
  // OCR spans without character boxes are rotated when more than twice as tall as wide.
  const FlatSpan upright = lines_span("Main", 0, 0, 40, 10);
  // The columns are 10 wide and 60 high, well past the factor of two. In the mixed case "x1" is 18
  // wide and 10 high, so it counts as upright beside the column.
  const FlatSpan col_a = lines_span("ABCD", 100, 0, 110, 60, true, 0);
  const FlatSpan col_b = lines_span("EFGH", 112, 0, 122, 60, true, 10);
  const FlatSpan col_c = lines_span("IJKL", 124, 0, 134, 60, true, 20);
  struct Case {
    std::string_view what;
    std::vector<FlatSpan> spans;
    // One entry per expected rectangle, so the list also fixes how many there are: three columns
    // give three rectangles, while a column mixed with upright text gives a single one of kind 2.
    // The line's `orientation` is a separate value, 2 even where its rectangles are of kind 1.
    std::vector<uint8_t> kinds;
    uint8_t orientation;
  };
  const Case cases[] = {
      {"upright", {upright}, {0}, 0},
      {"one rotated span: one cell", {col_a}, {1}, 2},
      {"three columns", {col_a, col_b, col_c}, {1, 1, 1}, 2},
      {"mixed", {col_a, lines_span("x1", 112, 25, 130, 35)}, {2}, 2},
  };
  for (const Case& c : cases) {
    std::vector<Line> lines;
    std::vector<size_t> cell(c.spans.size());
    // Lists every span index, which puts the whole case into one cell and bypasses the row and gap
    // splitting of `page_lines`.
    for (size_t i = 0; i < cell.size(); ++i) cell[i] = i;
    push_cell(c.spans, cell, lines);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].orientation, c.orientation) << c.what;
    std::vector<uint8_t> kinds;
    for (const LineRect& r : cell_rects(lines[0])) kinds.push_back(r.rotated);
    EXPECT_EQ(kinds, c.kinds) << c.what;
  }
}

TEST(NameblockPredicates, WordsBracketsLabelsRideAlongNames) {
  // Tokens made of punctuation alone are not words, so only "12" and "Main" count. Removing a
  // bracketed part leaves the blanks on both sides of it, hence the double blank in "Jane  Doe",
  // and a bracket without a partner is dropped while the text around it stays.
  EXPECT_EQ(word_count("- 12 Main ..."), 2u);
  EXPECT_EQ(word_count(""), 0u);
  EXPECT_EQ(strip_parens("Jane (Apt 3) Doe"), "Jane  Doe");
  EXPECT_EQ(strip_parens("a)b"), "ab");
  EXPECT_EQ(strip_parens("x [y (z)] w"), "x  w");

  struct Case {
    bool (*test)(std::string_view);
    std::string_view what;
    std::string_view text;
    bool expected;
  };
  // Many refusals are near misses of an accepted text. "STEVE SMITH" merely begins with the
  // letters of "Ste", "Corpus Christi" with those of "Corp", and "Co-op Apartment" has its unit
  // word in second place. A field label needs letters before its colon: "1: x" and ": x" are
  // refused.
  const Case cases[] = {
      {is_form_label, "label", "Recipient's name", true},
      {is_form_label, "label", "Payer:", true},
      {is_form_label, "label", "Jane Doe", false},
      {is_form_label, "label", "ZIPcode", false},
      {is_form_label, "label", "zip4", true},
      {is_form_label, "label", "   ", false},
      {is_ride_along, "ride", "c/o Jane Doe", true},
      {is_ride_along, "ride", "C / O Acme", true},
      {is_ride_along, "ride", "Apartment 4B", true},
      {is_ride_along, "ride", "Suite 200", true},
      {is_ride_along, "ride", "ATTN: Billing", true},
      {is_ride_along, "ride", "Apt#4", true},
      {is_ride_along, "ride", "Co-op Apartment", false},
      {is_ride_along, "ride", "STEVE SMITH", false},
      {is_ride_along, "ride", " # ", false},
      {is_addressee_name, "name", "J. Smith", false},
      {is_addressee_name, "name", "Mary Ann Smith", true},
      {is_addressee_name, "name", "Dr. Smith", true},
      {is_digit_scan_line, "scan", "1 2 3 4 5", true},
      {is_digit_scan_line, "scan", "1 23 456", true},
      {is_digit_scan_line, "scan", "12 34 56", false},
      {is_digit_scan_line, "scan", "1 2 12345678", false},
      {is_digit_scan_line, "scan", "1 2", false},
      {has_institution_marker, "inst", "Bancorp South", true},
      {has_institution_marker, "inst", "Acme Savings Bank", true},
      {has_institution_marker, "inst", "Acme Bank, N.A.", true},
      {has_institution_marker, "inst", "Incorporated Village of X", true},
      {has_institution_marker, "inst", "Incognito Ltd.", true},
      {has_institution_marker, "inst", "Acme Corp.", true},
      {has_institution_marker, "inst", "Corpus Christi", false},
      {has_leading_field_label, "field", "Phone: 555-0100", true},
      {has_leading_field_label, "field", "Tel:. 555", true},
      {has_leading_field_label, "field", "", false},
      {has_leading_field_label, "field", "... x", false},
      {has_leading_field_label, "field", ": x", false},
      {has_leading_field_label, "field", "1: x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.what << ": " << c.text;
}

// These predicates return std::expected because their pattern matching can fail, so they need a
// function type of their own and cannot share the table above.
TEST(NameblockPredicates, DateStateAndAbsorbableLines) {
  using Test = std::expected<bool, types::PatternError> (*)(std::string_view);
  struct Case {
    Test test;
    std::string_view what;
    std::string_view text;
    bool expected;
  };
  // State codes are judged by case and position: "OR" counts at the end of "Portland, OR." but not
  // between the words of "in OR out", and lower-case "il" never matches here. For absorbable
  // lines, "City State ZIP" passes with the five digits 12345 and not with 1234, yet five digits
  // do not rescue a line of seven words, a dot leader or an account number.
  const Case cases[] = {
      {is_signature_or_date_line, "date", "Signed this day", true},
      {is_signature_or_date_line, "date", "DATED: 3/4/21", true},
      {is_signature_or_date_line, "date", "Date of birth", false},
      {is_signature_or_date_line, "date", "Springfield, IL 12345", false},
      {is_signature_or_date_line, "date", "Jan 5", true},
      {is_signature_or_date_line, "date", "12/31", true},
      {is_signature_or_date_line, "date", "Janet 5", false},
      {is_signature_or_date_line, "date", "12 Jan 5th Street", false},  // a street line
      {state_token_in_address_position, "state", "Springfield, IL 12345", true},
      {state_token_in_address_position, "state", "IL 12345", true},
      {state_token_in_address_position, "state", "NY", true},
      {state_token_in_address_position, "state", "Portland, OR.", true},
      {state_token_in_address_position, "state", "Call IL office", false},
      {state_token_in_address_position, "state", "Springfield, il", false},
      {state_token_in_address_position, "state", "in OR out", false},
      {block_absorbable, "absorb", "Apt 4B", true},
      {block_absorbable, "absorb", "Phone: 555-0100", false},
      {block_absorbable, "absorb", "Total $1,200", false},
      {block_absorbable, "absorb", "Name ............ 12345", false},
      {block_absorbable, "absorb", "Main St ... rear", true},
      {block_absorbable, "absorb", "one two three four five six 12345", false},
      {block_absorbable, "absorb", "PO Box 123", true},
      {block_absorbable, "absorb", "12 Main St (rear)", true},
      {block_absorbable, "absorb", "Springfield (IL) office", false},
      {block_absorbable, "absorb", "Springfield, IL 62704", true},
      {block_absorbable, "absorb", "City State ZIP 12345", true},
      {block_absorbable, "absorb", "City State ZIP 1234", false},
      {block_absorbable, "absorb", "Date 12345", false},
      {block_absorbable, "absorb", "Account number 12345", false},
      {block_absorbable, "absorb", "City:", false},
      {block_absorbable, "absorb", "2 Date of birth", false},
      {block_absorbable, "absorb", "1 2 3 4 5", false},
      {block_absorbable, "absorb", "Springfield, IL", true},
      {block_absorbable, "absorb", "Jane Doe", false},
      {block_absorbable, "absorb", "", false},
  };
  for (const Case& c : cases) {
    const auto got = c.test(c.text);
    // Stops before `*got` is read, since dereferencing an std::expected that holds an error is
    // undefined. It also keeps a failed predicate from passing as an expected false.
    ASSERT_TRUE(got.has_value()) << c.what << ": " << c.text;
    EXPECT_EQ(*got, c.expected) << c.what << ": " << c.text;
  }
}

}  // namespace
}  // namespace velmora::engine::nameblock
