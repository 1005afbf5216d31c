// The autofix pass: which fills are redaction bars, which spans are orphans and how a bar is
// extended over them, the black ratio of a page, and the pass over real documents: an orphan
// beside a painted bar is painted away (gone from the saved text and bytes), a blacked-out page
// is restored from the input's file or bytes with its records dropped, and errors end the pass.
#include "orchestrator/forensics/autofix.h"

#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/entry/cancel.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

constexpr float kAfNaN = std::numeric_limits<float>::quiet_NaN();

FlatSpan af_span(std::string text, float x0, float y0, float x1, float y1) {
  FlatSpan s;
  s.text = std::move(text);
  s.bbox = SpanBox{x0, y0, x1, y1};
  return s;
}

FilledRect af_fill(float x0, float y0, float x1, float y1, float grey = 0) {
  return FilledRect{x0, y0, x1, y1, grey, grey, grey};
}

PaintedRect af_painted(uint64_t page, float x0, float y0, float x1, float y1) {
  return PaintedRect{"98765", "US_ZIP", std::nullopt, page, x0, y0, x1, y1, false, 0};
}

TEST(AutofixOrphanCandidate, ShortStrayText) {
  struct Case {
    std::string_view text;
    float width;
    float height;
    bool want;
  };
  const Case cases[] = {
      {"J", 6, 12, true},    {" J\n", 6, 12, true},    {"7", 6, 12, true},
      {"+", 6, 12, true},    {"AM", 12, 12, true},     {"Jo", 12, 12, true},
      {"a", 6, 12, false},   {"I", 6, 12, false},      {"x", 6, 12, false},
      {"In", 12, 12, false}, {"in", 12, 12, false},    {"Am", 12, 12, false},
      {"%", 6, 12, false},   {",", 6, 12, false},      {"@", 6, 12, false},
      {"]", 6, 12, false},   {"\u2014", 6, 12, false}, {"\u2013", 6, 12, false},
      {"\u25B6", 6, 12, false}, {"\u2022\u2022", 12, 12, false}, {"\u2192", 6, 12, false},
      {"", 6, 12, false},    {"  ", 6, 12, false},     {"abc", 12, 12, false},
      {"J", 45, 12, false},  {"Jo", 80, 12, true},     {"Jo", 81, 12, false},
      {"J", 6, 50, true},    {"J", 6, 60, false},      {"J", 6, kAfNaN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(autofix::is_orphan_candidate(
                  af_span(std::string(c.text), 100, 100, 100 + c.width, 100 + c.height)),
              c.want)
        << '"' << c.text << "\" " << c.width << " x " << c.height;
  }
}

TEST(AutofixPlan, ExtensionsBesideBars) {
  using Ext = autofix::OrphanExtension;
  struct Case {
    std::string_view what;
    std::vector<FlatSpan> spans;
    std::vector<FilledRect> bars;
    std::vector<Ext> want;
  };
  const FilledRect bar = af_fill(100, 100, 150, 112);
  const Case cases[] = {
      {"J 3 pt right of a bar of its height",
       {af_span("J", 153, 100, 159, 112)},
       {bar},
       {{0, 99, 100, 160, 112}}},
      {"J 3 pt left", {af_span("J", 91, 100, 97, 112)}, {bar}, {{0, 90, 100, 151, 112}}},
      {"8 pt away", {af_span("J", 158, 100, 164, 112)}, {bar}, {}},
      {"a, In, an em dash, abc",
       {af_span("a", 153, 100, 159, 112), af_span("In", 153, 100, 165, 112),
        af_span("\u2014", 153, 100, 159, 112), af_span("abc", 153, 100, 170, 112)},
       {bar},
       {}},
      {"another line", {af_span("J", 153, 113, 159, 125)}, {bar}, {}},
      {"less than half the lower height shared", {af_span("J", 153, 106.1f, 159, 118)}, {bar}, {}},
      {"half of it shared", {af_span("J", 153, 106, 159, 118)}, {bar}, {{0, 99, 100, 160, 112}}},
      {"the nearer of two bars",
       {af_span("J", 153, 100, 159, 112)},
       {af_fill(40, 100, 148, 112), bar, af_fill(164, 100, 200, 112)},
       {{0, 99, 100, 160, 112}}},
      {"a tall bar: a box around the orphan reaching past it",
       {af_span("J", 153, 100, 159, 112)},
       {af_fill(100, 90, 150, 130)},
       {{0, 151, 96.4f, 161, 115.6f}}},
      {"a tall bar, a small orphan at its inner edge: the box stays inside",
       {af_span("7", 146, 110, 148, 110.5f)},
       {af_fill(100, 90, 150, 130)},
       {}},
      {"a tall bar, a small orphan at its inner edge: the box reaches 1 pt past",
       {af_span("7", 147, 110, 149, 110.5f)},
       {af_fill(100, 90, 150, 130)},
       {{0, 145, 108, 151, 112.5f}}},
      {"a NaN span", {af_span("J", kAfNaN, 100, 159, 112)}, {bar}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Ext> got = autofix::plan_orphan_extensions(0, c.spans, c.bars);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x0, c.want[i].x0, 1e-3) << c.what;
      EXPECT_NEAR(got[i].y0, c.want[i].y0, 1e-3) << c.what;
      EXPECT_NEAR(got[i].x1, c.want[i].x1, 1e-3) << c.what;
      EXPECT_NEAR(got[i].y1, c.want[i].y1, 1e-3) << c.what;
    }
  }
}

