// The OCR helper's turned copies of a page raster: every pixel of a turned or mirrored copy comes
// from one pixel of the source, and a box on the copy maps back onto exactly that pixel of the
// raster as sent, for every turn, with and without the mirror, on thin rasters too.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "picture_ops.h"

namespace velmora::ocrhelper {
namespace {

// A picture whose pixel (x, y) holds (x, y, 7) in its three channels.
Picture indexed_picture(uint32_t w, uint32_t h) {
  Picture p{w, h, 3, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      p.px.insert(p.px.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
    }
  }
  return p;
}

TEST(OcrPictureOps, TurnedCopiesMapBoxesBackToTheSentRaster) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size size : {Size{5, 3}, Size{1, 4}, Size{4, 1}, Size{1, 1}}) {
    const Picture src = indexed_picture(size.w, size.h);
    for (const int rot : {0, 90, 180, 270}) {
      for (const bool mirror : {false, true}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " rot " +
                     std::to_string(rot) + (mirror ? " mirrored" : ""));
        const auto turned = make_oriented(src, rot, mirror);
        ASSERT_TRUE(turned.has_value());
        const bool quarter = rot % 180 != 0;
        ASSERT_EQ(turned->pic.width, quarter ? size.h : size.w);
        ASSERT_EQ(turned->pic.height, quarter ? size.w : size.h);
        EXPECT_EQ(turned->uw, turned->pic.width);
        EXPECT_EQ(turned->uh, turned->pic.height);
        for (uint32_t y = 0; y < turned->pic.height; ++y) {
          for (uint32_t x = 0; x < turned->pic.width; ++x) {
            const uint8_t* px = &turned->pic.px[(size_t{y} * turned->pic.width + x) * 3];
            const PixelBox back = map_box(*turned, size.h, PixelBox{double(x), double(y), 1, 1});
            EXPECT_EQ(px[2], 7);
            EXPECT_EQ(back.x, px[0]) << "copy pixel " << x << "," << y;
            EXPECT_EQ(back.y, px[1]) << "copy pixel " << x << "," << y;
            EXPECT_EQ(back.w, 1);
            EXPECT_EQ(back.h, 1);
          }
        }
      }
    }
  }
  // Turns are counter-clockwise and the mirror comes first: a quarter turn puts the source's
  // top-right corner at the copy's top-left, and after the mirror its top-left corner.
  const Picture src = indexed_picture(5, 3);
  EXPECT_EQ(make_oriented(src, 90, false)->pic.px[0], 4);
  EXPECT_EQ(make_oriented(src, 90, true)->pic.px[0], 0);
  EXPECT_EQ(make_oriented(src, 270, false)->pic.px[1], 2);  // bottom-left: (0, 2)
  EXPECT_FALSE(make_oriented(src, 45, false).has_value());
}

}  // namespace
}  // namespace velmora::ocrhelper
