// The social-security label pass over laid-out pages: captions beside, above and heading a column
// of a value, the value tests that tell US_SSN from US_ITIN, combs of nine cells under EIN and
// routing captions, short combs drawn out to nine cells, the debug lines and the summaries.
#include "orchestrator/labels/ssnlabel.h"

#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "label_fixture.h"
#include "orchestrator/labels/detail/ssnlabel_geom.h"

namespace velmora::engine {
namespace {

using labeltest::GeomPage;

// A span of 5 pt characters, 10 pt tall, from (x, y), with a space after it in the page text.
void ssn_put(GeomPage& g, std::string_view s, float x, float y) {
  g.add(s, x, y);
  g.gap();
}

// Seven bordered cells "|d|", 15 pt apart from x = 100 on the row at y = 115: a comb whose box
// is (100, 115, 205, 125), 15 pt per readable digit.
void ssn_put_short_comb(GeomPage& g, std::string_view digits) {
  for (size_t i = 0; i < digits.size(); ++i)
    ssn_put(g, std::string("|") + digits[i] + "|", 100 + 15 * static_cast<float>(i), 115);
}

struct SsnRun {
  std::unique_ptr<testkit::PipelineFixture> fx;
  PassReport report;
};

SsnRun ssn_run_pages(std::vector<GeomPage> pages) {
  SsnRun out{labeltest::open_pages(std::move(pages)), {}};
  if (!out.fx) {
    ADD_FAILURE() << "fixture did not open";
    return out;
  }
  auto report = ssnlabel::run(*out.fx->ctx);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message());
  if (report) out.report = *report;
  return out;
}

TEST(SsnlabelRun, ValueBesideACaptionSpanIsOneSsnDetectionAndBar) {
  GeomPage g;
  ssn_put(g, "Social Security Number:", 72, 100);  // x1 = 187
  ssn_put(g, "231547698", 200, 100);
  const SsnRun r = ssn_run_pages({g});
  ASSERT_TRUE(r.fx);
  const PipelineCtx& ctx = *r.fx->ctx;
  const std::vector<PipelineDetection> want = {
      {"231547698", "US_SSN", 0, g.spans[1].byte_start, g.spans[1].byte_end}};
  EXPECT_EQ(ctx.detections, want);
  ASSERT_EQ(ctx.painted.size(), 1u);
  const PaintedRect& bar = ctx.painted[0];
  EXPECT_EQ(bar.text, "231547698");
  EXPECT_EQ(bar.category, "US_SSN");
  EXPECT_FALSE(bar.contextual);
  EXPECT_LE(bar.x0, 200.0F);
  EXPECT_GE(bar.x1, 245.0F);
  EXPECT_GT(bar.x0, 187.0F);  // the caption stays visible
  EXPECT_EQ(r.report.name, "ssnlabel");
  EXPECT_EQ(r.report.summary,
            "1 label-governed undashed SSN/ITIN/EIN/routing value(s) painted (1 rects)");
  EXPECT_EQ(r.report.detections_added, 1u);
  EXPECT_EQ(r.report.painted_added, 1u);
}

TEST(SsnlabelRun, EveryOccurrenceOfAGovernedSpanValueIsPainted) {
  GeomPage g;
  ssn_put(g, "SSN", 72, 100);
  ssn_put(g, "231547698", 100, 100);
  ssn_put(g, "Ref 231547698", 72, 300);  // ungoverned, but the same number
  const SsnRun r = ssn_run_pages({g});
  ASSERT_TRUE(r.fx);
  EXPECT_EQ(r.fx->ctx->detections.size(), 1u);
  EXPECT_EQ(r.fx->ctx->painted.size(), 2u);
  EXPECT_EQ(r.report.summary,
            "1 label-governed undashed SSN/ITIN/EIN/routing value(s) painted (2 rects)");
}

// The value's character offsets disagree with the page text, so the page lookup leaves its span
// out and finds no occurrence to paint: the governed value is painted over its own box.
TEST(SsnlabelRun, GovernedSpanValueTheLookupLeavesOutIsPaintedOverItsBox) {
  GeomPage g;
  ssn_put(g, "SSN", 72, 100);
  ssn_put(g, "231547698", 100, 100);
  for (CharBox& c : g.spans[1].chars) c.byte_offset += 1000;
  const SsnRun r = ssn_run_pages({g});
  ASSERT_TRUE(r.fx);
  ASSERT_EQ(r.fx->ctx->detections.size(), 1u);
  ASSERT_EQ(r.fx->ctx->painted.size(), 1u);
  const PaintedRect& bar = r.fx->ctx->painted[0];
  EXPECT_EQ(bar.text, "231547698");
  EXPECT_EQ(bar.category, "US_SSN");
  EXPECT_FLOAT_EQ(bar.x0, 100);
  EXPECT_FLOAT_EQ(bar.y0, 100);
  EXPECT_FLOAT_EQ(bar.x1, 145);
  EXPECT_FLOAT_EQ(bar.y1, 110);
  EXPECT_EQ(r.report.painted_added, 1u);
}

TEST(SsnlabelRun, BesideLimitIs400Points) {
  // The caption "SSN" ends at x = 35; the value starts 400 or 401 pt later.
  std::vector<GeomPage> pages(2);
  ssn_put(pages[0], "SSN", 20, 100);
  ssn_put(pages[0], "231547698", 435, 100);
  ssn_put(pages[1], "SSN", 20, 100);
  ssn_put(pages[1], "231547698", 436, 100);
  const SsnRun r = ssn_run_pages(std::move(pages));
  ASSERT_TRUE(r.fx);
  ASSERT_EQ(r.fx->ctx->detections.size(), 1u);
  EXPECT_EQ(r.fx->ctx->detections[0].page, 0u);
}

TEST(SsnlabelRun, ValueShapesDecideTheType) {
  struct Case {
    std::string_view value;
    std::string_view type;  // empty: dropped
  };
  const Case cases[] = {
      {"231547698", "US_SSN"},
      {"000547698", ""},
      {"666547698", ""},
      {"231007698", ""},
      {"231540000", ""},
      {"912707698", "US_ITIN"},
      {"912507698", "US_ITIN"},
      {"912657698", "US_ITIN"},
      {"912667698", ""},
      {"912887698", "US_ITIN"},
      {"912897698", ""},
      {"912907698", "US_ITIN"},
      {"912927698", "US_ITIN"},
      {"912937698", ""},
      {"912947698", "US_ITIN"},
      {"912997698", "US_ITIN"},
      {"912700000", ""},
      {"912107698", ""},
      // placeholders: a count up, a count down (ITIN-shaped), two digits, one digit
      {"123456789", ""},
      {"987654321", ""},
      {"121212121", ""},
      {"555555555", ""},
  };
  std::vector<GeomPage> pages(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ssn_put(pages[i], "SSN:", 72, 100);
    ssn_put(pages[i], cases[i].value, 100, 100);
  }
  const SsnRun r = ssn_run_pages(std::move(pages));
  ASSERT_TRUE(r.fx);
  std::vector<std::string> got(std::size(cases));
  for (const PipelineDetection& d : r.fx->ctx->detections) got.at(d.page) = d.category;
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].type) << cases[i].value;
}

