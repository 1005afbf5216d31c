// The QA flags over a real context: the switch's values, dark fills, a page covered by two
// overlapping bars, stray letters at the 8 pt limit beside a bar, and restored pages.
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/run/qa_warn.h"
#include "orchestrator/run/verify.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

TEST(RunQaSwitch, ValuesThatTurnTheChecksOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {nullptr, false}, {"", false},     {" \t ", false},  {" Off ", false}, {"0", false},
      {"no", false},    {"FALSE", false}, {"\xFF", false}, {"1", true},      {"yes", true},
      {" on ", true},   {"offf", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run::verify::qa_warn_switch(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(RunQaSwitch, DarkFills) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    FilledRect fill;
    bool dark;
  };
  const Case cases[] = {
      {{0, 0, 10, 10, 0.19F, 0.1F, 0}, true},
      {{0, 0, 10, 10, 0.1F, 0.2F, 0}, false},
      {{0, 0, 10, 10, nan, 0.1F, 0.1F}, true},  // a NaN component is left out, not taken as bright
      {{0, 0, 10, 10, nan, nan, nan}, false},
      {{0, 0, 0.01F, 10, 0, 0, 0}, false},
      {{0, 0, 10, 0.01F, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qa_warn::is_dark(c.fill), c.dark)
        << c.fill.r << " " << c.fill.g << " " << c.fill.b << " " << c.fill.x1 << "x" << c.fill.y1;
  }
}

// A page of raw content: fills given as PDF rectangles (x, y, w, h) in black and optional
// 12 pt text at (72, 720).
struct QaPage {
  std::vector<std::array<double, 4>> fills;
  std::string text;
};

std::string qa_pdf(const std::vector<QaPage>& pages) {
  testkit::PdfBuilder builder;
  for (const QaPage& p : pages) {
    builder.add_page().font("F1");
    std::string ops;
    for (const auto& f : p.fills) ops += fmt::format("0 0 0 rg {} {} {} {} re f\n", f[0], f[1], f[2], f[3]);
    if (!p.text.empty()) ops += fmt::format("BT /F1 12 Tf 1 0 0 1 72 720 Tm ({}) Tj ET\n", p.text);
    builder.content(ops);
  }
  return builder.build();
}

// The record of a black fill, in the top-left frame of a 792 pt tall page.
PaintedRect qa_record(uint64_t page, const std::array<double, 4>& f) {
  return PaintedRect{"x", "X", std::nullopt, page, static_cast<float>(f[0]),
                     static_cast<float>(792 - f[1] - f[3]), static_cast<float>(f[0] + f[2]),
                     static_cast<float>(792 - f[1]), false, 0};
}

TEST(RunQaFlags, CoveredPagesStrayLettersAndRestoredPages) {
  // Where "zq" starts, so that the bars can end exactly 7.9 and 8 pt before it.
  float text_x0 = 0;
  {
    auto probe = testkit::PipelineFixture::open(qa_pdf({{{}, "zq"}}));
    ASSERT_NE(probe, nullptr);
    auto flat = probe->ctx->extract_page(0);
    ASSERT_TRUE(flat.has_value() && flat->spans.size() == 1);
    text_x0 = flat->spans[0].bbox.x0;
  }
  const std::array<double, 4> lower_half{0, 0, 612, 420};
  const std::array<double, 4> upper_half{0, 372, 612, 420};
  const auto bar_ending = [&](double gap) {
    return std::array<double, 4>{20, 700, static_cast<double>(text_x0) - gap - 20, 40};
  };
  const std::array<double, 4> near = bar_ending(7.9);
  const std::array<double, 4> at_limit = bar_ending(8.0);
  const std::array<double, 4> unrecorded{100, 100, 200, 50};
  auto fx = testkit::PipelineFixture::open(qa_pdf({{{lower_half, upper_half}, ""},
                                                   {{near}, "zq"},
                                                   {{at_limit}, "zq"},
                                                   {{unrecorded}, "zq"}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {qa_record(0, lower_half), qa_record(0, upper_half), qa_record(1, near),
                 qa_record(2, at_limit)};
  ctx.reverted_pages = {3, 2};

  const QaFinding covered{"area_ratio", "flag", "Most of this page is covered.", 1};
  const QaFinding stray{"orphaned_text", "warn", "A few stray letters were left next to a bar.", 2};
  const auto restored = [](uint64_t page_num) {
    return QaFinding{"catastrophic_revert", "leak",
                     "Redaction destroyed this page, so it was restored to the original. Redact it "
                     "manually.",
                     page_num};
  };
  const std::string revert_line =
      "[doc.pdf] catastrophic-revert: 2 page(s) restored to original — needs_review\n";
  struct Case {
    const char* qa_warn;
    std::vector<QaFinding> want;
    std::string log;
  };
  const Case cases[] = {
      {"yes", {covered, stray, restored(4), restored(3)},
       "[doc.pdf] qa-warn: 2 read-only warning(s) emitted\n" + revert_line},
      {" Off ", {restored(4), restored(3)}, revert_line},
  };
  const char* old = std::getenv("REDACT_QA_WARN");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qa_warn);
    ::setenv("REDACT_QA_WARN", c.qa_warn, 1);
    testing::internal::CaptureStderr();
    auto flags = run::verify::collect_qa_flags(ctx, "doc.pdf");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    ASSERT_TRUE(flags.has_value()) << flags.error().message();
    EXPECT_EQ(*flags, c.want) << "text x0 " << text_x0;
  }
  if (saved) {
    ::setenv("REDACT_QA_WARN", saved->c_str(), 1);
  } else {
    ::unsetenv("REDACT_QA_WARN");
  }

  // Nothing restored and nothing flagged: no finding and no line.
  ctx.reverted_pages.clear();
  ::unsetenv("REDACT_QA_WARN");
  testing::internal::CaptureStderr();
  auto none = run::verify::collect_qa_flags(ctx, "doc.pdf");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  if (saved) ::setenv("REDACT_QA_WARN", saved->c_str(), 1);
}

}  // namespace
}  // namespace velmora::engine
