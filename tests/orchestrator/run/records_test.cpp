// The bar lists' housekeeping: the two deduplication keys, the overlap merge (which must never
// let a record claim a place no bar covers) and the final re-assertion's counters.
#include "orchestrator/run/records.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

PaintedRect rec_bar(float x0, float y0, float x1, float y1, std::string text = "v",
                    uint64_t page = 0) {
  return PaintedRect{std::move(text), "PERSON", std::nullopt, page, x0, y0, x1, y1, false, 0};
}

TEST(RecordsDedupTest, SpineRequestsKeyOnTenthsOfAPoint) {
  struct Case {
    float second_x0;
    uint32_t second_page;
    size_t kept;
  };
  const std::vector<Case> cases = {{10.04F, 0, 1}, {10.06F, 0, 2}, {10.0F, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_x0);
    std::vector<BarRequest> requests = {{0, 10.0F, 5, 40, 15, 0},
                                        {c.second_page, c.second_x0, 5, 40, 15, 1}};
    std::vector<BarRecord> records = {
        {"first", "PERSON", 1U}, {"second", "US_SSN", std::nullopt}, {"tail", "X", {}}};
    auto [kept_requests, kept_records] = records::dedup_rects_with_meta(requests, records);
    ASSERT_EQ(kept_requests.size(), c.kept);
    ASSERT_EQ(kept_records.size(), c.kept);  // the unpaired tail record is dropped
    EXPECT_EQ(kept_records[0].text, "first");
  }
}