TEST(SsnlabelRun, PageWithoutCaptionPaintsNothing) {
  GeomPage g;
  ssn_put(g, "Name:", 72, 100);
  ssn_put(g, "231547698", 100, 100);
  ssn_put(g, "271845936", 100, 130);
  const SsnRun r = ssn_run_pages({g});
  ASSERT_TRUE(r.fx);
  EXPECT_TRUE(r.fx->ctx->detections.empty());
  EXPECT_TRUE(r.fx->ctx->painted.empty());
  EXPECT_EQ(r.report.summary, "no label-governed undashed SSN/ITIN survivors");
  EXPECT_EQ(r.report.detections_added, 0u);
  EXPECT_EQ(r.report.painted_added, 0u);
}

// Nine one-digit cells 12 pt apart from x = 100 on the row at y = 115: box (100, 115, 201, 125).
void ssn_put_nine_cells(GeomPage& g) {
  const std::string_view digits = "271845936";
  for (size_t i = 0; i < digits.size(); ++i)
    ssn_put(g, digits.substr(i, 1), 100 + 12 * static_cast<float>(i), 115);
}

TEST(SsnlabelRun, EinCaptionOverNineCellsPaintsTheRunClippedAboveTextBelow) {
  GeomPage g;
  ssn_put(g, "EIN", 100, 100);
  ssn_put_nine_cells(g);
  ssn_put(g, "Signature", 100, 123);  // off the comb's row, its top 2 pt above the comb's bottom
  const SsnRun r = ssn_run_pages({g});
  ASSERT_TRUE(r.fx);
  const PipelineCtx& ctx = *r.fx->ctx;
  const std::vector<PipelineDetection> want = {
      {"271845936", "EIN", 0, g.spans[1].byte_start, g.spans[9].byte_end}};
  EXPECT_EQ(ctx.detections, want);
  ASSERT_EQ(ctx.painted.size(), 1u);
  const PaintedRect& bar = ctx.painted[0];
  EXPECT_EQ(bar.category, "EIN");
  EXPECT_EQ(bar.text, "271845936");
  EXPECT_FLOAT_EQ(bar.x0, 100);
  EXPECT_FLOAT_EQ(bar.y0, 115);
  EXPECT_FLOAT_EQ(bar.x1, 201);
  EXPECT_FLOAT_EQ(bar.y1, 123);
}

