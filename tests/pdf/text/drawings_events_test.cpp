// Vector drawing events: path operators, paint operators, colours, the CTM
// and saves on single streams walked from the identity; then whole pages
// (frame, inherited resources and colour spaces, forms with matrices,
// cycles, nesting, failures inside forms, the page budget), the raw media
// box and the user-to-frame mapping. Fixture PDFs are built from object
// bodies in code.
#include "pdf/text/drawings_events.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pdf/content/refusal.h"
#include "support/pdf_objects.h"
#include "support/tools.h"

namespace velmora::pdf::drawings {
namespace {

using velmora::testkit::load_objects;
using velmora::testkit::stream_body;

constexpr double kNoComponent = -std::numeric_limits<double>::infinity();

FillEvent fill(std::optional<Rect> padded, Rect extent, Rgb rgb, double max_component,
               uint64_t glyphs = 0, bool no_components = false) {
  return FillEvent{padded, extent, rgb, max_component, glyphs, no_components};
}
StrokeEvent stroke(std::vector<Segment> lines) { return StrokeEvent{std::move(lines)}; }

const VecState kBlackIdentity{FillColor{{0.0}, std::nullopt, CsKind::kGray}, Mat3::identity()};

// The events of `content` walked alone from black and the identity, with no
// resources.
std::vector<VectorEvent> walk_alone(std::string_view content, const ColorSpaceMap& cs = {}) {
  Document doc;
  WalkContext ctx;
  std::vector<ObjectId> forms;
  std::vector<VectorEvent> events;
  auto r = walk_vector_ops(content, doc, ctx, cs, forms, kBlackIdentity, events);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return events;
}

// A closed subpath of five curves spanning (x, y) to (x + w, y + h), all
// control points on the box's edges.
std::string five_curves(double x, double y, double w, double h, int curves = 5) {
  std::string s = fmt::format("{} {} m ", x, y);
  for (int i = 0; i < curves; ++i) {
    const double cx = (i % 2 == 0) ? x + w : x;
    s += fmt::format("{} {} {} {} {} {} c ", cx, y, cx, y + h, x, y + h);
  }
  return s + "h f";
}

struct StreamCase {
  std::string name;
  std::string content;
  std::vector<VectorEvent> expected;
};

class StreamEvents : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamEvents, MatchTheExpectedEvents) {
  EXPECT_EQ(walk_alone(GetParam().content), GetParam().expected);
}

const Rgb kBlack{0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Paths, StreamEvents,
    ::testing::Values(
        StreamCase{"EmptyContent", "", {}},
        StreamCase{"BlueRectangle",
                   "0 0 1 rg 10 20 100 50 re f",
                   {fill(Rect{9.5, 19.5, 110.5, 70.5}, Rect{10, 20, 110, 70}, Rgb{0, 0, 1}, 1)}},
        // The pad scales with the CTM's largest coefficient.
        StreamCase{"ScaledRectangle",
                   "2 0 0 2 0 0 cm 10 20 100 50 re f",
                   {fill(Rect{19, 39, 221, 141}, Rect{20, 40, 220, 140}, kBlack, 0)}},
        // A slanted edge makes the box a poor stand-in: ten units of pad.
        StreamCase{"SlantedTriangle",
                   "0 0 m 10 10 l 0 10 l h f",
                   {fill(Rect{-10, -10, 20, 20}, Rect{0, 0, 10, 10}, kBlack, 0)}},
        // A curve clears the axis flag, but a zero-width box keeps the small pad.
        StreamCase{"FlatCurve",
                   "0 0 m 0 5 0 10 0 15 c f",
                   {fill(Rect{-0.5, -0.5, 0.5, 15.5}, Rect{0, 0, 0, 15}, kBlack, 0)}},
        // A lone move has an extent but draws nothing: no padded box.
        StreamCase{"LoneMove", "5 6 m f", {fill(std::nullopt, Rect{5, 6, 5, 6}, kBlack, 0)}},
        StreamCase{"OnlyClose", "h f", {}},
        // v takes the current point, y the end point, as a control point.
        StreamCase{"VAndYCurves",
                   "0 0 m 50 -20 60 0 v 70 30 80 0 y f",
                   {fill(Rect{-10, -30, 90, 40}, Rect{0, -20, 80, 30}, kBlack, 0)}},
        // After n the path has no move: h puts the current point at the
        // origin, where v starts its curve.
        StreamCase{"CloseOfAnEmptyPathStartsAtTheOrigin",
                   "7 8 m 9 9 l n h 1 1 2 2 v f",
                   {fill(Rect{-10, -10, 12, 12}, Rect{0, 0, 2, 2}, kBlack, 0)}},
        StreamCase{"StrokedLine", "0 0 m 100 0 l S", {stroke({{0, 0, 100, 0}})}},
        StreamCase{"StrokedCurveHasNoLines", "0 0 m 30 10 70 10 100 0 c S", {}},
        // s closes the path: the closing segment returns to the move.
        StreamCase{"ClosedStroke",
                   "0 0 m 10 0 l 10 10 l s",
                   {stroke({{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 0}})}},
        StreamCase{"RectangleFillAndStroke",
                   "1 0 0 rg 0 0 4 2 re B",
                   {fill(Rect{-0.5, -0.5, 4.5, 2.5}, Rect{0, 0, 4, 2}, Rgb{1, 0, 0}, 1),
                    stroke({{0, 0, 4, 0}, {4, 0, 4, 2}, {4, 2, 0, 2}, {0, 2, 0, 0}})}},
        StreamCase{"CloseFillStroke",
                   "0 0 m 4 0 l 4 2 l b",
                   {fill(Rect{-0.5, -0.5, 4.5, 2.5}, Rect{0, 0, 4, 2}, kBlack, 0),
                    stroke({{0, 0, 4, 0}, {4, 0, 4, 2}, {4, 2, 0, 0}})}},
        StreamCase{"ClipThenEndPathDrawsNothing",
                   "0 0 10 10 re W n 0 0 m 5 5 l S",
                   {stroke({{0, 0, 5, 5}})}},
        StreamCase{"UnpaintedPathIsDropped", "0 0 10 10 re", {}},
        // The restore brings back the initial black.
        StreamCase{"RestoredColour",
                   "q 1 0 0 rg Q 0 0 10 10 re f",
                   {fill(Rect{-0.5, -0.5, 10.5, 10.5}, Rect{0, 0, 10, 10}, kBlack, 0)}},
        StreamCase{"RestoredMatrix", "q 2 0 0 2 0 0 cm Q 0 0 m 1 0 l S", {stroke({{0, 0, 1, 0}})}},
        StreamCase{"SurplusRestoreIgnored", "Q Q 0 0 m 1 0 l S", {stroke({{0, 0, 1, 0}})}},
        // Operators short of operands, or with a non-number where one must
        // be, change nothing; other non-numbers read as 0.
        StreamCase{"ShortOperandsIgnored",
                   "10 re 5 l 0 0 m 1 0 l 1 2 0 0 cm /X g S",
                   {stroke({{0, 0, 1, 0}})}},
        StreamCase{"NameReadsAsZero", "0 0 m /X 7 l S", {stroke({{0, 0, 0, 7}})}},
        StreamCase{
            "CmykAndGray",
            "0 0 0 1 k 0 0 1 1 re f 0.75 g 0 0 1 1 re f",
            {fill(Rect{-0.5, -0.5, 1.5, 1.5}, Rect{0, 0, 1, 1}, kBlack, 1),
             fill(Rect{-0.5, -0.5, 1.5, 1.5}, Rect{0, 0, 1, 1}, Rgb{0.75, 0.75, 0.75}, 0.75)}},
        // sc without a name replaces only the components.
        StreamCase{
            "ScReplacesComponents",
            "/DeviceRGB cs 0.25 0.5 0.75 sc 0 0 1 1 re f",
            {fill(Rect{-0.5, -0.5, 1.5, 1.5}, Rect{0, 0, 1, 1}, Rgb{0.25, 0.5, 0.75}, 0.75)}},
        StreamCase{"ScnWithoutNumbersOrNameIgnored",
                   "0 1 0 rg (x) scn 0 0 1 1 re f",
                   {fill(Rect{-0.5, -0.5, 1.5, 1.5}, Rect{0, 0, 1, 1}, Rgb{0, 1, 0}, 1)}},
        // A pattern fill draws no fill event; its stroke still counts.
        StreamCase{"PatternFill", "/Pattern cs /P0 scn 0 0 10 10 re f", {}},
        StreamCase{"PatternWithComponents", "0.5 /P0 scn 0 0 10 10 re f", {}},
        StreamCase{
            "PatternStroke", "/Pattern cs /P0 scn 0 0 m 10 0 l S", {stroke({{0, 0, 10, 0}})}},
        // An image or a form name with no resources draws nothing.
        StreamCase{"DoWithoutResources", "/Im0 Do", {}}),
    [](const auto& info) { return info.param.name; });

TEST(StreamEvents, GlyphOutlinesNeedFiveCurvesAndGlyphSize) {
  struct Case {
    std::string content;
    uint64_t glyphs;
  };
  const std::vector<Case> cases = {
      {five_curves(0, 0, 6, 10), 1},
      {five_curves(0, 0, 100, 10), 0},
      {five_curves(0, 0, 6, 10, 4), 0},
      // Both bounds are inclusive.
      {five_curves(0, 0, 80, 60), 1},
      {five_curves(0, 0, 0.5, 1.5), 1},
      {five_curves(0, 0, 6, 70), 0},
      // Two glyphs in one path count twice; an unclosed one not at all.
      {five_curves(0, 0, 6, 10).substr(0, five_curves(0, 0, 6, 10).size() - 1) +
           five_curves(20, 0, 6, 10),
       2},
  };
  for (const Case& c : cases) {
    const auto events = walk_alone(c.content);
    ASSERT_EQ(events.size(), 1u) << c.content;
    EXPECT_EQ(std::get<FillEvent>(events[0]).glyph_outlines, c.glyphs) << c.content;
  }
  // Not closed: no glyph.
  const auto open = walk_alone(
      "0 0 m 6 0 6 10 0 10 c 0 0 6 0 6 10 c 0 0 6 0 6 10 c "
      "0 0 6 0 6 10 c 0 0 6 0 6 10 c f");
  EXPECT_EQ(std::get<FillEvent>(open.at(0)).glyph_outlines, 0u);
}

TEST(StreamEvents, CircleOfFourCurvesTakesTheLargePad) {
  const auto events = walk_alone(
      "2 0 0 2 0 0 cm 10 0 m 10 5.5 5.5 10 0 10 c -5.5 10 -10 5.5 -10 0 c "
      "-10 -5.5 -5.5 -10 0 -10 c 5.5 -10 10 -5.5 10 0 c f");
  ASSERT_EQ(events.size(), 1u);
  const auto& f = std::get<FillEvent>(events[0]);
  EXPECT_EQ(f.extent, (Rect{-20, -20, 20, 20}));
  EXPECT_EQ(f.padded_box, (Rect{-40, -40, 40, 40}));
  EXPECT_EQ(f.glyph_outlines, 0u);
}

TEST(StreamEvents, ColourSpaceNamesResolveThroughTheMap) {
  ColorSpaceMap cs;
  cs[name_key("CS0")] = CsEntry{std::nullopt, 3, CsKind::kRgb};
  cs[name_key("PatSpace")] = CsEntry{std::nullopt, 0, CsKind::kPattern};
  // The named RGB space starts black; scn sets its components.
  auto events = walk_alone("/CS0 cs 0 0 1 1 re f /CS0 cs 1 0 0 scn 0 0 1 1 re f", cs);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<FillEvent>(events[0]).rgb, kBlack);
  EXPECT_EQ(std::get<FillEvent>(events[1]).rgb, (Rgb{1, 0, 0}));
  // A named pattern space, and an unknown name (other kind, one component).
  EXPECT_TRUE(walk_alone("/PatSpace cs 0 0 1 1 re f", cs).empty());
  events = walk_alone("/Nope cs 0 0 1 1 re f", cs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(std::get<FillEvent>(events[0]).no_components);
}

// A colour without components (only a hand-made one has none) is flagged,
// with the largest component at -inf.
TEST(StreamEvents, FillWithoutComponentsIsFlagged) {
  std::vector<VectorEvent> events;
  const std::vector<PathSeg> path = {MoveTo{0, 0}, LineTo{2, 0}};
  emit_fill(path, VecState{FillColor{{}, std::nullopt, CsKind::kOther}, Mat3::identity()}, events);
  ASSERT_EQ(events.size(), 1u);
  const auto& f = std::get<FillEvent>(events[0]);
  EXPECT_TRUE(f.no_components);
  EXPECT_EQ(f.max_component, kNoComponent);
  EXPECT_EQ(f.padded_box, (Rect{-0.5, -0.5, 2.5, 0.5}));
}

TEST(StreamEvents, DecodeFailureIsReturned) {
  Document doc;
  WalkContext ctx;
  std::vector<ObjectId> forms;
  std::vector<VectorEvent> events;
  auto r = walk_vector_ops("0 0 m BI /W 1 /H 1 ID x", doc, ctx, {}, forms, kBlackIdentity, events);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "content-stream surgery failed: truncated inline image (BI without a terminating "
            "EI); content stream cannot be parsed faithfully");
}