TEST(RecordsDedupTest, PaintedBarsKeyOnWholePoints) {
  struct Case {
    float a;
    float b;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {10.0F, 10.4F, 1}, {10.0F, 10.6F, 2}, {10.5F, 11.0F, 1}, {-10.5F, -11.0F, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    std::vector<PaintedRect> painted = {rec_bar(c.a, 5, 40, 15, "first"),
                                        rec_bar(c.b, 5, 40, 15, "second"),
                                        rec_bar(c.a, 5, 40, 15, "other page", 1)};
    records::dedup_painted_by_rectkey(painted);
    ASSERT_EQ(painted.size(), c.kept + 1);
    EXPECT_EQ(painted[0].text, "first");
    EXPECT_EQ(painted.back().text, "other page");
  }
}

struct RecMergeCase {
  const char* name;
  std::vector<PaintedRect> in;
  std::vector<PaintedRect> want;
};

TEST(RecordsMergeTest, MergesOnlyWhatTheUnionCovers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<RecMergeCase> cases = {
      {"a chain A-B-C becomes one bar though A and C are apart",
       {rec_bar(0, 10, 30, 20, "A"), rec_bar(25, 10, 55, 20, "B"), rec_bar(50, 10, 80, 20, "C")},
       {rec_bar(0, 10, 80, 20, "A")}},
      {"overlap 0.9 of a 2 pt bar is under half its height",
       {rec_bar(0, 0, 20, 10, "A"), rec_bar(0, 9.1F, 20, 11.1F, "B")},
       {rec_bar(0, 0, 20, 10, "A"), rec_bar(0, 9.1F, 20, 11.1F, "B")}},
      {"overlap 1.0 of a 2 pt bar is half its height",
       {rec_bar(0, 0, 20, 10, "A"), rec_bar(0, 9, 20, 11, "B")},
       {rec_bar(0, 0, 20, 11, "A")}},
      {"touching bars stay apart",
       {rec_bar(0, 0, 20, 10, "A"), rec_bar(20, 0, 40, 10, "B")},
       {rec_bar(0, 0, 20, 10, "A"), rec_bar(20, 0, 40, 10, "B")}},
      {"bars of different pages stay apart",
       {rec_bar(0, 0, 20, 10, "A", 0), rec_bar(5, 0, 25, 10, "B", 1)},
       {rec_bar(0, 0, 20, 10, "A", 0), rec_bar(5, 0, 25, 10, "B", 1)}},
      {"one bar is left as it is", {rec_bar(0, 0, nan, 10, "A")}, {rec_bar(0, 0, nan, 10, "A")}},
      // The union of these would hold the corners left and right of B's lower part, which no
      // bar painted: the record must not claim them.
      {"an L-shaped chain keeps its bars",
       {rec_bar(0, 0, 100, 10, "A"), rec_bar(50, 2, 60, 14, "B")},
       {rec_bar(0, 0, 100, 10, "A"), rec_bar(50, 2, 60, 14, "B")}},
      {"a stepped pair on one line keeps its bars",
       {rec_bar(0, 10, 50, 20, "A"), rec_bar(40, 11, 90, 21, "B")},
       {rec_bar(0, 10, 50, 20, "A"), rec_bar(40, 11, 90, 21, "B")}},
      {"offsets within the slack still merge",
       {rec_bar(0, 10, 50, 20, "A"), rec_bar(0.05F, 10.05F, 50.05F, 20.05F, "B")},
       {rec_bar(0, 10, 50.05F, 20.05F, "A")}},
      {"a kept chain leaves the other groups in order",
       {rec_bar(0, 0, 100, 10, "A"), rec_bar(200, 0, 220, 10, "C"), rec_bar(50, 2, 60, 14, "B"),
        rec_bar(210, 0, 230, 10, "D")},
       {rec_bar(0, 0, 100, 10, "A"), rec_bar(200, 0, 230, 10, "C"), rec_bar(50, 2, 60, 14, "B")}},
  };
  for (const RecMergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PaintedRect> painted = c.in;
    records::merge_overlapping_painted(painted);
    ASSERT_EQ(painted.size(), c.want.size());
    for (size_t i = 0; i < painted.size(); ++i) {
      EXPECT_EQ(painted[i].text, c.want[i].text);
      EXPECT_FLOAT_EQ(painted[i].x0, c.want[i].x0);
      EXPECT_FLOAT_EQ(painted[i].y0, c.want[i].y0);
      if (!std::isnan(c.want[i].x1)) {
        EXPECT_FLOAT_EQ(painted[i].x1, c.want[i].x1);
      }
      EXPECT_FLOAT_EQ(painted[i].y1, c.want[i].y1);
      EXPECT_EQ(painted[i].page, c.want[i].page);
    }
  }
}

TEST(RecordsMergeTest, ALongRunsBarsAreComparedWithTheirLineNeighboursOnly) {
  // 200 pages of 100 one-line bars: every bar overlaps nothing but the bar interleaved into its
  // own line on the same page, which must still be merged with it.
  constexpr size_t kPages = 200;
  constexpr size_t kLines = 100;
  std::vector<PaintedRect> painted;
  for (size_t page = 0; page < kPages; ++page) {
    for (size_t line = 0; line < kLines; ++line) {
      const float y = 10.0F + 7.0F * static_cast<float>(line);
      painted.push_back(rec_bar(0, y, 30, y + 5, "A", page));
    }
  }
  for (size_t page = 0; page < kPages; ++page)
    painted.push_back(rec_bar(25, 10, 60, 15, "B", page));
  uint64_t pairs = 0;
  records::merge_overlapping_painted(painted, pairs);
  EXPECT_EQ(painted.size(), kPages * kLines);
  EXPECT_FLOAT_EQ(painted[0].x1, 60);  // the first line of the first page, merged with its B
  EXPECT_FLOAT_EQ(painted[1].x1, 30);
  EXPECT_LE(pairs, 4 * (kPages * kLines + kPages));
}

TEST(RecordsMergeTest, MergedBarKeepsTheFirstBarsRecord) {
  std::vector<PaintedRect> painted = {PaintedRect{"Jane", "PERSON", 3U, 0, 0, 0, 30, 10, true, 1},
                                      PaintedRect{"Doe", "US_SSN", 4U, 0, 25, 0, 60, 10, false, 0}};
  records::merge_overlapping_painted(painted);
  ASSERT_EQ(painted.size(), 1U);
  EXPECT_EQ(painted[0], (PaintedRect{"Jane", "PERSON", 3U, 0, 0, 0, 60, 10, true, 1}));
}

TEST(RecordsReassertTest, EveryBarRaisesItsPageCounterAndIsDrawn) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "Account Summary"}}, {{72, 720, "Second page"}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {rec_bar(300, 300, 400, 320), rec_bar(300, 400, 400, 420),
                 rec_bar(10, 10, 50, 20, "v", 9)};
  ctx.painted[1].kind = 1;
  ctx.page_cache[0] = CachedPage::holding({"cached", {}}, 0);
  records::reassert_painted_bars(ctx, "report.pdf");
  EXPECT_EQ(ctx.stale, (std::vector<uint64_t>{2, 0}));
  EXPECT_FALSE(ctx.extract_page(0)->text.starts_with("cached"));  // the entry is outdated
  // Bars only: the text under none of the bars is still there.
  auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Account Summary"), std::string::npos);
  auto raster = testkit::render_pdftoppm(fx->save("drawn.pdf").string(), "-r 72 -gray -f 1 -l 1");
  ASSERT_TRUE(raster.has_value());
  EXPECT_LT(raster->at(350, 310), 64);   // inside the first bar
  EXPECT_GT(raster->at(350, 360), 192);  // between the bars
}

TEST(RecordsReassertTest, AFailedReassertionIsReportedAndStillRaisesTheCounters) {
  // A page whose content stream does not inflate: painting it fails.
  testkit::PdfBuilder builder;
  builder.add_page().font("F1");
  pdf::Dictionary broken;
  broken.set("Filter", testkit::name("FlateDecode"));
  broken.set("Length", testkit::number(10));
  const pdf::ObjectId content = builder.add_object(pdf::Object(pdf::Stream{broken, "0123456789"}));
  builder.page_dict().set("Contents", testkit::ref(content.num));
  auto fx = testkit::PipelineFixture::open(builder.build());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {rec_bar(10, 10, 50, 20), rec_bar(10, 30, 50, 40)};
  ::testing::internal::CaptureStderr();
  records::reassert_painted_bars(ctx, "report.pdf");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("[report.pdf] warning: final bar re-assert failed (bars already baked): page 0: "),
      std::string::npos)
      << err;
  EXPECT_EQ(ctx.stale, (std::vector<uint64_t>{2}));
}

}  // namespace
}  // namespace velmora::engine
