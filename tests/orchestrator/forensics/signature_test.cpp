// The signature pass over built pages: curvy vector ink and inked images next to a signature
// label or an X mark are stripped from the saved content and barred; ink away from a label, under
// a brand name, too light or of the wrong shape, and typed lines, are left alone. Then the
// anchors, the shape test, the placement and containment rules and the bar trim on their own.
#include "orchestrator/forensics/signature.h"

#include <random>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/forensics/detail/signature_clusters.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using signature::Box;
using signature::InkCandidate;
using signature::SignatureAnchor;

// The x of every piece of ink drawn below: its number shows in the content only while the ink
// is there (bars start 1.5 pt further left).
constexpr double kSgtInkX = 100.375;
constexpr std::string_view kSgtInkMark = "100.375";

// A stroked line of `curves` Bezier waves filling w x h from (x, y) in PDF user space.
std::string sgt_scribble(double x, double y, double w, double h, int curves = 20) {
  std::string ops = fmt::format("1 w {} {} m", x, y + h / 2);
  const double step = w / curves;
  for (int i = 0; i < curves; ++i) {
    const double at = x + i * step;
    ops += fmt::format(" {} {} {} {} {} {} c", at + step / 3, y + h, at + 2 * step / 3, y,
                       at + step, y + h / 2);
  }
  return ops + " S\n";
}

std::string sgt_text(double x, double y, std::string_view text) {
  return fmt::format("BT /F1 12 Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", x, y,
                     testkit::fixture_pdf_escape(text));
}

// A grey image of w x h samples, white with a two-pixel sine stroke across it.
std::string sgt_inked_samples(int w, int h) {
  std::string s(static_cast<size_t>(w * h), '\xff');
  for (int x = 0; x < w; ++x) {
    const int y = static_cast<int>(std::lround((h - 3) / 2.0 * (1 + std::sin(x / 4.0)))) + 1;
    s[static_cast<size_t>(y * w + x)] = 0;
    s[static_cast<size_t>((y + 1) * w + x)] = 0;
  }
  return s;
}

struct SgtRun {
  std::unique_ptr<testkit::PipelineFixture> fx;
  PassReport report;
};

// qpdf's uncompressed dump of the document as saved now. qpdf's status 3 is "done, with
// warnings": a page whose content does not parse gives it.
std::string sgt_dump(testkit::PipelineFixture& fx, std::string_view name = "out.pdf") {
  const std::filesystem::path out = fx.save(name);
  if (out.empty()) return {};
  testkit::ToolRun dump = testkit::qdf_dump(out);
  EXPECT_TRUE(dump.ok() || dump.status == 3) << dump.output;
  return dump.output;
}

SgtRun sgt_run(std::unique_ptr<testkit::PipelineFixture> fx) {
  SgtRun r{std::move(fx), {}};
  if (!r.fx) return r;
  auto report = signature::run(*r.fx->ctx);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message());
  if (report) r.report = *report;
  return r;
}

SgtRun sgt_run(const std::string& pdf) { return sgt_run(testkit::PipelineFixture::open(pdf)); }

// The page's content bytes as the backend holds them now.
std::string sgt_content(const SgtRun& r, uint32_t page = 0) {
  auto content = r.fx->backend.page_content_bytes(r.fx->doc, page);
  EXPECT_TRUE(content.has_value());
  return content.value_or("");
}

std::string sgt_page(const std::string& content) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(content);
  return b.build();
}

void sgt_expect_barred(const SgtRun& r, const Box& ink, std::string_view summary) {
  ASSERT_TRUE(r.fx);
  EXPECT_EQ(r.report.name, "signature");
  EXPECT_EQ(r.report.summary, summary);
  EXPECT_EQ(r.report.detections_added, 1U);
  EXPECT_EQ(r.report.painted_added, 1U);
  ASSERT_EQ(r.fx->ctx->painted.size(), 1U);
  const PaintedRect& bar = r.fx->ctx->painted[0];
  EXPECT_EQ(bar.category, "SIGNATURE");
  EXPECT_EQ(bar.text, "");
  EXPECT_TRUE(bar.contextual);
  EXPECT_EQ(bar.kind, 2);
  EXPECT_LE(bar.x0, ink.x0);
  EXPECT_LE(bar.y0, ink.y0);
  EXPECT_GE(bar.x1, ink.x1);
  EXPECT_GE(bar.y1, ink.y1);
}

