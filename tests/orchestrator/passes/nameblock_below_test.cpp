// The address block read below an anchor: where it starts and stops, which blocks are addresses,
// which belong to an institution, and which of its lines are painted.
#include "orchestrator/passes/nameblock_below.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::nameblock {
namespace {

// A line of `text`, 10 points high, 120 wide.
Line below_line(std::string_view text, float x0, float y0, float height = 10) {
  Line l;
  l.text = std::string(text);
  l.x0 = x0;
  l.y0 = y0;
  l.x1 = x0 + 120;
  l.y1 = y0 + height;
  return l;
}

struct BlockLine {
  std::string_view text;
  float x0;
  float y0;
};

// Painted rectangles below the 10-point anchor at (100, 0..10), or -1 on an error.
int below_rects(const std::vector<BlockLine>& block, bool name_anchored,
                Anchor anchor = {100, 0, 10}) {
  std::vector<Line> lines;
  for (const BlockLine& b : block) lines.push_back(below_line(b.text, b.x0, b.y0));
  auto got = address_block_below(anchor, lines, name_anchored);
  if (!got) return -1;
  return static_cast<int>(got->size());
}

TEST(NameblockBlockBelow, MeasuresFromTheAnchorHeight) {
  struct Case {
    std::string_view what;
    std::vector<BlockLine> lines;
    int rects;
    Anchor anchor = {100, 0, 10};
  };
  const Case cases[] = {
      {"starts 45 below the bottom", {{"12 Main St", 100, 55}}, 1},
      {"starts 46 below the bottom", {{"12 Main St", 100, 56}}, 0},
      {"first candidate out of reach ends the search",
       {{"12 Main St", 100, 56}, {"Springfield, IL 62704", 100, 68}},
       0},
      {"8 points left", {{"12 Main St", 92, 20}}, 1},
      {"8 points right", {{"12 Main St", 108, 20}}, 1},
      {"8.5 points off", {{"12 Main St", 108.5f, 20}}, 0},
      {"starts 3 above the bottom", {{"12 Main St", 100, 7}}, 1},
      {"starts 4 above the bottom", {{"12 Main St", 100, 6}}, 0},
      // A 4-point box counts as 6: alignment 6, reach 27 below the bottom.
      {"small box, 6 off, 27 below", {{"12 Main St", 106, 31}}, 1, {100, 0, 4}},
      {"small box, 6.5 off", {{"12 Main St", 106.5f, 20}}, 0, {100, 0, 4}},
      {"small box, 28 below", {{"12 Main St", 100, 32}}, 0, {100, 0, 4}},
      {"gap of 18 stays", {{"12 Main St", 100, 12}, {"Springfield, IL 62704", 100, 40}}, 2},
      {"gap of 19 ends", {{"12 Main St", 100, 12}, {"Springfield, IL 62704", 100, 41}}, 1},
      {"five lines at most",
       {{"12 Main St", 100, 12},
        {"Apt 1", 100, 24},
        {"Unit 2", 100, 36},
        {"Bldg 3", 100, 48},
        {"Floor 4", 100, 60},
        {"Room 5", 100, 72}},
       5},
      {"ZIP line ends the block",
       {{"12 Main St", 100, 12}, {"Springfield, IL 12345", 100, 24}, {"Apt 9", 100, 36}},
       2},
      {"five-digit street line does not end it",
       {{"12345 Main St", 100, 12}, {"Apt 9", 100, 24}, {"Springfield, IL 62704", 100, 36}},
       3},
      {"caption under the anchor", {{"Date of birth", 100, 12}, {"12 Main St", 100, 24}}, 0},
      {"part heading ends the walk", {{"12 Main St", 100, 12}, {"Part II", 100, 24}}, 1},
      {"not a part heading", {{"12 Main St", 100, 12}, {"Part 2a", 100, 24}}, 2},
      {"a dollar line spoils the block", {{"12 Main St", 100, 12}, {"Balance $40", 100, 24}}, 0},
      {"seven words spoil the block",
       {{"12 Main St", 100, 12}, {"one two three four five six seven", 100, 24}},
       0},
      {"PO box accepted through the ZIP",
       {{"PO Box 9", 100, 12}, {"Springfield, IL 12345", 100, 24}},
       2},
      {"no street, no ZIP, no suffix", {{"Springfield", 100, 12}}, 0},
      {"accepted block with only a label and a date line",
       {{"Street address:", 100, 12}, {"Jan 5", 100, 24}},
       0},
      {"organisation line refuses",
       {{"Acme Corporation", 100, 12}, {"12 Main St", 100, 24}, {"Springfield, IL 12345", 100, 36}},
       0},
      {"organisation in the first segment refuses",
       {{"Acme Corporation, 12 Main St", 100, 12}, {"Springfield, IL 12345", 100, 24}},
       0},
      {"same block without it", {{"12 Main St", 100, 12}, {"Springfield, IL 12345", 100, 24}}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(below_rects(c.lines, true, c.anchor), c.rects) << c.what;
}

TEST(NameblockBlockBelow, StreetAnchorNeedsAZipLineOrASuffix) {
  struct Case {
    std::vector<BlockLine> lines;
    int rects;
  };
  const Case cases[] = {
      {{{"12 Main", 100, 12}, {"Springfield, IL 12345", 100, 24}}, 2},
      {{{"12 Main", 100, 12}}, 0},
      {{{"12 Main St", 100, 12}}, 1},
      {{{"PO Box 9", 100, 12}, {"Springfield, IL 12345", 100, 24}}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(below_rects(c.lines, false), c.rects) << ::testing::PrintToString(c.lines[0].text);
}

TEST(NameblockBlockBelow, InstitutionContextAboveRefusesANameBlock) {
  // The line above the block's first line is the anchor's own line here.
  std::vector<Line> lines = {below_line("Remit to:", 100, 0), below_line("12 Main St", 100, 12),
                             below_line("Springfield, IL 12345", 100, 24)};
  auto got = address_block_below({100, 0, 10}, lines, true);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  ASSERT_TRUE(institution_or_txn_context_above(lines[1], lines).value_or(false));
  lines[0].text = "Jane Doe";
  EXPECT_FALSE(institution_or_txn_context_above(lines[1], lines).value_or(true));
  got = address_block_below({100, 0, 10}, lines, true);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 2u);
}

TEST(NameblockLineAbove, AlignedAndWithinReach) {
  // h = 10: aligned within 8, bottom between 25 above and 3 below the line's top (at 100).
  const Line line = below_line("12 Main St", 50, 100);
  struct Case {
    float x0;
    float y1;
    bool found;
  };
  const Case cases[] = {{50, 90, true},     {58, 90, true},  {58.5f, 90, false}, {50, 75, true},
                        {50, 74.5f, false}, {50, 103, true}, {50, 103.5f, false}};
  for (const Case& c : cases) {
    const std::vector<Line> lines = {below_line("Jane Doe", c.x0, c.y1 - 10), line};
    const Line* above = line_above(line, lines);
    EXPECT_EQ(above != nullptr && above->text == "Jane Doe", c.found) << c.x0 << " " << c.y1;
  }
  // Of two at the same bottom the first in page order.
  const std::vector<Line> two = {below_line("First", 50, 80), below_line("Second", 52, 80), line};
  ASSERT_NE(line_above(line, two), nullptr);
  EXPECT_EQ(line_above(line, two)->text, "First");
}

// A predicate that cannot finish (here: text that is not UTF-8 reaches the pattern layer) is an
// error of the search, never a "no" that would leave the block unpainted as if it were no address.
TEST(NameblockBlockBelow, PredicateFailureIsAnError) {
  const std::vector<Line> lines = {below_line("PO Box 9 \xff", 100, 12),
                                   below_line("Springfield, IL 12345", 100, 24)};
  EXPECT_FALSE(address_block_below({100, 0, 10}, lines, true).has_value());
  EXPECT_FALSE(block_absorbable("Springfield, IL \xff").has_value());
}

}  // namespace
}  // namespace velmora::engine::nameblock
