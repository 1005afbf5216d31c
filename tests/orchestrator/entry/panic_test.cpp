// The panic hook's slots and crash record, and the guard's answers for each kind of escaped failure.

#include "orchestrator/entry/panic.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/crash_records.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_records::crash_records;

using testing_util::ScopedEnv;

// Runs `work` under catch_panic while standard error is captured, and returns the guard's answer
// beside the text written meanwhile, so one call serves checks of both the error and the crash
// record. GoogleTest allows a single standard error capture at a time, so a caller must close its
// own before calling this.
template <class F>
std::pair<CatchResult<F>, std::string> guarded(F&& work) {
  ::testing::internal::CaptureStderr();
  auto result = catch_panic(std::forward<F>(work));
  return {std::move(result), ::testing::internal::GetCapturedStderr()};
}

TEST(CatchPanicTest, PassesResultsAndErrorsThrough) {
  auto value = catch_panic([] { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);

  // Work that returns an expected does not come back as an expected inside another: its own error
  // is read straight from the guard's result.
  auto flattened = catch_panic([]() -> std::expected<int, EngineError> {
    return std::unexpected(EngineError::plain("own error"));
  });
  ASSERT_FALSE(flattened);
  EXPECT_EQ(flattened.error().message(), "own error");

  auto nothing = catch_panic([] {});
  EXPECT_TRUE(nothing);
}

TEST(CatchPanicTest, PanicShowsOnlyItsLocationWithoutDebug) {
  ScopedEnv debug("REDACT_NER_DEBUG", nullptr);
  unsigned line = 0;
  auto [result, err] = guarded([&]() -> int {
    // `__LINE__ + 1` stands for the line of the VELMORA_PANIC just below. The two lines must stay
    // adjacent, or the expected location is wrong.
    line = __LINE__ + 1;
    VELMORA_PANIC("account 123-45-6789");
  });
  ASSERT_FALSE(result);
  const std::string where = "tests/orchestrator/entry/panic_test.cpp:" + std::to_string(line);
  // The returned error gives the place and leaves the panic's text out; the record on standard
  // error, checked next, carries that text in full even with the debug switch off.
  EXPECT_EQ(result.error().message(), "internal error during redaction (panic at " + where + ")");

  const auto records = crash_records(err);
  ASSERT_EQ(records.size(), 1u) << err;
  EXPECT_EQ(records[0]["kind"], "engine_panic");
  EXPECT_EQ(records[0]["engine_version"], "1.0.8");
  EXPECT_EQ(records[0]["location"], where);
  EXPECT_EQ(records[0]["message"], "account 123-45-6789");
  EXPECT_TRUE(records[0]["frames"].is_array());
  // One line: the record's only line feed is its last byte.
  EXPECT_EQ(err.find('\n'), err.size() - 1);
  // The guard took the slots.
  EXPECT_FALSE(panic_detail::current_slots().plain);
  EXPECT_FALSE(panic_detail::current_slots().detailed);
}

TEST(CatchPanicTest, DebugSwitchShowsTheMessage) {
  // An empty value already counts as switched on: the detailed text is expected here, where
  // nullptr in the test above gives the plain one.
  ScopedEnv debug("REDACT_NER_DEBUG", "");
  unsigned line = 0;
  auto [result, err] = guarded([&]() -> int {
    line = __LINE__ + 1;
    VELMORA_PANIC("detail text");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "detail text (at tests/orchestrator/entry/panic_test.cpp:" + std::to_string(line) + ")");
}

TEST(CatchPanicTest, IndexPastTheEndIsAPanicAtTheCaller) {
  // Plain indexing would trip the library's assertion, which aborts the whole process unrecorded.
  ScopedEnv debug("REDACT_NER_DEBUG", "");
  const std::vector<std::string> items(3);
  // Comparing addresses shows that checked_at returns a reference to the element itself, not to a
  // copy. With three items, 2 is the last valid index and 3 the first that panics.
  EXPECT_EQ(&checked_at(items, 2), &items[2]);
  unsigned line = 0;
  auto [result, err] = guarded([&]() -> std::string {
    // The expected line is the one that calls checked_at, so the location must be the caller's and
    // not a line inside the helper.
    line = __LINE__ + 1;
    return checked_at(items, 3);
  });
  ASSERT_FALSE(result);
  const std::string where = "tests/orchestrator/entry/panic_test.cpp:" + std::to_string(line);
  EXPECT_EQ(result.error().message(), "index 3 out of range for length 3 (at " + where + ")");
  const auto records = crash_records(err);
  ASSERT_EQ(records.size(), 1u) << err;
  EXPECT_EQ(records[0]["location"], where);
}

TEST(CatchPanicTest, ForeignExceptions) {
  struct Case {
    // A std::function lets lambdas of different types share one table, and passing it to `guarded`
    // as an lvalue leaves it callable for the second run.
    std::function<void()> raise;
    std::string message;  // in the crash record and the detailed slot
  };
  // Text comes through only from an exception derived from std::exception. An int and a bare
  // std::string both give the fixed payload text, although the string has words of its own.
  const std::vector<Case> cases = {
      {[] { throw std::out_of_range("vector index 5 >= 3"); }, "vector index 5 >= 3"},
      {[] { throw 42; }, "<non-string panic payload>"},
      {[] { throw std::string("a string, not an exception"); }, "<non-string panic payload>"},
  };
  for (const auto& c : cases) {
    {
      // Each setting of the variable has its own block, so the first ScopedEnv has ended before
      // the second begins.
      ScopedEnv debug("REDACT_NER_DEBUG", nullptr);
      auto [result, err] = guarded(c.raise);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "internal error during redaction (panic)");
      const auto records = crash_records(err);
      ASSERT_EQ(records.size(), 1u) << err;
      EXPECT_EQ(records[0]["message"], c.message);
      // A foreign exception brings no source position, so the record says "unknown" and the
      // returned texts have no "at" part.
      EXPECT_EQ(records[0]["location"], "unknown");
    }
    {
      ScopedEnv debug("REDACT_NER_DEBUG", "1");
      auto [result, err] = guarded(c.raise);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

TEST(CatchPanicTest, GuardEmptiesStaleSlotsFirst) {
  ScopedEnv debug("REDACT_NER_DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  // Calling the hook directly, with no guard around it, leaves its texts in this thread's slots
  // for the next guard to find.
  panic_detail::run_hook("stale", std::string("old.cpp:1"));
  (void)::testing::internal::GetCapturedStderr();
  // Checks that there really is stale text; with empty slots the rest of the test would pass
  // without proving anything.
  ASSERT_TRUE(panic_detail::current_slots().plain);
  // A foreign exception leaves the plain slot empty; the stale text must not be reported instead.
  auto [result, err] = guarded([] { throw std::runtime_error("x"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "internal error during redaction (panic)");
}

TEST(PanicHookTest, SlotsArePerThread) {
  ::testing::internal::CaptureStderr();
  // The join ends the worker before this thread looks at its own slots, which must not show what
  // the hook stored over there.
  std::thread([] { panic_detail::run_hook("on a worker", std::string("w.cpp:9")); }).join();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(panic_detail::current_slots().plain);
  EXPECT_FALSE(panic_detail::current_slots().detailed);

  ::testing::internal::CaptureStderr();
  panic_detail::run_hook("here", std::string("h.cpp:3"));
  (void)::testing::internal::GetCapturedStderr();
  const auto slots = panic_detail::current_slots();
  EXPECT_EQ(slots.plain, "internal error during redaction (panic at h.cpp:3)");
  EXPECT_EQ(slots.detailed, "here (at h.cpp:3)");
  // No guard collects these texts, so they are cleared by hand; otherwise they would stay on this
  // thread for later tests that expect empty slots.
  panic_detail::clear_slots();
}

TEST(PanicHookTest, PanicCarriedFromAnotherThreadStillNamesItsLocation) {
  ScopedEnv debug("REDACT_NER_DEBUG", nullptr);
  // The exception_ptr keeps the exception alive after the worker thread has ended.
  std::exception_ptr carried;
  ::testing::internal::CaptureStderr();
  std::thread([&] {
    try {
      raise_panic("worker failure", "/build/src/orchestrator/x.cpp", 12);
    } catch (...) {
      carried = std::current_exception();
    }
  }).join();
  const std::string worker_err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(crash_records(worker_err).size(), 1u);
  // The hook filled the worker's slots, not this thread's, so the location has to arrive with the
  // exception. The expected text also drops the leading "/build/" from the path given to
  // raise_panic.
  auto [result, err] = guarded([&] { std::rethrow_exception(carried); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "internal error during redaction (panic at src/orchestrator/x.cpp:12)");
  EXPECT_TRUE(crash_records(err).empty());  // the record was written once, on the worker
}

// Being volatile, the flag must be read at run time, so the compiler cannot take the panic for
// granted and discard the return path after it.
volatile bool g_panic_at_bottom = true;

// Without inlining, each level of the recursion keeps a stack frame of its own for the capture to
// find.
[[gnu::noinline]] int recurse_then_panic(int depth) {
  if (depth == 0) {
    if (g_panic_at_bottom) VELMORA_PANIC("deep");
    return 0;
  }
  const int r = recurse_then_panic(depth - 1);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return r + 1;
}

TEST(PanicHookTest, CrashRecordKeepsTheInnermost24Frames) {
  // Depths 40 down to 0 make 41 nested calls, more than the record keeps, so the exact size below
  // shows a cut and not merely a short stack.
  auto [result, err] = guarded([] { return recurse_then_panic(40); });
  ASSERT_FALSE(result);
  const auto records = crash_records(err);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["frames"].size(), kMaxCrashFrames);
}

TEST(PanicHookTest, CrashRecordKeysInByteOrderAndTextsReplaced) {
  // The byte 0xFF is never valid in UTF-8 and must come out as U+FFFD, the bytes EF BF BD. The
  // space after `\xff` matters: a hex escape runs on over following hex digits, and the "b" of
  // "byte" is one.
  const std::string line = panic_detail::crash_record("bad \xff byte", "a.cpp:1", {"f()", "g()"});
  EXPECT_EQ(line,
            "##ENGINE_PANIC##{\"engine_version\":\"1.0.8\",\"frames\":[\"f()\",\"g()\"],\"kind\":\"engine_panic\","
            "\"location\":\"a.cpp:1\",\"message\":\"bad \xEF\xBF\xBD byte\"}\n");
}

TEST(PanicHookTest, CaptureFramesHonoursItsLimit) {
  EXPECT_LE(panic_detail::capture_frames(3).size(), 3u);
  EXPECT_FALSE(panic_detail::capture_frames(24).empty());
}

TEST(MaybeTestPanicTest, MatchesTheLastComponentByteForByte) {
  ScopedEnv debug("REDACT_NER_DEBUG", "1");
  ScopedEnv target("REDACT_TEST_PANIC_ON_FILE", "report.pdf");
  auto [hit, err] = guarded([] { maybe_test_panic("/data/report.pdf"); });
  ASSERT_FALSE(hit);
  // The panic is raised in the engine's sources, so only the start of the location is compared,
  // not its line.
  EXPECT_TRUE(hit.error().message().starts_with("REDACT_TEST_PANIC_ON_FILE fault injection (at src/"))
      << hit.error().message();
  const auto records = crash_records(err);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["message"], "REDACT_TEST_PANIC_ON_FILE fault injection");

  // The misses differ from the target by letter case, by an added suffix, by a last component of
  // "..", and by a leading "x" that a plain ends-with test would accept.
  for (const char* miss : {"/data/Report.pdf", "/data/report.pdf.bak", "report.pdf/..", "/other/xreport.pdf"}) {
    auto ok = catch_panic([&] { maybe_test_panic(miss); });
    EXPECT_TRUE(ok) << miss;
  }
  // This hides the outer setting until the test ends; locals are destroyed in reverse order, so it
  // goes before `target` does. The path that panicked above must now pass.
  ScopedEnv unset("REDACT_TEST_PANIC_ON_FILE", nullptr);
  EXPECT_TRUE(catch_panic([] { maybe_test_panic("/data/report.pdf"); }));
}

}  // namespace
}  // namespace velmora::engine