// The run's own members never clip its bar: a tight dash box that sits below the digits' centre
// (off their row) and the low cells of a slanted comb are the value, not text below it.
TEST(SsnlabelRun, RunMembersOffItsRowDoNotClipItsBar) {
  std::vector<GeomPage> pages(2);
  ssn_put(pages[0], "SSN", 100, 100);
  ssn_put(pages[0], "231", 100, 115);
  pages[0].add("-", 117, 121, 4, 1);  // 117..121 x 121..122: below the centre 120, off the row
  pages[0].gap();
  ssn_put(pages[0], "54", 123, 115);
  pages[0].add("-", 135, 121, 4, 1);
  pages[0].gap();
  ssn_put(pages[0], "7698", 141, 115);
  ssn_put(pages[1], "EIN", 100, 100);
  const std::string_view digits = "271845936";  // each cell 1.5 pt lower than the one before
  for (size_t i = 0; i < digits.size(); ++i) {
    const auto k = static_cast<float>(i);
    ssn_put(pages[1], digits.substr(i, 1), 100 + 12 * k, 115 + 1.5F * k);
  }
  const SsnRun r = ssn_run_pages(std::move(pages));
  ASSERT_TRUE(r.fx);
  const PipelineCtx& ctx = *r.fx->ctx;
  ASSERT_EQ(ctx.painted.size(), 2u);
  EXPECT_EQ(ctx.painted[0].category, "US_SSN");
  EXPECT_FLOAT_EQ(ctx.painted[0].y1, 125);
  EXPECT_EQ(ctx.painted[1].category, "EIN");
  EXPECT_FLOAT_EQ(ctx.painted[1].y1, 137);  // the last cell's bottom
}

