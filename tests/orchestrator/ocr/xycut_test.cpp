// Column order by recursive cuts: which layouts are cut, in which order the blocks come, and when
// the column order is left out because it reads the same as the plain order.
#include <algorithm>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "ocr_raster.h"
#include "orchestrator/ocr/pagetext.h"

namespace velmora::engine::ocr {
namespace {

using ocr_test::word;
using Blocks = std::vector<std::vector<size_t>>;

std::vector<size_t> xycut_all(const std::vector<OcrWord>& words) {
  std::vector<size_t> idx(words.size());
  std::iota(idx.begin(), idx.end(), size_t{0});
  return idx;
}

Blocks xycut_checked(const std::vector<OcrWord>& words, uint32_t depth = 0) {
  Blocks blocks = xy_cut_blocks(xycut_all(words), words, depth);
  std::vector<size_t> seen;
  for (const auto& b : blocks) seen.insert(seen.end(), b.begin(), b.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, xycut_all(words)) << "every index in exactly one block";
  return blocks;
}

// Lines of 10-point words 14 points apart; a column holds `lines` words at x..x+30.
void xycut_column(std::vector<OcrWord>& words, const std::string& name, float x, float y, int lines) {
  for (int i = 0; i < lines; ++i) {
    const float top = y + 14.0f * static_cast<float>(i);
    words.push_back(word(name + std::to_string(i + 1), x, top, x + 30, top + 10));
  }
}

// Two columns 40 points apart, their lines side by side (left, right, left, ...).
std::vector<OcrWord> xycut_two_columns(float y = 0) {
  std::vector<OcrWord> words;
  for (int i = 0; i < 4; ++i) {
    xycut_column(words, "l", 0, y + 14.0f * static_cast<float>(i), 1);
    xycut_column(words, "r", 70, y + 14.0f * static_cast<float>(i), 1);
  }
  return words;
}

TEST(OcrXyCut, FewWordsAndOneColumnAreNotCut) {
  std::vector<OcrWord> five;
  xycut_column(five, "w", 0, 0, 3);
  xycut_column(five, "v", 200, 0, 2);
  EXPECT_EQ(xycut_checked(five), Blocks{xycut_all(five)});
  EXPECT_FALSE(build_pagetext_column_order(five, nullptr));

  std::vector<OcrWord> one_column;
  xycut_column(one_column, "w", 0, 0, 8);
  EXPECT_EQ(xycut_checked(one_column).size(), 1u);
  EXPECT_FALSE(build_pagetext_column_order(one_column, nullptr));
  EXPECT_FALSE(build_pagetext_column_order({}, nullptr));
}

TEST(OcrXyCut, TwoColumnsReadLeftColumnFirst) {
  const auto words = xycut_two_columns();
  EXPECT_EQ(xycut_checked(words), (Blocks{{0, 2, 4, 6}, {1, 3, 5, 7}}));
  const auto text = build_pagetext_column_order(words, nullptr);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "l1\nl1\nl1\nl1\nr1\nr1\nr1\nr1\n");
  ASSERT_EQ(text->spans.size(), 8u);
  EXPECT_EQ(text->spans[4].byte_start, 12u);
}

TEST(OcrXyCut, HeadingIsCutOffBeforeTheColumns) {
  std::vector<OcrWord> words{word("Head", 0, 0, 45, 10), word("Line", 55, 0, 100, 10)};
  for (auto& w : xycut_two_columns(26)) words.push_back(w);  // 16 points below the heading
  EXPECT_EQ(xycut_checked(words), (Blocks{{0, 1}, {2, 4, 6, 8}, {3, 5, 7, 9}}));
  const auto text = build_pagetext_column_order(words, nullptr);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text.substr(0, 13), "Head Line\nl1\n");
}

TEST(OcrXyCut, LoneWordBesideAColumnIsNotCutOff) {
  std::vector<OcrWord> words{word("lone", 90, 0, 110, 10)};
  xycut_column(words, "w", 0, 0, 6);  // right edge 30: 60 points of white up to the lone word
  EXPECT_EQ(xycut_checked(words), (Blocks{{1, 2, 3, 4, 5, 6, 0}}));
}

TEST(OcrXyCut, EqualGapsCutAtTheUpperOne) {
  // Three rows of two words, 20 points of white between each: the first gap wins and the four
  // words below it are too few to cut again.
  std::vector<OcrWord> words;
  for (float y : {0.0f, 30.0f, 60.0f}) {
    words.push_back(word("a", 0, y, 10, y + 10));
    words.push_back(word("b", 20, y, 30, y + 10));
  }
  EXPECT_EQ(xycut_checked(words), (Blocks{{0, 1}, {2, 3, 4, 5}}));
}

TEST(OcrXyCut, DepthLimitAndNan) {
  const auto words = xycut_two_columns();
  EXPECT_EQ(xycut_checked(words, 7).size(), 2u);
  EXPECT_EQ(xycut_checked(words, 8), Blocks{xycut_all(words)});

  auto odd = xycut_two_columns();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  odd[1].left = nan;
  odd[2].top = nan;
  odd[5].bottom = nan;
  (void)xycut_checked(odd);
  const auto text = build_pagetext_column_order(odd, nullptr);
  if (text) {
    EXPECT_EQ(text->spans.size(), odd.size());
  }
}

}  // namespace
}  // namespace velmora::engine::ocr
