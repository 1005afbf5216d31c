// The pass table and its loop over a real context: the running order, all passes end to end over
// a painted document, the checkpoints before each pass, the context of a pass's error, the
// progress steps and the diagnostics after the loop.
#include "orchestrator/run/pass_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/entry/cancel.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/forensics/annotsweep.h"
#include "orchestrator/forensics/autofix.h"
#include "orchestrator/forensics/leaksweep.h"
#include "orchestrator/forensics/signature.h"
#include "orchestrator/forensics/tagsweep.h"
#include "orchestrator/forensics/zipcont.h"
#include "orchestrator/labels/acctlabel.h"
#include "orchestrator/labels/addrbox.h"
#include "orchestrator/labels/doblabel.h"
#include "orchestrator/labels/fieldid.h"
#include "orchestrator/labels/idlabel.h"
#include "orchestrator/labels/namelabel.h"
#include "orchestrator/labels/ssnlabel.h"
#include "orchestrator/ocr/blindrescan.h"
#include "orchestrator/passes/bridge.h"
#include "orchestrator/passes/crossref.h"
#include "orchestrator/passes/nameblock.h"
#include "orchestrator/run/progress.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"

namespace velmora::engine::run {
namespace {

using testkit::PipelineFixture;
using testing_util::MemFile;

// Both the paint records and the saved text are searched for this literal, so it must match the
// number written in the document below, character for character.
constexpr std::string_view kRunPassSsn = "123-45-6789";

// Page 2 repeats the number in a line the detector is never shown, so only a pass can find it.
std::string runpass_document() {
  // Each inner list is one page. The first gives the detector its values with labels beside them,
  // and the second holds just the repeated number among neutral words.
  return testkit::fixture_pdf_with_lines({{
                                              {72, 720, "Patient: Jane Doe"},
                                              {72, 700, "SSN: 123-45-6789"},
                                              {72, 680, "Account Number: 4417 1234 5678"},
                                              {72, 660, "Springfield, IL 62704"},
                                          },
                                          {{72, 720, "Reference 123-45-6789 on file"}}});
}

// The regex detector on the first page only.
detect::Detector runpass_first_page_detector() {
  // The page index counts from 0, so the second page gets an empty but successful result. An error
  // there would end the work instead of leaving the number for a pass to find.
  return [inner = detect::make_regex_detector(detect::DetectConfig{})](
             std::string_view text, uint32_t page)
             -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    if (page != 0) return std::vector<detect::DetectionTuple>{};
    return inner(text, page);
  };
}

// The "[doc] pass NAME: " lines of a log, as the names in order.
std::vector<std::string> runpass_logged_names(const std::string& log, std::string_view doc) {
  // From "[doc.pdf] pass idlabel: +3 detections" this takes "idlabel". Lines without the prefix
  // are skipped, so other output in the log does no harm.
  const std::string prefix = fmt::format("[{}] pass ", doc);
  std::vector<std::string> names;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without a newline ends at the end of the log. The step past it then puts the
    // position beyond the size, which ends the loop.
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + at, end - at);
    if (line.starts_with(prefix)) {
      const std::string_view rest = line.substr(prefix.size());
      names.emplace_back(rest.substr(0, rest.find(':')));
    }
    at = end + 1;
  }
  return names;
}

// Stand-ins for passes, to steer the loop where a real pass cannot be made to.
std::shared_ptr<JobCancelState> g_runpass_cancel;
std::vector<std::string> g_runpass_ran;

std::expected<PassReport, EngineError> runpass_idle(PipelineCtx&) {
  g_runpass_ran.emplace_back("idle");
  return PassReport{"idle", "nothing to do", 0, 0};
}
std::expected<PassReport, EngineError> runpass_cancels(PipelineCtx&) {
  g_runpass_ran.emplace_back("cancels");
  // The pass asks for the cancel and still returns success, so the stop can come only from the
  // loop's own checkpoint. A test must call arm_cancel first, or this pointer is null.
  g_runpass_cancel->request_cancel(std::nullopt);
  // The fields are name, summary, detections added and bars painted. The name differs from the
  // row's on purpose of the checks below: the log line shows the row's name, not this one.
  return PassReport{"cancels", "3 found; 2 painted", 3, 2};
}
std::expected<PassReport, EngineError> runpass_fails(PipelineCtx&) {
  g_runpass_ran.emplace_back("fails");
  return std::unexpected(EngineError::plain("page 2 could not be read"));
}

