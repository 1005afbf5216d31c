// Job generations, cancel and skip requests, and the run's cancel token.
#include "orchestrator/entry/cancel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using Id = std::optional<std::string>;

std::string check_text(const CancelToken& token) {
  auto r = token.check("a.pdf", "before pass bridge");
  return r ? "" : r.error().message();
}

TEST(JobCancelStateTest, GenerationsStartAtOneAndJobIdsFollowTheLatestJob) {
  auto state = std::make_shared<JobCancelState>();
  EXPECT_EQ(state->job_generation(), 0u);
  EXPECT_EQ(state->cancel_generation(), kNoGeneration);
  EXPECT_EQ(state->skip_generation(), kNoGeneration);
  EXPECT_EQ(state->begin_job(Id("job-a")), 1u);
  EXPECT_EQ(state->current_job_id(), Id("job-a"));
  EXPECT_EQ(state->begin_job(std::nullopt), 2u);
  EXPECT_EQ(state->current_job_id(), std::nullopt);
}

TEST(JobCancelStateTest, AddressesCurrent) {
  JobCancelState state;
  EXPECT_TRUE(state.addresses_current(std::nullopt));  // no current id, no id in the command
  EXPECT_FALSE(state.addresses_current(Id("x")));      // no current id, an id in the command
  (void)state.begin_job(Id("job-a"));
  EXPECT_TRUE(state.addresses_current(std::nullopt));
  EXPECT_TRUE(state.addresses_current(Id("job-a")));
  EXPECT_FALSE(state.addresses_current(Id("job-b")));
  EXPECT_FALSE(state.addresses_current(Id("JOB-A")));  // byte for byte
  EXPECT_FALSE(state.addresses_current(Id("")));
}

TEST(JobCancelStateTest, RequestsBeforeAnyJobAreIgnored) {
  JobCancelState state;
  EXPECT_FALSE(state.request_cancel(std::nullopt));
  EXPECT_FALSE(state.request_skip(std::nullopt));
  EXPECT_EQ(state.cancel_generation(), kNoGeneration);
  EXPECT_EQ(state.skip_generation(), kNoGeneration);
}

TEST(CancelTokenTest, CancelStopsTheCurrentJobOnly) {
  auto state = std::make_shared<JobCancelState>();
  const uint64_t g = state->begin_job(Id("job-a"));
  const CancelToken token(state, g);
  EXPECT_EQ(check_text(token), "");

  EXPECT_FALSE(state->request_cancel(Id("job-b")));  // another job's id: ignored
  EXPECT_EQ(check_text(token), "");

  EXPECT_TRUE(state->request_cancel(Id("job-a")));
  EXPECT_EQ(check_text(token), "CANCELLED: [a.pdf] stopped at the user's request (before pass bridge)");
  EXPECT_EQ(token.check("b.pdf", "after spine").error().kind(), ErrorKind::kCancelled);
  EXPECT_TRUE(state->cancelled(g));  // the job loop starts no further file

  // A later job gets a new generation, so the stale cancel cannot stop it.
  const uint64_t next = state->begin_job(std::nullopt);
  EXPECT_EQ(check_text(CancelToken(state, next)), "");
  EXPECT_FALSE(state->cancelled(next));
}

TEST(CancelTokenTest, SkipStopsOneFileAndTheResetLetsTheNextRun) {
  auto state = std::make_shared<JobCancelState>();
  const uint64_t g = state->begin_job(std::nullopt);
  EXPECT_TRUE(state->request_skip(std::nullopt));
  EXPECT_NE(check_text(CancelToken(state, g)), "");
  EXPECT_FALSE(state->cancelled(g));  // a skip, not a cancel

  EXPECT_FALSE(state->reset_skip(g + 1));  // names another generation: left alone
  EXPECT_EQ(state->skip_generation(), g);
  EXPECT_TRUE(state->reset_skip(g));
  EXPECT_EQ(state->skip_generation(), kNoGeneration);
  EXPECT_EQ(check_text(CancelToken(state, g)), "");
}