// ---- whole pages ------------------------------------------------------

Document one_page(std::string_view content, std::string_view page_entries = "",
                  std::vector<std::string> extra = {}, std::string_view tree_entries = "") {
  return load_objects(velmora::testkit::one_page_bodies(content, page_entries, std::move(extra), tree_entries));
}

std::vector<VectorEvent> page_events(const Document& doc) {
  auto r = page_vector_events(doc, 0);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r ? *r : std::vector<VectorEvent>{};
}

// The Letter frame turns y around: y' = 792 - y.
TEST(PageEvents, EventsLandInTheCanonicalFrame) {
  const Document doc = one_page("0 0 1 rg 10 20 100 50 re f 0 0 m 100 0 l S");
  EXPECT_EQ(page_events(doc),
            (std::vector<VectorEvent>{
                fill(Rect{9.5, 721.5, 110.5, 772.5}, Rect{10, 722, 110, 772}, Rgb{0, 0, 1}, 1),
                stroke({{0, 792, 100, 792}})}));
}

TEST(PageEvents, RotatedPageMapsThroughTheFrame) {
  const Document doc = one_page("0 0 m 100 0 l S", "/Rotate 90");
  // A quarter turn clockwise: user x runs down the frame.
  EXPECT_EQ(page_events(doc), (std::vector<VectorEvent>{stroke({{0, 0, 0, 100}})}));
}

