// The values of page painting: the rectangles handed in and the per-page results.
#pragma once

#include <cstdint>

namespace velmora::engine {

struct PaintRect {};
struct PagePaintResult {};

}  // namespace velmora::engine
