// The blind rescan pass over real documents and real painting: convergence and its summary, the
// pages a later round visits, findings already covered or already known, institutional
// addresses, one group for a wrapped value, and a value whose bytes no span carries.
#include "orchestrator/ocr/blindrescan.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/entry/cancel.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

using testkit::FixtureLine;
using testkit::PipelineFixture;

using BrFound = std::expected<std::vector<detect::DetectionTuple>, EngineError>;

// A detector that reports `value` as `category` wherever the page text holds it.
detect::Detector br_find(std::string value, std::string category) {
  return [value = std::move(value), category = std::move(category)](std::string_view text,
                                                                      uint32_t) -> BrFound {
    std::vector<detect::DetectionTuple> out;
    const size_t at = text.find(value);
    if (at != std::string_view::npos) out.push_back({value, category, at, at + value.size()});
    return out;
  };
}

std::pair<PassReport, std::vector<blindrescan::PageLog>> br_run(PipelineCtx& ctx) {
  auto done = blindrescan::run_with(ctx, false);
  EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
  if (!done) return {};
  return std::move(*done);
}

std::vector<uint64_t> br_pages_of_round(const std::vector<blindrescan::PageLog>& log,
                                        uint32_t round) {
  std::vector<uint64_t> out;
  for (const blindrescan::PageLog& e : log) {
    if (e.round == round) out.push_back(e.page);
  }
  return out;
}

TEST(BlindRescanConvergence, NothingNewConvergesAfterTheFirstRound) {
  const std::string pdf = testkit::fixture_pdf_with_lines(
      {{{72, 720, "page one"}}, {{72, 720, "page two"}}, {{72, 720, "page three"}},
       {{72, 720, "page four"}}});
  for (bool warm : {true, false}) {
    auto fx = PipelineFixture::open(pdf);
    ASSERT_NE(fx, nullptr);
    if (warm) {
      for (uint64_t p = 0; p < 4; ++p) ASSERT_TRUE(fx->ctx->extract_page(p).has_value());
    }
    auto [report, log] = br_run(*fx->ctx);
    EXPECT_EQ(report.name, "blindrescan");
    EXPECT_EQ(report.summary, warm ? "converged after round 1 (n_new_painted=0); 0/4 page re-extracts"
                                   : "converged after round 1 (n_new_painted=0); 4/4 page re-extracts");
    EXPECT_EQ(report.detections_added, 0U);
    EXPECT_EQ(report.painted_added, 0U);
    EXPECT_EQ(br_pages_of_round(log, 1), (std::vector<uint64_t>{0, 1, 2, 3}));
  }
}

TEST(BlindRescanConvergence, ASecondRoundVisitsOnlyThePagePainted) {
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "Cover page"}}, {{72, 720, "Summary"}}, {{72, 720, "SSN 231-54-7698"}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  for (uint64_t p = 0; p < 3; ++p) ASSERT_TRUE(ctx.extract_page(p).has_value());
  auto [report, log] = br_run(ctx);
  EXPECT_EQ(report.summary, "converged after round 2 (n_new_painted=1); 1/6 page re-extracts");
  EXPECT_EQ(report.detections_added, 1U);
  EXPECT_EQ(report.painted_added, 1U);
  EXPECT_EQ(br_pages_of_round(log, 2), (std::vector<uint64_t>{2}));
  ASSERT_EQ(ctx.detections.size(), 1U);
  EXPECT_EQ(ctx.detections[0], (PipelineDetection{"231-54-7698", "US_SSN", 2, 4, 15}));
  ASSERT_EQ(ctx.painted.size(), 1U);
  EXPECT_EQ(ctx.painted[0].text, "231-54-7698");
  auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("7698"), std::string::npos) << *text;
}

