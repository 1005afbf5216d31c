// Which spans the detections of the national identity number scanner already cover. A scan skips
// a number that an earlier scan covers; a page may hold tens of thousands of numbers, so the
// question is answered by binary search over the earlier spans instead of a walk over all of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/labeled/detection.h"

namespace velmora::core::national_id::detail {

class NationalIdCover {
 public:
  // Indexes the spans of `detections` (start <= end expected; others cover nothing).
  explicit NationalIdCover(std::span<const labeled::Detection> detections) {
    spans_.reserve(detections.size());
    for (const labeled::Detection& d : detections) {
      if (d.start <= d.end) spans_.emplace_back(d.start, d.end);
    }
    std::sort(spans_.begin(), spans_.end());
    max_end_.reserve(spans_.size());
    size_t running = 0;
    for (const auto& [start, end] : spans_) {
      running = std::max(running, end);
      max_end_.push_back(running);
    }
  }

  // True when an indexed span starts at or before `start` and ends at or after `end` (an equal
  // span counts).
  [[nodiscard]] bool covers(size_t start, size_t end) const {
    const size_t n = count_starting_by(start, /*inclusive=*/true);
    return n > 0 && max_end_[n - 1] >= end;
  }

  // True when an indexed span covers [start, end) and is strictly longer: it starts before
  // `start`, or starts at or before it and ends after `end`.
  [[nodiscard]] bool covers_longer(size_t start, size_t end) const {
    const size_t before = count_starting_by(start, /*inclusive=*/false);
    if (before > 0 && max_end_[before - 1] >= end) return true;
    const size_t by = count_starting_by(start, /*inclusive=*/true);
    return by > 0 && max_end_[by - 1] > end;
  }

  // How many indexed spans the queries so far have looked at: a few per query, however many spans
  // the index holds.
  [[nodiscard]] size_t spans_examined() const { return examined_; }

 private:
  // The number of indexed spans that start before `start`, or at it too when `inclusive`.
  [[nodiscard]] size_t count_starting_by(size_t start, bool inclusive) const {
    const auto first_after =
        std::partition_point(spans_.begin(), spans_.end(),
                             [this, start, inclusive](const std::pair<size_t, size_t>& span) {
                               ++examined_;
                               return inclusive ? span.first <= start : span.first < start;
                             });
    return static_cast<size_t>(first_after - spans_.begin());
  }

  std::vector<std::pair<size_t, size_t>> spans_;  // (start, end), ordered
  std::vector<size_t> max_end_;  // max_end_[i]: the largest end of spans_[0..i]
  mutable size_t examined_ = 0;  // one index serves one scan of one call
};

}  // namespace velmora::core::national_id::detail