// With one job running and two queued, each mark stays with the job it was meant for: a later mark
// for a queued job does not take the running job's away, and a queued job's mark waits for it.
TEST(CancelTokenTest, MarksForTheRunningAndTheQueuedJobsStayApart) {
  auto state = std::make_shared<JobCancelState>();
  const uint64_t running = state->begin_job(Id("a"));
  state->start_job(running);
  const uint64_t queued_b = state->begin_job(Id("b"));
  const uint64_t queued_c = state->begin_job(Id("c"));
  const CancelToken a(state, running), b(state, queued_b), c(state, queued_c);

  EXPECT_TRUE(state->request_cancel(std::nullopt));  // the running job, not the latest one
  EXPECT_TRUE(state->request_cancel(Id("b")));
  EXPECT_TRUE(state->request_skip(Id("c")));
  EXPECT_FALSE(state->request_cancel(Id("d")));
  EXPECT_TRUE(state->cancelled(running));
  EXPECT_NE(check_text(a), "");
  EXPECT_TRUE(state->cancelled(queued_b));
  EXPECT_NE(check_text(b), "");
  EXPECT_FALSE(state->cancelled(queued_c));  // skipped, not cancelled
  EXPECT_NE(check_text(c), "");

  state->end_job(running);
  state->start_job(queued_b);
  EXPECT_EQ(state->cancel_generation(), queued_b);
  state->end_job(queued_b);
  state->start_job(queued_c);
  EXPECT_EQ(state->skip_generation(), queued_c);
  EXPECT_TRUE(state->reset_skip(queued_c));
  EXPECT_EQ(check_text(c), "");
  // Nothing runs and nothing waits: a cancel without id has no job to reach.
  state->end_job(queued_c);
  EXPECT_FALSE(state->request_cancel(std::nullopt));
}

TEST(CancelTokenTest, ATokenWithoutStateNeverStops) {
  const CancelToken token;
  EXPECT_FALSE(token.has_state());
  for (const char* stage : {"", "after spine", "before pass crossref"}) {
    EXPECT_TRUE(token.check("x.pdf", stage).has_value());
  }
  // Even generation 0 against a fresh state's all-ones marks passes.
  EXPECT_TRUE(CancelToken(std::make_shared<JobCancelState>(), 0).check("x", "y").has_value());
}

TEST(CancelledErrorTest, CopiesBothTexts) {
  const EngineError e = cancel::cancelled_error("r\xC3\xA9sum\xC3\xA9.pdf", "ocr page 3");
  const auto* c = e.get_if<EngineError::Cancelled>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->document, "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(c->stage, "ocr page 3");
}

// The reader thread cancels while the run polls its token: the run sees the
// request without taking any lock, and a token of another generation on the
// same state is not touched by it.
TEST(CancelTokenThreadsTest, ACancelFromTheReaderThreadReachesTheRunningFile) {
  auto state = std::make_shared<JobCancelState>();
  const CancelToken old_token(state, state->begin_job(Id("job-a")));
  const uint64_t g = state->begin_job(Id("job-b"));
  const CancelToken token(state, g);
  std::atomic<bool> run_started{false};
  bool accepted = false;
  std::thread reader([&] {
    while (!run_started.load()) std::this_thread::yield();
    accepted = state->request_cancel(Id("job-b"));
  });
  std::expected<void, EngineError> r;
  for (;;) {
    run_started.store(true);
    r = token.check("b.pdf", "spine page 1");
    if (!r) break;
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(r.error().message(), "CANCELLED: [b.pdf] stopped at the user's request (spine page 1)");
  EXPECT_TRUE(old_token.check("a.pdf", "after spine").has_value());
}

TEST(CancelTokenThreadsTest, ConcurrentJobStartsGetDistinctGenerations) {
  auto state = std::make_shared<JobCancelState>();
  constexpr int kThreads = 4;
  constexpr int kJobs = 2000;
  std::vector<std::vector<uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i) {
        seen[t].push_back(state->begin_job(Id(std::to_string(t))));
        (void)state->addresses_current(Id("0"));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint64_t> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kJobs));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1u);
  EXPECT_EQ(all.back(), static_cast<uint64_t>(kThreads * kJobs));
  EXPECT_EQ(state->job_generation(), all.back());
}

}  // namespace
}  // namespace velmora::engine
