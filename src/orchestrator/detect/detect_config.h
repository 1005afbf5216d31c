// Detection settings of one run, cloned for every detector the run builds, and their rule-side
// form for the rule engine.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/patterns/detect_pii.h"

namespace velmora::engine::detect {

struct DetectConfig {
  std::string profile = "standard";
  // Absent: the default entity set.
  std::optional<std::vector<std::string>> entities;
  double person_min_score = 0.55;
  double other_min_score = 0.35;

  // The rule-side settings: the entity list becomes a set (duplicates collapse, an empty list
  // stays an empty set, which enables nothing).
  [[nodiscard]] core::detect_pii::DetectionConfig to_detection_config() const {
    core::detect_pii::DetectionConfig out;
    out.profile = profile;
    if (entities) out.entities = std::set<std::string>(entities->begin(), entities->end());
    out.person_min_score = person_min_score;
    out.other_min_score = other_min_score;
    return out;
  }
};

}  // namespace velmora::engine::detect