TEST(SsnlabelRun, CombCaptionsWinInTableOrder) {
  struct Case {
    std::string_view what;
    std::string_view above;   // caption over the run
    std::string_view beside;  // caption left of the run on its row
    std::string_view type;
  };
  const Case cases[] = {
      {"EIN", "EIN", "", "EIN"},
      {"routing", "Routing Number", "", "ROUTING_NUMBER"},
      {"SSN alone judges the value", "SSN", "", "US_SSN"},
      {"EIN over SSN", "EIN", "SSN", "EIN"},
      {"EIN over routing", "Routing Number", "EIN", "EIN"},
  };
  std::vector<GeomPage> pages(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ssn_put(pages[i], cases[i].above, 100, 100);
    if (!cases[i].beside.empty()) ssn_put(pages[i], cases[i].beside, 40, 115);
    ssn_put_nine_cells(pages[i]);
  }
  const SsnRun r = ssn_run_pages(std::move(pages));
  ASSERT_TRUE(r.fx);
  std::vector<std::string> got(std::size(cases));
  for (const PipelineDetection& d : r.fx->ctx->detections) got.at(d.page) += d.category;
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].type) << cases[i].what;
}

TEST(SsnlabelRun, ShortCombIsWidenedToNineCellsButStopsBeforeTheNextSpan) {
  std::vector<GeomPage> pages(2);
  for (GeomPage& g : pages) {
    ssn_put(g, "SSN", 100, 100);
    ssn_put_short_comb(g, "2718459");
  }
  ssn_put(pages[1], "Date", 220, 115);  // on the comb's row, inside the two missing cells
  const SsnRun r = ssn_run_pages(std::move(pages));
  ASSERT_TRUE(r.fx);
  const PipelineCtx& ctx = *r.fx->ctx;
  ASSERT_EQ(ctx.painted.size(), 2u);
  EXPECT_FLOAT_EQ(ctx.painted[0].x1, 235);  // 205 + 2 cells of 15 pt
  EXPECT_FLOAT_EQ(ctx.painted[1].x1, 219);  // 1 pt before "Date"
  for (const PaintedRect& bar : ctx.painted) {
    EXPECT_EQ(bar.category, "US_SSN");
    EXPECT_EQ(bar.text, "2718459");
    EXPECT_FLOAT_EQ(bar.x0, 100);
    EXPECT_FLOAT_EQ(bar.y0, 115);
    EXPECT_FLOAT_EQ(bar.y1, 125);
  }
  ASSERT_EQ(ctx.detections.size(), 2u);
  EXPECT_EQ(ctx.detections[0].byte_start, 4u);  // the first cell, after "SSN "
}

TEST(SsnlabelRun, ShortCombNeedsBordersAndRealDigits) {
  std::vector<GeomPage> pages(2);
  ssn_put(pages[0], "SSN", 100, 100);
  ssn_put_short_comb(pages[0], "1234567");  // a count up
  ssn_put(pages[1], "SSN", 100, 100);
  const std::string_view plain = "2718459";  // no bars: cells that were all read
  for (size_t i = 0; i < plain.size(); ++i)
    ssn_put(pages[1], plain.substr(i, 1), 100 + 15 * static_cast<float>(i), 115);
  const SsnRun r = ssn_run_pages(std::move(pages));
  ASSERT_TRUE(r.fx);
  EXPECT_TRUE(r.fx->ctx->painted.empty());
}

