// The per-thread document budget: limits, boundaries, arming and the
// mapping of the callers' "0 lifts the limit" fields.
#include "orchestrator/entry/docbudget.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "pdf/decoded_bytes.h"

namespace velmora::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Ending of the messages for a built-in limit. A limit the caller set ends differently, so a test
// that appends this also checks which wording was chosen.
const char* const kTail =
    ". It is far larger than any real document, so Velmora stopped rather than tie up your machine. Nothing was "
    "written.";

// A pass becomes the empty string, so a check that wrongly succeeds shows up as a text mismatch
// instead of reading an error that is not there.
std::string failure(const std::expected<void, EngineError>& r) { return r ? "" : r.error().message(); }

// Fills the fields as given, bypassing from_fields: bytes are not megabytes, and a 0 is a real
// limit of zero rather than "no limit". Only an empty wall clock or kUnlimited lifts a limit here.
BudgetLimits limits(uint64_t pages, uint64_t bytes, std::optional<nanoseconds> wall) {
  BudgetLimits l;
  l.pages = pages;
  l.decoded_bytes = bytes;
  l.wall_clock = wall;
  return l;
}

TEST(DocBudgetTest, WithoutAnArmedBudgetEverythingPasses) {
  ASSERT_FALSE(docbudget::armed());
  // Both this tally and the page count below lie far above the defaults (64 GiB and 2000 pages),
  // so passing can only come from there being no armed budget.
  pdf::add_decoded_bytes(uint64_t{1} << 40);
  EXPECT_TRUE(docbudget::check("pass:zipcont").has_value());
  EXPECT_TRUE(docbudget::check_pages(uint64_t{1} << 60).has_value());
  EXPECT_FALSE(docbudget::elapsed().has_value());
  // The tally belongs to the thread and outlives the test, so it is put back to zero for whatever
  // runs next on it.
  pdf::reset_decoded_bytes();
}

TEST(DocBudgetTest, PageLimitIsInclusive) {
  docbudget::Armed armed(BudgetLimits{});
  EXPECT_TRUE(docbudget::check_pages(2000).has_value());
  EXPECT_EQ(failure(docbudget::check_pages(2001)),
            std::string("BUDGET_EXCEEDED: pages: this document passed the pages limit during open (2001 pages, "
                        "limit 2000)") +
                kTail);
}

TEST(DocBudgetTest, DecodedBytesAreComparedExactlyAndShownInWholeMegabytes) {
  docbudget::Armed armed(limits(2000, 1048576, std::nullopt));
  // Exactly at the limit still passes; the single byte added next is what tips it over.
  pdf::add_decoded_bytes(1048576);
  EXPECT_TRUE(docbudget::check("pass:crossref").has_value());
  pdf::add_decoded_bytes(1);
  const auto r = docbudget::check("pass:crossref");
  ASSERT_FALSE(r.has_value());
  const auto* b = r.error().get_if<EngineError::BudgetExceeded>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->limit, "decoded-bytes");
  EXPECT_EQ(b->stage, "pass:crossref");
  // Both figures are cut to whole megabytes: 1048577 bytes prints as 1 MB, the same as the limit,
  // although the comparison itself was made in bytes.
  EXPECT_EQ(b->detail, "decoded 1 MB, limit 1 MB");
}

TEST(DocBudgetTest, WallClockRefusesPastTheLimit) {
  // Backdating the start by 1.5 s puts the run past its 1 s limit without sleeping. The message
  // shows whole seconds, hence "ran 1s".
  const nanoseconds start = docbudget::monotonic_now() - milliseconds(1500);
  docbudget::Armed armed(limits(2000, BudgetLimits::kUnlimited, seconds(1)), start);
  // A limit the caller chose is named with its option and how to raise it.
  EXPECT_EQ(failure(docbudget::check("spine page 4")),
            "BUDGET_EXCEEDED: wall-clock: stopped after the time limit of 1 s set with --max-seconds, during spine "
            "page 4 (ran 1s, limit 1s). Raise it (for example --max-seconds 4, or --max-seconds 0 for no limit) to "
            "let this document finish. Nothing was written.");
  ASSERT_TRUE(docbudget::elapsed().has_value());
  // Only a lower bound can be checked, since the clock keeps running after the start was computed.
  EXPECT_GE(*docbudget::elapsed(), milliseconds(1500));
}