TEST(PageEvents, EmptyContentGivesNoEvents) {
  EXPECT_TRUE(page_events(one_page("")).empty());
  // No /Contents at all.
  const Document doc = load_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
  EXPECT_TRUE(page_events(doc).empty());
}

TEST(PageEvents, PageErrorsAreReturned) {
  const Document doc = one_page("0 0 m 1 0 l S");
  auto r = page_vector_events(doc, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "page index 1 out of range (page count = 1)");

  const Document broken = one_page("0 0 m BI /W 1 ID x");
  r = page_vector_events(broken, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr("truncated inline image"));
}

// A colour space named in the parent's resources, reached through a
// referenced /Resources dictionary; the page has none of its own.
TEST(PageEvents, ColourSpacesComeFromInheritedResources) {
  const Document doc = one_page("/CS0 cs 1 scn 0 0 1 1 re f", "",
                                {"<< /ColorSpace << /CS0 6 0 R >> >>",
                                 "[/Separation /Spot /DeviceRGB "
                                 "<< /FunctionType 2 /Domain [0 1] "
                                 "/C0 [1 1 1] /C1 [0 0.5 0] /N 1 >>]"},
                                "/Resources 5 0 R");
  const auto events = page_events(doc);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<FillEvent>(events[0]).rgb, (Rgb{0, 0.5, 0}));
}