TEST(SignatureRun, ScribbleAboveALabelIsStrippedAndBarred) {
  // 120 x 30 pt of ink just above "Signature" printed on its own line.
  auto fx = testkit::PipelineFixture::open(
      sgt_page(sgt_scribble(kSgtInkX, 614, 120, 30) + sgt_text(100, 600, "Signature")));
  ASSERT_TRUE(fx);
  EXPECT_NE(sgt_dump(*fx, "before.pdf").find(kSgtInkMark), std::string::npos);
  const SgtRun r = sgt_run(std::move(fx));
  sgt_expect_barred(r, Box{kSgtInkX, 792 - 644, kSgtInkX + 120, 792 - 614},
                    "1 signature(s); 1 ink element(s) removed from content");
  const std::string after = sgt_dump(*r.fx);
  EXPECT_EQ(after.find(kSgtInkMark), std::string::npos) << after;
  // The label is not under the bar.
  const std::optional<std::string> text = r.fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Signature"), std::string::npos);
}

TEST(SignatureRun, TwoWrittenWordsOnALineBecomeOneBar) {
  // Two scribbles 6 pt apart: separate strokes, one written line.
  const SgtRun r =
      sgt_run(sgt_page(sgt_scribble(kSgtInkX, 614, 50, 30) +
                       sgt_scribble(kSgtInkX + 56, 614, 50, 30) + sgt_text(100, 600, "Signature")));
  sgt_expect_barred(r, Box{kSgtInkX, 792 - 644, kSgtInkX + 106, 792 - 614},
                    "1 signature(s); 2 ink element(s) removed from content");
  const std::string after = sgt_dump(*r.fx);
  EXPECT_EQ(after.find(kSgtInkMark), std::string::npos);
  EXPECT_EQ(after.find(fmt::format("{} ", kSgtInkX + 56)), std::string::npos);
}

TEST(SignatureRun, InkedImageBesideALabelIsStrippedAndBarred) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").image("Im1", 60, 20, sgt_inked_samples(60, 20));
  b.content(fmt::format("q 120 0 0 40 {} 614 cm /Im1 Do Q\n", kSgtInkX) +
            sgt_text(100, 600, "Signature:"));
  auto fx = testkit::PipelineFixture::open(b.build());
  ASSERT_TRUE(fx);
  EXPECT_NE(sgt_dump(*fx, "before.pdf").find("/Subtype /Image"), std::string::npos);
  const SgtRun r = sgt_run(std::move(fx));
  // The ink lies inside the drawn box [100.375, 138, 220.375, 178], a little in from its edges.
  sgt_expect_barred(r, Box{kSgtInkX + 2, 792 - 652, kSgtInkX + 118, 792 - 616},
                    "1 signature(s); 1 ink element(s) removed from content");
  const std::string after = sgt_dump(*r.fx);
  EXPECT_EQ(after.find("/Subtype /Image"), std::string::npos) << after;
  EXPECT_EQ(after.find("/Im1 Do"), std::string::npos);
}

TEST(SignatureRun, InkAfterAnXMarkIsBarred) {
  const SgtRun r = sgt_run(
      sgt_page(sgt_text(72, 300, "X ______________") + sgt_scribble(kSgtInkX, 296, 120, 24)));
  sgt_expect_barred(r, Box{kSgtInkX, 792 - 320, kSgtInkX + 120, 792 - 296},
                    "1 signature(s); 1 ink element(s) removed from content");
  EXPECT_EQ(sgt_dump(*r.fx).find(kSgtInkMark), std::string::npos);
}

