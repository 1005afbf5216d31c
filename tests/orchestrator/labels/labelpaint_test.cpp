// The own-cell rule of a governed value's bars: the cell joins the looked-up rectangles only when
// none of them lies on it, and a cell that cannot be measured never displaces rectangles found.
#include "orchestrator/labels/labelpaint.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::labelpaint {
namespace {

TEST(LabelpaintOwnCell, AddedOnlyWhenNoRectangleLiesOnIt) {
  const SpanBox cell{100, 100, 150, 110};
  const LineRect on{100, 100, 150, 110, 0, 0};
  const LineRect elsewhere{300, 400, 350, 410, 1, 0};
  const LineRect edge{150.5F, 100, 151.5F, 110, 2, 0};  // centre 1 pt outside: still on it
  struct Case {
    const char* name;
    std::vector<LineRect> rects;
    size_t want;
  } cases[] = {
      {"none found", {}, 1},
      {"found on the cell", {on}, 1},
      {"found only elsewhere", {elsewhere}, 2},
      {"found at the cell's edge", {edge}, 1},
  };
  for (const Case& c : cases) {
    const auto out = cover_own_cell(c.rects, cell);
    EXPECT_EQ(out.size(), c.want) << c.name;
    if (out.size() > c.rects.size()) {
      EXPECT_EQ(out.back().x0, 100) << c.name;
    }
  }
}

TEST(LabelpaintOwnCell, AnUnmeasurableCellNeverDisplacesFoundRectangles) {
  const SpanBox nan_cell{100, NAN, 150, 110};
  const LineRect elsewhere{300, 400, 350, 410, 1, 0};
  EXPECT_EQ(cover_own_cell({elsewhere}, nan_cell).size(), 1U);
  // Nothing found: the cell goes to painting, which refuses what it cannot cover.
  const auto alone = cover_own_cell({}, nan_cell);
  ASSERT_EQ(alone.size(), 1U);
  EXPECT_TRUE(std::isnan(alone[0].y0));
}

}  // namespace
}  // namespace velmora::engine::labelpaint
