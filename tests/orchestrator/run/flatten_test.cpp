// Live-page flattening through the real render helper: a flattened page keeps no text, font or
// drawing of its own, only its picture with the bars burned in; other pages stay text; every
// page's cache is marked stale; a render failure leaves the document as it was. Over a table of
// page geometries (cropped off the origin, turned, /UserUnit 2), pdftoppm draws the flattened
// page as it drew the page before, and the editor packet written before the flattening still
// puts its bar on the burned bar.
#include "orchestrator/run/flatten.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/imagetier/stamp_read.h"
#include "orchestrator/run/editorxmp.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/boxframe.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine::run {
namespace {

std::string flatten_helper_path() { return std::string(VELMORA_BIN_DIR) + "/velmora-render"; }

class RunFlattenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file(flatten_helper_path()))
        << flatten_helper_path() << " is missing: build the velmora-render target";
    render_client::reset_thread_client(std::nullopt, flatten_helper_path());
  }
  void TearDown() override { render_client::reset_thread_client(); }

  static std::unique_ptr<testkit::PipelineFixture> two_pages() {
    return testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
        {{{72, 720, "Account Summary"}, {72, 690, "SSN 231-54-7698"}},
         {{72, 720, "Second page words"}}}));
  }
};

TEST_F(RunFlattenTest, FlattenedPagesKeepNoTextAndReportTheirBars) {
  auto fx = two_pages();
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx->seed());
  ASSERT_TRUE(fx->ctx->extract_page(1));  // cached, and must not be served after the flatten
  const std::vector<uint64_t> stale_before = fx->ctx->stale;
  ASSERT_EQ(stale_before.size(), 2u);
  testing::internal::CaptureStderr();
  auto first = flatten_live_page(*fx->ctx, 0, "doc");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_NE(err.find("[doc] flatten: page 1 rasterized, 1 rect(s) burned in\n"), std::string::npos)
      << err;
  EXPECT_EQ(fx->ctx->stale, (std::vector<uint64_t>{stale_before[0] + 1, stale_before[1] + 1}));
  EXPECT_TRUE(fx->ctx->page_cache.empty());

  const std::filesystem::path out = fx->save("one.pdf");
  auto pages = testkit::pdftotext_raw_pages(out);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].find_first_not_of(" \n\f"), std::string::npos) << (*pages)[0];
  EXPECT_NE((*pages)[1].find("Second page words"), std::string::npos);
  testkit::ToolRun dump = testkit::qdf_dump(out);
  ASSERT_TRUE(dump.ok()) << dump.output;
  EXPECT_EQ(dump.output.find("231-54-7698"), std::string::npos);
  {
    auto read = fx->doc.doc.read();
    const pdf::ObjectId page0 = pdf::page_list(*read).value().at(0);
    const pdf::Dictionary* res = read->find(page0)->as_dict()->get("Resources")->as_dict();
    ASSERT_NE(res, nullptr);
    EXPECT_FALSE(res->contains("Font"));
    EXPECT_EQ(res->get("XObject")->as_dict()->size(), 1u);
  }

  // A page without bars is flattened all the same.
  testing::internal::CaptureStderr();
  auto second = flatten_live_page(*fx->ctx, 1, "doc");
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_NE(err2.find("[doc] flatten: page 2 rasterized, 0 rect(s) burned in\n"), std::string::npos)
      << err2;
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(fx->ctx->stale, (std::vector<uint64_t>{stale_before[0] + 2, stale_before[1] + 2}));
  auto text = fx->saved_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find_first_not_of(" \n\f"), std::string::npos) << *text;
}

TEST_F(RunFlattenTest, RenderFailureNamesThePageAndChangesNothing) {
  render_client::reset_thread_client(std::nullopt, "/nonexistent/velmora-render");
  auto fx = two_pages();
  ASSERT_TRUE(fx);
  const uint64_t generation = fx->doc.edit_generation;
  auto got = flatten_live_page(*fx->ctx, 0, "doc");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("[doc] flatten page 1: rasterize: "))
      << got.error().message();
  EXPECT_EQ(fx->doc.edit_generation, generation);
  EXPECT_EQ(fx->ctx->stale, (std::vector<uint64_t>{0, 0}));
}

struct RfGeometry {
  const char* name;
  testkit::Rect media;
  std::optional<testkit::Rect> crop;
  int rotate = 0;
  double user_unit = 1;
};

const std::vector<RfGeometry>& rf_geometries() {
  static const std::vector<RfGeometry> kTable = {
      {"plain", {0, 0, 612, 792}, std::nullopt},
      {"cropped off the origin", {100, 200, 712, 992}, testkit::Rect{130, 260, 690, 950}},
      {"turned 90, cropped", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 90},
      {"turned 270, cropped off the origin",
       {100, 200, 712, 992},
       testkit::Rect{130, 260, 690, 950},
       270},
      {"user unit 2, cropped", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 0, 2},
      {"turned 90, user unit 2", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 90, 2},
  };
  return kTable;
}

// In box coordinates (from the media box's lower-left corner, before the turn): the painted bar,
// a grey block that shows any turn or mirror of the page, and a line of text.
const pdf::boxframe::Rect4 kRfBar{100, 300, 180, 320};
const testkit::Rect kRfBlock{60, 500, 260, 600};