TEST(SignatureRun, InkOffLabelsAndTypedLinesIsLeftAlone) {
  const std::string ink = sgt_scribble(kSgtInkX, 614, 120, 30);
  struct Case {
    const char* name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"brand name", ink + sgt_text(100, 600, "Signature Bank")},
      {"card tier", ink + sgt_text(100, 600, "Visa Signature")},
      {"no label word", ink + sgt_text(100, 600, "Xavier")},
      {"label far away", ink + sgt_text(100, 100, "Signature")},
      {"typed line", fmt::format("1 w {} 614 m 300 614 l S\n", kSgtInkX) +
                         sgt_text(100, 600, "Signature: ____________")},
      {"light ink", sgt_scribble(kSgtInkX, 614, 120, 30, 5) + sgt_text(100, 600, "Signature")},
      {"narrow ink", sgt_scribble(kSgtInkX, 614, 20, 12) + sgt_text(100, 600, "Signature")},
      {"tall ink", sgt_scribble(kSgtInkX, 614, 200, 120) + sgt_text(100, 600, "Signature")},
      {"nearly square ink", sgt_scribble(kSgtInkX, 614, 30, 40) + sgt_text(100, 600, "Signature")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SgtRun r = sgt_run(sgt_page(c.content));
    ASSERT_TRUE(r.fx);
    EXPECT_EQ(r.report.summary, "0 signature(s); 0 ink element(s) removed from content");
    EXPECT_EQ(r.report.detections_added, 0U);
    EXPECT_EQ(r.report.painted_added, 0U);
    EXPECT_TRUE(r.fx->ctx->painted.empty());
    EXPECT_EQ(r.fx->doc.edit_generation, 0U);
    EXPECT_NE(sgt_content(r).find(kSgtInkMark), std::string::npos);
  }
}

TEST(SignatureRun, FormInkIsBarredWithoutStripping) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").form_xobject("Fm1", {0, 0, 612, 792},
                                       sgt_scribble(kSgtInkX, 614, 120, 30));
  b.content("/Fm1 Do\n" + sgt_text(100, 600, "Signature"));
  const SgtRun r = sgt_run(b.build());
  sgt_expect_barred(r, Box{kSgtInkX, 792 - 644, kSgtInkX + 120, 792 - 614},
                    "1 signature(s); 0 ink element(s) removed from content");
}

TEST(SignatureRun, PageInkJoinedToFormInkIsStillStripped) {
  // One stroke of the signature comes from a form over the whole page, the rest from the page's
  // own content: the page's strokes still leave the content, and the bar stays whole over the
  // stroke the form keeps.
  testkit::PdfBuilder b;
  b.add_page().font("F1").form_xobject("Fm1", {0, 0, 612, 792},
                                       "1 w 222 620 m 225 632 228 610 232 620 c S");
  b.content("/Fm1 Do\n" + sgt_scribble(kSgtInkX, 614, 120, 30) + sgt_text(100, 600, "Signature"));
  const SgtRun r = sgt_run(b.build());
  sgt_expect_barred(r, Box{kSgtInkX, 792 - 644, 232, 792 - 614},
                    "1 signature(s); 1 ink element(s) removed from content");
  EXPECT_EQ(sgt_content(r).find(kSgtInkMark), std::string::npos);
  EXPECT_EQ(sgt_dump(*r.fx).find(kSgtInkMark), std::string::npos);
}

TEST(SignatureRun, BarKeepsItsHeightOverInkTheStripCouldNotRemove) {
  // The label's top reaches into the bar, so a bar over stripped ink is pulled off it; when a
  // form still draws ink under the bar (a form over the whole page cannot go whole), the bar
  // must stay whole to hide that ink.
  const std::string page_ink =
      sgt_scribble(kSgtInkX, 614, 120, 30) + sgt_text(100, 606, "Signature");
  const double bar_bottom = 792 - 614 + 1.5;
  {
    const SgtRun r = sgt_run(sgt_page(page_ink));
    ASSERT_TRUE(r.fx);
    ASSERT_EQ(r.fx->ctx->painted.size(), 1U);
    EXPECT_LT(r.fx->ctx->painted[0].y1, bar_bottom - 0.5);
  }
  testkit::PdfBuilder b;
  b.add_page().font("F1").form_xobject("Fm1", {0, 0, 612, 792}, "1 w 150 620 m 190 620 l S");
  b.content("/Fm1 Do\n" + page_ink);
  const SgtRun r = sgt_run(b.build());
  ASSERT_TRUE(r.fx);
  EXPECT_EQ(r.report.summary, "1 signature(s); 1 ink element(s) removed from content");
  ASSERT_EQ(r.fx->ctx->painted.size(), 1U);
  EXPECT_FLOAT_EQ(r.fx->ctx->painted[0].y1, static_cast<float>(bar_bottom));
}

