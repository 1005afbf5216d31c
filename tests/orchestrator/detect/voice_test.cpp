// The run's voice: user-facing labels, a finding or a batch per label and page, and a tally each
// time a label's total passes a multiple of five.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "orchestrator/detect/voice.h"

namespace velmora::engine::voice {
namespace {

TEST(VoiceLabels, FifteenTypesHaveALabel) {
  const std::map<std::string, std::string> labels = {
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
  };
  for (const auto& [type, label] : labels) EXPECT_EQ(ui_label(type), label) << type;
  for (const char* type : {"US_ADDRESS", "LOCATION", "US_VEHICLE_VIN", "person", "PERSON "}) {
    EXPECT_EQ(ui_label(type), std::nullopt) << type;
  }
}

TEST(VoicePages, FindingsBatchesAndTallies) {
  std::vector<VoiceEvent> events;
  Voice voice([&](const VoiceEvent& e) { events.push_back(e); });

  // An SSN and an ITIN count together; an address carries no label.
  const std::vector<detect::DetectionTuple> page1 = {
      {"a", "PERSON", 0, 1},        {"b", "US_SSN", 0, 1}, {"c", "US_ITIN", 0, 1},
      {"d", "PERSON", 0, 1},        {"e", "PERSON", 0, 1}, {"f", "US_ADDRESS", 0, 1},
      {"g", "ROUTING_NUMBER", 0, 1}};
  const auto counts1 = label_counts(page1);
  EXPECT_EQ(counts1,
            (std::map<std::string, size_t>{{"SSN", 2}, {"account number", 1}, {"name", 3}}));
  voice.page_label_counts(counts1, 1);
  // Labels in ascending text order.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<VoiceBatch>(events[0]).type, "SSN");
  EXPECT_EQ(std::get<VoiceFinding>(events[1]).type, "account number");
  EXPECT_EQ(std::get<VoiceFinding>(events[1]).page, 1u);
  EXPECT_EQ(std::get<VoiceBatch>(events[2]).count, 3u);

  // 3 then 4 names: the second page passes 5. SSNs from 2 to 14 pass 5 and 10 in one page: one
  // tally of 10, not two.
  events.clear();
  voice.page_label_counts({{"name", 4}}, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<VoiceBatch>(events[0]).page, 2u);
  EXPECT_EQ(std::get<VoiceTally>(events[1]).type, "name");
  EXPECT_EQ(std::get<VoiceTally>(events[1]).total, 5u);
  events.clear();
  voice.page_label_counts({{"SSN", 12}}, 3);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<VoiceTally>(events[1]).type, "SSN");
  EXPECT_EQ(std::get<VoiceTally>(events[1]).total, 10u);
  EXPECT_EQ(voice.tallies(),
            (std::map<std::string, size_t>{{"SSN", 14}, {"account number", 1}, {"name", 7}}));

  // No counts: nothing.
  events.clear();
  voice.page_label_counts({}, 4);
  EXPECT_TRUE(events.empty());
}

TEST(VoicePages, WithoutASinkNothingIsCounted) {
  Voice silent;
  silent.page_label_counts({{"name", 9}}, 1);
  silent.phase("Reading");
  EXPECT_TRUE(silent.tallies().empty());

  std::vector<VoiceEvent> events;
  Voice voice([&](const VoiceEvent& e) { events.push_back(e); });
  voice.phase("Reading");
  voice.activity("Verifying the redactions", 12);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<VoicePhase>(events[0]).phase, "Reading");
  EXPECT_EQ(std::get<VoiceActivity>(events[1]).priority, 12);
}

}  // namespace
}  // namespace velmora::engine::voice
