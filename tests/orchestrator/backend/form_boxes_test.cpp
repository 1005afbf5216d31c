// Rows of letter boxes: which cells of a page form a row, how far the run around the box whose
// caption names a person reaches, and that NaN coordinates neither break the order of the other
// cells nor join a run.
#include "orchestrator/backend/form_boxes.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::pure {
namespace {

using core::field_classifier::FieldKind;

constexpr float kGridNaN = std::numeric_limits<float>::quiet_NaN();

// A box 12 wide and 14 tall at (x, y), unclassified, its caption read as `prox`.
GridCell grid_box(float x, float y, std::string value, FieldKind prox = FieldKind::kNone,
                  size_t page = 0) {
  GridCell cell;
  cell.value = std::move(value);
  cell.page = page;
  cell.rect = {x, y, x + 12, y + 14};
  cell.prox_kind = prox;
  return cell;
}

// Five boxes side by side with a 2-point gap, the first under a first-name caption.
std::vector<GridCell> grid_name_row(float y, std::string_view letters, size_t page = 0) {
  std::vector<GridCell> row;
  for (size_t i = 0; i < 5; ++i) {
    const std::string value = i < letters.size() ? std::string(1, letters[i]) : std::string();
    row.push_back(grid_box(100 + 14 * static_cast<float>(i), y, value,
                           i == 0 ? FieldKind::kFirst : FieldKind::kNone, page));
  }
  return row;
}

std::vector<std::string> grid_values(const std::vector<FormBoxRect>& rects) {
  std::vector<std::string> values;
  for (const FormBoxRect& r : rects) values.push_back(r.value);
  return values;
}

TEST(GridCellRects, FiveLetterBoxesUnderAFirstNameCaption) {
  const std::vector<FormBoxRect> rects = grid_cell_rects(grid_name_row(300, "ALICE"));
  ASSERT_EQ(grid_values(rects), (std::vector<std::string>{"A", "L", "I", "C", "E"}));
  for (size_t i = 0; i < rects.size(); ++i) {
    EXPECT_EQ(rects[i].kind, FieldKind::kFirst);
    EXPECT_FALSE(rects[i].comb);
    EXPECT_FALSE(rects[i].line2_by_proximity);
    EXPECT_EQ(rects[i].rect[0], 100 + 14 * static_cast<float>(i));
    EXPECT_EQ(rects[i].rect[3], 314.0F);
  }
}

TEST(GridCellRects, OnlyFilledUnclassifiedNonCombCellsOfTheRunArePainted) {
  // One letter: all five boxes are marked, the filled one alone is painted.
  EXPECT_EQ(grid_values(grid_cell_rects(grid_name_row(300, "A"))), (std::vector<std::string>{"A"}));

  std::vector<GridCell> row = grid_name_row(300, "ALICE");
  row[1].comb = true;
  row[2].kind = FieldKind::kMoney;
  row[3].rect[3] = row[3].rect[1] + 14.4F;  // still in the row and the run
  EXPECT_EQ(grid_values(grid_cell_rects(row)), (std::vector<std::string>{"A", "C", "E"}));

  // A lone box under a name caption is no run of letters.
  EXPECT_TRUE(
      grid_cell_rects(std::vector<GridCell>{grid_box(100, 300, "A", FieldKind::kFirst)}).empty());
  // No box of the row has a name caption.
  std::vector<GridCell> no_caption = grid_name_row(300, "ALICE");
  no_caption[0].prox_kind = FieldKind::kCity;
  EXPECT_TRUE(grid_cell_rects(no_caption).empty());
}

TEST(GridCellRects, WidthOrGapOutsideTheSeedsBreaksTheRun) {
  struct Case {
    const char* what;
    size_t box;      // the box that is changed (the seed is box 0)
    float width;     // its new width
    float shift;     // added to its x0 and x1 (and to every box after it)
    size_t painted;  // boxes painted
  };
  const Case cases[] = {
      {"41 per cent narrower", 2, 12 * 0.59F, 0, 2},
      {"41 per cent wider", 3, 12 * 1.41F, 0, 3},
      {"39 per cent wider continues", 3, 12 * 1.39F, 0, 5},
      {"39 per cent narrower continues", 3, 12 * 0.61F, 0, 5},
      {"gap wider than the seed", 1, 12, 11, 1},
      {"gap as wide as the seed", 1, 12, 10, 5},
  };
  for (const Case& c : cases) {
    std::vector<GridCell> row = grid_name_row(300, "ALICE");
    row[c.box].rect[2] = row[c.box].rect[0] + c.width;
    for (size_t i = c.box; i < row.size(); ++i) {
      row[i].rect[0] += c.shift;
      row[i].rect[2] += c.shift;
    }
    // Keep the boxes after a resized one at the same gap behind it.
    for (size_t i = c.box + 1; i < row.size(); ++i) {
      const float w = row[i].rect[2] - row[i].rect[0];
      row[i].rect[0] = row[i - 1].rect[2] + 2;
      row[i].rect[2] = row[i].rect[0] + w;
    }
    const size_t painted = grid_cell_rects(row).size();
    // A run of one box paints nothing.
    EXPECT_EQ(painted, c.painted == 1 ? 0 : c.painted) << c.what;
  }
}

TEST(GridCellRects, RunGrowsLeftOfTheSeedAndRowsNeedSixtyPerCentOverlap) {
  std::vector<GridCell> row = grid_name_row(300, "ALICE");
  row[0].prox_kind = FieldKind::kNone;
  row[2].prox_kind = FieldKind::kLast;
  // Box 4 sits 5.5 of its 14 points lower: an overlap of 61 per cent keeps it in the row.
  row[4].rect[1] += 5.5F;
  row[4].rect[3] += 5.5F;
  std::vector<FormBoxRect> rects = grid_cell_rects(row);
  EXPECT_EQ(grid_values(rects), (std::vector<std::string>{"A", "L", "I", "C", "E"}));
  for (const FormBoxRect& r : rects) EXPECT_EQ(r.kind, FieldKind::kLast);

  // At 59 per cent it starts a row of its own.
  row[4].rect[1] += 0.25F;
  row[4].rect[3] += 0.25F;
  EXPECT_EQ(grid_values(grid_cell_rects(row)), (std::vector<std::string>{"A", "L", "I", "C"}));
}

TEST(GridCellRects, PagesInAscendingOrderEachWithItsRows) {
  std::vector<GridCell> cells = grid_name_row(300, "BOB", 2);
  for (GridCell& c : grid_name_row(300, "ANN", 0)) cells.push_back(c);
  const std::vector<FormBoxRect> rects = grid_cell_rects(cells);
  EXPECT_EQ(grid_values(rects), (std::vector<std::string>{"A", "N", "N", "B", "O", "B"}));
  EXPECT_EQ(rects.front().page, 0U);
  EXPECT_EQ(rects.back().page, 2U);
}

TEST(GridCellRects, NaNCellsSortLastAndLeaveTheRowsOfTheOthers) {
  // The name row and a second row below it, given in scrambled order with cells of NaN
  // coordinates between them: a comparison that calls NaN equal to everything leaves the order
  // of the others undefined, and a row may then be cut by the cell below it.
  const std::vector<GridCell> row = grid_name_row(300, "ALICE");
  std::vector<GridCell> below = grid_name_row(340, "BOB");
  GridCell nan_top = grid_box(kGridNaN, kGridNaN, "X", FieldKind::kFirst);
  nan_top.rect = {kGridNaN, kGridNaN, kGridNaN, kGridNaN};
  GridCell nan_x = grid_box(kGridNaN, 300, "Y", FieldKind::kFirst);
  nan_x.rect[2] = kGridNaN;
  GridCell nan_bottom = grid_box(112, 300, "Z", FieldKind::kNone);
  nan_bottom.rect[3] = kGridNaN;
  GridCell inf_box = grid_box(400, 300, "W", FieldKind::kNone);
  inf_box.rect[2] = std::numeric_limits<float>::infinity();

  const std::vector<GridCell> scrambled = {
      below[4], nan_top, row[3],  below[0],   nan_x,    row[1], below[2], nan_top, row[4],
      nan_x,    row[0],  inf_box, nan_bottom, below[1], row[2], below[3], nan_top,
  };
  EXPECT_EQ(grid_values(grid_cell_rects(scrambled)),
            (std::vector<std::string>{"A", "L", "I", "C", "E", "B", "O", "B"}));

  // Only NaN cells: nothing, and no scan past the range.
  const std::vector<GridCell> only_nan(64, nan_top);
  EXPECT_TRUE(grid_cell_rects(only_nan).empty());
}

}  // namespace
}  // namespace velmora::engine::pure