TEST(SsnlabelGovernance, ColumnHeader) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  GeomPage g;
  ssn_put(g, "SSN", 100, 100);        // 100..115, the header
  g.add_column("Vertical", 180, 60);  // rotated, on the header's row: never a header
  ssn_put(g, "Name", 250, 100);       // 250..270, the header's row
  const FlatSpan& header = g.spans[0];
  struct Case {
    std::string_view what;
    SpanBox value;
    size_t spans;  // 1: the header alone, 2: and the rotated column, 3: and "Name"
    bool column;
    bool governs;
  };
  const Case cases[] = {
      {"directly under", {100, 115, 145, 125}, 3, true, true},
      {"centre 85 pt right, nothing nearer", {180, 115, 220, 125}, 1, true, true},
      {"centre 85 pt right, a rotated column nearer", {180, 115, 220, 125}, 2, true, true},
      {"centre 85 pt right, Name nearer", {180, 115, 220, 125}, 3, false, false},
      {"under and overlapping, Name nearer", {110, 115, 300, 125}, 3, false, true},
      {"centre 101 pt right", {196, 115, 236, 125}, 1, false, false},
      {"top 1.9 pt above the caption's bottom", {100, 108.1F, 145, 118}, 1, true, true},
      {"on the caption's row", {100, 100, 145, 110}, 1, false, false},
      {"1.75 heights below", {100, 127.5F, 145, 137.5F}, 1, true, true},
      {"1.85 heights below", {100, 128.5F, 145, 138.5F}, 1, false, false},
      {"NaN value", {kNaN, kNaN, kNaN, kNaN}, 1, false, false},
      {"NaN left edge", {kNaN, 115, 145, 125}, 1, false, false},
  };
  for (const Case& c : cases) {
    const std::span<const FlatSpan> spans(g.spans.data(), c.spans);
    EXPECT_EQ(ssnlabel::column_header_governs_value(header, c.value, spans), c.column) << c.what;
    EXPECT_EQ(ssnlabel::detail::governs(header, c.value, spans), c.governs) << c.what;
  }
}

TEST(SsnlabelRun, NearerHeaderOfTheRowKeepsAColumnValueUngoverned) {
  std::vector<GeomPage> pages(2);
  for (GeomPage& g : pages) {
    ssn_put(g, "SSN", 100, 100);
    ssn_put(g, "231547698", 180, 115);  // centre 202.5, 87.5 pt right of the header
  }
  ssn_put(pages[1], "Name", 250, 100);  // 47.5 pt from the centre
  const SsnRun r = ssn_run_pages(std::move(pages));
  ASSERT_TRUE(r.fx);
  ASSERT_EQ(r.fx->ctx->detections.size(), 1u);
  EXPECT_EQ(r.fx->ctx->detections[0].page, 0u);
}

// Sets REDACT_LABELGEOM_DEBUG (empty) for the test's scope.
class SsnlabelDebugEnv {
 public:
  SsnlabelDebugEnv() { setenv("REDACT_LABELGEOM_DEBUG", "", 1); }
  ~SsnlabelDebugEnv() { unsetenv("REDACT_LABELGEOM_DEBUG"); }
  SsnlabelDebugEnv(const SsnlabelDebugEnv&) = delete;
  SsnlabelDebugEnv& operator=(const SsnlabelDebugEnv&) = delete;
};

TEST(SsnlabelDebug, LinesAsTemplated) {
  GeomPage g;
  ssn_put(g, "SSN", 100, 100);
  ssn_put_short_comb(g, "2718459");
  ssn_put(g, "EIN", 72, 200);
  ssn_put(g, "231547698", 100, 200);  // beside the EIN caption: no SSN caption governs it
  std::string err;
  {
    const SsnlabelDebugEnv env;
    testing::internal::CaptureStderr();
    const SsnRun r = ssn_run_pages({g});
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.fx);
    EXPECT_EQ(r.fx->ctx->detections.size(), 1u);
  }
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[ssnlabel-debug]")) lines.push_back(line);
  const std::vector<std::string> want = {
      R"([ssnlabel-debug] p0 label "SSN" bbox=(100.0,100.0,115.0,110.0))",
      R"([ssnlabel-debug] p0 comb-caption[EIN] "EIN" bbox=(72.0,200.0,87.0,210.0))",
      R"([ssnlabel-debug] p0 comb-unit "2718459" words=7 bordered=true )"
      R"(bbox=(100.0,115.0,205.0,125.0))",
      "[ssnlabel-debug] p0 short comb 2718459 (7 of 9 cells, bordered) governed as US_SSN; paint "
      "(100.0,115.0,235.0,125.0)",
      R"([ssnlabel-debug] p0 candidate 231547698 in span "231547698" )"
      R"(bbox=(100.0,200.0,145.0,210.0) ssn=true itin=false placeholder=false )"
      R"(governs="SSN":false/false)",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace velmora::engine