TEST(AutofixRedactionBars, DarkFillsUnderPaintedRects) {
  const std::vector<PaintedRect> painted = {af_painted(0, 100, 100, 150, 112)};
  struct Case {
    std::string_view what;
    FilledRect fill;
    bool dark;
    bool bar;
  };
  const Case cases[] = {
      {"the bar itself", af_fill(100, 100, 150, 112), true, true},
      {"1.5 pt larger", af_fill(98.5f, 98.5f, 151.5f, 113.5f), true, true},
      {"1.6 pt larger", af_fill(98.4f, 100, 150, 112), true, false},
      {"a part of it", af_fill(110, 102, 120, 110), true, true},
      {"touching only", af_fill(150, 100, 151, 112), true, false},
      {"a design element elsewhere", af_fill(300, 300, 400, 400), true, false},
      {"grey 0.2", af_fill(100, 100, 150, 112, 0.2f), false, true},
      {"hairline", af_fill(100, 100, 150, 100.005f), false, true},
  };
  std::vector<FilledRect> fills;
  std::vector<FilledRect> want;
  for (const Case& c : cases) {
    EXPECT_EQ(autofix::is_dark_fill(c.fill), c.dark) << c.what;
    EXPECT_EQ(autofix::redaction_bars(std::vector<FilledRect>{c.fill}, painted).size(),
              c.bar ? 1u : 0u)
        << c.what;
    fills.push_back(c.fill);
    if (c.bar) want.push_back(c.fill);
  }
  EXPECT_EQ(autofix::redaction_bars(fills, painted), want);  // input order kept
  EXPECT_TRUE(autofix::redaction_bars(fills, {}).empty());
}