TEST(BlindRescanConvergence, StillPaintingAfterThreeRoundsIsReported) {
  // Every round's detector reports the first line still left on the page, so each round finds
  // and paints something new.
  detect::Detector first_word = [](std::string_view text, uint32_t) -> BrFound {
    const size_t at = text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    if (at == std::string_view::npos) return std::vector<detect::DetectionTuple>{};
    return std::vector<detect::DetectionTuple>{{std::string(text.substr(at, 4)), "X", at, at + 4}};
  };
  auto fx = PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "AAAA"}, {72, 690, "BBBB"}, {72, 660, "CCCC"},
                                        {72, 630, "DDDD"}}}),
      nullptr, first_word);
  ASSERT_NE(fx, nullptr);
  auto [report, log] = br_run(*fx->ctx);
  EXPECT_EQ(report.summary,
            "did NOT converge in 3 rounds (n_new_painted=3) \u2014 upstream detection gap worth "
            "investigating; 3/3 page re-extracts");
  EXPECT_EQ(report.painted_added, 3U);
  EXPECT_EQ(report.detections_added, 3U);
  auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("CCCC"), std::string::npos) << *text;
  EXPECT_NE(text->find("DDDD"), std::string::npos) << *text;
}

TEST(BlindRescanConvergence, AnEmptyDocumentConvergesAtOnce) {
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{}}));
  ASSERT_NE(fx, nullptr);
  fx->ctx->page_count = 0;
  auto [report, log] = br_run(*fx->ctx);
  EXPECT_EQ(report.summary, "converged after round 1 (n_new_painted=0); 0/0 page re-extracts");
  EXPECT_TRUE(log.empty());
}

TEST(BlindRescanFilter, NewRectsKeepCandidatesNoBarOfThePageCovers) {
  const std::vector<PaintedRect> bars = {
      {"v", "X", std::nullopt, 0, 10, 10, 50, 20, false, 0},
      {"v", "X", std::nullopt, 1, 100, 100, 150, 110, false, 0},
  };
  const std::vector<LineRect> candidates = {
      {10.09F, 9.91F, 50.05F, 20, 0, 0},  // within 0.1 of page 0's bar: covered
      {10.1F, 10, 50, 20, 0, 0},          // 0.1 off on x0: new
      {100, 100, 150, 110, 1, 0},         // page 1's bar, not page 0's: new
  };
  EXPECT_EQ(blindrescan::filter_new_rects(bars, 0, candidates),
            (std::vector<LineRect>{candidates[1], candidates[2]}));
  EXPECT_EQ(blindrescan::filter_new_rects(bars, 1, candidates),
            (std::vector<LineRect>{candidates[0], candidates[1]}));
}

// The rectangles the detection of `value` on page 0 maps to.
std::vector<LineRect> br_rects_of(PipelineCtx& ctx, const PipelineDetection& d) {
  auto flat = ctx.extract_page(d.page);
  EXPECT_TRUE(flat.has_value());
  if (!flat) return {};
  PageIndex index(flat->text, flat->spans);
  return detmap::line_rects_for_detection_in(index, DetSpan{d.text, d.category, d.byte_start,
                                                            d.byte_end})
      .first;
}

TEST(BlindRescanSkips, CoveredKnownAndInstitutionalFindingsAddNothing) {
  const std::string ssn_page = testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}});
  const PipelineDetection ssn{"231-54-7698", "US_SSN", 0, 4, 15};
  {
    // Bars within 0.1 pt of every rectangle: nothing new, even though no detection holds it.
    auto fx = PipelineFixture::open(ssn_page);
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    const std::vector<LineRect> rects = br_rects_of(ctx, ssn);
    ASSERT_FALSE(rects.empty());
    for (const LineRect& r : rects) {
      ctx.painted.push_back(PaintedRect{"231-54-7698", "US_SSN", std::nullopt, 0, r.x0 + 0.05F,
                                        r.y0 - 0.05F, r.x1 + 0.09F, r.y1, false, 0});
    }
    auto [report, log] = br_run(ctx);
    EXPECT_EQ(report.detections_added, 0U);
    EXPECT_EQ(report.painted_added, 0U);
    EXPECT_TRUE(ctx.detections.empty());
    EXPECT_EQ(ctx.painted.size(), rects.size());
  }
  {
    // A known detection is not painted again, though no bar covers it.
    auto fx = PipelineFixture::open(ssn_page);
    ASSERT_NE(fx, nullptr);
    fx->ctx->detections.push_back(ssn);
    auto [report, log] = br_run(*fx->ctx);
    EXPECT_EQ(report.painted_added, 0U);
    EXPECT_TRUE(fx->ctx->painted.empty());
    EXPECT_EQ(fx->ctx->detections.size(), 1U);
  }
  // An institution's address stays visible; a person's is painted.
  for (bool institutional : {true, false}) {
    auto fx = PipelineFixture::open(
        testkit::fixture_pdf_with_lines({{{72, 720, "Acme Corporation"}, {72, 700, "100 Industrial Way"}}}),
        nullptr, br_find("100 Industrial Way", "US_ADDRESS"));
    ASSERT_NE(fx, nullptr);
    fx->ctx->inst_addr.cache["100 Industrial Way"] = institutional;
    auto [report, log] = br_run(*fx->ctx);
    EXPECT_EQ(report.painted_added, institutional ? 0U : 1U);
    EXPECT_EQ(fx->ctx->painted.empty(), institutional);
  }
}

