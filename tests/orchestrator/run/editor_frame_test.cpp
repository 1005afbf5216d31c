// The editor's box coordinates on pages whose displayed frame is not the media box: cropped,
// off the origin, /UserUnit-scaled, turned. Over one table of page geometries: the word dump
// against pdftotext's boxes (brought into box coordinates here: with -cropbox it measures from
// the crop box's top-left corner in the turned view, in user units), and the run's packet read back
// through the stamp reader giving its bars and their pre-token right edges where they were painted.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/side_modes.h"
#include "orchestrator/imagetier/stamp_read.h"
#include "orchestrator/run/editorxmp.h"
#include "pdf/doc/xmp.h"
#include "pdf/text/boxframe.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine::run::editorxmp {
namespace {

struct Geometry {
  const char* name;
  testkit::Rect media;
  std::optional<testkit::Rect> crop;
  int rotate = 0;
  double user_unit = 1;
};

const std::vector<Geometry>& ef_geometries() {
  static const std::vector<Geometry> kTable = {
      {"plain", {0, 0, 612, 792}, std::nullopt, 0, 1},
      {"cropped", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 0, 1},
      {"media-off-origin", {100, 200, 712, 992}, std::nullopt, 0, 1},
      {"media-and-crop-off-origin", {100, 200, 712, 992}, testkit::Rect{130, 260, 690, 950}, 0, 1},
      {"user-unit-2", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 0, 2},
      {"rotate-90-cropped", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 90, 1},
      {"rotate-180-cropped", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 180, 1},
      {"rotate-270-cropped-off-origin",
       {100, 200, 712, 992},
       testkit::Rect{130, 260, 690, 950},
       270,
       1},
      {"rotate-90-user-unit-2", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 90, 2},
  };
  return kTable;
}

// Where the words and bars stand, in box coordinates (from the media box's lower-left corner).
constexpr double kWordX = 120;
constexpr double kWordY = 400;
const testkit::Rect kBarBox{100, 300, 180, 320};

// The visible part of the media box, in user space.
testkit::Rect ef_visible(const Geometry& g) {
  if (!g.crop) return g.media;
  return {std::max(g.media.x0, g.crop->x0), std::max(g.media.y0, g.crop->y0),
          std::min(g.media.x1, g.crop->x1), std::min(g.media.y1, g.crop->y1)};
}

// A point of the displayed page (from its top-left corner, y down, `scale` units per user unit)
// in box coordinates, written out per quarter turn rather than through a matrix.
std::pair<double, double> ef_view_to_box(const Geometry& g, double vx, double vy, double scale) {
  const testkit::Rect c = ef_visible(g);
  vx /= scale;
  vy /= scale;
  double ux = 0;
  double uy = 0;
  switch (g.rotate) {
    case 90:
      ux = c.x0 + vy, uy = c.y0 + vx;
      break;
    case 180:
      ux = c.x1 - vx, uy = c.y0 + vy;
      break;
    case 270:
      ux = c.x1 - vy, uy = c.y1 - vx;
      break;
    default:
      ux = c.x0 + vx, uy = c.y1 - vy;
  }
  return {ux - g.media.x0, uy - g.media.y0};
}

testkit::Rect ef_rect_view_to_box(const Geometry& g, const testkit::Rect& v, double scale) {
  const auto [ax, ay] = ef_view_to_box(g, v.x0, v.y0, scale);
  const auto [bx, by] = ef_view_to_box(g, v.x1, v.y1, scale);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// The inverse of ef_view_to_box for a rectangle, in the engine's frame (scaled by /UserUnit).
testkit::Rect ef_box_to_view(const Geometry& g, const testkit::Rect& b) {
  const testkit::Rect c = ef_visible(g);
  const double s = g.user_unit;
  auto one = [&](double bx, double by) -> std::pair<double, double> {
    const double ux = bx + g.media.x0;
    const double uy = by + g.media.y0;
    switch (g.rotate) {
      case 90:
        return {s * (uy - c.y0), s * (ux - c.x0)};
      case 180:
        return {s * (c.x1 - ux), s * (uy - c.y0)};
      case 270:
        return {s * (c.y1 - uy), s * (c.x1 - ux)};
      default:
        return {s * (ux - c.x0), s * (c.y1 - uy)};
    }
  };
  const auto [ax, ay] = one(b.x0, b.y0);
  const auto [bx, by] = one(b.x1, b.y1);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

std::string ef_pdf(const Geometry& g) {
  testkit::PdfBuilder b;
  b.add_page(g.media).font("F1").content(
      fmt::format("BT /F1 12 Tf 1 0 0 1 {} {} Tm (Zebra crossing) Tj ET", g.media.x0 + kWordX,
                  g.media.y0 + kWordY));
  if (g.crop) b.crop_box(*g.crop);
  if (g.rotate != 0) b.rotate(g.rotate);
  if (g.user_unit != 1) b.page_dict().set("UserUnit", testkit::number(g.user_unit));
  return b.build();
}

struct EfWord {
  std::string text;
  testkit::Rect box;
};

std::vector<EfWord> ef_dump_page0(const std::string& json) {
  std::vector<EfWord> out;
  const auto pages = nlohmann::json::parse(json);
  for (const auto& w : pages.at(0).at("words")) {
    out.push_back({w.at(4).get<std::string>(),
                   {w.at(0).get<double>(), w.at(1).get<double>(), w.at(2).get<double>(),
                    w.at(3).get<double>()}});
  }
  return out;
}

::testing::AssertionResult ef_near(const testkit::Rect& got, const testkit::Rect& want,
                                   double tolerance) {
  if (std::abs(got.x0 - want.x0) <= tolerance && std::abs(got.y0 - want.y0) <= tolerance &&
      std::abs(got.x1 - want.x1) <= tolerance && std::abs(got.y1 - want.y1) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << fmt::format("[{} {} {} {}] is not within {} of [{} {} {} {}]", got.x0, got.y0, got.x1,
                        got.y1, tolerance, want.x0, want.y0, want.x1, want.y1);
}

TEST(EditorFrame, DumpedWordsAgreeWithPdftotextInBoxCoordinates) {
  testing_util::TempDir dir;
  for (const Geometry& g : ef_geometries()) {
    SCOPED_TRACE(g.name);
    const std::string path = dir.file(std::string(g.name) + ".pdf");
    testing_util::write_file(path, ef_pdf(g));
    auto dumped = dump_words::dump_words_json_opts(path, std::nullopt, false);
    ASSERT_TRUE(dumped.has_value()) << dumped.error().message();
    const std::vector<EfWord> ours = ef_dump_page0(*dumped);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours[0].text, "Zebra");
    // The word starts where it was set, whatever the page's crop, origin, unit or turn.
    EXPECT_NEAR(ours[0].box.x0, kWordX, 0.05);
    EXPECT_LT(ours[0].box.y0, kWordY);
    EXPECT_GT(ours[0].box.y1, kWordY);
    if (!testkit::kOracles) continue;

    const testkit::ToolRun bbox =
        testkit::run_oracle("pdftotext -cropbox -bbox -enc UTF-8 {} -", path);
    ASSERT_TRUE(bbox.ok());
    const std::vector<testkit::BboxPage> oracle = testkit::parse_bbox_html(bbox.output);
    ASSERT_EQ(oracle.size(), 1u);
    ASSERT_EQ(oracle[0].words.size(), ours.size());
    // pdftotext measures in user units: it leaves /UserUnit out.
    constexpr double kOracleScale = 1;
    for (size_t i = 0; i < ours.size(); ++i) {
      const testkit::BboxWord& w = oracle[0].words[i];
      EXPECT_EQ(ours[i].text, w.text);
      EXPECT_TRUE(ef_near(ours[i].box,
                          ef_rect_view_to_box(g, {w.x0, w.y0, w.x1, w.y1}, kOracleScale), 2.0));
    }
  }
}

TEST(EditorFrame, RunPacketReadsBackWithItsBarsWherePainted) {
  for (const Geometry& g : ef_geometries()) {
    SCOPED_TRACE(g.name);
    auto fx = testkit::PipelineFixture::open(ef_pdf(g));
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    const testkit::Rect view = ef_box_to_view(g, kBarBox);
    const auto f = [](double v) { return static_cast<float>(v); };
    ctx.painted = {{"", "PERSON", 3, 0, f(view.x0), f(view.y0), f(view.x1), f(view.y1)}};
    // The bar was widened by 20 displayed units to fit its token.
    PaintRect before{0, f(view.x0), f(view.y0), f(view.x1 - 20), f(view.y1), 0};
    PaintRect after{0, f(view.x0), f(view.y0), f(view.x1), f(view.y1), 0};
    ctx.token_overlays = {{before, after}};
    write_editor_xmp(ctx, 1, false, {}, {}, "fixture");

    const auto bars = stamp::read_arrival_bars(ctx.backend, ctx.doc);
    ASSERT_TRUE(bars.has_value());
    ASSERT_EQ(bars->size(), 1u);
    const std::array<double, 4>& r = (*bars)[0].rect;
    EXPECT_TRUE(ef_near({r[0], r[1], r[2], r[3]}, kBarBox, 0.05));
    // Back in the page frame, the bar is the painted one.
    auto read = ctx.doc.doc.read();
    auto frame = pdf::boxframe::page_box_frame(*read, 0);
    ASSERT_TRUE(frame.has_value());
    const pdf::boxframe::Rect4 back =
        pdf::boxframe::rect_to_frame(*frame, {r[0], r[1], r[2], r[3]});
    EXPECT_TRUE(ef_near({back.x0, back.y0, back.x1, back.y1}, view, 0.05));

    // The pre-token right edge is recorded on the box's own x axis.
    const auto packet = pdf::xmp::read_metadata_xmp(*read).value_or("");
    const auto coords =
        nlohmann::json::parse(xmp::redact_tag_value(packet, "coords").value_or(""), nullptr, false);
    ASSERT_TRUE(coords.is_array());
    ASSERT_EQ(coords.size(), 1u);
    const testkit::Rect narrowed =
        ef_rect_view_to_box(g, {view.x0, view.y0, view.x1 - 20, view.y1}, g.user_unit);
    ASSERT_TRUE(coords[0].contains("scrub_x1"));
    EXPECT_NEAR(coords[0]["scrub_x1"].get<double>(), narrowed.x1, 0.05);
  }
}

}  // namespace
}  // namespace velmora::engine::run::editorxmp
