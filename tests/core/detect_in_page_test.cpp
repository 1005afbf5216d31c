// The per-page entry: which entity types it enables, which detections it keeps, and the records
// it makes of the rule engine's list (page number added, the rule engine's order kept).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/detect/detect_in_page.h"

namespace velmora::core::detect {
namespace {

using types::DetectionRecord;
using types::PageText;
using types::PresidioMatch;

std::string entry_describe_records(const std::vector<DetectionRecord>& records) {
  std::string out;
  for (const auto& r : records) {
    out += r.entity_type + " '" + r.text + "' [" + std::to_string(r.start) + ", " +
           std::to_string(r.end) + "); ";
  }
  return out.empty() ? "nothing" : out;
}

bool entry_has_record(const std::vector<DetectionRecord>& records, std::string_view type,
                      uint32_t start, uint32_t end) {
  return std::any_of(records.begin(), records.end(), [&](const DetectionRecord& r) {
    return r.entity_type == type && r.start == start && r.end == end;
  });
}

detect_pii::DetectionConfig entry_settings(std::optional<std::set<std::string>> entities) {
  detect_pii::DetectionConfig config;
  config.entities = std::move(entities);
  return config;
}

TEST(DetectInPage, EnabledTypesAndKeptDetections) {
  const PageText page{.text = "Card: 4111 1111 1111 1111\nClient: Ann Lee, nrp Kurdish\n",
                      .page = 7};
  const std::vector<PresidioMatch> spans = {{"PERSON", 34, 41, 0.9}, {"NRP", 47, 54, 0.8}};
  struct Case {
    const char* name;
    std::optional<std::set<std::string>> entities;
    std::vector<std::string> present;  // types with a record
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      // Defaults: a type the rule engine adds on its own (CREDIT_CARD) stays, and a type only the
      // model's spans carry (NRP) is enabled for this call.
      {"defaults", std::nullopt, {"CREDIT_CARD", "PERSON", "NRP"}, {}},
      // Named types only, in the rule engine and in the output.
      {"person only", std::set<std::string>{"PERSON"}, {"PERSON"}, {"CREDIT_CARD", "NRP"}},
      {"none", std::set<std::string>{}, {}, {"CREDIT_CARD", "PERSON", "NRP"}},
  };
  for (const Case& c : cases) {
    auto records = detect_in_page(page, entry_settings(c.entities), spans, {});
    ASSERT_TRUE(records) << records.error().message();
    auto has_type = [&](const std::string& t) {
      return std::any_of(records->begin(), records->end(),
                         [&](const auto& r) { return r.entity_type == t; });
    };
    for (const auto& t : c.present)
      EXPECT_TRUE(has_type(t)) << c.name << ": " << t << " in " << entry_describe_records(*records);
    for (const auto& t : c.absent)
      EXPECT_FALSE(has_type(t)) << c.name << ": " << t << " in "
                                << entry_describe_records(*records);
    if (c.present.empty()) {
      EXPECT_TRUE(records->empty()) << c.name;
    }
  }

  auto records = detect_in_page(page, entry_settings(std::nullopt), spans, {});
  ASSERT_TRUE(records);
  EXPECT_TRUE(entry_has_record(*records, "CREDIT_CARD", 6, 25)) << entry_describe_records(*records);
  for (const DetectionRecord& r : *records) {
    EXPECT_EQ(r.page, 7u);
    EXPECT_EQ(r.text, page.text.substr(r.start, r.end - r.start));
  }
}

TEST(DetectInPage, SpansOnTheNormalisedTextLandOnThePageText) {
  // The model read "JO HN" on the normalised text; the record covers the letter-spaced name.
  const PageText page{.text = "Name: J O H N", .page = 1};
  auto records = detect_in_page(page, entry_settings(std::nullopt), {}, {{"PERSON", 6, 11, 0.9}});
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_TRUE(entry_has_record(*records, "PERSON", 6, 13)) << entry_describe_records(*records);

  // Below the floor of its type a span is not admitted.
  auto low = detect_in_page(page, entry_settings(std::nullopt), {}, {{"PERSON", 6, 11, 0.5}});
  ASSERT_TRUE(low);
  EXPECT_FALSE(entry_has_record(*low, "PERSON", 6, 13)) << entry_describe_records(*low);
}

}  // namespace
}  // namespace velmora::core::detect
