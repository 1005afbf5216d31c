// Comb runs: boxes read back as one value (separators in the box, not the text), running text and
// short runs refused, a pitch jump cutting a run in two, spaced spans read on their own, and
// boxes whose edges are not numbers kept out of every run.
#include "orchestrator/labels/combfield.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../passes/geom_fixture.h"

namespace velmora::engine::combfield {
namespace {

using geomtest::GeomPage;

constexpr float kCombTestNaN = std::numeric_limits<float>::quiet_NaN();

// One span per character of `chars`, the i-th at x0 + pitch * i, each 5 pt wide and 10 high.
GeomPage comb_boxes(std::string_view chars, float x0, float pitch, float y = 100) {
  GeomPage page;
  for (size_t i = 0; i < chars.size(); ++i) {
    page.add(chars.substr(i, 1), x0 + pitch * static_cast<float>(i), y);
    page.gap();
  }
  page.newline();
  return page;
}

std::vector<std::string> comb_texts(const std::vector<CombRun>& runs) {
  std::vector<std::string> out;
  for (const CombRun& r : runs) out.push_back(r.text);
  return out;
}

std::vector<CombRun> comb_read(const GeomPage& page) {
  auto runs = comb_runs(page.spans);
  EXPECT_TRUE(runs.has_value());
  return runs ? *runs : std::vector<CombRun>{};
}

TEST(CombfieldRuns, NineBoxesAreOneValueAndAFarTenthIsNot) {
  GeomPage page = comb_boxes("231456789", 100, 20);
  page.add("5", 100 + 20 * 8 + 60, 100);  // 60 pt after the ninth: past 2.6 heights
  const std::vector<CombRun> runs = comb_read(page);
  ASSERT_EQ(runs.size(), 1u);
  const CombRun& r = runs[0];
  EXPECT_EQ(r.text, "231456789");
  EXPECT_EQ(r.spans, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FLOAT_EQ(r.x0, 100);
  EXPECT_FLOAT_EQ(r.x1, 265);
  EXPECT_FLOAT_EQ(r.y0, 100);
  EXPECT_FLOAT_EQ(r.y1, 110);
  EXPECT_EQ(r.byte_start, page.spans[0].byte_start);
  EXPECT_EQ(r.byte_end, page.spans[8].byte_end);
}

TEST(CombfieldRuns, SeparatorsJoinTheBoxButNotTheText) {
  // 123-45-6789 in boxes: digits 20 pt apart, each dash in the middle of its gap.
  GeomPage page;
  const std::string_view digits = "123456789";
  for (size_t i = 0; i < digits.size(); ++i) {
    const float x = 100 + 20 * static_cast<float>(i);
    page.add(digits.substr(i, 1), x, 100);
    page.gap();
    if (i == 2 || i == 4) {
      page.add("-", x + 10, 103, 5, 4);  // a short dash: separators skip the height test
      page.gap();
    }
  }
  const std::vector<CombRun> runs = comb_read(page);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "123456789");
  EXPECT_EQ(runs[0].spans.size(), 11u);
  EXPECT_EQ(runs[0].byte_start, page.spans.front().byte_start);
  EXPECT_EQ(runs[0].byte_end, page.spans.back().byte_end);
}

TEST(CombfieldRuns, WhatIsNoComb) {
  struct Case {
    std::string_view what;
    GeomPage page;
    std::vector<std::string> want;
  };
  GeomPage glyphs;  // running text drawn glyph by glyph: 1 pt between characters
  for (int i = 0; i < 6; ++i) glyphs.add("7", 100 + 3 * static_cast<float>(i), 100, 2);
  GeomPage rows = comb_boxes("23", 100, 20);  // two boxes here, two on another row
  const GeomPage lower = comb_boxes("45", 140, 20, 130);
  for (const FlatSpan& s : lower.spans) rows.add(s.text, s.bbox.x0, s.bbox.y0);
  GeomPage tall = comb_boxes("2314", 100, 20);  // a box twice as tall is no box of this row
  tall.spans[2].bbox.y1 = 120;
  tall.spans[2].bbox.y0 = 90;
  const Case cases[] = {
      {"three boxes", comb_boxes("231", 100, 20), {}},
      {"per-glyph text", glyphs, {}},
      {"two rows of two", rows, {}},
      {"unequal heights", tall, {}},
      {"two letters", comb_boxes("ab", 100, 20), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(comb_texts(comb_read(c.page)), c.want) << c.what;
  }
}

TEST(CombfieldRuns, APitchJumpCutsTheRun) {
  // x0 12 pt apart, one step of 25 after the sixth box: the median step is 12.
  GeomPage page;
  float x = 100;
  const std::string_view digits = "2718281828";
  for (size_t i = 0; i < digits.size(); ++i) {
    page.add(digits.substr(i, 1), x, 100);
    x += i == 5 ? 25 : 12;
  }
  EXPECT_EQ(comb_texts(comb_read(page)), (std::vector<std::string>{"271828", "1828"}));
}

TEST(CombfieldRuns, SpacedSpansStandOnTheirOwn) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  // Characters 2 pt wide with 2 pt spaces: too close for boxes, so only a whole span counts.
  const Case cases[] = {
      {"A B 1 2", {"AB12"}}, {"  A B 1 2 ", {"AB12"}}, {"A B", {}}, {"AB 12", {}}, {"A  B 1 2", {}},
  };
  for (const Case& c : cases) {
    GeomPage page;
    page.gap("x ");
    page.add(c.text, 100, 100, 2);
    const std::vector<CombRun> runs = comb_read(page);
    EXPECT_EQ(comb_texts(runs), c.want) << c.text;
    if (runs.empty()) continue;
    const std::string_view trimmed = "A B 1 2";
    const uint64_t lead = c.text.find('A');
    EXPECT_EQ(runs[0].byte_start, page.spans[0].byte_start + lead) << c.text;
    EXPECT_EQ(runs[0].byte_end, runs[0].byte_start + trimmed.size()) << c.text;
  }
}

TEST(CombfieldRuns, ASpacedSpanWithBoxesIsReadAsBoxes) {
  // 5 pt characters with 5 pt spaces are boxes: the stage-A run takes the span and stage B
  // does not read it again.
  GeomPage page;
  page.add("2 3 1 4", 100, 100);
  const std::vector<CombRun> runs = comb_read(page);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "2314");
  EXPECT_EQ(runs[0].spans, (std::vector<size_t>{0}));
  EXPECT_FLOAT_EQ(runs[0].x1, 135);
}

TEST(CombfieldRuns, BoxesWithoutNumbersJoinNoRun) {
  // A NaN edge answers every distance test with "no"; such a box must not swallow the row.
  GeomPage page = comb_boxes("23145", 100, 20);
  page.spans[2].chars[0].x0 = kCombTestNaN;
  page.spans[2].chars[0].x1 = kCombTestNaN;
  const std::vector<CombRun> runs = comb_read(page);
  // 2 and 3, then a 40 pt hole (past 2.6 heights) before 4 and 5: nothing has four boxes.
  EXPECT_TRUE(runs.empty());

  // Sorted last, a box without edges would pass every test after the last real box of its row.
  GeomPage tail = comb_boxes("23145", 100, 20);
  tail.spans[4].chars[0].x0 = kCombTestNaN;
  EXPECT_EQ(comb_texts(comb_read(tail)), (std::vector<std::string>{"2314"}));

  GeomPage wide = comb_boxes("231456", 100, 20);
  wide.spans[5].bbox.y0 = kCombTestNaN;  // the sixth box has no top
  EXPECT_EQ(comb_texts(comb_read(wide)), (std::vector<std::string>{"23145"}));
}

TEST(CombfieldOrder, CharactersByLeftEdgeNaNLast) {
  GeomPage page;
  page.add("1", 130, 100);
  page.add("2", 100, 100);
  page.add("3", 130, 100);  // equal to the first: keeps its place after it
  page.add("4", 120, 100);
  page.spans[3].chars[0].x0 = kCombTestNaN;
  page.add("5", 90, 100);
  auto chars = comb_chars(page.spans);
  ASSERT_TRUE(chars.has_value());
  std::string order;
  for (const CombChar& c : *chars) order.push_back(static_cast<char>(c.ch));
  EXPECT_EQ(order, "52134");
}

TEST(CombfieldOrder, RegularLengthFromTheMedianStep) {
  struct Case {
    std::string_view what;
    std::vector<float> lefts;
    size_t want;
  };
  const Case cases[] = {
      {"even", {0, 12, 24, 36, 48}, 5},
      {"jump after the sixth", {0, 12, 24, 36, 48, 60, 85, 97, 109, 121}, 6},
      {"1.9 times is still regular", {0, 10, 20, 39, 49}, 5},
      {"one edge", {5}, 1},
      {"none", {}, 0},
      {"a NaN step is no jump", {0, 12, kCombTestNaN, 36, 48}, 5},
      {"NaN steps cut nothing", {0, 12, 24, kCombTestNaN, 100, 112, 124}, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(regular_length(c.lefts), c.want) << c.what;
}

}  // namespace
}  // namespace velmora::engine::combfield