// Only the built-in defaults are called far larger than any real document; a limit the caller
// set names the option that set it, whichever limit it is.
TEST(DocBudgetTest, ALimitTheCallerSetIsNamedWithItsOption) {
  {
    docbudget::Armed armed(BudgetLimits{}, docbudget::monotonic_now() - seconds(3601));
    EXPECT_EQ(failure(docbudget::check("pass:zipcont")),
              std::string("BUDGET_EXCEEDED: wall-clock: this document passed the wall-clock limit during pass:zipcont "
                          "(ran 3601s, limit 3600s)") +
                  kTail);
  }
  // A case with pages above 0 goes through check_pages; one with 0 goes through check, after its
  // decoded bytes are added.
  struct Case {
    BudgetLimits limits;
    uint64_t decoded;
    uint64_t pages;
    const char* lead;
  };
  // The suggested value is four times the limit in the option's own unit: 5 pages gives 20, and 2
  // MB gives 8.
  const Case cases[] = {
      {limits(5, BudgetLimits::kUnlimited, std::nullopt), 0, 6,
       "BUDGET_EXCEEDED: pages: stopped at the page limit of 5 set with --max-pages, during open (6 pages, limit "
       "5). Raise it (for example --max-pages 20, or --max-pages 0 for no limit)"},
      {limits(2000, 2 * 1048576, std::nullopt), 3 * 1048576, 0,
       "BUDGET_EXCEEDED: decoded-bytes: stopped at the limit of 2 MB of decoded streams set with --max-decoded-mb, "
       "during here (decoded 3 MB, limit 2 MB). Raise it (for example --max-decoded-mb 8, or --max-decoded-mb 0 for "
       "no limit)"},
  };
  for (const Case& c : cases) {
    docbudget::Armed armed(c.limits);
    // This has to follow the arming, which sets the tally to zero; added earlier, the bytes would
    // be lost and the second case would pass.
    pdf::add_decoded_bytes(c.decoded);
    const std::string got = c.pages > 0 ? failure(docbudget::check_pages(c.pages)) : failure(docbudget::check("here"));
    EXPECT_TRUE(got.starts_with(c.lead)) << got;
    EXPECT_TRUE(got.ends_with(" to let this document finish. Nothing was written.")) << got;
  }
  pdf::reset_decoded_bytes();
}

TEST(DocBudgetTest, DecodedBytesAreNamedWhenBothLimitsArePassed) {
  // Both limits are passed, 11 bytes against 10 and about 10 s against 1 s, so the name in the
  // error shows which one is tested first.
  docbudget::Armed armed(limits(2000, 10, seconds(1)), docbudget::monotonic_now() - seconds(10));
  pdf::add_decoded_bytes(11);
  const auto r = docbudget::check("blindrescan round 2");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().get_if<EngineError::BudgetExceeded>()->limit, "decoded-bytes");
}

TEST(DocBudgetTest, ClockReadingEarlierThanTheStartCountsAsZero) {
  // The start lies an hour ahead, so a plain subtraction would be negative. Elapsed time stops at
  // zero, which is within the 1 s limit.
  docbudget::Armed armed(limits(2000, 10, seconds(1)), docbudget::monotonic_now() + seconds(3600));
  EXPECT_EQ(docbudget::elapsed(), nanoseconds(0));
  EXPECT_TRUE(docbudget::check("ocr orientation pre-pass").has_value());
}

TEST(DocBudgetTest, ArmingResetsTheTallyAndEveryExitDisarms) {
  // Left over on purpose: 5000 bytes would already break the limit of 100 armed below if they
  // carried over.
  pdf::add_decoded_bytes(5000);
  {
    docbudget::Armed armed(limits(2000, 100, std::nullopt));
    EXPECT_EQ(pdf::decoded_bytes(), 0u);  // the previous run's decodes do not count
    EXPECT_TRUE(docbudget::armed());
  }
  EXPECT_FALSE(docbudget::armed());
  // The throw leaves the scope by unwinding, so disarming has to happen in the guard's destructor.
  EXPECT_THROW(
      {
        docbudget::Armed armed(BudgetLimits{});
        throw std::runtime_error("internal failure");
      },
      std::runtime_error);
  EXPECT_FALSE(docbudget::armed());
  pdf::reset_decoded_bytes();
}