// A name found again must stand without a model score: the lists, its shape or a label before it.
// A word the detector reports only on the model's say (a caption here) is not added.
TEST(BlindRescanSkips, NamesWithoutAnySignButTheScoreAddNothing) {
  const struct {
    const char* line;
    const char* value;
    bool painted;
  } cases[] = {
      {"Certification instructions", "Certification", false},
      {"Requester Quorvex", "Quorvex", false},
      {"Customer: Quorvex Zanetti", "Quorvex Zanetti", true},
      {"Copy for Margaret Smith", "Margaret Smith", true},
  };
  for (const auto& c : cases) {
    auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, c.line}}}), nullptr,
                                    br_find(c.value, "PERSON"));
    ASSERT_NE(fx, nullptr);
    auto [report, log] = br_run(*fx->ctx);
    EXPECT_EQ(report.painted_added > 0, c.painted) << c.line;
    EXPECT_EQ(fx->ctx->detections.size(), c.painted ? 1U : 0U) << c.line;
  }
}

TEST(BlindRescanGroups, AWrappedValueGetsOneGroupForBothLines) {
  auto fx = PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Name Jane"}, {72, 706, "Roe here"}}}), nullptr,
      [](std::string_view text, uint32_t) -> BrFound {
        const size_t a = text.find("Jane");
        const size_t b = text.find("Roe");
        if (a == std::string_view::npos || b == std::string_view::npos) {
          return std::vector<detect::DetectionTuple>{};
        }
        return std::vector<detect::DetectionTuple>{
            {std::string(text.substr(a, b + 3 - a)), "X", a, b + 3}};
      });
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.next_group = 7;
  auto [report, log] = br_run(ctx);
  ASSERT_EQ(ctx.painted.size(), 2U);
  EXPECT_EQ(report.painted_added, 2U);
  EXPECT_EQ(ctx.painted[0].group, std::optional<uint32_t>(7));
  EXPECT_EQ(ctx.painted[1].group, std::optional<uint32_t>(7));
  EXPECT_NE(ctx.painted[0].y0, ctx.painted[1].y0);
  EXPECT_EQ(ctx.next_group, 8U);
}

// Page 0 reads as "SSN 231-54-7698" whose only span carries "SSN ": the value's bytes lie under
// no span, so no rectangle can be found for it.
class BrUnplacedSource : public OcrPageSource {
 public:
  bool reads_page(uint64_t page) const override { return page == 0; }
  std::expected<FlatText, EngineError> read_page(uint64_t) override {
    FlatText flat;
    flat.text = "SSN 231-54-7698\n";
    FlatSpan span;
    span.text = "SSN ";
    span.char_end = 4;
    span.byte_end = 4;
    span.bbox = SpanBox{72, 60, 100, 72};
    span.size = 12;
    flat.spans.push_back(span);
    return flat;
  }
  std::map<uint64_t, uint64_t> page_words() const override { return {{0, 2}}; }
};

