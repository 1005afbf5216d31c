// Per-token class scores of one window turned into labelled spans: softmax,
// arg-max and grouping of B-/I- labels. Picking the person spans is the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ner/infer.h"

namespace velmora::ner::decode {

struct Group {
  std::string label;  // the entity label, e.g. "PER"
  double score = 0.0;  // the mean of the tokens' probabilities
  size_t start = 0;
  size_t end = 0;  // byte offsets in the window text, end exclusive
};

[[nodiscard]] std::vector<Group> decode_simple(const infer::ChunkInference& chunk,
                                               const std::vector<std::string>& labels);

}  // namespace velmora::ner::decode
