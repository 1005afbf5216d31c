// Label units and digit runs over spans laid out to the point: row chains, the two unit modes and
// their limits, and digit runs with separators, bars and taken spans.
#include "orchestrator/labels/labelgeom.h"

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../passes/geom_fixture.h"

namespace velmora::engine::labelgeom {
namespace {

using geomtest::GeomPage;

// Keeps the order of the units, so the comparisons below also check the sequence in which they are
// produced.
std::vector<std::string> unit_texts(const std::vector<FlatSpan>& units) {
  std::vector<std::string> out;
  for (const FlatSpan& u : units) out.push_back(u.text);
  return out;
}

// "Social Security Number 231547698" as four spans of one row, one character width apart.
GeomPage labelgeom_ssn_row() {
  // At 5 pt a character the spans cover 10 to 40, 45 to 85, 90 to 120 and 125 to 170, which leaves
  // 5 pt between neighbours.
  GeomPage p;
  p.add("Social", 10, 100);
  p.gap();
  p.add("Security", 45, 100);
  p.gap();
  p.add("Number", 90, 100);
  p.gap();
  p.add("231547698", 125, 100);
  p.newline();
  return p;
}

// Spans are 10 pt tall, so centres may differ by up to 5 pt: y 105 still chains with y 100, while
// y 106 does not. The second span must also start beyond the first one's middle, x 25, which x 20
// fails.
TEST(LabelgeomRows, ChainsNeedNeighboursOfOneRow) {
  struct Case {
    const char* name;
    float second_x;
    float second_y;
    bool chained;
  } cases[] = {
      {"gap below 1.2 heights", 45, 100, true},
      {"gap of twice the height", 50 + 20, 100, false},
      {"starts left of the first's middle", 20, 100, false},
      {"another row", 45, 106, false},
      {"centres half a height apart", 45, 105, true},
  };
  for (const Case& c : cases) {
    GeomPage p;
    p.add("Social", 10, 100);  // 10..40
    p.gap();
    p.add("Security", c.second_x, c.second_y);
    const auto chains = row_chains(p.spans);
    EXPECT_EQ(chains.size(), c.chained ? 1U : 0U) << c.name;
    if (c.chained && !chains.empty()) {
      EXPECT_EQ(chains[0], (std::pair<size_t, size_t>{0, 1}));
    }
  }
  // A chain, a unit and a run of plain digits each need at least two spans, so an empty page or a
  // single span yields empty lists without an error.
  EXPECT_TRUE(row_chains({}).empty());
  GeomPage one;
  one.add("Alone", 10, 10);
  EXPECT_TRUE(row_chains(one.spans).empty());
  EXPECT_TRUE(label_units_impl(one.spans, 8, 48, false).empty());
  EXPECT_TRUE(digit_runs(one.spans, 3.0F).empty());
}

TEST(LabelgeomRows, NanCoordinatesNeverContinueARow) {
  GeomPage p;
  p.add("Social", 10, 100);
  p.gap();
  // x stays at a position that would chain, so the NaN alone must break the row. Every ordered
  // comparison with NaN is false, so the row test has to be one that such a result fails.
  p.add("Security", 45, 100).bbox.y0 = NAN;
  EXPECT_TRUE(row_chains(p.spans).empty());
}

// Plain mode gives every run of two or more neighbours, ordered by start and then by length: 3 + 2
// + 1 = 6 units for four spans. Row-prefix mode gives only runs from the row's first span, and
// none that includes its last.
TEST(LabelgeomUnits, PlainAndRowPrefixModes) {
  const GeomPage p = labelgeom_ssn_row();
  EXPECT_EQ(unit_texts(label_units_impl(p.spans, 8, 48, false)),
            (std::vector<std::string>{"Social Security", "Social Security Number",
                                      "Social Security Number 231547698", "Security Number",
                                      "Security Number 231547698", "Number 231547698"}));
  // Each plain unit is the run of spans unit_of makes of it: ranges, box, font and size too.
  const auto plain = label_units_impl(p.spans, 8, 48, false);
  // Both indexes are inclusive, so {0, 3} is the whole row.
  const std::pair<size_t, size_t> runs[] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  // The count must match before the loop, which indexes the expected runs by the position of each
  // unit.
  ASSERT_EQ(plain.size(), std::size(runs));
  for (size_t i = 0; i < plain.size(); ++i) {
    const FlatSpan want = unit_of(p.spans, runs[i].first, runs[i].second);
    EXPECT_EQ(plain[i].text, want.text) << i;
    EXPECT_EQ(plain[i].font, want.font) << i;
    EXPECT_EQ(plain[i].size, want.size) << i;
    EXPECT_EQ(
        std::tie(plain[i].char_start, plain[i].char_end, plain[i].byte_start, plain[i].byte_end),
        std::tie(want.char_start, want.char_end, want.byte_start, want.byte_end))
        << i;
    EXPECT_EQ(std::tie(plain[i].bbox.x0, plain[i].bbox.y0, plain[i].bbox.x1, plain[i].bbox.y1),
              std::tie(want.bbox.x0, want.bbox.y0, want.bbox.x1, want.bbox.y1))
        << i;
  }
  const auto prefixes = label_units_impl(p.spans, 8, 48, true);
  ASSERT_EQ(unit_texts(prefixes),
            (std::vector<std::string>{"Social Security", "Social Security Number"}));
  for (size_t j = 0; j < prefixes.size(); ++j) {
    const FlatSpan& u = prefixes[j];
    // Prefix j ends at span j + 1. Its height and its text ranges come from those spans alone;
    // only the right edge is taken from the whole row.
    const FlatSpan run = unit_of(p.spans, 0, j + 1);
    EXPECT_EQ(u.bbox.x0, 10);
    EXPECT_EQ(u.bbox.x1, 125 + 45);  // as wide as the whole row
    EXPECT_EQ(std::tie(u.bbox.y0, u.bbox.y1), std::tie(run.bbox.y0, run.bbox.y1)) << j;
    EXPECT_EQ(std::tie(u.char_end, u.byte_end), std::tie(run.char_end, run.byte_end)) << j;
    EXPECT_EQ(u.byte_start, 0U);
    EXPECT_TRUE(u.chars.empty());
  }
  // The box reaches x 170, across the digits, but the byte range stops after "Number", so the
  // range must not be read as covering all that lies under the box.
  EXPECT_EQ(prefixes[1].byte_end, p.spans[2].byte_end);
  // A limit of one word leaves nothing, because the shortest unit has two spans.
  EXPECT_TRUE(label_units_impl(p.spans, 1, 48, false).empty());
}

// The byte limit counts the joining spaces. "Security Number 231547698" has 25 bytes and is
// dropped at 21, while "Number 231547698" with 16 fits. A limit of two words leaves the three
// neighbouring pairs.
TEST(LabelgeomUnits, CharLimitStopsOneStartOnly) {
  const GeomPage p = labelgeom_ssn_row();
  // "Social Security Number" is 22 bytes: from start 0 only the first unit fits 21 bytes, but the
  // later starts still give their short units.
  EXPECT_EQ(unit_texts(label_units_impl(p.spans, 8, 21, false)),
            (std::vector<std::string>{"Social Security", "Security Number", "Number 231547698"}));
  // Two words at most.
  EXPECT_EQ(label_units_impl(p.spans, 2, 48, false).size(), 3U);
}

// Outer spaces go and the words are joined by single spaces, but the box is the union of the
// untrimmed spans: y from 99 to 102 + 10 = 112, and x up to 60 + 7 * 5 = 95, trailing space
// included. The character range likewise ends with the last span.
TEST(LabelgeomUnits, UnitTrimsAndUnitesBoxes) {
  GeomPage p;
  p.add(" Date ", 10, 100);
  p.add("of", 45, 102);
  p.add("Birth: ", 60, 99);
  const FlatSpan u = unit_of(p.spans, 0, 2);
  EXPECT_EQ(u.text, "Date of Birth:");
  EXPECT_EQ(u.bbox.y0, 99);
  EXPECT_EQ(u.bbox.y1, 112);
  EXPECT_EQ(u.bbox.x1, 95);
  EXPECT_EQ(u.char_end, p.spans[2].char_end);
}

// Empty `digits` means that no run is expected. `words` counts the digit spans without the
// separators, and `bordered` tells that bars stood among the digits.
struct RunCase {
  const char* name;
  std::vector<const char*> texts;
  std::string digits;
  uint32_t words;
  bool bordered;
};

// A lone span forms a run only when bars part its digits, so "2|3|1" counts and "231547698" does
// not. "23-1" is not a digit span, which leaves "54" alone and gives no run either.
TEST(LabelgeomDigitRuns, SeparatorsBarsAndLoneSpans) {
  const RunCase cases[] = {
      {"three groups", {"231", "54", "7698"}, "231547698", 3, false},
      {"dashes between", {"231", "-", "54", "-", "7698"}, "231547698", 3, false},
      {"trailing dash is no member", {"231", "-", "54", "-"}, "23154", 2, false},
      {"second separator ignored", {"231", "-", "/", "54"}, "23154", 2, false},
      {"bars in one span", {"2|3|1"}, "231", 1, true},
      {"nine plain digits alone", {"231547698"}, "", 0, false},
      {"dash inside is no digit span", {"23-1", "54"}, "", 0, false},
  };
  for (const RunCase& c : cases) {
    GeomPage p;
    float x = 10;
    for (const char* t : c.texts) {
      // Each span starts 3 pt after the previous one ends, a gap that the factor of 3.0 allows, so
      // only the texts decide the outcome.
      p.add(t, x, 100);
      x = p.spans.back().bbox.x1 + 3;
    }
    const auto runs = digit_runs(p.spans, 3.0F);
    if (c.digits.empty()) {
      EXPECT_TRUE(runs.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(runs.size(), 1U) << c.name;
    EXPECT_EQ(runs[0].span.text, c.digits) << c.name;
    EXPECT_EQ(runs[0].words, c.words) << c.name;
    EXPECT_EQ(runs[0].bordered, c.bordered) << c.name;
  }
}

// Runs come out by their left edge, not by row or by the order in which they were added: the run
// at x 10 precedes the one at x 200 although it is lower on the page.
TEST(LabelgeomDigitRuns, RangesBoxesAndOrder) {
  GeomPage p;
  p.add("12", 200, 50);  // upper row, further right
  p.add("34", 213, 50);
  p.newline();
  p.add("56", 10, 120);  // lower row, further left: found first
  p.add("-", 23, 120);
  p.add("78", 31, 120);
  p.newline();
  const auto runs = digit_runs(p.spans, 3.0F);
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0].span.text, "5678");
  // The range runs from the start of "56" to the end of "78" and so takes in the dash between
  // them, which the run's text "5678" leaves out.
  EXPECT_EQ(runs[0].span.byte_start, p.spans[2].byte_start);
  EXPECT_EQ(runs[0].span.byte_end, p.spans[4].byte_end);
  EXPECT_EQ(runs[0].span.bbox.x0, 10);
  EXPECT_EQ(runs[0].span.bbox.x1, 41);
  EXPECT_EQ(runs[1].span.text, "1234");
  EXPECT_EQ(digit_run_units(p.spans, 3.0F)[1].text, "1234");
  // A gap wider than the factor allows parts the groups.
  EXPECT_TRUE(digit_runs(p.spans, 0.1F).empty());
}

// Without the rule a start at "22" would give a second run, "2233", over digits that already
// belong to "112233".
TEST(LabelgeomDigitRuns, TakenSpansJoinNoLaterRun) {
  GeomPage p;
  p.add("11", 10, 100);
  p.add("22", 23, 100);
  p.add("33", 36, 100);
  // The first start takes all three; no later start may form a run from "22" and "33".
  const auto runs = digit_runs(p.spans, 3.0F);
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].span.text, "112233");
}

}  // namespace
}  // namespace velmora::engine::labelgeom