TEST(BlindRescanUnplaced, RecordedWithoutABarUnlessAlreadyKnown) {
  for (bool known : {false, true}) {
    auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{}}),
                                    std::make_unique<BrUnplacedSource>());
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    const PipelineDetection ssn{"231-54-7698", "US_SSN", 0, 4, 15};
    if (known) ctx.detections.push_back(ssn);
    for (int call = 0; call < 2; ++call) {
      auto [report, log] = br_run(ctx);
      // Nothing is drawn, so the page's text stays cached for the second call.
      EXPECT_EQ(report.summary, fmt::format("converged after round 1 (n_new_painted=0); {}/1 page "
                                            "re-extracts",
                                            call == 0 ? 1 : 0));
      EXPECT_EQ(report.detections_added, 0U);
    }
    // Not known: one record (text and type, zero rectangle) however often the pass runs, and no
    // detection. Known: the pass leaves it to the pass that found it.
    EXPECT_EQ(ctx.detections.size(), known ? 1U : 0U);
    if (known) {
      EXPECT_TRUE(ctx.painted.empty());
    } else {
      ASSERT_EQ(ctx.painted.size(), 1U);
      EXPECT_EQ(ctx.painted[0], (PaintedRect{"231-54-7698", "US_SSN", std::nullopt, 0, 0, 0, 0, 0,
                                             false, 0}));
    }
  }
}

// The model's background reader gets the text of each page a bar changed once for each count of
// its changes: at its turn, or earlier when the round comes to one of the two pages before it
// while the context holds its current text. A page no bar changed is never handed. The pass's
// findings and log are those without it.
TEST(BlindRescanReadAhead, ChangedPagesAreHandedOnceAndAheadWhenTheirTextIsHeld) {
  static_assert(blindrescan::kBrTextLookahead == 2);
  const std::string pdf = testkit::fixture_pdf_with_lines(
      {{{72, 720, "page one"}}, {{72, 720, "page two"}}, {{72, 720, "page three"}},
       {{72, 720, "page four SSN 231-54-7698"}}, {{72, 720, "page five"}}});
  size_t detections = 0;
  const detect::Detector inner = br_find("231-54-7698", "US_SSN");
  const detect::Detector counting = [&](std::string_view text, uint32_t page) {
    ++detections;
    return inner(text, page);
  };
  std::vector<std::pair<std::string, size_t>> handed;  // (text, detections before it)
  std::vector<std::string> texts;
  std::pair<PassReport, std::vector<blindrescan::PageLog>> plain;
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "without");
    auto fx = PipelineFixture::open(pdf, nullptr, counting);
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    // Pages 1, 2 and 3 were changed by a bar; the context holds the current texts of 1 and 3.
    for (uint64_t p : {1, 2, 3}) ctx.invalidate(p);
    texts.clear();
    for (uint64_t p = 0; p < 5; ++p) texts.push_back(ctx.extract_page(p)->text);
    ctx.page_cache.erase(2);
    if (ahead) {
      ctx.model_ahead = [&](std::string_view text) { handed.emplace_back(text, detections); };
    }
    detections = 0;
    auto run = br_run(ctx);
    if (!ahead) {
      plain = std::move(run);
      continue;
    }
    EXPECT_EQ(run.first.summary, plain.first.summary);
    EXPECT_EQ(run.first.detections_added, plain.first.detections_added);
    EXPECT_EQ(br_pages_of_round(run.second, 1), br_pages_of_round(plain.second, 1));
    EXPECT_EQ(br_pages_of_round(run.second, 2), br_pages_of_round(plain.second, 2));
  }
  EXPECT_EQ(plain.first.detections_added, 1U);
  // Round 1: page 1 when page 0 is read, page 3 ahead while page 1 is read, page 2 at its turn
  // (its text was not held). Round 2: the painted page 3 at its turn, with its new text.
  using Handed = std::pair<std::string, size_t>;
  ASSERT_EQ(handed.size(), 4U);
  EXPECT_EQ(handed[0], (Handed{texts[1], 0}));
  EXPECT_EQ(handed[1], (Handed{texts[3], 1}));
  EXPECT_EQ(handed[2], (Handed{texts[2], 2}));
  EXPECT_NE(handed[3].first, texts[3]);
  EXPECT_EQ(handed[3].second, 5U);
}

TEST(BlindRescanErrors, CancellationEndsThePass) {
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "text"}}}));
  ASSERT_NE(fx, nullptr);
  auto state = std::make_shared<JobCancelState>();
  fx->ctx->cancel = state;
  fx->ctx->job_generation = state->begin_job(std::nullopt);
  ASSERT_TRUE(state->request_cancel(std::nullopt));
  auto done = blindrescan::run(*fx->ctx);
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().message().find("blindrescan page"), std::string::npos)
      << done.error().message();
}

}  // namespace
}  // namespace velmora::engine