TEST(DocBudgetTest, ANestedArmingPutsTheOuterBudgetBack) {
  docbudget::Armed outer(limits(10, BudgetLimits::kUnlimited, std::nullopt));
  {
    docbudget::Armed inner(limits(100, BudgetLimits::kUnlimited, std::nullopt));
    EXPECT_TRUE(docbudget::check_pages(50).has_value());
  }
  EXPECT_TRUE(docbudget::armed());
  // 50 pages fit the inner limit of 100 but not the outer 10. Being armed alone would not show
  // whose limits are in force; this refusal does.
  EXPECT_FALSE(docbudget::check_pages(50).has_value());
}

TEST(DocBudgetTest, OtherThreadsSeeNoBudget) {
  // The byte limit is a true zero, so the one byte added next is enough for this thread to be
  // refused.
  docbudget::Armed armed(limits(1, 0, std::nullopt));
  pdf::add_decoded_bytes(1);
  ASSERT_FALSE(docbudget::check("here").has_value());
  // Both flags start at the value that fails the test, so a worker that never set them could not
  // pass unnoticed.
  bool other_armed = true;
  bool other_passes = false;
  std::thread worker([&] {
    pdf::add_decoded_bytes(1000);
    other_armed = docbudget::armed();
    other_passes = docbudget::check("worker").has_value() && docbudget::check_pages(99).has_value();
  });
  // The flags are plain bools written by the worker; joining first is what makes reading them here
  // free of a data race.
  worker.join();
  EXPECT_FALSE(other_armed);
  EXPECT_TRUE(other_passes);
  EXPECT_EQ(pdf::decoded_bytes(), 1u);  // the worker's decodes stay on the worker
}

TEST(BudgetLimitsTest, MissingFieldsKeepDefaultsAndZeroLifts) {
  const BudgetLimits defaults = BudgetLimits::from_fields(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(defaults.pages, 2000u);
  EXPECT_EQ(defaults.decoded_bytes, 68719476736u);
  EXPECT_EQ(defaults.wall_clock, seconds(3600));

  // Here 0 means no limit: the counts become kUnlimited, while the wall clock becomes an empty
  // optional.
  const BudgetLimits lifted = BudgetLimits::from_fields(0, 0, 0);
  EXPECT_EQ(lifted.pages, BudgetLimits::kUnlimited);
  EXPECT_EQ(lifted.decoded_bytes, BudgetLimits::kUnlimited);
  EXPECT_FALSE(lifted.wall_clock.has_value());

  // The byte field is given in megabytes, so 3 becomes 3145728 bytes; pages and seconds are taken
  // as they are.
  const BudgetLimits set = BudgetLimits::from_fields(5, 3, 7);
  EXPECT_EQ(set.pages, 5u);
  EXPECT_EQ(set.decoded_bytes, 3u * 1048576);
  EXPECT_EQ(set.wall_clock, seconds(7));
}

TEST(BudgetLimitsTest, HugeFieldsSaturateRatherThanWrap) {
  // 2^45 MB is 2^65 bytes, which would wrap to 0 in 64 bits and refuse everything instead of
  // nothing.
  EXPECT_EQ(docbudget::decoded_bytes_limit_mb(uint64_t{1} << 45), BudgetLimits::kUnlimited);
  EXPECT_EQ(docbudget::decoded_bytes_limit_mb(65536), 68719476736u);
  EXPECT_EQ(docbudget::wall_clock_limit(UINT64_MAX), nanoseconds::max());
  // 9000000000 s is 9.0e18 ns, just below the signed 64-bit maximum of about 9.22e18, so it must
  // stay positive.
  EXPECT_GT(*docbudget::wall_clock_limit(uint64_t{9000000000}), nanoseconds(0));
}

}  // namespace
}  // namespace velmora::engine