TEST(SignatureRun, UnreadablePageIsSkippedAndLaterPagesStillJudged) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("1 w 100 100 m 120 120 l S [ (open");
  b.add_page().font("F1").content(sgt_scribble(kSgtInkX, 614, 120, 30) +
                                  sgt_text(100, 600, "Signature"));
  testing::internal::CaptureStderr();
  const SgtRun r = sgt_run(b.build());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.fx);
  EXPECT_NE(err.find("[signature] page 0: scan failed ("), std::string::npos) << err;
  EXPECT_NE(err.find("); skipping page"), std::string::npos) << err;
  ASSERT_EQ(r.fx->ctx->painted.size(), 1U);
  EXPECT_EQ(r.fx->ctx->painted[0].page, 1U);
  EXPECT_EQ(sgt_dump(*r.fx).find(kSgtInkMark), std::string::npos);
}

// The line merge against the loop it stands for: take the first mergeable pair in list order,
// merge, start again from the first pair.
TEST(SignatureClusters, MergeMatchesRestartingAfterEveryMerge) {
  using signature::detail::InkCluster;
  const auto restart_loop = [](std::vector<InkCluster> c) {
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t i = 0; i < c.size() && !merged; ++i) {
        for (size_t j = i + 1; j < c.size() && !merged; ++j) {
          if (!signature::detail::mergeable(c[i], c[j])) continue;
          c[i].box = Box{std::min(c[i].box.x0, c[j].box.x0), std::min(c[i].box.y0, c[j].box.y0),
                         std::max(c[i].box.x1, c[j].box.x1), std::max(c[i].box.y1, c[j].box.y1)};
          c[i].weight += c[j].weight;
          c[i].page_content = c[i].page_content && c[j].page_content;
          c.erase(c.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
    return c;
  };
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<double> x(0, 400), y(0, 120), w(2, 60), h(2, 30);
  size_t merges = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<InkCluster> clusters;
    const int n = 2 + trial % 40;
    for (int i = 0; i < n; ++i) {
      const double x0 = x(rng), y0 = y(rng);
      clusters.push_back({{x0, y0, x0 + w(rng), y0 + h(rng)}, uint64_t(i + 1), rng() % 4 != 0});
    }
    const std::vector<InkCluster> want = restart_loop(clusters);
    merges += clusters.size() - want.size();
    signature::detail::merge_clusters(clusters);
    ASSERT_EQ(clusters, want) << "trial " << trial;
  }
  EXPECT_GT(merges, 1000U);  // the cases do merge, and in chains
}

// --- anchors -----------------------------------------------------------------------------------

TEST(SignatureAnchors, LabelWordsAndXMarks) {
  struct Case {
    std::string_view text;
    size_t anchors;
    bool short_line;
    bool x_mark;
  };
  const std::vector<Case> cases = {
      {"Signature", 1, true, false},
      {"Signatures:", 1, true, false},
      {"Signature Bank", 0, false, false},
      {"Signature   Healthcare", 0, false, false},
      {"Visa Signature", 0, false, false},
      {"Mastercard signature card", 0, false, false},
      {"Sign here", 1, true, false},
      {"Please sign below", 1, true, false},
      {"SIGN:", 1, true, false},
      {"Sign", 1, true, false},
      {"Sign the form and return it", 0, false, false},
      {"Signed and dated by the applicant on the day of filing", 1, false, false},
      {"Firma del cliente", 1, true, false},
      {"Unterschrift des Kunden", 1, true, false},
      {"Designer", 0, false, false},
      {"X", 1, true, true},
      {"x:", 1, true, true},
      {"X . ____", 1, true, true},
      {"X __", 0, false, false},
      {"Xavier", 0, false, false},
  };
  std::vector<testkit::FixtureLine> lines;
  for (size_t i = 0; i < cases.size(); ++i)
    lines.push_back({72, 760 - 30.0 * static_cast<double>(i), std::string(cases[i].text)});
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({lines}));
  ASSERT_TRUE(fx);
  auto flat = fx->ctx->extract_page(0);
  ASSERT_TRUE(flat.has_value()) << flat.error().message();
  ASSERT_EQ(flat->spans.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    const FlatSpan& span = flat->spans[i];
    ASSERT_EQ(span.text, c.text);
    const std::vector<SignatureAnchor> found =
        signature::find_anchors(std::span<const FlatSpan>(&span, 1));
    ASSERT_EQ(found.size(), c.anchors);
    if (found.empty()) continue;
    EXPECT_EQ(found[0].short_line, c.short_line);
    EXPECT_EQ(found[0].x_mark, c.x_mark);
    EXPECT_EQ(found[0].box.y0, span.bbox.y0);
    EXPECT_EQ(found[0].box.y1, span.bbox.y1);
  }
}