TEST(AutofixBlackRatio, ClippedAreasOverPage) {
  struct Case {
    std::string_view what;
    std::vector<FilledRect> bars;
    float w;
    float h;
    double want;
  };
  const Case cases[] = {
      {"one bar over the page", {af_fill(0, 0, 100, 100)}, 100, 100, 1.0},
      {"0.84 of it", {af_fill(0, 0, 84, 100)}, 100, 100, 0.84},
      // Each 0.45 of the page, overlapping by half: 0.675 is black, 0.9 is counted.
      {"two overlapping", {af_fill(0, 0, 60, 75), af_fill(30, 0, 90, 75)}, 100, 100, 0.9},
      {"clipped to the page", {af_fill(-50, -50, 50, 150)}, 100, 100, 0.5},
      {"never above 1", {af_fill(0, 0, 100, 100), af_fill(0, 0, 100, 100)}, 100, 100, 1.0},
      {"a NaN bar", {af_fill(kAfNaN, 0, 100, 100)}, 100, 100, 0.0},
      {"a page of no size", {af_fill(0, 0, 1, 1)}, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(autofix::black_ratio(c.bars, c.w, c.h), c.want, 1e-9) << c.what;
  }
}

// --- the pass over documents -----------------------------------------------------------------

// The box of characters [first, last] of the page's span `span_text`.
LineRect af_chars_rect(testkit::PipelineFixture& fx, uint64_t page, std::string_view span_text,
                       size_t first, size_t last) {
  auto flat = fx.backend.extract_page_flat(fx.doc, static_cast<uint32_t>(page));
  EXPECT_TRUE(flat.has_value());
  if (!flat) return {};
  for (const FlatSpan& s : flat->spans) {
    if (s.text != span_text || last >= s.chars.size()) continue;
    return LineRect{s.chars[first].x0, s.bbox.y0, s.chars[last].x1, s.bbox.y1, 0, 0};
  }
  ADD_FAILURE() << "no span " << span_text;
  return {};
}

std::string af_qdf(const std::filesystem::path& out) {
  const testkit::ToolRun qdf = testkit::qdf_dump(out);
  EXPECT_TRUE(qdf.ok()) << qdf.output;
  return qdf.output;
}

// A value, painted, and a fragment set as its own span 3 pt to its right.
std::string af_orphan_pdf(std::string_view fragment) {
  return testkit::fixture_pdf_with_lines(
      {{{72, 720, "Code 98765", 12}, {140.376, 720, std::string(fragment), 11.5}}});
}

TEST(AutofixRun, OrphanBesideBarIsPainted) {
  struct Case {
    std::string_view fragment;
    uint64_t want;
  };
  const Case cases[] = {{"J", 1}, {"a", 0}, {"In", 0}, {"Jxy", 0}};
  for (const Case& c : cases) {
    auto fx = testkit::PipelineFixture::open(af_orphan_pdf(c.fragment));
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    const PaintItem value[] = {{0, af_chars_rect(*fx, 0, "Code 98765", 5, 9), "98765", "US_ZIP"}};
    ASSERT_EQ(ctx.paint(value).value_or(0), 1u);
    auto report = autofix::run(ctx);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->name, "autofix");
    EXPECT_EQ(report->detections_added, 0u);
    EXPECT_EQ(report->painted_added, c.want) << c.fragment;
    EXPECT_EQ(report->summary,
              fmt::format("orphan-fix +{} extension(s); 0 catastrophic candidates", c.want));
    EXPECT_TRUE(ctx.reverted_pages.empty());
    if (c.want == 0) {
      ASSERT_EQ(ctx.painted.size(), 1u);
      auto flat = ctx.extract_page(0);
      ASSERT_TRUE(flat.has_value());
      EXPECT_NE(flat->text.find(c.fragment), std::string::npos) << c.fragment;
      continue;
    }
    ASSERT_EQ(ctx.painted.size(), 2u);
    const PaintedRect& ext = ctx.painted.back();
    EXPECT_EQ(ext.category, "ORPHAN_FIX");
    EXPECT_EQ(ext.text, "");
    EXPECT_EQ(ext.kind, 0);
    EXPECT_NEAR(ext.x0, ctx.painted[0].x0 - 1, 1e-3);  // the bar widened over the fragment
    EXPECT_NEAR(ext.y0, ctx.painted[0].y0, 1e-3);
    EXPECT_NEAR(ext.y1, ctx.painted[0].y1, 1e-3);
    EXPECT_GT(ext.x1, 146.0f);
    // The oracles over the saved file: pdftotext, and the objects of qpdf's uncompressed dump.
    const std::filesystem::path out = fx->save();
    ASSERT_FALSE(out.empty());
    const testkit::ToolRun text =
        testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(out.string()) + " -", 60);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.output.find("Code"), std::string::npos);
    const std::string bytes = af_qdf(out);
    EXPECT_NE(bytes.find("(Code)"), std::string::npos) << "the dump shows the kept text";
    for (std::string_view gone : {"98765", "J"}) {
      EXPECT_EQ(text.output.find(gone), std::string::npos) << gone << ": " << text.output;
    }
    for (std::string_view gone : {"98765", "(J)"}) {
      EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
    }
  }
}

