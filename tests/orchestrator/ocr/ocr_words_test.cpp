// OCR word clean-up, reading order and the empty-page ink test on small rasters drawn in code.
#include "orchestrator/ocr/ocr_words.h"

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine::ocr {
namespace {

// Checks the word-level OCR helpers one by one, mostly through tables that pair an input with the
// exact expected result. Word tests pass boxes straight in, while the ink tests draw strokes on a
// Gray raster and hand its pixels to text_bands or faint_ink_levels. For measure_png the same kind
// of raster is first expanded to RGBA and packed by encode_png_rgba, so decoding is covered too.
// The limits asserted here are in pixels at 72 dpi.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The cut is placed by counting characters, not bytes: eight characters across 80 units give 10
// each, so the first initial takes 0..10. The curly apostrophe and the accented capital count as
// one character although UTF-8 stores them in several bytes. The unsplit rows each break one
// condition, such as a lower-case second letter, too few letters after the apostrophe, or a box
// too narrow for its text.
TEST(OcrWordsTest, FusedInitialsAreSplitOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::pair<std::string, std::pair<float, float>>> out;  // text, left..right
  };
  const std::vector<Case> cases = {
      {"JO'Brien", 80, {{"J", {0, 10}}, {"O'Brien", {10, 80}}}},
      {"JO\u2019Brien", 80, {{"J", {0, 10}}, {"O\u2019Brien", {10, 80}}}},
      {"\u00c9O'Neill", 80, {{"\u00c9", {0, 10}}, {"O'Neill", {10, 80}}}},
      {"JO'B", 80, {{"JO'B", {0, 80}}}},
      {"Jo'Brien", 80, {{"Jo'Brien", {0, 80}}}},
      {"JO'Brien", 12, {{"JO'Brien", {0, 12}}}},
      {"AB\u2019CDEF", 80, {{"AB\u2019CDEF", {0, 80}}}},
      {"JO'Brien", 0, {{"JO'Brien", {0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = split_fused_initials({{c.text, 0, 5, c.width, 15, 0.7f}});
    ASSERT_EQ(got.size(), c.out.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The comparison covers the whole word, so both halves must keep the original top, bottom
      // and confidence.
      EXPECT_EQ(got[i], (OcrWord{c.out[i].first, c.out[i].second.first, 5, c.out[i].second.second, 15, 0.7f}));
    }
  }
}

TEST(OcrWordsTest, RegionsKeepWordsWhoseCentreLiesInsideEdgesIncluded) {
  // The centres are (10, 5), (40, 5) and (3, 3). The last lies in the second region only, so one
  // matching region is enough.
  const std::vector<OcrWord> words = {{"edge", 0, 0, 20, 10, 0}, {"out", 30, 0, 50, 10, 0}, {"in", 2, 2, 4, 4, 0}};
  const std::vector<OcrRect> regions = {{10, 5, 25, 30}, {0, 0, 5, 5}};
  const auto got = filter_words_in_regions(words, regions);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "edge");  // centre (10, 5) is the first region's corner
  EXPECT_EQ(got[1].text, "in");
  // An empty region list keeps no word; it does not mean the whole page.
  EXPECT_TRUE(filter_words_in_regions(words, {}).empty());
}

TEST(OcrWordsTest, WordOrderIsByCentreThenLeftAndNanWordsKeepTheirPlaces) {
  const std::vector<OcrWord> words = {
      {"c", 50, 20, 60, 30, 0},     // centre 25
      {"nan", 0, kNan, 10, 5, 0},   // stays at 1
      {"a", 40, 0, 50, 10, 0},      // centre 5
      {"b2", 30, 20, 40, 30, 0},    // centre 25, left 30
      {"nanleft", kNan, 20, 1, 30, 0},  // centre 25, left NaN: keeps its place among the 25s
      {"b1", 10, 18, 20, 32, 0},    // centre 25, left 10
  };
  // Index 1 has no usable centre and stays second. The four words with centre 25 arrive as 0, 3,
  // 4, 5; the third of them has no usable left edge and stays third, while the others sort by left
  // edge into 5, 3, 0 around it.
  EXPECT_EQ(word_order(words), (std::vector<size_t>{2, 1, 5, 3, 4, 0}));
  std::vector<size_t> subset = {3, 1, 2};
  sort_by_word_order(words, subset);
  // A NaN word holds its place within the subset, not its index in the full list: 1 stays in the
  // middle while 2 moves ahead of 3.
  EXPECT_EQ(subset, (std::vector<size_t>{2, 1, 3}));
}

// A white grey raster; text_line draws rows of strokes, each followed by a gap 2 pixels wider.
struct Gray {
  size_t width;
  size_t height;
  std::vector<uint8_t> px;
  Gray(size_t w, size_t h) : width(w), height(h), px(w * h, 255) {}
  // Rows are not clipped here, so top + rows must not exceed height. With the default stroke of 2
  // the pattern repeats every 6 columns: 0 and 1 are ink, 2 to 5 are paper.
  void text_line(size_t top, size_t rows, size_t stroke = 2) {
    for (size_t y = top; y < top + rows; ++y) {
      for (size_t x = 0; x < width; ++x) {
        if (x % (2 * stroke + 2) < stroke) px[y * width + x] = 0;
      }
    }
  }
};

TEST(OcrWordsTest, TextBandsCountIsolatedLinesOfStrokesAt72Dpi) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> lines;  // top, rows
    size_t stroke;
    uint64_t count;
  };
  // The rows come in pairs around a limit: 3 rows count and 2 do not, a 12 pixel stroke counts and
  // a 13 pixel one does not. In the merging case only row 55 is blank, so rows 5 to 105 become one
  // band that is too tall.
  const std::vector<Case> cases = {
      {"three lines", {{10, 8}, {30, 8}, {50, 8}}, 2, 3},
      {"thinnest counts", {{10, 3}}, 2, 1},
      {"too thin", {{10, 2}}, 2, 0},
      {"longest stroke", {{10, 8}}, 12, 1},
      {"strokes too long", {{10, 8}}, 13, 0},
      {"one light row merges", {{5, 50}, {56, 50}}, 2, 0},  // 101 rows > 96
      {"apart", {{5, 50}, {70, 50}}, 2, 2},
      {"touching the top", {{0, 8}}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gray g(200, 130);
    for (auto [top, rows] : c.lines) g.text_line(top, rows, c.stroke);
    EXPECT_EQ(text_bands(g.px, g.width, g.height, 72), c.count);
  }
  // Twenty rows would be an acceptable line height, but each row is a single run of 160 pixels,
  // far longer than the 12 that still passes as a stroke.
  Gray solid(200, 40);
  for (size_t y = 10; y < 30; ++y) {
    for (size_t x = 20; x < 180; ++x) solid.px[y * 200 + x] = 0;
  }
  EXPECT_EQ(text_bands(solid.px, 200, 40, 72), 0u);
  EXPECT_EQ(text_bands(solid.px, 200, 41, 72), 0u);  // short buffer
}

std::string encode_png_rgba(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  // The simplified libpng API needs a zeroed struct with its version set. The first write gets a
  // null buffer and only reports the size needed, the second fills the buffer. A row stride of 0
  // means tightly packed rows, so rgba must hold w * h * 4 bytes.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr), 0);
  std::string out(size, '\0');
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr), 0);
  out.resize(size);
  return out;
}

TEST(OcrWordsTest, MeasurePngJudgesTheRasterOverWhite) {
  Gray g(200, 80);
  g.text_line(10, 8);
  g.text_line(30, 8);
  g.text_line(50, 8);
  // Ink as opaque black; the background as fully transparent black, which is white once composited.
  std::vector<uint8_t> rgba(g.px.size() * 4);
  // The colour bytes all stay 0, so alpha alone tells ink from paper. A reader that dropped alpha
  // would see a solid black page.
  for (size_t i = 0; i < g.px.size(); ++i) rgba[i * 4 + 3] = g.px[i] == 0 ? 255 : 0;
  const std::string png = encode_png_rgba(rgba, 200, 80);
  EXPECT_EQ(measure_png(png, 72), std::optional<uint64_t>(3));
  EXPECT_EQ(measure_png(png, 0), std::nullopt);
  std::vector<uint8_t> white(200 * 80 * 4, 255);
  // Zero lines is a real measurement of a blank page, whereas nullopt means that nothing could be
  // measured.
  EXPECT_EQ(measure_png(encode_png_rgba(white, 200, 80), 72), std::optional<uint64_t>(0));
  EXPECT_EQ(measure_png("not a png", 72), std::nullopt);
}

TEST(OcrWordsTest, FaintPagesAreMeasuredAtTheirOwnLevelsAndNoisyPaperStaysBlank) {
  // Three lines of strokes at 72 dpi, recoloured: ink and paper levels, a solid dark block (a
  // stamp or a bar) below the text, and noise of up to `noise` levels either way.
  struct Case {
    const char* name;
    bool text;
    uint8_t ink;
    uint8_t paper;
    bool mark;
    int noise;
    std::optional<FaintInk> levels;
    uint64_t lines;
  };
  // The expected ink level is the multiple of 8 at or below the drawn one: 160 stays, 110 becomes
  // 104. Paper levels are expected as drawn. Missing levels do not mean a blank page, since black
  // on white has none and still counts three lines.
  const std::vector<Case> cases = {
      {"black on white", true, 0, 255, false, 0, std::nullopt, 3},
      {"black on white with a mark", true, 0, 255, true, 0, std::nullopt, 3},
      {"grey 160 on white", true, 160, 255, false, 0, FaintInk{160, 255}, 3},
      {"grey 160 on white with a mark", true, 160, 255, true, 0, FaintInk{160, 255}, 3},
      {"grey 110 on grey 200", true, 110, 200, false, 0, FaintInk{104, 200}, 3},
      {"grey 160 on noisy white", true, 160, 245, false, 8, FaintInk{160, 245}, 3},
      {"noisy paper", false, 0, 230, false, 20, std::nullopt, 0},
      {"noisy grey paper with a mark", false, 0, 200, true, 12, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gray g(400, 200);
    if (c.text) {
      for (const size_t top : {20u, 50u, 80u}) g.text_line(top, 8);
    }
    uint32_t seed = 43;
    std::vector<uint8_t> rgba(g.px.size() * 4, 255);
    for (size_t i = 0; i < g.px.size(); ++i) {
      const size_t x = i % g.width, y = i / g.width;
      // Gray pixels are only 0 or 255 here, so this maps 0 to the ink level and 255 to the paper
      // level exactly.
      int v = c.ink + g.px[i] * (c.paper - c.ink) / 255;
      if (c.mark && x >= 100 && x < 200 && y >= 140 && y < 170) v = 0;
      if (c.noise > 0) {
        seed = seed * 1103515245u + 12345u;  // a fixed sequence, the same on every run
        // Noise of 8 takes the value modulo 17 and subtracts 8, giving -8 to 8. Without the clamp,
        // a dark mark pixel pushed below 0 would wrap to a bright one in the cast to a byte.
        v = std::clamp(v + static_cast<int>((seed >> 16) % static_cast<uint32_t>(2 * c.noise + 1)) - c.noise, 0, 255);
      }
      g.px[i] = static_cast<uint8_t>(v);
      for (size_t ch = 0; ch < 3; ++ch) rgba[i * 4 + ch] = g.px[i];
    }
    EXPECT_EQ(faint_ink_levels(g.px), c.levels);
    EXPECT_EQ(measure_png(encode_png_rgba(rgba, 400, 200), 72), std::optional<uint64_t>(c.lines));
  }
}

TEST(OcrWordsTest, EffectivePpiFromTheWordHeights) {
  struct Case {
    const char* name;
    std::vector<float> heights;
    std::optional<float> height;  // the height the estimate stands on; none: no estimate
  };
  // Fewer than three heights give no estimate. From twelve words on the lower quartile replaces
  // the median: of the sorted heights 10 to 21 it picks index 3, which is 13.
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"two are too few", {12, 12}, std::nullopt},
      {"three: the median", {30, 12, 11}, 12},
      // A small picture of ten small words (one larger heading) is judged, not passed over.
      {"ten: the median", {12, 11, 12, 13, 12, 40, 11, 12, 13, 12}, 12},
      {"eleven: the median", {21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11}, 16},
      {"twelve: the lower quartile", {21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10}, 13},
  };
  for (const Case& c : cases) {
    const auto ppi = effective_ppi_from_heights(c.heights);
    ASSERT_EQ(ppi.has_value(), c.height.has_value()) << c.name;
    if (ppi) {
      // A height of 12 pixels gives 12 * 72 / 8.2, about 105.4 ppi.
      EXPECT_NEAR(*ppi, *c.height * 72 / 8.2, 1e-3) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::engine::ocr