TEST(SignatureAnchors, BoxesCoverTheirOwnCharacters) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 700, "Please sign here"}, {72, 600, "X ______"}}}));
  ASSERT_TRUE(fx);
  auto flat = fx->ctx->extract_page(0);
  ASSERT_TRUE(flat.has_value());
  const std::vector<SignatureAnchor> found = signature::find_anchors(flat->spans);
  ASSERT_EQ(found.size(), 2U);
  // "sign" is characters 7..10 of its span; the X is the first character of its own.
  const FlatSpan& sentence = flat->spans[0];
  EXPECT_FLOAT_EQ(static_cast<float>(found[0].box.x0), sentence.chars[7].x0);
  EXPECT_FLOAT_EQ(static_cast<float>(found[0].box.x1), sentence.chars[10].x1);
  const FlatSpan& mark = flat->spans[1];
  EXPECT_FLOAT_EQ(static_cast<float>(found[1].box.x0), mark.chars[0].x0);
  EXPECT_FLOAT_EQ(static_cast<float>(found[1].box.x1), mark.chars[0].x1);
}

// --- shape, placement, containment, trim --------------------------------------------------------

TEST(SignatureShape, SizeAspectAndPageShare) {
  struct Case {
    const char* name;
    Box box;
    double page_area;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"signature", {0, 0, 120, 30}, 612 * 792, true},
      {"20 wide", {0, 0, 20, 10}, 612 * 792, false},
      {"120 tall", {0, 0, 300, 120}, 612 * 792, false},
      {"30 x 40", {0, 0, 30, 40}, 612 * 792, false},
      {"5 tall", {0, 0, 60, 5}, 612 * 792, false},
      {"361 wide", {0, 0, 361, 50}, 612 * 792, false},
      {"over 12% of the page", {0, 0, 300, 100}, 200000, false},
      {"page bounds unknown", {0, 0, 300, 100}, 0, true},
      {"NaN", {0, 0, NAN, 30}, 612 * 792, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signature::passes_shape(c.box, c.page_area), c.passes);
  }
}

FlatSpan sgt_span(std::string_view text, float x0, float y0, float x1, float y1) {
  FlatSpan s;
  s.text = std::string(text);
  s.bbox = SpanBox{x0, y0, x1, y1};
  return s;
}

