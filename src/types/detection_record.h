// The records that cross the door between a page detector and the rule engine: the page handed in
// and one typed detection handed back. Building them is the per-page detection entry's.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::types {

// One page's text as the caller passed it to its detector. The detectors always give a US Letter
// size; nothing in detection reads it.
struct PageText {
  std::string text;
  double width = 612.0;
  double height = 792.0;
  uint32_t page = 0;
};

// One detection of a page: offsets are bytes of the page text, end exclusive, narrowed to 32 bits
// (the entry refuses a text that would not fit).
struct DetectionRecord {
  std::string entity_type;
  std::string text;
  double score = 0.0;
  uint32_t page = 0;
  uint32_t start = 0;
  uint32_t end = 0;

  friend bool operator==(const DetectionRecord&, const DetectionRecord&) = default;
};

}  // namespace velmora::types
