// The path clusters of the signature pass's ink judge, exposed so that the line merge can be
// checked against a plain restart-after-every-merge loop. Pure functions; they never fail.
#pragma once

#include <cstdint>
#include <vector>

#include "pdf/sidechannels/sigcand.h"

namespace velmora::engine::signature::detail {

// Strokes joined into one piece of ink: the union box, the handwriting weight (curves plus
// short or jagged segments, summed) and whether the page's own content draws all of it.
struct InkCluster {
  pdf::sigcand::Box box;
  uint64_t weight = 0;
  bool page_content = true;
  friend bool operator==(const InkCluster&, const InkCluster&) = default;
};

// Whether two clusters are pieces of one written line: they overlap vertically by a quarter of
// the smaller height, lie at most 0.7 of the larger height (at least 4 pt) apart and their union
// stays within 360 x 100.
[[nodiscard]] bool mergeable(const InkCluster& a, const InkCluster& b);

// Merges clusters until no pair is mergeable, always the first mergeable pair (i, j) in list
// order, the union kept at i and j dropped; the list keeps its order otherwise.
void merge_clusters(std::vector<InkCluster>& clusters);

}  // namespace velmora::engine::signature::detail