TEST(SignatureAccept, PlacementRules) {
  // The ink is 120 x 30 at (100, 100); anchors are 12 pt tall.
  const InkCandidate ink{{100, 100, 220, 130}, true};
  struct Case {
    const char* name;
    SignatureAnchor anchor;
    std::vector<FlatSpan> spans;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"x mark just before", {{80, 110, 88, 122}, true, true}, {}, true},
      // Centred 6 pt below the ink's line: only the X mark's own rule reaches that low.
      {"x mark below the line", {{80, 110, 88, 162}, true, true}, {}, true},
      {"label in the x mark's place", {{80, 110, 88, 162}, false, false}, {}, false},
      {"label under the ink", {{100, 140, 160, 152}, false, false}, {}, true},
      {"label 30 pt under the ink", {{100, 160, 160, 172}, false, false}, {}, false},
      {"label over the ink", {{100, 84, 160, 96}, false, false}, {}, true},
      {"label left on the line", {{20, 108, 80, 120}, false, false}, {}, true},
      {"label 160 pt left", {{-120, 108, -60, 120}, true, false}, {}, false},
      {"short label right on the line", {{230, 108, 280, 120}, true, false}, {}, true},
      {"long label right on the line", {{230, 108, 280, 120}, false, false}, {}, false},
      {"short label 40 pt above", {{90, 48, 150, 60}, true, false}, {}, true},
      {"short label above, text between",
       {{90, 48, 150, 60}, true, false},
       {sgt_span("Date of birth", 95, 70, 180, 82)},
       false},
      {"short label above, blank span between",
       {{90, 48, 150, 60}, true, false},
       {sgt_span("   ", 95, 70, 180, 82)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<InkCandidate> got =
        signature::accept_candidates(std::span<const InkCandidate>(&ink, 1),
                                     std::span<const SignatureAnchor>(&c.anchor, 1), c.spans);
    EXPECT_EQ(got.size(), c.accepted ? 1U : 0U);
  }
}

TEST(SignatureAccept, LaterCandidateInsideAnEarlierOneIsDropped) {
  const SignatureAnchor label{{100, 140, 160, 152}, true, false};
  const InkCandidate outer{{100, 100, 220, 130}, true};
  const InkCandidate inner{{110, 105, 200, 128}, false};
  const std::vector<InkCandidate> outer_first = signature::accept_candidates(
      std::vector{outer, inner}, std::span<const SignatureAnchor>(&label, 1), {});
  EXPECT_EQ(outer_first, std::vector{outer});
  const std::vector<InkCandidate> inner_first = signature::accept_candidates(
      std::vector{inner, outer}, std::span<const SignatureAnchor>(&label, 1), {});
  EXPECT_EQ(inner_first, (std::vector{inner, outer}));
}

TEST(SignatureTrim, BarPulledOffLinesItBarelyCuts) {
  const Box bar{100, 100, 220, 140};
  struct Case {
    const char* name;
    std::vector<FlatSpan> spans;
    Box want;
  };
  const std::vector<Case> cases = {
      // A line under the bar, cut by 2 of its 10 pt: the bottom moves to its top + 1 - 0.3.
      {"line below", {sgt_span("Name", 90, 138, 200, 148)}, {100, 100, 220, 138.7}},
      // A line over the bar, cut by 3 pt: the top moves to its bottom - 1 + 0.3.
      {"line above", {sgt_span("Name", 90, 93, 200, 103)}, {100, 102.3, 220, 140}},
      {"line cut by half or more", {sgt_span("Name", 90, 134, 200, 144)}, bar},
      {"blank span", {sgt_span(" ", 90, 138, 200, 148)}, bar},
      {"line beside, not over", {sgt_span("Name", 230, 138, 300, 148)}, bar},
      // Trimming both sides would keep 131.7 - 108.3 < 0.6 x 40: the bar stays whole.
      {"too much lost",
       {sgt_span("Name", 90, 81, 200, 111), sgt_span("Name", 90, 129, 200, 159)},
       bar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Box got = signature::trim_bar(bar, c.spans);
    EXPECT_NEAR(got.x0, c.want.x0, 1e-4);
    EXPECT_NEAR(got.y0, c.want.y0, 1e-4);
    EXPECT_NEAR(got.x1, c.want.x1, 1e-4);
    EXPECT_NEAR(got.y1, c.want.y1, 1e-4);
  }
}

}  // namespace
}  // namespace velmora::engine