std::string rf_pdf(const RfGeometry& g) {
  const double ox = g.media.x0;
  const double oy = g.media.y0;
  testkit::PdfBuilder b;
  b.add_page(g.media).font("F1").content(
      fmt::format("0.5 g {} {} {} {} re f\n0 g {} {} {} {} re f\n"
                  "BT /F1 14 Tf 1 0 0 1 {} {} Tm (Zebra crossing 42) Tj ET",
                  ox + kRfBlock.x0, oy + kRfBlock.y0, kRfBlock.x1 - kRfBlock.x0,
                  kRfBlock.y1 - kRfBlock.y0, ox + kRfBar.x0, oy + kRfBar.y0, kRfBar.x1 - kRfBar.x0,
                  kRfBar.y1 - kRfBar.y0, ox + 120, oy + 400));
  if (g.crop) b.crop_box(*g.crop);
  if (g.rotate != 0) b.rotate(g.rotate);
  if (g.user_unit != 1) b.page_dict().set("UserUnit", testkit::number(g.user_unit));
  return b.build();
}

// pdftoppm's grey render of the displayed (cropped) page, at 72 pixels an inch.
std::optional<testkit::Raster> rf_render(const std::filesystem::path& pdf) {
  return testkit::render_pdftoppm(pdf.string(), "-r 72 -gray -cropbox");
}

double rf_mean_difference(const testkit::Raster& a, const testkit::Raster& b) {
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a.samples[i])) -
                    static_cast<int>(static_cast<unsigned char>(b.samples.at(i))));
  }
  return sum / static_cast<double>(a.samples.size());
}

// The darkest and lightest pixels of `r` inside a frame rectangle shrunk by two pixels, at
// `scale` pixels a frame unit; (255, 255), white, when none of it is on the raster.
std::pair<int, int> rf_range_inside(const testkit::Raster& r, const pdf::boxframe::Rect4& frame,
                                    double scale) {
  int darkest = 255;
  int lightest = 0;
  const auto px = [scale](double v, int add, int limit) {
    return std::clamp(static_cast<int>(std::lround(v * scale)) + add, 0, limit);
  };
  const int x0 = px(frame.x0, 2, r.width);
  const int x1 = px(frame.x1, -2, r.width);
  const int y0 = px(frame.y0, 2, r.height);
  const int y1 = px(frame.y1, -2, r.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      darkest = std::min(darkest, r.at(x, y));
      lightest = std::max(lightest, r.at(x, y));
    }
  }
  if (x0 >= x1 || y0 >= y1) return {255, 255};
  return {darkest, lightest};
}

TEST_F(RunFlattenTest, FlattenedPageRendersAsBeforeAndThePacketStillNamesItsBar) {
  if (!testkit::kOracles) GTEST_SKIP() << "pdftoppm is run in the normal tree";
  for (const RfGeometry& g : rf_geometries()) {
    SCOPED_TRACE(g.name);
    auto fx = testkit::PipelineFixture::open(rf_pdf(g));
    ASSERT_TRUE(fx);
    PipelineCtx& ctx = *fx->ctx;
    pdf::boxframe::Rect4 view;
    double frame_width = 0;
    {
      auto read = ctx.doc.doc.read();
      const pdf::boxframe::BoxFrame frame = pdf::boxframe::page_box_frame(*read, 0).value();
      view = pdf::boxframe::rect_to_frame(frame, kRfBar);
      frame_width = pdf::pagectm::page_frame(*read, 0).value().x1;
    }
    const auto f = [](double v) { return static_cast<float>(v); };
    ctx.painted = {{"", "PERSON", 3, 0, f(view.x0), f(view.y0), f(view.x1), f(view.y1)}};
    // The run writes the packet first and flattens after it.
    editorxmp::write_editor_xmp(ctx, 1, false, {}, {}, "doc");
    const auto before = rf_render(fx->save("before.pdf"));
    ASSERT_TRUE(before);

    testing::internal::CaptureStderr();
    auto flat = flatten_live_page(ctx, 0, "doc");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(flat) << flat.error().message();
    const std::filesystem::path saved = fx->save("after.pdf");
    const auto after = rf_render(saved);
    ASSERT_TRUE(after);
    auto text = testkit::pdftotext_raw_pages(saved);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->at(0).find("Zebra"), std::string::npos) << text->at(0);

    ASSERT_EQ(after->width, before->width);
    ASSERT_EQ(after->height, before->height);
    // The picture was drawn at 200 dpi from the same page: only the glyphs' and boxes' edges
    // and the bar's burned rim differ. A page turned or mirrored the wrong way moves the grey
    // block and differs by well over 10.
    EXPECT_LT(rf_mean_difference(*before, *after), 3.0);

    const auto bars = stamp::read_arrival_bars(ctx.backend, ctx.doc);
    ASSERT_TRUE(bars.has_value());
    ASSERT_EQ(bars->size(), 1u);
    const std::array<double, 4>& r = (*bars)[0].rect;
    auto read = ctx.doc.doc.read();
    const pdf::boxframe::Rect4 landed = pdf::boxframe::rect_to_frame(
        pdf::boxframe::page_box_frame(*read, 0).value(), {r[0], r[1], r[2], r[3]});
    EXPECT_NEAR(landed.x0, view.x0, 0.05);
    EXPECT_NEAR(landed.y0, view.y0, 0.05);
    EXPECT_NEAR(landed.x1, view.x1, 0.05);
    EXPECT_NEAR(landed.y1, view.y1, 0.05);
    // Where the packet's bar lands, the flattened page is black.
    const double scale = after->width / frame_width;
    EXPECT_LE(rf_range_inside(*after, landed, scale).second, 40);
    // The grey block is still grey, and in the same place.
    const pdf::boxframe::Rect4 block_view =
        pdf::boxframe::rect_to_frame(pdf::boxframe::page_box_frame(*read, 0).value(),
                                     {kRfBlock.x0, kRfBlock.y0, kRfBlock.x1, kRfBlock.y1});
    const auto [dark, light] = rf_range_inside(*after, block_view, scale);
    EXPECT_GE(dark, 110);
    EXPECT_LE(light, 145);
  }
}

}  // namespace
}  // namespace velmora::engine::run
