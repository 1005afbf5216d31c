// The run's progress values on their way to the caller's callback: one sender per run, shared by
// the detection spine, the pass loop and the run driver's own steps, so that the caller sees a
// short, rising series. What the values mean is left to the steps that send them.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace velmora::engine::run {

// The fixed steps after the spine: the spine ends at 0.8 and the steps share the rest up to the cap.
inline constexpr float kSpineProgressEnd = 0.8F;
inline constexpr float kStepProgressSpan = 0.18F;
inline constexpr uint32_t kProgressSteps = 23;  // spine paint, 18 passes, scrub, verify, XMP, save
// No run reports more than this before its outcome is returned.
inline constexpr float kMaxProgress = 0.98F;

// The value of fixed step k (1 = spine paint, 2 to 19 = the passes, 23 = save):
// min(0.8 + 0.18 * k / 23, 0.98) in 32-bit floating point. Never fails.
[[nodiscard]] float progress_step(uint32_t k);

// The optional progress callback and the last value it was given (0 at the start). A value goes
// on only when it lies at least kMinStep above the last one sent, so the caller's series never
// falls and never crowds the UI event stream; values above kMaxProgress are sent as kMaxProgress,
// and a value that is not a number is dropped.
class ProgressSender {
 public:
  static constexpr float kMinStep = 0.01F;

  ProgressSender() = default;
  explicit ProgressSender(std::function<void(float)> sink) : sink_(std::move(sink)) {}

  // Forwards value (capped) when it passes the step rule; returns whether it did. Without a
  // callback nothing is called, but the last value still moves, so the series stays the same.
  bool send(float value);

  [[nodiscard]] float last_sent() const { return last_; }

 private:
  std::function<void(float)> sink_;
  float last_ = 0.0F;
};

}  // namespace velmora::engine::run
