// The run's running commentary for the desktop application: phases, activities and what each page
// found, with totals per user-facing label. The entry delivers the events as "ui-event" lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"
#include "orchestrator/entry/voice_event.h"

namespace velmora::engine::voice {

// The label a user sees for an entity type ("PERSON" -> "name", "US_ITIN" -> "SSN",
// "ROUTING_NUMBER" -> "account number"), nothing for a type that is not shown (addresses,
// locations, vehicle numbers). Exact, case-sensitive.
[[nodiscard]] std::optional<std::string_view> ui_label(std::string_view entity_type);

// A page's counts by label: how many of its detections carry each label; unlabelled types are
// not counted.
[[nodiscard]] std::map<std::string, size_t> label_counts(
    const std::vector<detect::DetectionTuple>& detections);

class Voice {
 public:
  using Sink = std::function<void(const VoiceEvent&)>;

  Voice() = default;
  explicit Voice(Sink sink) : sink_(std::move(sink)) {}

  // Hands the event to the sink; dropped without one.
  void send(const VoiceEvent& event) const;
  void phase(std::string text) const;
  void activity(std::string text, std::optional<int64_t> priority) const;

  // One page's findings, by label: a count of 1 is a finding, 2 or more a batch; each label whose
  // running total passes a multiple of 5 also sends a tally of that multiple. Without a sink, or
  // with no counts, nothing is sent and the totals stay.
  void page_label_counts(const std::map<std::string, size_t>& counts, uint32_t page);

  [[nodiscard]] const std::map<std::string, size_t>& tallies() const { return tallies_; }

 private:
  Sink sink_;
  std::map<std::string, size_t> tallies_;
};

}  // namespace velmora::engine::voice
