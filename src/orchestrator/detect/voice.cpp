/*
 * Turns a page's detections into commentary events for one optional sink. label_counts maps entity
 * types to labels through a fixed table and counts them; page_label_counts then sends a finding or
 * batch per label and adds to the running totals. Those totals live in the Voice object, so
 * tallies cover just the pages passed to that same object.
 */
#include "orchestrator/detect/voice.h"

#include <array>
#include <utility>

namespace velmora::engine::voice {
namespace {

// A running total is announced each time it passes a multiple of this.
constexpr size_t kVoiceTallyStep = 5;

struct VoiceLabelRow {
  std::string_view entity_type;
  std::string_view label;
};

// Types that share a label add into one count: one US_SSN and one US_ITIN on a page make "SSN" 2,
// which is sent as a batch.
constexpr std::array<VoiceLabelRow, 15> kVoiceLabels = {{
    {"PERSON", "name"},
    {"US_SSN", "SSN"},
    {"US_ITIN", "SSN"},
    {"EIN", "EIN"},
    {"LABELED_ID", "account number"},
    {"BANK_ACCOUNT", "account number"},
    {"CREDIT_CARD", "account number"},
    {"US_BANK_NUMBER", "account number"},
    {"ROUTING_NUMBER", "account number"},
    {"MEDICAL_ID", "medical ID"},
    {"NATIONAL_ID", "national ID"},
    {"PHONE_NUMBER", "phone number"},
    {"EMAIL_ADDRESS", "email address"},
    {"DATE_OF_BIRTH", "date of birth"},
    {"US_DRIVER_LICENSE", "driver's license"},
}};

}  // namespace

std::optional<std::string_view> ui_label(std::string_view entity_type) {
  for (const VoiceLabelRow& row : kVoiceLabels) {
    if (row.entity_type == entity_type) return row.label;
  }
  return std::nullopt;
}

std::map<std::string, size_t> label_counts(const std::vector<detect::DetectionTuple>& detections) {
  std::map<std::string, size_t> counts;
  for (const detect::DetectionTuple& d : detections) {
    if (auto label = ui_label(d.entity_type)) ++counts[std::string(*label)];
  }
  return counts;
}

void Voice::send(const VoiceEvent& event) const {
  if (sink_) sink_(event);
}

void Voice::phase(std::string text) const { send(VoicePhase{std::move(text)}); }

void Voice::activity(std::string text, std::optional<int64_t> priority) const {
  send(VoiceActivity{std::move(text), priority});
}

void Voice::page_label_counts(const std::map<std::string, size_t>& counts, uint32_t page) {
  if (!sink_ || counts.empty()) return;
  for (const auto& [label, count] : counts) {
    if (count < 2) {
      send(VoiceFinding{label, page});
    } else {
      send(VoiceBatch{label, count, page});
    }
    size_t& total = tallies_[label];
    const size_t before = total;
    total += count;
    // A total of 3 plus a count of 9 gives 12: 12 / 5 = 2 exceeds 3 / 5 = 0, so one tally of 10
    // goes out and the 5 passed on the way gets none.
    if (total / kVoiceTallyStep > before / kVoiceTallyStep) {
      send(VoiceTally{label, total / kVoiceTallyStep * kVoiceTallyStep});
    }
  }
}

}  // namespace velmora::engine::voice