// Each test gets a fresh context over the two-page document, opened but not yet painted. Only the
// test that calls seed() has bars before the loop starts.
class RunPassLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a test, so names left by an earlier one would spoil the comparisons of
    // what ran.
    g_runpass_ran.clear();
    g_runpass_cancel.reset();
    fx_ = PipelineFixture::open(runpass_document(), nullptr, runpass_first_page_detector());
    ASSERT_NE(fx_, nullptr);
  }
  void TearDown() override { g_runpass_cancel.reset(); }

  // Arms a cancel state for the context; a pass or the test marks it.
  void arm_cancel() {
    g_runpass_cancel = std::make_shared<JobCancelState>();
    fx_->ctx->cancel = g_runpass_cancel;
    // The context needs both the shared state and the generation that begin_job returns for this
    // job. The state must therefore exist before the job is begun.
    fx_->ctx->job_generation = g_runpass_cancel->begin_job(std::nullopt);
  }

  std::unique_ptr<PipelineFixture> fx_;
};

// The cross-reference function stands in two rows, "crossref" and "crossref2", so only the row
// name tells its two runs apart in logs and errors.
TEST(RunPassTable, RowsInRunningOrder) {
  struct Row {
    std::string_view name;
    PassFn run;
  };
  const Row expected[] = {
      {"zipcont", &zipcont::run},       {"crossref", &crossref::run},
      {"leaksweep", &leaksweep::run},   {"acctlabel", &acctlabel::run},
      {"idlabel", &idlabel::run},       {"doblabel", &doblabel::run},
      {"ssnlabel", &ssnlabel::run},     {"fieldid", &fieldid::run},
      {"namelabel", &namelabel::run},   {"annotsweep", &annotsweep::run},
      {"tagsweep", &tagsweep::run},     {"blindrescan", &blindrescan::run},
      {"crossref2", &crossref::run},    {"nameblock", &nameblock::run},
      {"addrbox", &addrbox::run},       {"bridge", &bridge::run},
      {"autofix", &autofix::run},       {"signature", &signature::run},
  };
  const PassTable& table = pass_table();
  // This must be fatal: the loop below indexes the expected rows by the table's size.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name) << "row " << i + 1;
    EXPECT_EQ(table[i].run, expected[i].run) << "row " << i + 1;
  }
}

TEST_F(RunPassLoopTest, AllPassesRunOverAPaintedDocument) {
  auto seeded = fx_->seed();
  ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
  ASSERT_GT(*seeded, 0U);
  // Page 1 is the second page, counted from 0. The count is taken before and after the loop: 0
  // first, which shows that seeding did not reach that page, then exactly 1, so the later passes
  // did not paint the number again.
  const auto on_second_page = [&] {
    return std::count_if(fx_->ctx->painted.begin(), fx_->ctx->painted.end(),
                         [](const PaintedRect& r) { return r.page == 1 && r.text == kRunPassSsn; });
  };
  ASSERT_EQ(on_second_page(), 0);
  std::vector<float> sent;
  ProgressSender progress([&](float v) { sent.push_back(v); });
  // The spine paint's step comes first, as in the run.
  ASSERT_TRUE(progress.send(progress_step(1)));

  MemFile log;
  auto done = run_pass_loop(*fx_->ctx, "intake.pdf", progress, pass_table(), log.get());
  ASSERT_TRUE(done.has_value()) << done.error().message();

  std::vector<std::string> names;
  for (const PassRow& row : pass_table()) names.emplace_back(row.name);
  // Comparing the whole list checks that each row logged once, in table order, with none skipped.
  EXPECT_EQ(runpass_logged_names(log.text(), "intake.pdf"), names) << log.text();
  // Every line has the counts and the pass's summary in brackets.
  for (const std::string& name : names) {
    const std::string head = fmt::format("[intake.pdf] pass {}: +", name);
    const size_t at = log.text().find(head);
    ASSERT_NE(at, std::string::npos) << name;
    // The line is cut at its newline so that the closing bracket can be checked at its very end.
    const std::string line = log.text().substr(at, log.text().find('\n', at) - at);
    EXPECT_NE(line.find(" detections, +"), std::string::npos) << line;
    EXPECT_NE(line.find(" painted ("), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(")")) << line;
  }

  // The first cross-reference carried the number to the second page; its bar is in the context.
  EXPECT_NE(log.text().find("[intake.pdf] pass crossref: +1 detections, +1 painted ("),
            std::string::npos)
      << log.text();
  EXPECT_EQ(on_second_page(), 1);

  // Progress: rising, capped, in steps of at least 0.01, and reaching the last pass's step.
  ASSERT_GE(sent.size(), 2U);
  // Neighbouring steps lie about 0.0078 apart, so a value goes out only after two of them, about
  // 0.0157 above the last.
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i] - sent[i - 1], ProgressSender::kMinStep) << i;
  }
  EXPECT_LE(sent.back(), kMaxProgress);
  EXPECT_FLOAT_EQ(sent.back(), progress_step(19));  // steps 3, 5, ..., 19 go out

  // The passes kept the document sound: it saves and the seeded value is gone from its text.
  auto text = fx_->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find(kRunPassSsn), std::string::npos) << *text;
}

