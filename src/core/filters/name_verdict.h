// The answer of the person-name checks (plausibility and name context): a verdict and the reason
// code of the check that decided it. Callers act on the verdict; the reason is for logs and tests.
#pragma once

#include <string>

namespace velmora::core {

// A model score at or above this is trusted on its own by both checks. A NaN score is below it
// (and below every other threshold): comparisons with >= are false.
inline constexpr double kHighConfidenceNameScore = 0.95;

struct NameVerdict {
  bool verdict = false;
  // Lower case with hyphens ("no-name-signal"); "last-name:" and "first-name:" carry the matched
  // token in list form after the colon. Owned.
  std::string reason;

  friend bool operator==(const NameVerdict&, const NameVerdict&) = default;
};

}  // namespace velmora::core
