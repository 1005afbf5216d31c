// The per-document budget: page count, decoded stream bytes and wall-clock time of one run on one thread.
// Choosing the limits is left to the callers; counting decoded bytes is left to the document layer's tally.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>

#include "orchestrator/entry/error.h"

namespace velmora::engine {

// The three limits of a run, as callers set them. The defaults are the
// command line's; a value of kUnlimited (or no wall clock) lifts a limit.
struct BudgetLimits {
  static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

  uint64_t pages = 2000;
  uint64_t decoded_bytes = 68719476736;  // 64 GiB
  std::optional<std::chrono::nanoseconds> wall_clock = std::chrono::seconds(3600);

  // The limits from a request's optional fields: a missing field keeps the
  // default, 0 lifts that limit; decoded bytes are given in MB (x 1048576).
  [[nodiscard]] static BudgetLimits from_fields(std::optional<uint64_t> pages, std::optional<uint64_t> decoded_mb,
                                                std::optional<uint64_t> wall_clock_seconds);
};

namespace docbudget {

// The "0 lifts the limit" mapping of each field. Huge values saturate: an MB
// count whose byte count overflows is unlimited, and seconds past what a
// nanosecond count holds (about 292 years) clamp to that maximum.
[[nodiscard]] uint64_t page_limit(uint64_t pages);
[[nodiscard]] uint64_t decoded_bytes_limit_mb(uint64_t megabytes);
[[nodiscard]] std::optional<std::chrono::nanoseconds> wall_clock_limit(uint64_t seconds);

// The clock of the wall-clock limit: CLOCK_MONOTONIC, which (unlike
// CLOCK_BOOTTIME) does not advance while the machine sleeps, so a laptop
// that slept through a run does not fail it. Nanoseconds since an arbitrary
// origin; never fails.
[[nodiscard]] std::chrono::nanoseconds monotonic_now();

// Tests only: moves this thread's clock forward by `by` (it stays moved), so
// a test can make a step of a run seem to take an hour and see which check
// stops it. Never fails.
void for_testing_shift_clock(std::chrono::nanoseconds by);

// Arms the calling thread's budget for one document run: resets the
// thread's decoded-bytes tally to 0, reads the clock and stores the limits.
// The slot is emptied again when the guard dies, on every way out of the run
// (return, error, exception). Arming inside an armed run keeps the outer
// budget aside and puts it back afterwards. Not copyable or movable: the
// guard belongs to the scope of the run.
class Armed {
 public:
  explicit Armed(const BudgetLimits& limits);
  // As above with a given start instant (a monotonic_now() reading), so a run
  // can be made to look as if it began earlier.
  Armed(const BudgetLimits& limits, std::chrono::nanoseconds start);
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

 private:
  bool had_outer_ = false;
  BudgetLimits outer_limits_;
  std::chrono::nanoseconds outer_start_{0};
};

// Whether the calling thread has an armed budget.
[[nodiscard]] bool armed();

// Fails with BudgetExceeded(stage "open", "{n} pages, limit {limit}", "pages")
// when a budget is armed and page_count is above its page limit (equal passes).
[[nodiscard]] std::expected<void, EngineError> check_pages(uint64_t page_count);

// Tests the decoded-bytes tally, then the wall clock, against the armed budget;
// passes when none is armed. When both are passed the error names decoded bytes.
[[nodiscard]] std::expected<void, EngineError> check(std::string_view stage);

// Time since the armed budget's start (zero if the clock reads earlier);
// nullopt when no budget is armed.
[[nodiscard]] std::optional<std::chrono::nanoseconds> elapsed();

}  // namespace docbudget
}  // namespace velmora::engine