// A document of two pages: page 0 blacked out by one bar over the whole page, page 1 with an
// ordinary bar.
struct AfBlackout {
  std::string original;
  std::unique_ptr<testkit::PipelineFixture> fx;
};

AfBlackout af_blackout(uint64_t black_page = 0) {
  AfBlackout b;
  b.original = testkit::fixture_pdf_with_lines(
      {{{72, 720, "Code 98765", 12}}, {{72, 720, "Other 55555", 12}}});
  b.fx = testkit::PipelineFixture::open(b.original);
  if (!b.fx) return b;
  PipelineCtx& ctx = *b.fx->ctx;
  const uint64_t other_page = 1 - black_page;
  // Kind 2: the whole bar is removal area, so the page's text goes too.
  const PaintItem items[] = {
      {black_page, LineRect{0, 0, 612, 792, 0, 2}, "page", "US_ZIP"},
      other_page == 1
          ? PaintItem{1, af_chars_rect(*b.fx, 1, "Other 55555", 6, 10), "55555", "US_ZIP"}
          : PaintItem{0, af_chars_rect(*b.fx, 0, "Code 98765", 5, 9), "98765", "US_ZIP"}};
  EXPECT_EQ(ctx.paint(items).value_or(0), 2u);
  return b;
}

TEST(AutofixRun, BlackedOutPageIsRestored) {
  enum class Lane { kPath, kBytes, kNone };
  const testing_util::TempDir dir;
  for (Lane lane : {Lane::kPath, Lane::kBytes, Lane::kNone}) {
    AfBlackout b = af_blackout();
    ASSERT_NE(b.fx, nullptr);
    PipelineCtx& ctx = *b.fx->ctx;
    ctx.detections.push_back(PipelineDetection{"98765", "US_ZIP", 0, 5, 10});
    if (lane == Lane::kPath) {
      const std::string path = (std::filesystem::path(dir.path()) / "in.pdf").string();
      std::ofstream(path, std::ios::binary) << b.original;
      ctx.source_path = path;
    } else if (lane == Lane::kBytes) {
      ctx.source_bytes = b.original;
    }
    const PaintedRect kept = ctx.painted[1];
    // The painted page's text is cached before the pass: a restore must not leave it there.
    ASSERT_TRUE(ctx.extract_page(0).has_value());
    ::testing::internal::CaptureStderr();
    auto report = autofix::run(ctx);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->painted_added, 0u);
    auto page0 = ctx.extract_page(0);
    ASSERT_TRUE(page0.has_value());
    if (lane == Lane::kNone) {
      EXPECT_EQ(report->summary,
                "orphan-fix +0 extension(s); 1 catastrophic candidate(s), 0 reverted to original");
      EXPECT_EQ(err,
                "[autofix] page 0: CATASTROPHIC-REVERT candidate (black-area ratio 1.000 >= 0.85) "
                "\u2014 no input path or original bytes threaded; cannot revert\n");
      EXPECT_TRUE(ctx.reverted_pages.empty());
      EXPECT_EQ(ctx.painted.size(), 2u);
      EXPECT_EQ(page0->text.find("98765"), std::string::npos);
      continue;
    }
    EXPECT_EQ(report->summary,
              "orphan-fix +0 extension(s); 1 catastrophic candidate(s), 1 reverted to original");
    EXPECT_EQ(err,
              "[autofix] page 0: CATASTROPHIC-REVERT applied (black-area ratio 1.000 >= 0.85) "
              "\u2014 page restored to original; MANUAL REVIEW REQUIRED\n");
    EXPECT_EQ(ctx.reverted_pages, (std::vector<uint64_t>{0}));
    EXPECT_EQ(ctx.painted, (std::vector<PaintedRect>{kept}));
    EXPECT_EQ(ctx.detections.size(), 1u);                          // detections of the page stay
    EXPECT_NE(page0->text.find("Code 98765"), std::string::npos);  // the original page is back
    // The restored page no longer draws the bar: a second run finds nothing to do on it.
    auto again = autofix::run(ctx);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->summary, "orphan-fix +0 extension(s); 0 catastrophic candidates");
    const std::optional<std::string> text = b.fx->saved_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("55555"), std::string::npos);
  }
}

