// Word boxes evened out against the raster's ink, seen through the page text assembly: line tops
// and bottoms from the letters, edges at the outermost ink, faint letters and faint runs from
// outside, polarity, and the fall-back to the nominal boxes.
#include "orchestrator/ocr/inkboxes.h"

#include <gtest/gtest.h>

#include "ocr_raster.h"
#include "orchestrator/ocr/pagetext.h"
#include "support/test_util.h"

namespace velmora::engine::ocr {
namespace {

using ocr_test::Canvas;
using ocr_test::word;

std::vector<pdf::stext::SpanBox> ink_boxes(const std::vector<OcrWord>& words, const InkMap* ink) {
  std::vector<std::vector<size_t>> blocks{{}};
  for (size_t k = 0; k < words.size(); ++k) blocks[0].push_back(k);
  std::vector<pdf::stext::SpanBox> out;
  for (const auto& span : assemble_pagetext(words, ink, blocks).spans) out.push_back(span.bbox);
  return out;
}

// Letters on columns 10..29, rows 10..19 of an 80 x 60 raster at 72 dpi, under a word box
// 10..40 x 10..20. The line's box is its ink padded by 1.5 points: 8.5..21.5; the edges are the
// outermost strong ink columns padded the same way: 8.5..31.5.
Canvas ink_letters() { return Canvas(80, 60).letters(10, 10, 30, 20); }

TEST(OcrInkBoxes, WordBoxesFromInk) {
  struct Case {
    const char* name;
    Canvas canvas;
    std::vector<OcrWord> words;
    std::vector<pdf::stext::SpanBox> want;
  };
  const std::vector<OcrWord> one{word("w", 10, 10, 40, 20)};
  const Case cases[] = {
      {"dark letters", ink_letters(), one, {{8.5f, 8.5f, 31.5f, 21.5f}}},
      {"white letters on a dark cell", Canvas(80, 60).fill(0, 0, 80, 60, 0).letters(10, 10, 30, 20, 255), one,
       {{8.5f, 8.5f, 31.5f, 21.5f}}},
      // A light grey last letter four columns right of the dark ones moves the right edge out.
      {"faint last letter", ink_letters().fill(34, 10, 38, 20, 150), one, {{8.5f, 8.5f, 39.5f, 21.5f}}},
      // A grey underline running on to the right, out of the word's reach, is not the word's.
      {"faint run from outside", ink_letters().fill(33, 18, 70, 19, 150), one, {{8.5f, 8.5f, 31.5f, 21.5f}}},
      // Descenders reach past the first window's bottom: measured again with twice the pad.
      {"clipped descenders", ink_letters().letters(12, 20, 16, 28), one, {{8.5f, 8.5f, 31.5f, 29.5f}}},
      // Two lines one row apart in different columns: the pads stop at the other line's ink.
      {"close lines",
       ink_letters().letters(50, 21, 70, 31),
       {word("a", 10, 10, 40, 20), word("b", 50, 21, 75, 31)},
       {{8.5f, 8.5f, 31.5f, 21}, {48.5f, 20, 71.5f, 32.5f}}},
  };
  for (const Case& c : cases) {
    const InkMap map = c.canvas.map();
    const auto got = ink_boxes(c.words, &map);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i].x0, c.want[i].x0) << c.name;
      EXPECT_FLOAT_EQ(got[i].y0, c.want[i].y0) << c.name;
      EXPECT_FLOAT_EQ(got[i].x1, c.want[i].x1) << c.name;
      EXPECT_FLOAT_EQ(got[i].y1, c.want[i].y1) << c.name;
    }
  }
}

TEST(OcrInkBoxes, UnmeasurableWordsKeepNominalBoxes) {
  // A word without width, one in a blank part of the raster and one below the raster's last row.
  const std::vector<OcrWord> words{word("z", 10, 10, 10, 20), word("blank", 50, 40, 70, 50),
                                   word("below", 10, 100, 40, 110)};
  const InkMap map = ink_letters().map();
  EXPECT_EQ(ink_boxes(words, &map), ink_boxes(words, nullptr));
  // So does a map that cannot be measured at all.
  const InkMap no_scale = ink_letters().map(0.0f);
  EXPECT_EQ(ink_boxes(words, &no_scale), ink_boxes(words, nullptr));
}

TEST(OcrInkBoxes, PadIsOneAndAHalfPixelsAtLeastPointSix) {
  // At 200 dpi 1.5 pixels are 0.54 points, below the 0.6-point floor.
  const float s = 200.0f / 72.0f;
  const InkMap high = Canvas(150, 100).letters(28, 28, 84, 56).map(s);
  const auto b = ink_boxes({word("w", 10, 10, 40, 20)}, &high);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FLOAT_EQ(b[0].y0, 28 / s - 0.6f);
  EXPECT_FLOAT_EQ(b[0].y1, 56 / s + 0.6f);

  testing_util::ScopedEnv env("REDACT_OCR_ROWDEBUG", "1");
  ::testing::internal::CaptureStderr();
  const InkMap low = ink_letters().map();
  (void)ink_boxes({word("w", 10, 10, 40, 20)}, &low);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[rowdebug] row 0 \"w\": box 10.0-20.0 ink LineInk"), std::string::npos) << err;
  EXPECT_NE(err.find("[rowdebug] row 0: equalized ink extent (10, 20) pad 1.50\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace velmora::engine::ocr
