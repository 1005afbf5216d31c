// Detection settings of one run, cloned for every detector the run builds.
// The detector itself comes later; callers only need the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine::detect {

struct DetectConfig {
  std::string profile = "standard";
  // Absent: the default entity set.
  std::optional<std::vector<std::string>> entities;
  double person_min_score = 0.55;
  double other_min_score = 0.35;
};

}  // namespace velmora::engine::detect
