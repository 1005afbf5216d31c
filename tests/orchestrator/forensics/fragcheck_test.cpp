// The glyph-fragment check over real documents: bars painted through the context leave nothing
// to find, bar records over text that was never removed are found glyph by glyph (or as one box
// for a vertical line of characters), the outer band of a bar and white space are left alone,
// skipped pages are not read, and the debug lines never print a hidden literal.
#include "orchestrator/forensics/fragcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

using fragcheck::Box4;

PaintedRect fc_bar(uint64_t page, const Box4& r, std::string category = "US_ZIP",
                   std::string text = "98765") {
  return PaintedRect{
      std::move(text), std::move(category), std::nullopt, page, r[0], r[1], r[2], r[3], false, 0};
}

// The box of characters [first, last] of the page's span `span_text`, from the live text layer.
Box4 fc_chars_box(testkit::PipelineFixture& fx, uint64_t page, std::string_view span_text,
                  size_t first, size_t last) {
  auto flat = fx.backend.extract_page_flat(fx.doc, static_cast<uint32_t>(page));
  EXPECT_TRUE(flat.has_value());
  if (!flat) return {};
  for (const FlatSpan& s : flat->spans) {
    if (s.text != span_text || last >= s.chars.size()) continue;
    return {s.chars[first].x0, s.bbox.y0, s.chars[last].x1, s.bbox.y1};
  }
  ADD_FAILURE() << "no span " << span_text;
  return {};
}

std::string fc_qdf(const std::filesystem::path& out) {
  const testkit::ToolRun qdf = testkit::qdf_dump(out);
  EXPECT_TRUE(qdf.ok()) << qdf.output;
  return qdf.output;
}

TEST(FragcheckCores, InsetsByShape) {
  struct Case {
    std::string_view what;
    Box4 bar;
    std::optional<Box4> want;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"square", {100, 200, 110, 210}, Box4{102.75f, 202.75f, 107.25f, 207.25f}},
      {"wide", {100, 200, 200, 210}, Box4{100.25f, 202.75f, 199.75f, 207.25f}},
      {"tall", {100, 200, 110, 300}, Box4{102.75f, 200.25f, 107.25f, 299.75f}},
      {"wide, 1 pt high", {100, 200, 200, 201}, std::nullopt},
      {"wide, 1.2 pt high", {100, 200, 200, 201.2f}, Box4{100.25f, 200.55f, 199.75f, 200.65f}},
      {"tall, 1 pt wide", {100, 200, 101, 300}, std::nullopt},
      {"square, 1 pt", {100, 200, 101, 201}, std::nullopt},
      {"no width", {100, 200, 100, 210}, std::nullopt},
      {"inverted", {110, 200, 100, 210}, std::nullopt},
      {"NaN edge", {kNaN, 200, 110, 210}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Box4> got = fragcheck::removal_core(c.bar);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*got)[i], (*c.want)[i], 1e-4) << c.what << " " << i;
  }
}

// Painted through the context: the values are gone from the page, so no glyph is left inside a
// core, and only the page's other text is counted (a page holding only its value counts 0).
TEST(FragcheckCheck, PaintedValuesLeaveNoGlyph) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "98765", 12}}, {{72, 720, "Keep 11111", 12}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  const Box4 first = fc_chars_box(*fx, 0, "98765", 0, 4);
  const Box4 second = fc_chars_box(*fx, 1, "Keep 11111", 5, 9);
  const PaintItem items[] = {
      {0, LineRect{first[0], first[1], first[2], first[3], 0, 0}, "98765", "US_ZIP"},
      {1, LineRect{second[0], second[1], second[2], second[3], 0, 0}, "11111", "US_ZIP"}};
  auto painted = ctx.paint(items);
  ASSERT_TRUE(painted.has_value()) << painted.error().message();
  ASSERT_EQ(*painted, 2u);

  auto only_value = fragcheck::check_painted(fx->backend, fx->doc, ctx.painted, {});
  ASSERT_TRUE(only_value.has_value()) << only_value.error().message();
  EXPECT_EQ(*only_value, 4u);  // "Keep" on page 1
  const uint64_t skip_second[] = {1};
  auto first_page = fragcheck::check_painted(fx->backend, fx->doc, ctx.painted, skip_second);
  ASSERT_TRUE(first_page.has_value());
  EXPECT_EQ(*first_page, 0u);
  EXPECT_TRUE(fragcheck::violating_rects(fx->backend, fx->doc, ctx.painted, {}).empty());

  const std::optional<std::string> text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Keep"), std::string::npos);
  const std::string bytes = fc_qdf(fx->save("qdf.pdf"));
  for (std::string_view value : {"98765", "11111"}) {
    EXPECT_EQ(text->find(value), std::string::npos) << value;
    EXPECT_EQ(bytes.find(value), std::string::npos) << value;
  }
}

