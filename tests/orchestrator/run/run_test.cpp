// The run driver's own decisions: which image regions OCR reads, and how much each page weighs in
// the spine's progress.
#include "orchestrator/run/run.h"

#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

ImageRegion run_region(uint32_t page, float weight, float x0 = 0) {
  return ImageRegion{page, 0, x0, 0, x0 + 10, 10, weight};
}

TEST(RunImageRegions, ScannedLightAndSurplusRegionsAreLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<ImageRegion> regions = {
      run_region(0, 0.049F, 1),
      run_region(0, 0.05F, 2),
      run_region(1, 0.9F, 3),
      run_region(2, nan, 4),
  };
  // Page 3: eight regions, two of equal weight; the six heaviest stay, heaviest first.
  const float weights[] = {0.0F, 0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.5F};
  for (int i = 0; i < 8; ++i) regions.push_back(run_region(3, weights[i], 100.0F + i));
  const std::set<uint32_t> scanned = {1};
  const run::RegionTargets map = run::image_region_map(regions, scanned);
  ASSERT_EQ(map.size(), 2U);
  ASSERT_TRUE(map.contains(0));
  EXPECT_EQ(map.at(0), (std::vector<OcrRect>{{2, 0, 12, 10}}));
  EXPECT_FALSE(map.contains(1)) << "a scanned page is read whole";
  EXPECT_FALSE(map.contains(2)) << "a weight that is not a number";
  ASSERT_TRUE(map.contains(3));
  std::vector<float> left;
  for (const OcrRect& r : map.at(3)) left.push_back(r[0]);
  // Weights 0.0 .. 0.6 for x 100..106 and 0.5 for x 107: 0.6, 0.5 (first come), 0.5, 0.4, 0.3, 0.2.
  EXPECT_EQ(left, (std::vector<float>{106, 105, 107, 104, 103, 102}));
}

TEST(RunImageRegions, OutlinedRunsAreReadWhateverTheirWeightAndNumber) {
  std::vector<ImageRegion> regions;
  // Page 0: seven pictures and eight light runs of outlined text; page 1: a run on a scanned page.
  for (int i = 0; i < 7; ++i) regions.push_back(run_region(0, 0.5F, static_cast<float>(i)));
  for (int i = 0; i < 8; ++i) {
    ImageRegion run = run_region(0, 0.001F, 200.0F + static_cast<float>(i));
    run.outlines = true;
    regions.push_back(run);
  }
  ImageRegion scanned_run = run_region(1, 0.001F);
  scanned_run.outlines = true;
  regions.push_back(scanned_run);
  const run::RegionTargets map = run::image_region_map(regions, {1});
  ASSERT_EQ(map.size(), 1U);
  std::vector<float> left;
  for (const OcrRect& r : map.at(0)) left.push_back(r[0]);
  EXPECT_EQ(left, (std::vector<float>{0, 1, 2, 3, 4, 5, 200, 201, 202, 203, 204, 205, 206, 207}));
}

TEST(RunImageRegions, PicturesNoTextLayerCoversAreReadHoweverSmall) {
  // Page 0: seven large pictures with a text layer over them, one small one without, and a small
  // one with a text layer (which the floor still drops).
  std::vector<ImageRegion> regions;
  for (int i = 0; i < 7; ++i) regions.push_back(run_region(0, 0.5F, static_cast<float>(i)));
  ImageRegion bare = run_region(0, 0.02F, 300.0F);
  bare.bare = true;
  regions.push_back(bare);
  regions.push_back(run_region(0, 0.02F, 400.0F));
  const run::RegionTargets map = run::image_region_map(regions, {});
  ASSERT_EQ(map.size(), 1U);
  std::vector<float> left;
  for (const OcrRect& r : map.at(0)) left.push_back(r[0]);
  EXPECT_EQ(left, (std::vector<float>{0, 1, 2, 3, 4, 5, 300}));
}

TEST(RunImageRegions, PagesReadByOcrWeighFour) {
  run::RegionTargets regions;
  regions[2] = {OcrRect{0, 0, 1, 1}};
  EXPECT_FLOAT_EQ(run::total_page_weight(4, {0}, regions), 4 + 1 + 4 + 1);
  EXPECT_FLOAT_EQ(run::total_page_weight(0, {}, {}), 0);
  EXPECT_FLOAT_EQ(run::total_page_weight(3, {}, {}), 3);
}

}  // namespace
}  // namespace velmora::engine
