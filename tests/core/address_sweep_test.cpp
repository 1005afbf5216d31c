#include "core/labeled/address_sweep.h"

#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filters/us_state_names.h"
#include "core/labeled/address_sweep_patterns.h"
#include "core/labeled/detection.h"
#include "detection_test_util.h"
#include "types/pattern.h"

namespace velmora::core::address {
namespace {

using labeled::Detection;

// One expected finding (always US_ADDRESS): the text of its span and its score.
struct AddressSweepExpected {
  std::string_view span;
  double score;
};

void expect_address_sweep(std::string_view text, const std::vector<AddressSweepExpected>& want) {
  std::vector<Detection> got;
  const auto r = sweep_address_lines(text, got);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(got.size(), want.size()) << text << "\n" << testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    const Detection& d = got[i];
    EXPECT_EQ(d.entity_type, "US_ADDRESS") << text;
    ASSERT_LE(d.end, text.size()) << text;
    EXPECT_EQ(text.substr(d.start, d.end - d.start), want[i].span) << text << " #" << i;
    EXPECT_EQ(d.text, want[i].span) << text << " #" << i;
    EXPECT_DOUBLE_EQ(d.score, want[i].score) << text << " #" << i;
  }
}

// A city, a state code and a ZIP code without a comma: the match holds one word of the city, the
// sweep widens it over the rest of the name and refuses captions.
TEST(AddressSweep, CityLineWithoutCommaWidensOverTheCityName) {
  const struct {
    std::string_view text;
    std::vector<AddressSweepExpected> want;
  } cases[] = {
      {"Springfield IL 62701", {{"Springfield IL 62701", 0.78}}},
      {"Account IN 46204", {}},  // a caption word and a number
      {"Policy PA 19103", {}},
      {"Ref. TX 75001", {}},  // the caption word's period is no part of it
      {"PA PA 19103", {}},    // the code twice is a column of codes
      {"Palm Beach FL 33480", {{"Palm Beach FL 33480", 0.78}}},
      {"Acme Corp Beach FL 33480", {{"Beach FL 33480", 0.78}}},  // a company stops the widening
      {"Send to 12 Palm Beach FL 33480", {{"Palm Beach FL 33480", 0.78}}},
      {"San Diego CA 92101", {{"San Diego CA 92101", 0.78}}},
      {"North Las Vegas NV 89030", {{"North Las Vegas NV 89030", 0.78}}},
      {"Salt Lake City UT 84101", {{"Salt Lake City UT 84101", 0.78}}},
      {"Mail: Denver CO 80202-1234", {{"Denver CO 80202-1234", 0.78}}},
      // Under a street line a one- or two-word head of the line is the rest of the city's name;
      // under any other line it is not.
      {"4500 Florida Blvd\nBaton Rouge LA 70806",
       {{"Baton Rouge LA 70806", 0.78}, {"4500 Florida Blvd", 0.8}}},
      {"4500 Florida Blvd\n\n  \nBaton Rouge LA 70806",
       {{"Baton Rouge LA 70806", 0.78}, {"4500 Florida Blvd", 0.8}}},
      {"Main Office\nBaton Rouge LA 70806", {{"Rouge LA 70806", 0.78}}},
      // A capital of any script; a company word also when it upper-cases to one ("Tru" + U+FB06).
      {"4500 Florida Blvd\n\u00C9cole Rouge LA 70806",
       {{"\u00C9cole Rouge LA 70806", 0.78}, {"4500 Florida Blvd", 0.8}}},
      {"4500 Florida Blvd\nTru\uFB06 Rouge LA 70806",
       {{"Rouge LA 70806", 0.78}, {"4500 Florida Blvd", 0.8}}},
      {"4500 Florida Blvd\nAcme Inc Rouge LA 70806",
       {{"Rouge LA 70806", 0.78}, {"4500 Florida Blvd", 0.8}}},
      {"4500 Florida Blvd\nThree Word Head Rouge LA 70806",
       {{"Rouge LA 70806", 0.78}, {"4500 Florida Blvd", 0.8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_address_sweep(c.text, c.want);
  }
}

TEST(AddressSweep, CommaStateNameCanadianAndTwoLineForms) {
  const struct {
    std::string_view text;
    std::vector<AddressSweepExpected> want;
  } cases[] = {
      {"Springfield, IL 62701", {{"Springfield, IL 62701", 0.8}}},
      {"Springfield,\u00A0IL\u202F62701", {{"Springfield,\u00A0IL\u202F62701", 0.8}}},
      {"Toronto, ON M5V 3L9", {{"Toronto, ON M5V 3L9", 0.8}}},
      {"Montr\u00E9al (Qu\u00E9bec) H2X 1Y4", {{"Montr\u00E9al (Qu\u00E9bec) H2X 1Y4", 0.8}}},
      {"Springfield, Illinois 62701", {{"Springfield, Illinois 62701", 0.8}}},
      {"Charleston, West Virginia 25301", {{"Charleston, West Virginia 25301", 0.8}}},
      // A city line, then the state name with the ZIP code on its line or the next.
      {"Springfield\nIllinois 62701", {{"Springfield\nIllinois 62701", 0.75}}},
      {"Springfield\n  illinois\n62701", {{"Springfield\n  illinois\n62701", 0.75}}},
      {"Account\nIllinois 62701", {}},
      // A city and state name alone under a street line.
      {"123 Main St\nSpringfield, Illinois",
       {{"Springfield, Illinois", 0.78}, {"123 Main St", 0.8}}},
      {"Unit Main St\nSpringfield, Illinois", {}},
      {"12 Oak St, Springfield, IL 62701",
       {{"Springfield, IL 62701", 0.8},
        {"12 Oak St", 0.8},
        {"12 Oak St, Springfield, IL 62701", 0.78}}},
      {"12 Oak St, Springfield, IL 62701 Ref AB12345678", {{"Springfield, IL 62701", 0.8}}},
      // The ZIP code may run on into an identifier: the part after the match counts as a run.
      {"12 Oak St, Springfield, IL 62701ABCD1234", {{"Springfield, IL 62701", 0.8}}},
      {"12 Oak St, Springfield, IL 62701ABC1",
       {{"Springfield, IL 62701", 0.8}, {"12 Oak St, Springfield, IL 62701", 0.78}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_address_sweep(c.text, c.want);
  }
}

TEST(AddressSweep, StreetLinesAndTheirVetoes) {
  const struct {
    std::string_view text;
    std::vector<AddressSweepExpected> want;
  } cases[] = {
      {"123 Main St Apt 4B", {{"123 Main St Apt 4B", 0.8}}},
      {"123\u00A0Main\u00A0Street, Suite 200", {{"123\u00A0Main\u00A0Street, Suite 200", 0.8}}},
      {"77 Sunset Blvd.", {{"77 Sunset Blvd.", 0.8}}},
      // An identifier after it on its line: a caption and a tracking number.
      {"123 Main St  Ref 1Z999AA10123456784", {}},
      {"123 Main St  Ref 12345678901", {{"123 Main St", 0.8}}},  // digits alone are no identifier
      {"123 Main St\nRef 1Z999AA10123456784", {{"123 Main St", 0.8}}},  // on the next line
      // "Dr" before a capitalised name is a title.
      {"500 Lakeview Dr John Smith", {}},
      {"500 Lakeview Dr 2nd floor", {{"500 Lakeview Dr", 0.8}}},
      {"500 Lakeview Dr John", {{"500 Lakeview Dr", 0.8}}},
      // A number in running prose.
      {"within 30 days from the Court", {}},
      {"Filed 30 days from The Court", {{"30 days from The Court", 0.8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_address_sweep(c.text, c.want);
  }
}

// The sweep compiles its state-name patterns from the templates and the state-name alternation;
// the constants that the all-tables test compiles must be the same text.
TEST(AddressSweep, StateNamePatternConstantsMatchTheirTemplates) {
  const std::string& alt = us_state_names::state_name_alternation();
  const struct {
    const types::PatternSpec& spec;
    std::string_view head;
    std::string_view tail;
  } cases[] = {
      {kCityStateNameZipSpec, kCityStateNameZipHead, kCityStateNameZipTail},
      {kCityLineStateNameZipSpec, kCityLineStateNameZipHead, kCityLineStateNameZipTail},
      {kStreetThenCityStateNameSpec, kStreetThenCityStateNameHead, kStreetThenCityStateNameTail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.spec.source, std::string(c.head) + alt + std::string(c.tail)) << c.spec.name;
  }
}

// Entries already in the list stay first; a text the patterns cannot search is an error, never
// "no address here".
TEST(AddressSweep, AppendsAndPassesAPatternErrorUp) {
  std::vector<Detection> out{Detection::make("PERSON", "Ann Lee", 0, 7, 0.85)};
  ASSERT_TRUE(sweep_address_lines("Ann Lee\nSpringfield IL 62701", out).has_value());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].entity_type, "PERSON");
  EXPECT_EQ(out[1].text, "Springfield IL 62701");

  std::vector<Detection> none;
  const auto r = sweep_address_lines("123 Main St \xFF", none);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, types::PatternError::Kind::kFailed);
}

// One long line with many findings (text without line breaks, as some producers lay out a page):
// each finding looks at its own line, so the sweep must not rescan the line per finding.
TEST(AddressSweep, ALongLineOfManyFindingsIsSweptOnce) {
  constexpr size_t kRepeats = 20000;
  std::string text;
  for (size_t i = 0; i < kRepeats; ++i) text.append("Palm Beach FL 33480; 1 Oak Dr 2nd floor; ");
  std::vector<Detection> out;
  ASSERT_TRUE(sweep_address_lines(text, out).has_value());
  // Each repeat: its city line, widened over "Palm" only, and its street line ("Dr" before no
  // name is no title).
  ASSERT_EQ(out.size(), 2 * kRepeats);
  EXPECT_EQ(out.front().text, "Palm Beach FL 33480");
  EXPECT_EQ(out.back().text, "1 Oak Dr");
}

// A long run of initials and periods (or hyphens) in front of a city line: each start inside the
// run reaches the same end, so the run is read once, not once per initial.
TEST(AddressSweep, ALongRunOfInitialsIsReadOnce) {
  constexpr size_t kInitials = 50000;
  for (const std::string_view unit : {"A.", "B-"}) {
    std::string text;
    for (size_t i = 0; i < kInitials; ++i) text.append(unit);
    text.append(" Springfield IL 62701, Qu\u00E9bec QC H2X 1Y4");
    std::vector<Detection> out;
    ASSERT_TRUE(sweep_address_lines(text, out).has_value());
    ASSERT_EQ(out.size(), 2u) << unit << testing::PrintToString(out);
    EXPECT_EQ(out[0].text, "Springfield IL 62701");
    EXPECT_EQ(out[1].text, "Qu\u00E9bec QC H2X 1Y4");
  }
}

// Threads that sweep at once, the first of them compiling the patterns, all see the same findings.
TEST(AddressSweep, ThreadsSweepAtOnce) {
  const std::string_view text =
      "123 Main St\nSpringfield, Illinois\nPalm Beach FL 33480\nToronto, ON M5V 3L9";
  labeled::test::expect_threads_find_the_serial_findings(text, sweep_address_lines);
}

}  // namespace
}  // namespace velmora::core::address