// Records of bars whose text was never removed: every glyph inside a core is a violation, the
// error counts violations (not pages) and lists the pages ascending without repeats.
TEST(FragcheckCheck, MissedGlyphsFailWithPages) {
  const std::vector<testkit::FixtureLine> page = {{72, 720, "Code 98765", 12}};
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({page, page, page}));
  ASSERT_NE(fx, nullptr);
  const std::vector<PaintedRect> bars = {
      fc_bar(2, fc_chars_box(*fx, 2, "Code 98765", 5, 9)),  // five glyphs
      fc_bar(0, fc_chars_box(*fx, 0, "Code 98765", 5, 7)),  // "987"
      fc_bar(2, fc_chars_box(*fx, 2, "Code 98765", 6, 8)),  // the same glyphs again: first bar
  };
  auto verdict = fragcheck::check_painted(fx->backend, fx->doc, bars, {});
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().kind(), ErrorKind::kFragcheckFailed);
  EXPECT_EQ(verdict.error().message(),
            "fragcheck FAILED \u2014 8 surviving glyph(s) inside painted-rect removal core(s) on "
            "page(s) [0, 2] (paint did not remove recorded coverage; set REDACT_NER_DEBUG=1 for "
            "glyph detail)");
  const auto* failed = verdict.error().get_if<EngineError::FragcheckFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->pages, (std::vector<uint64_t>{0, 2}));

  const fragcheck::ViolationScan scan =
      fragcheck::painted_violations(fx->backend, fx->doc, bars, {});
  EXPECT_EQ(scan.glyphs, 18u);  // "Code98765" on pages 0 and 2; page 1 has no bar
  std::string page2;
  for (const fragcheck::Violation& v : scan.violations) {
    if (v.page != 2) continue;
    page2.push_back(static_cast<char>(v.glyph));
    EXPECT_EQ(v.rect, (Box4{bars[0].x0, bars[0].y0, bars[0].x1, bars[0].y1}));
  }
  EXPECT_EQ(page2, "98765");

  const uint64_t skip[] = {0, 2};
  auto skipped = fragcheck::check_painted(fx->backend, fx->doc, bars, skip);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(*skipped, 0u);  // no page left to read
  auto none = fragcheck::check_painted(fx->backend, fx->doc, {}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);
}

