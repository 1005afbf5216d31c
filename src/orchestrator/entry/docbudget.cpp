#include "orchestrator/entry/docbudget.h"

#include <time.h>

#include <fmt/format.h>

#include "pdf/decoded_bytes.h"
#include "types/checked.h"

namespace velmora::engine {
namespace {

constexpr uint64_t kBytesPerMb = 1048576;

struct Budget {
  BudgetLimits limits;
  std::chrono::nanoseconds start{0};
};

// The slot of the thread's running document; checks on any other thread
// (worker pools) find it empty and pass.
thread_local std::optional<Budget> t_budget;

// Added to every clock reading of this thread by for_testing_shift_clock.
thread_local std::chrono::nanoseconds t_clock_shift{0};

// The budget error; a limit the caller chose (one that differs from the built-in default) is
// named with the option that sets it and its value in that option's unit.
EngineError budget_error(std::string_view stage, std::string detail, std::string_view limit,
                         bool chosen, std::string_view option, uint64_t value) {
  EngineError::BudgetExceeded b{std::string(stage), std::move(detail), limit};
  if (chosen) {
    b.option = option;
    b.option_value = value;
  }
  return b;
}

std::chrono::nanoseconds elapsed_since(std::chrono::nanoseconds start) {
  const std::chrono::nanoseconds now = docbudget::monotonic_now();
  return now > start ? now - start : std::chrono::nanoseconds(0);
}

}  // namespace

BudgetLimits BudgetLimits::from_fields(std::optional<uint64_t> pages, std::optional<uint64_t> decoded_mb,
                                       std::optional<uint64_t> wall_clock_seconds) {
  BudgetLimits out;
  if (pages) out.pages = docbudget::page_limit(*pages);
  if (decoded_mb) out.decoded_bytes = docbudget::decoded_bytes_limit_mb(*decoded_mb);
  if (wall_clock_seconds) out.wall_clock = docbudget::wall_clock_limit(*wall_clock_seconds);
  return out;
}

namespace docbudget {

uint64_t page_limit(uint64_t pages) { return pages == 0 ? BudgetLimits::kUnlimited : pages; }

uint64_t decoded_bytes_limit_mb(uint64_t megabytes) {
  if (megabytes == 0) return BudgetLimits::kUnlimited;
  return types::checked_mul(megabytes, kBytesPerMb).value_or(BudgetLimits::kUnlimited);
}

std::optional<std::chrono::nanoseconds> wall_clock_limit(uint64_t seconds) {
  if (seconds == 0) return std::nullopt;
  using Rep = std::chrono::nanoseconds::rep;
  constexpr uint64_t kMaxSeconds = static_cast<uint64_t>(std::numeric_limits<Rep>::max() / 1000000000);
  if (seconds > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<Rep>(seconds));
}

std::chrono::nanoseconds monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec) + t_clock_shift;
}

void for_testing_shift_clock(std::chrono::nanoseconds by) { t_clock_shift += by; }

Armed::Armed(const BudgetLimits& limits) : Armed(limits, monotonic_now()) {}

Armed::Armed(const BudgetLimits& limits, std::chrono::nanoseconds start) {
  if (t_budget) {
    had_outer_ = true;
    outer_limits_ = t_budget->limits;
    outer_start_ = t_budget->start;
  }
  pdf::reset_decoded_bytes();
  t_budget = Budget{limits, start};
}

Armed::~Armed() {
  if (had_outer_) {
    t_budget = Budget{outer_limits_, outer_start_};
  } else {
    t_budget.reset();
  }
}

bool armed() { return t_budget.has_value(); }

std::expected<void, EngineError> check_pages(uint64_t page_count) {
  if (!t_budget || page_count <= t_budget->limits.pages) return {};
  const uint64_t limit = t_budget->limits.pages;
  return std::unexpected(budget_error("open", fmt::format("{} pages, limit {}", page_count, limit), "pages",
                                      limit != BudgetLimits{}.pages, "--max-pages", limit));
}

std::expected<void, EngineError> check(std::string_view stage) {
  if (!t_budget) return {};
  const BudgetLimits& limits = t_budget->limits;
  const uint64_t tally = pdf::decoded_bytes();
  if (tally > limits.decoded_bytes) {
    const uint64_t limit_mb = limits.decoded_bytes / kBytesPerMb;
    return std::unexpected(budget_error(stage, fmt::format("decoded {} MB, limit {} MB", tally / kBytesPerMb, limit_mb),
                                        "decoded-bytes", limits.decoded_bytes != BudgetLimits{}.decoded_bytes,
                                        "--max-decoded-mb", limit_mb));
  }
  if (limits.wall_clock) {
    const std::chrono::nanoseconds ran = elapsed_since(t_budget->start);
    if (ran > *limits.wall_clock) {
      const auto limit_s = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(*limits.wall_clock).count());
      return std::unexpected(budget_error(
          stage,
          fmt::format("ran {}s, limit {}s", std::chrono::duration_cast<std::chrono::seconds>(ran).count(), limit_s),
          "wall-clock", limits.wall_clock != BudgetLimits{}.wall_clock, "--max-seconds", limit_s));
    }
  }
  return {};
}

std::optional<std::chrono::nanoseconds> elapsed() {
  if (!t_budget) return std::nullopt;
  return elapsed_since(t_budget->start);
}

}  // namespace docbudget
}  // namespace velmora::engine