// A form drawn twice under different matrices, with its own /Matrix; the
// colour set before the Do carries into the form; the form's own colour
// space overrides the page's name inside the form only.
TEST(PageEvents, FormsAreWalkedWithTheirMatrixAndColourSpaces) {
  const Document doc =
      one_page("1 0 0 rg /Fm Do q 1 0 0 1 100 0 cm /Fm Do Q /CS cs 0 0 1 1 re f",
               "/Resources << /XObject << /Fm 5 0 R >> /ColorSpace << /CS /DeviceGray >> >>",
               {stream_body("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 5 5] "
                            "/Resources << /ColorSpace << /CS /DeviceRGB >> >>",
                            "0 0 1 1 re f /CS cs 0 1 0 scn 0 0 m 10 0 l B")});
  const auto events = page_events(doc);
  ASSERT_EQ(events.size(), 7u);
  const Rgb red{1, 0, 0};
  const Rgb green{0, 1, 0};
  EXPECT_EQ(events[0], VectorEvent(fill(Rect{4, 784, 8, 788}, Rect{5, 785, 7, 787}, red, 1)));
  EXPECT_EQ(std::get<FillEvent>(events[1]).rgb, green);
  EXPECT_EQ(events[2], VectorEvent(stroke({{5, 787, 25, 787}})));
  EXPECT_EQ(std::get<FillEvent>(events[3]).extent, (Rect{105, 785, 107, 787}));
  EXPECT_EQ(std::get<FillEvent>(events[3]).rgb, red);
  EXPECT_EQ(events[5], VectorEvent(stroke({{105, 787, 125, 787}})));
  // Back on the page: /CS is gray there, and the fill starts black.
  EXPECT_EQ(std::get<FillEvent>(events[6]).rgb, kBlack);
  EXPECT_EQ(std::get<FillEvent>(events[6]).max_component, 0);
}