// Where a glyph's test point lies decides: the outer band of a bar and the core's own edge hold
// nothing, white space is neither counted nor reported.
TEST(FragcheckCheck, OuterBandEdgesAndWhiteSpace) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Code 98765", 12}, {72, 600, "A B", 12}}}));
  ASSERT_NE(fx, nullptr);
  const Box4 value = fc_chars_box(*fx, 0, "Code 98765", 5, 9);
  const Box4 ab = fc_chars_box(*fx, 0, "A B", 0, 2);
  const Box4 nine = fc_chars_box(*fx, 0, "Code 98765", 5, 5);
  const float py = (value[1] + value[3]) / 2;
  const float px = (nine[0] + nine[2]) / 2;
  const Box4 e = fc_chars_box(*fx, 0, "Code 98765", 3, 3);
  const float e_centre = (e[0] + e[2]) / 2;
  // A wide bar whose core starts exactly at the centre of "9": its x0 searched among the floats
  // next to px - 0.25.
  const auto core_x0 = [&](float x0) {
    return fragcheck::removal_core({x0, value[1], value[2], value[3]}).value_or(Box4{})[0];
  };
  float edge_x0 = px - 0.25f;
  for (int i = 0; i < 8; ++i) edge_x0 = std::nextafter(edge_x0, -1e9f);
  for (int i = 0; i < 16 && core_x0(edge_x0) != px; ++i) edge_x0 = std::nextafter(edge_x0, 1e9f);
  ASSERT_EQ(core_x0(edge_x0), px);
  struct Case {
    std::string_view what;
    Box4 bar;
    std::string want;  // the violating glyphs
  };
  const Case cases[] = {
      {"the value", value, "98765"},
      {"the centre line in the bottom band", {value[0], py - 10, value[2], py + 1}, ""},
      {"the centre line just inside the core", {value[0], py - 10, value[2], py + 4}, "98765"},
      {"the neighbour's centre 0.2 pt inside the bar",
       {e_centre - 0.2f, value[1], value[2], value[3]},
       "98765"},
      {"a core edge on a glyph's centre", {edge_x0, value[1], value[2], value[3]}, "8765"},
      {"a line with a blank", ab, "AB"},
  };
  for (const Case& c : cases) {
    const PaintedRect bars[] = {fc_bar(0, c.bar)};
    const fragcheck::ViolationScan scan =
        fragcheck::painted_violations(fx->backend, fx->doc, bars, {});
    EXPECT_EQ(scan.glyphs, 11u) << c.what;  // "Code98765AB": the blanks never count
    std::string got;
    for (const fragcheck::Violation& v : scan.violations) got.push_back(static_cast<char>(v.glyph));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A vertical line of characters is placed as one box: one violation for the whole line, named
// by its first character, when its box lies inside a core.
TEST(FragcheckCheck, VerticalLineIsOneBox) {
  testkit::PdfBuilder builder;
  builder.add_page().font("F1").content("BT /F1 12 Tf 0 1 -1 0 300 400 Tm (ABCD) Tj ET\n");
  auto fx = testkit::PipelineFixture::open(builder.build());
  ASSERT_NE(fx, nullptr);
  auto flat = fx->backend.extract_page_flat(fx->doc, 0);
  ASSERT_TRUE(flat.has_value());
  ASSERT_EQ(flat->spans.size(), 1u);
  const SpanBox b = flat->spans[0].bbox;
  ASSERT_GT(b.y1 - b.y0, b.x1 - b.x0);
  // Tall bar: the core keeps its height and loses a quarter of its width at each side.
  const float half_w = (b.x1 - b.x0) * 1.4f;
  const float cx = (b.x0 + b.x1) / 2;
  const PaintedRect around[] = {
      fc_bar(0, {cx - half_w, b.y0 - 5, cx + half_w, b.y1 + 5}, "PERSON")};
  const fragcheck::ViolationScan scan =
      fragcheck::painted_violations(fx->backend, fx->doc, around, {});
  EXPECT_EQ(scan.glyphs, 4u);
  ASSERT_EQ(scan.violations.size(), 1u);
  EXPECT_EQ(scan.violations[0].glyph, U'A');
  EXPECT_FLOAT_EQ(scan.violations[0].at_x, cx);
  EXPECT_FLOAT_EQ(scan.violations[0].at_y, (b.y0 + b.y1) / 2);
  // A bar over half of the line does not hold its box, though it holds two characters' centres.
  const PaintedRect half[] = {fc_bar(0, {cx - half_w, b.y0 - 5, cx + half_w, (b.y0 + b.y1) / 2})};
  EXPECT_TRUE(fragcheck::painted_violations(fx->backend, fx->doc, half, {}).violations.empty());
}

// A bar on a page whose content cannot be read, or on a page the document does not have, is
// never passed: its text cannot be shown gone, so each such bar is a violation.
TEST(FragcheckCheck, UnreadablePagesNeverPass) {
  testkit::PdfBuilder builder;
  builder.add_page().font("F1").content("BT /F1 12 Tf 72 720 Td (Code 98765) Tj ET\n");
  builder.add_page().font("F1").content("BT /F1 12 Tf 72 720 Td (Code 98765) Tj ET\n");
  // Page 1 draws the value too, but a second content stream that does not decode makes the
  // page's text unreadable.
  builder.content("not a deflate stream", false);
  const pdf::ObjectId broken = *builder.page_dict().get("Contents")->as_array()->back().as_ref();
  builder.document().find(broken)->as_stream()->dict.set("Filter", testkit::name("FlateDecode"));
  auto fx = testkit::PipelineFixture::open(builder.build());
  ASSERT_NE(fx, nullptr);
  const Box4 value = fc_chars_box(*fx, 0, "Code 98765", 5, 9);
  const std::vector<PaintedRect> bars = {fc_bar(1, value, "US_ZIP"), fc_bar(7, value, "PERSON")};
  auto verdict = fragcheck::check_painted(fx->backend, fx->doc, bars, {});
  ASSERT_FALSE(verdict.has_value());
  const auto* failed = verdict.error().get_if<EngineError::FragcheckFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->pages, (std::vector<uint64_t>{1, 7}));
  std::vector<fragcheck::ViolatingRect> rects =
      fragcheck::violating_rects(fx->backend, fx->doc, bars, {});
  std::sort(rects.begin(), rects.end(),
            [](const auto& a, const auto& b) { return a.page < b.page; });
  EXPECT_EQ(rects,
            (std::vector<fragcheck::ViolatingRect>{{1, value, "US_ZIP"}, {7, value, "PERSON"}}));
  // Skipped, the same pages are not read at all.
  const uint64_t skip[] = {1, 7};
  EXPECT_TRUE(fragcheck::check_painted(fx->backend, fx->doc, bars, skip).has_value());
}

