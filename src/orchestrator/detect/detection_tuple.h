// What a page detector hands on for each detection: the value, its type and its byte span in the
// page text.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::engine::detect {

struct DetectionTuple {
  std::string text;
  std::string entity_type;
  size_t start = 0;
  size_t end = 0;  // exclusive

  friend bool operator==(const DetectionTuple&, const DetectionTuple&) = default;
};

}  // namespace velmora::engine::detect