// A page drawn black by its own design is no blacked-out page: its fill lies under no record of
// that page (the full-page record belongs to the other page, which draws no fill).
TEST(AutofixRun, DesignFillsAreNoBars) {
  testkit::PdfBuilder builder;
  builder.add_page().font("F1").content(
      "0 0 0 rg 0 0 612 792 re f 1 1 1 rg BT /F1 12 Tf 1 0 0 1 72 720 Tm (Dark 98765) Tj ET\n");
  builder.add_page();
  const std::string original = builder.build();
  auto fx = testkit::PipelineFixture::open(original);
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.source_bytes = original;
  ctx.painted.push_back(af_painted(1, 0, 0, 612, 792));
  auto fills = fx->backend.enumerate_filled_rects(fx->doc, 0);
  ASSERT_TRUE(fills.has_value());
  ASSERT_EQ(fills->size(), 1u);
  EXPECT_TRUE(autofix::is_dark_fill(fills->front()));
  auto report = autofix::run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "orphan-fix +0 extension(s); 0 catastrophic candidates");
  EXPECT_TRUE(ctx.reverted_pages.empty());
  EXPECT_EQ(ctx.painted.size(), 1u);
}

TEST(AutofixRun, ErrorsEndThePass) {
  struct Case {
    std::string_view what;
    void (*set)(PipelineCtx&, const std::string& original);
    uint64_t black_page;
    ErrorKind kind;
    std::string_view message_start;
  };
  const Case cases[] = {
      {"an input path that does not open",
       [](PipelineCtx& ctx, const std::string&) { ctx.source_path = "/nonexistent/in.pdf"; }, 0,
       ErrorKind::kContext, "catastrophic revert page 0: revert: open original: "},
      {"original bytes that are no PDF",
       [](PipelineCtx& ctx, const std::string&) { ctx.source_bytes = "not a pdf"; }, 0,
       ErrorKind::kContext, "catastrophic revert page 0: revert: open original bytes: "},
      {"an original without the page",
       [](PipelineCtx& ctx, const std::string&) {
         ctx.source_bytes = testkit::fixture_pdf_with_lines({{{72, 720, "One page", 12}}});
       },
       1, ErrorKind::kMessage,
       "catastrophic revert page 1: original has no such page (reverted 0)"},
      {"a cancelled job",
       [](PipelineCtx& ctx, const std::string& original) {
         auto state = std::make_shared<JobCancelState>();
         ctx.job_generation = state->begin_job(std::nullopt);
         EXPECT_TRUE(state->request_cancel(std::nullopt));
         ctx.cancel = state;
         ctx.source_bytes = original;
       },
       0, ErrorKind::kCancelled,
       "CANCELLED: [document] stopped at the user's request (autofix page)"},
      {"a page the document does not have",
       [](PipelineCtx& ctx, const std::string& original) {
         ctx.page_count = 3;
         ctx.source_bytes = original;
       },
       0, ErrorKind::kContext, "load_page 2: page index 2 out of range"},
  };
  for (const Case& c : cases) {
    AfBlackout b = af_blackout(c.black_page);
    ASSERT_NE(b.fx, nullptr);
    PipelineCtx& ctx = *b.fx->ctx;
    c.set(ctx, b.original);
    ::testing::internal::CaptureStderr();
    auto report = autofix::run(ctx);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(report.has_value()) << c.what;
    EXPECT_EQ(report.error().kind(), c.kind) << c.what << ": " << report.error().message();
    EXPECT_EQ(report.error().message().substr(0, c.message_start.size()), c.message_start)
        << c.what << ": " << report.error().message();
  }
}

}  // namespace
}  // namespace velmora::engine