// One entry per violating (page, bar): repeated glyphs of one bar and identical bars collapse,
// the category is that of the first violation; skipped pages give nothing.
TEST(FragcheckViolatingRects, DistinctByPageAndRect) {
  const std::vector<testkit::FixtureLine> page = {{72, 720, "Code 98765", 12}};
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({page, page, page}));
  ASSERT_NE(fx, nullptr);
  const Box4 value = fc_chars_box(*fx, 0, "Code 98765", 5, 9);
  const Box4 code = fc_chars_box(*fx, 2, "Code 98765", 0, 3);
  const std::vector<PaintedRect> bars = {
      fc_bar(0, value, "US_ZIP"), fc_bar(0, value, "ACCOUNT"),  // identical rectangles
      fc_bar(2, code, "PERSON"),  fc_bar(1, {0, 0, 0, 10}, "EMPTY"), fc_bar(2, value, "US_ZIP"),
  };
  std::vector<fragcheck::ViolatingRect> got =
      fragcheck::violating_rects(fx->backend, fx->doc, bars, {});
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) {
    return a.page != b.page ? a.page < b.page : a.rect[0] < b.rect[0];
  });
  const std::vector<fragcheck::ViolatingRect> want = {
      {0, value, "US_ZIP"}, {2, code, "PERSON"}, {2, value, "US_ZIP"}};
  EXPECT_EQ(got, want);
  const uint64_t skip[] = {2};
  EXPECT_EQ(fragcheck::violating_rects(fx->backend, fx->doc, bars, skip),
            (std::vector<fragcheck::ViolatingRect>{{0, value, "US_ZIP"}}));
}

// The debug lines name each surviving glyph and every bar of the violating page by category and
// length only; without the switch nothing is written.
TEST(FragcheckCheck, DebugLinesHideLiterals) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Code 98765", 12}}, {{72, 720, "Other", 12}}}));
  ASSERT_NE(fx, nullptr);
  const Box4 value = fc_chars_box(*fx, 0, "Code 98765", 5, 9);
  const Box4 other = fc_chars_box(*fx, 1, "Other", 0, 4);
  const std::vector<PaintedRect> bars = {
      fc_bar(0, value, "US_ZIP", "SECRET-98765"),
      fc_bar(1, {other[0], other[1] - 20, other[2], other[1] - 8}, "PERSON", "Nobody")};
  const char* before = std::getenv("REDACT_NER_DEBUG");
  ASSERT_EQ(before, nullptr) << "the test sets the switch itself";
  ::testing::internal::CaptureStderr();
  (void)fragcheck::check_painted(fx->backend, fx->doc, bars, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::setenv("REDACT_NER_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  auto verdict = fragcheck::check_painted(fx->backend, fx->doc, bars, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("REDACT_NER_DEBUG");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_NE(err.find("fragcheck(debug): p0 '9' at (107.35,68.76) inside core "
                     "(104.27,66.01,137.13,71.51) [US_ZIP]\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("fragcheck(debug): p0 '5' at ("), std::string::npos) << err;
  EXPECT_NE(err.find("fragcheck(debug):   painted p0 [104.02,62.76,137.38,74.76] [US_ZIP] "
                     "(12 chars)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("SECRET"), std::string::npos);
  EXPECT_EQ(err.find("p1"), std::string::npos) << "page 1 has no violation";
}

}  // namespace
}  // namespace velmora::engine
