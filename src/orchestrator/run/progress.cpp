// Progress values: the fixed step schedule and the 0.01 sending rule.
#include "orchestrator/run/progress.h"

#include <algorithm>
#include <cmath>

namespace velmora::engine::run {

float progress_step(uint32_t k) {
  const float value = kSpineProgressEnd + kStepProgressSpan * static_cast<float>(k) /
                                              static_cast<float>(kProgressSteps);
  return std::min(value, kMaxProgress);
}

bool ProgressSender::send(float value) {
  if (std::isnan(value)) return false;
  value = std::min(value, kMaxProgress);
  // The difference, not last + step, is compared, so two values sent one after the other
  // never lie less than kMinStep apart even after rounding.
  if (value - last_ < kMinStep) return false;
  last_ = value;
  if (sink_) sink_(value);
  return true;
}

}  // namespace velmora::engine::run
