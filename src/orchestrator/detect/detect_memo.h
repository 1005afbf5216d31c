// A page detector that keeps what it found by (page, text), so that a page read again with the
// same text (the passes re-reading a page no bar changed) costs a lookup. Which detectors may
// share one memo is the run driver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"
#include "orchestrator/detect/detector.h"

namespace velmora::engine::detect {

// Detections by page number and the page's whole text. Only detectors built with the same
// settings and model may share one: a detector's detections depend on nothing else than the
// text and the page number. Holds at most kDetectMemoMaxBytes of texts and values, and starts
// over past that, which costs detections, never results. Thread-safe.
class DetectMemo {
 public:
  // A long document's text layer fits whole (GeoTopo, 117 pages: about 0.4 MB).
  static constexpr size_t kDetectMemoMaxBytes = 32u << 20;

  [[nodiscard]] std::optional<std::vector<DetectionTuple>> find(uint32_t page,
                                                                std::string_view text) const;
  void insert(uint32_t page, std::string_view text, const std::vector<DetectionTuple>& found);
  [[nodiscard]] size_t size() const;

 private:
  using Key = std::pair<uint32_t, std::string>;
  using KeyView = std::pair<uint32_t, std::string_view>;
  // Orders keys and views alike, so that a lookup needs no copy of the text.
  struct KeyLess {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.first, k.second}; }
    static KeyView view(const KeyView& k) { return k; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };

  mutable std::mutex lock_;
  std::map<Key, std::vector<DetectionTuple>, KeyLess> entries_;
  size_t bytes_ = 0;
};

// `inner` answering through `memo`: a (page, text) found before gives the kept detections; a
// refusal is never kept, so the next call asks `inner` again.
[[nodiscard]] Detector memoized_detector(Detector inner, std::shared_ptr<DetectMemo> memo);

}  // namespace velmora::engine::detect