TEST(PageEvents, FormColourStaysInsideTheForm) {
  const Document doc = one_page("/Fm Do 0 0 1 1 re f", "/Resources << /XObject << /Fm 5 0 R >> >>",
                                {stream_body("/Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg")});
  const auto events = page_events(doc);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<FillEvent>(events[0]).rgb, kBlack);
}

TEST(PageEvents, SelfDrawingFormIsWalkedOnce) {
  const Document doc = one_page(
      "/Fm Do", "/Resources << /XObject << /Fm 5 0 R >> >>",
      {stream_body("/Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Me 5 0 R >> >>",
                   "0 0 m 1 0 l S /Me Do")});
  EXPECT_EQ(page_events(doc).size(), 1u);
}

// Forms 5 to 9 each draw the next and stroke one line at their depth: the
// fifth is never entered.
TEST(PageEvents, NestingStopsAtFourForms) {
  std::vector<std::string> forms;
  for (int i = 0; i < 5; ++i) {
    const std::string res =
        i < 4 ? fmt::format("/Resources << /XObject << /N {} 0 R >> >>", 6 + i) : "";
    forms.push_back(stream_body(fmt::format("/Subtype /Form /BBox [0 0 10 10] {}", res),
                                fmt::format("0 0 m {} 0 l S /N Do", i + 1)));
  }
  const Document doc = one_page("/N Do", "/Resources << /XObject << /N 5 0 R >> >>", forms);
  const auto events = page_events(doc);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], VectorEvent(stroke({{0, 792, 4, 792}})));
}

