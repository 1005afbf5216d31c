// The finding that every rule-based recognizer returns: an entity type, the detected value and
// its byte span in the text the recognizer ran on, with a confidence. Choosing among overlapping
// findings is left to the rule engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core::labeled {

// Offsets are bytes of the UTF-8 text, end exclusive. A Detection owns both of its texts. Unless
// a recognizer says otherwise, `text` is the text of the span.
struct Detection {
  std::string entity_type;  // upper snake case: "US_SSN", "LABELED_ID", "PERSON"
  std::string text;
  size_t start = 0;
  size_t end = 0;
  // Label recognizers give fixed scores (0.7 to 1.0); a model span keeps its model score.
  double score = 0.0;

  // Copies both texts, in field order.
  [[nodiscard]] static Detection make(std::string_view entity_type, std::string_view text,
                                      size_t start, size_t end, double score) {
    return Detection{std::string(entity_type), std::string(text), start, end, score};
  }

  friend bool operator==(const Detection&, const Detection&) = default;
};

}  // namespace velmora::core::labeled
