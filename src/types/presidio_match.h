// One model span handed to the rule engine: an entity type and a byte range
// of the text it was found on, with the model's confidence.
// Merging spans across text variants is left to the detection driver.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::types {

struct PresidioMatch {
  std::string entity_type;
  size_t start = 0;
  size_t end = 0;  // exclusive
  double score = 0.0;

  friend bool operator==(const PresidioMatch&, const PresidioMatch&) = default;
};

}  // namespace velmora::types