// A form whose content does not decode, an image and a dangling name draw
// nothing; the page goes on.
TEST(PageEvents, FailuresInsideFormsAreDropped) {
  const Document doc = one_page(
      "/Bad Do /Im Do /Missing Do 0 0 m 1 0 l S",
      "/Resources << /XObject << /Bad 5 0 R /Im 6 0 R /Missing 99 0 R >> >>",
      {stream_body("/Subtype /Form /BBox [0 0 10 10]", "0 0 m 1 0 l S BI /W 1 ID x"),
       stream_body("/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                   "x")});
  EXPECT_EQ(page_events(doc), (std::vector<VectorEvent>{stroke({{0, 792, 1, 792}})}));
}

// Three levels of forms each drawn 200 times make 8 million operations
// past the page's own: the page is refused rather than walked for ever.
TEST(PageEvents, FormFanOutIsRefusedAtTheBudget) {
  std::string two_hundred_draws;
  for (int i = 0; i < 200; ++i) two_hundred_draws += "/N Do\n";
  std::string leaf;
  for (int i = 0; i < 200; ++i) leaf += "0 0 m\n";
  const Document doc = one_page(
      two_hundred_draws, "/Resources << /XObject << /N 5 0 R >> >>",
      {stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N 6 0 R >> >>",
                   two_hundred_draws),
       stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N 7 0 R >> >>",
                   two_hundred_draws),
       stream_body("/Subtype /Form /BBox [0 0 1 1]", leaf)});
  auto r = page_vector_events(doc, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "content-stream surgery failed: CONTENT_UNREADABLE: drawing-volume: the page draws "
            "more than 8000000 operations or 536870912 bytes of form content; refusing to redact");
}

// A pixel of an RGB render as components from 0 to 1.
Rgb rgb_at(const velmora::testkit::Raster& r, int x, int y) {
  return Rgb{r.at(x, y, 0) / 255.0, r.at(x, y, 1) / 255.0, r.at(x, y, 2) / 255.0};
}

// Poppler renders the page at 72 dpi, where one pixel is one unit of the
// canonical frame: the centre of every fill's extent must show the fill's
// colour. The page is turned a quarter, one fill is scaled by cm, one sits in
// a form with a /Matrix and a separation colour of the form's own resources.
TEST(PageEvents, FillsAgreeWithPdftoppm) {
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 4 0 R "
      "/Resources << /XObject << /Fm 5 0 R >> >> >>",
      stream_body("",
                  "0 0 1 rg 10 20 100 50 re f 0.5 g 200 20 50 50 re f "
                  "q 2 0 0 2 0 0 cm 1 0 0 rg 100 200 20 20 re f Q /Fm Do "
                  "0.25 0.75 0.5 rg 400 600 m 500 600 l 450 700 l h f"),
      stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 300 300] "
                  "/Resources << /ColorSpace << /CS0 [/Separation /Spot /DeviceRGB "
                  "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0.5 1] /N 1 >>] >> >>",
                  "/CS0 cs 1 scn 0 0 40 40 re f"),
  };
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            fmt::format("drawings_pdftoppm_{}.pdf", ::getpid()))
                               .string();
  {
    std::ofstream out(path, std::ios::binary);
    out << velmora::testkit::pdf_from_objects(bodies);
  }
  const auto raster = velmora::testkit::render_pdftoppm(path, "-r 72");
  std::filesystem::remove(path);
  ASSERT_TRUE(raster.has_value());
  ASSERT_EQ(raster->channels, 3);
  ASSERT_EQ(raster->width, 792);
  ASSERT_EQ(raster->height, 612);

  const auto events = page_events(load_objects(bodies));
  ASSERT_EQ(events.size(), 5u);
  for (const VectorEvent& e : events) {
    const FillEvent& f = std::get<FillEvent>(e);
    const auto x = static_cast<int>((f.extent.x0 + f.extent.x1) / 2);
    const auto y = static_cast<int>((f.extent.y0 + f.extent.y1) / 2);
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    ASSERT_LT(x, raster->width);
    ASSERT_LT(y, raster->height);
    const Rgb shown = rgb_at(*raster, x, y);
    EXPECT_NEAR(shown.r, f.rgb.r, 1.0 / 255) << x << "," << y;
    EXPECT_NEAR(shown.g, f.rgb.g, 1.0 / 255) << x << "," << y;
    EXPECT_NEAR(shown.b, f.rgb.b, 1.0 / 255) << x << "," << y;
  }
}

// ---- media box and mapping --------------------------------------------

TEST(RawMediaBox, ReadsTheFirstBoxUpTheTree) {
  struct Case {
    std::string page_box;  // page entries
    std::string tree;      // page-tree entries
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"/MediaBox [612 792 0 0]", "", Rect{0, 0, 612, 792}},
      {"", "/MediaBox [0 0 300 400]", Rect{0, 0, 300, 400}},
      {"/MediaBox [0 0 300]", "/MediaBox [0 0 1 1]", Rect{0, 0, 0, 0}},
      {"/MediaBox 5 0 R", "", Rect{-10, 0, 20, 30.5}},
      {"/MediaBox [0 6 0 R 10 20]", "", Rect{0, 0, 10, 20}},
      {"/MediaBox [0 0 /W 20]", "", Rect{0, 0, 0, 0}},
      {"", "", Rect{0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Document doc =
        load_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                      fmt::format("<< /Type /Pages /Kids [3 0 R] /Count 1 {} >>", c.tree),
                      fmt::format("<< /Type /Page /Parent 2 0 R {} >>", c.page_box), "null",
                      "[20 30.5 -10 0]", "0"});
    auto r = raw_mediabox_rect(doc, 0);
    ASSERT_TRUE(r.has_value()) << c.page_box;
    EXPECT_EQ(*r, c.expected) << c.page_box << " | " << c.tree;
  }
  const Document doc = one_page("");
  auto r = raw_mediabox_rect(doc, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "page index 2 out of range (page count = 1)");
}

TEST(RectToCanonical, MapsThroughThePageFrame) {
  const Document doc = one_page("");
  EXPECT_EQ(rect_user_to_canonical(doc, 0, Rect{10, 20, 110, 70}), (Rect{10, 722, 110, 772}));
  EXPECT_EQ(rect_user_to_canonical(doc, 5, Rect{10, 20, 110, 70}), std::nullopt);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(rect_user_to_canonical(doc, 0, Rect{nan, 20, 110, 70}), (Rect{110, 722, 110, 772}));
}

}  // namespace
}  // namespace velmora::pdf::drawings