TEST_F(RunPassLoopTest, CancelledJobStopsBeforeTheNextPass) {
  arm_cancel();
  ProgressSender progress;
  {
    // Noticed at the next checkpoint, after the pass that saw it has finished.
    const PassRow table[] = {{"idlabel", &runpass_cancels}, {"doblabel", &runpass_idle}};
    MemFile log;
    auto stopped = run_pass_loop(*fx_->ctx, "doc.pdf", progress, table, log.get());
    ASSERT_FALSE(stopped.has_value());
    const auto* cancelled = stopped.error().get_if<EngineError::Cancelled>();
    ASSERT_NE(cancelled, nullptr) << stopped.error().message();
    // The stage names the row that was about to start, not the pass during which the cancel came.
    EXPECT_EQ(cancelled->stage, "before pass doblabel");
    EXPECT_EQ(g_runpass_ran, std::vector<std::string>{"cancels"});
    // The finished pass keeps its log line, because the cancel is noticed only at the checkpoint
    // after it.
    EXPECT_EQ(log.text(), "[doc.pdf] pass idlabel: +3 detections, +2 painted (3 found; 2 painted)\n");
  }
  {
    // Already cancelled: the real table stops before its first row.
    MemFile log;
    auto stopped = run_pass_loop(*fx_->ctx, "doc.pdf", progress, pass_table(), log.get());
    ASSERT_FALSE(stopped.has_value());
    const auto* cancelled = stopped.error().get_if<EngineError::Cancelled>();
    ASSERT_NE(cancelled, nullptr) << stopped.error().message();
    EXPECT_EQ(cancelled->stage, "before pass zipcont");
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(RunPassLoopTest, PassErrorNamesItsRowAndEndsTheLoop) {
  const PassRow table[] = {
      {"crossref", &runpass_idle}, {"crossref2", &runpass_fails}, {"nameblock", &runpass_idle}};
  std::vector<float> sent;
  ProgressSender progress([&](float v) { sent.push_back(v); });
  MemFile log;
  auto failed = run_pass_loop(*fx_->ctx, "doc.pdf", progress, table, log.get());
  ASSERT_FALSE(failed.has_value());
  // The loop wraps the pass's error in a context that adds the row name, and the plain message
  // stays reachable as the root cause.
  EXPECT_EQ(failed.error().kind(), ErrorKind::kContext);
  EXPECT_EQ(failed.error().root_cause().kind(), ErrorKind::kMessage);
  EXPECT_EQ(failed.error().message(), "pass crossref2: page 2 could not be read");
  EXPECT_EQ(g_runpass_ran, (std::vector<std::string>{"idle", "fails"}));
  // A pass that added nothing still has its line; the failed one has none.
  EXPECT_EQ(log.text(), "[doc.pdf] pass crossref: +0 detections, +0 painted (nothing to do)\n");
  // Row 0 sends step 2, which a new sender forwards since it lies far above its starting 0. Step 3
  // would be only 0.0078 higher, under the 0.01 minimum.
  EXPECT_EQ(sent, std::vector<float>{progress_step(2)});
}

TEST_F(RunPassLoopTest, SpentBudgetStopsWithThePassStage) {
  BudgetLimits limits;
  limits.wall_clock = std::chrono::seconds(1);
  // Starting the clock an hour back spends the one-second limit at once, so the test needs no
  // sleep. The object stays in scope until after the loop has run.
  const docbudget::Armed armed(limits, docbudget::monotonic_now() - std::chrono::hours(1));
  ProgressSender progress;
  MemFile log;
  const PassRow table[] = {{"crossref2", &runpass_idle}};
  auto stopped = run_pass_loop(*fx_->ctx, "doc.pdf", progress, table, log.get());
  ASSERT_FALSE(stopped.has_value());
  const auto* spent = stopped.error().get_if<EngineError::BudgetExceeded>();
  ASSERT_NE(spent, nullptr) << stopped.error().message();
  // The budget's stage is written "pass:crossref2", unlike the cancel's "before pass crossref2".
  // Since nothing ran, the budget too is checked before the pass starts.
  EXPECT_EQ(spent->stage, "pass:crossref2");
  EXPECT_EQ(spent->limit, "wall-clock");
  EXPECT_TRUE(g_runpass_ran.empty());
}

TEST(RunPassProgress, StepScheduleAndSendingRule) {
  struct Step {
    uint32_t k;
    float value;
  };
  const Step steps[] = {{1, 0.8078261F}, {2, 0.8156522F}, {19, 0.9486957F},
                        {20, 0.9565217F}, {22, 0.9721739F}, {23, 0.98F}, {40, 0.98F}};
  for (const Step& s : steps) EXPECT_FLOAT_EQ(progress_step(s.k), s.value) << s.k;
  // Rows start at step 2 because step 1 belongs to the spine paint. The last of the 18 rows, index
  // 17, thus gets step 19.
  EXPECT_EQ(pass_progress_step(0), 2U);
  EXPECT_EQ(pass_progress_step(kPassCount - 1), 19U);

  struct Send {
    float value;
    bool sent;
    float last;  // after the call
  };
  // The cases run in order through one sender, so each depends on the last value sent. After
  // 0.012, 0.02 is only 0.008 higher and is held back. Lower values and NaN change nothing, 1.5
  // goes out as 0.98, and 0.99 is then no rise at all.
  const Send sends[] = {
      {0.005F, false, 0.0F}, {0.012F, true, 0.012F}, {0.02F, false, 0.012F},
      {0.5F, true, 0.5F},    {0.3F, false, 0.5F},     {std::nanf(""), false, 0.5F},
      {1.5F, true, 0.98F},   {0.99F, false, 0.98F},
  };
  std::vector<float> seen;
  ProgressSender sender([&](float v) { seen.push_back(v); });
  std::vector<float> expected;
  for (const Send& s : sends) {
    EXPECT_EQ(sender.send(s.value), s.sent) << s.value;
    EXPECT_FLOAT_EQ(sender.last_sent(), s.last) << s.value;
    if (s.sent) expected.push_back(s.last);
  }
  EXPECT_EQ(seen, expected);

  // Consecutive pass steps lie closer than the rule, so about every other one is sent.
  ProgressSender passes;
  // Starting from step 1 makes the odd steps 3 to 19 the ones that go out, which gives the nine
  // counted below.
  passes.send(progress_step(1));
  int forwarded = 0;
  for (size_t row = 0; row < kPassCount; ++row) {
    forwarded += passes.send(progress_step(pass_progress_step(row))) ? 1 : 0;
  }
  EXPECT_EQ(forwarded, 9);
}

// The rectangles differ only in text, category and the contextual flag, so one expected coordinate
// string serves them all. Page 2 is expected as "p2", so the debug line prints the stored index
// without adding 1.
PaintedRect runpass_rect(std::string text, std::string category, bool contextual = false) {
  PaintedRect r;
  r.text = std::move(text);
  r.category = std::move(category);
  r.contextual = contextual;
  r.x0 = 10.5F;
  r.y0 = 20.25F;
  r.x1 = 30.0F;
  r.y1 = 40.75F;
  r.page = 2;
  return r;
}

TEST_F(RunPassLoopTest, DiagnosticsAfterTheLoop) {
  // Null is the off state for both variables. The empty string and "0" used further down both turn
  // the output on, so it is being set that counts, not the value.
  const testing_util::ScopedEnv memo("REDACT_DETECT_MEMO_DEBUG", nullptr);
  const testing_util::ScopedEnv paint("REDACT_PAINT_DEBUG", nullptr);
  PipelineCtx& ctx = *fx_->ctx;
  // The detection does not name page 2, where the matching bar lies, so a bar counts as backed by
  // its text and not by its page.
  ctx.detections.push_back(PipelineDetection{"Jane Doe", "PERSON", 0, 0, 8});
  ctx.painted.push_back(runpass_rect("Jane Doe", "PERSON"));  // backed by a detection
  // No detection holds "Billing", yet the log must stay empty: a contextual bar is exempt from the
  // parity count.
  ctx.painted.push_back(runpass_rect("Billing", "LABELED_ID", true));  // contextual
  {
    MemFile log;
    log_pass_diagnostics(ctx, "doc.pdf", log.get());
    EXPECT_EQ(log.text(), "");
  }
  ctx.painted.push_back(runpass_rect("123-45-6789", "US_SSN"));
  ctx.painted.push_back(runpass_rect("Zo\u00EB", "PERSON"));
  ctx.painted.push_back(runpass_rect("987-65-4321", "US_SSN"));
  {
    MemFile log;
    log_pass_diagnostics(ctx, "doc.pdf", log.get());
    // PERSON is listed before US_SSN although an SSN was painted first, so the counts do not
    // follow painting order.
    EXPECT_EQ(log.text(),
              "[doc.pdf] paint-record parity: 3 painted rect(s) carry a literal no detection "
              "records (forensic/verify/gate cannot assert it): PERSON\u00D71, US_SSN\u00D72\n");
  }
  struct Memo {
    uint64_t calls;
    uint64_t misses;
    std::string_view counts;
  };
  // Elided is calls minus misses, 12 - 5 = 7. With 3 calls and 4 misses it must stop at 0, since
  // the unsigned subtraction would otherwise wrap to a huge number.
  const Memo memos[] = {{12, 5, "12 detect_page calls, 5 detector invocations, 7 elided"},
                        {3, 4, "3 detect_page calls, 4 detector invocations, 0 elided"}};
  const testing_util::ScopedEnv memo_on("REDACT_DETECT_MEMO_DEBUG", "");
  const testing_util::ScopedEnv paint_on("REDACT_PAINT_DEBUG", "0");
  // Dropping the fifth bar, the second SSN, lowers the parity total from 3 to 2 and US_SSN from 2
  // to 1.
  ctx.painted.resize(4);  // backed, contextual, the SSN, the three-character name
  for (const Memo& m : memos) {
    ctx.memo_calls = m.calls;
    ctx.memo_misses = m.misses;
    MemFile log;
    log_pass_diagnostics(ctx, "doc.pdf", log.get());
    const std::string rects = "[10.50,20.25,30.00,40.75]";
    // The debug lines list every painted bar, even the backed and contextual ones that parity
    // leaves out. Length is counted in characters, not bytes: the name with the accented letter is
    // 3, though it takes 4 bytes in UTF-8.
    EXPECT_EQ(log.text(),
              fmt::format("[doc.pdf] paint-record parity: 2 painted rect(s) carry a literal no "
                          "detection records (forensic/verify/gate cannot assert it): "
                          "PERSON\u00D71, US_SSN\u00D71\n"
                          "[doc.pdf] detect_memo: {}\n"
                          "paint(debug): p2 {} [PERSON] (8 chars)\n"
                          "paint(debug): p2 {} [LABELED_ID] (7 chars)\n"
                          "paint(debug): p2 {} [US_SSN] (11 chars)\n"
                          "paint(debug): p2 {} [PERSON] (3 chars)\n",
                          m.counts, rects, rects, rects, rects));
    // Even with debug output on, the log may give a value's category, place and length but not its
    // text.
    EXPECT_EQ(log.text().find(kRunPassSsn), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::engine::run
