#include "core/filters/plausible_address.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/filters/address_signal_patterns.h"
#include "core/filters/placeholder_address.h"
#include "core/filters/street_label_veto.h"
#include "core/filters/us_state_names.h"

namespace velmora::core {
namespace {

using plausible_address::kStateCodeSignal;
using plausible_address::kStreetSuffixSignal;
using plausible_address::kZipSignal;

TEST(AddressSignals, BitsOfEachSignal) {
  struct Case {
    const char* text;
    uint32_t signals;
  };
  const Case cases[] = {
      {"123 Main St, Springfield, IL 62701", 0x10101},
      {"62701-1234", kZipSignal},
      {"62701-12", 0},
      {"627011", 0},
      {"il", 0},  // state codes count in upper case only
      {"(IL)", kStateCodeSignal},
      {"Springfield,IL", kStateCodeSignal},
      {"MA", kStateCodeSignal},  // the address codes include those the city test leaves out
      {"St.", kStreetSuffixSignal},
      {"st", kStreetSuffixSignal},
      {"BLVD", kStreetSuffixSignal},
      {"Apt/Suite", kStreetSuffixSignal},
      {"Street-side", 0},  // a hyphen stays inside its token
      {"Loop 410", kStreetSuffixSignal},
      {"LOOP", kStreetSuffixSignal},
      {"loop", 0},
      {"K1A 0B6", kZipSignal},
      {"K1A0B6", kZipSignal},
      {"Ottawa ON K1A 0B6", kZipSignal},
      {"D1A 0B6", 0},   // D starts no Canadian postal code
      {"K1A 0B6X", 0},  // nor does one run on into a word
      // Separators are Unicode White_Space too, so the no-break and figure spaces of PDF text cut
      // tokens as a plain space does.
      {"Springfield\u00A0IL\u00A062701", kZipSignal | kStateCodeSignal},
      {"123\u2007Main\u2007St", kStreetSuffixSignal},
      {"Main\u200BSt", 0},  // a zero-width space is no White_Space
      {"", 0},
      {" \t\n", 0},
  };
  for (const Case& c : cases) {
    const auto signals = plausible_address::address_signals(c.text);
    ASSERT_TRUE(signals.has_value()) << c.text << ": " << signals.error().message();
    EXPECT_EQ(*signals, c.signals) << c.text;
  }
}

TEST(PlaceholderAddress, SampleZipCodes) {
  struct Case {
    const char* text;
    bool placeholder;
  };
  const Case cases[] = {
      {"20500-6789", true}, {"12345", true},   {"Box 99999", true},   {"11111-2222", true},
      {"00000", true},      {"54321", false},  {"22222", false},      {"123456", false},
      {"012345", false},    {"12345a", false}, {"62701-6788", false}, {"", false},
  };
  for (const Case& c : cases) {
    const auto zip = placeholder_zip::has_placeholder_zip(c.text);
    ASSERT_TRUE(zip.has_value()) << c.text << ": " << zip.error().message();
    EXPECT_EQ(*zip, c.placeholder) << c.text;
  }
}

TEST(PlaceholderAddress, SampleAndTemplateAddresses) {
  struct Case {
    const char* text;
    bool placeholder;
  };
  const Case cases[] = {
      {"12345", true},
      {" 12345-6789 \n", true},
      {"#12345", true},  // fewer than four characters besides the digits
      {"123 Main St, Anytown, CA 12345", true},
      {"1 Main St, City, ST 00000", true},  // "city" after a two-letter run
      {"City, ST 00000", true},
      {"1 Main St, 4th City, NV 12345", true},  // the run before "city" holds a digit
      {"1 Main St, 4City, NV 12345", false},    // one run, "4city"
      {"Your Street, SOMEWHERE 99999", true},
      {"Street Address 99999", true},
      {"Address Line 2, 11111", true},
      {"1 Main St, Carson City, NV 12345", false},
      {"Carson City, NV 12345", false},
      {"Kansas City, MO 11111", false},
      {"ZIP 12345", false},
      {"123 Main St, Springfield, IL 62701", false},
      {"123 Main St, Anytown, CA 62701", false},  // no placeholder ZIP code
      {"Street Address", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto placeholder = placeholder_address::is_placeholder_address(c.text);
    ASSERT_TRUE(placeholder.has_value()) << c.text << ": " << placeholder.error().message();
    EXPECT_EQ(*placeholder, c.placeholder) << c.text;
  }
}

TEST(StreetLabelVeto, CaptionsAndSentencesAreNoStreetLines) {
  struct Case {
    const char* text;
    bool vetoed;
  };
  const Case cases[] = {
      {"12 Street Address", true},
      {"1 Str. Name", true},
      {"123 Street Address", false},  // a caption number has one or two digits
      {"123 Main", true},             // the number is followed by one word only
      {"123 Main St", false},
      {"123 ... St", true},  // punctuation cleans away to nothing
      {"5 men were injured", true},
      {"2 cars drove north", true},
      {"3 cars speeding along the road", true},
      {"3 cars speeding past", false},  // a participle needs a preposition
      {"200 Rolling Hills Dr", false},  // a street-name word, not a participle
      {"45 Wedding Chapel Rd", false},
      {"7 shed lane", false},
      {"1200 Sterling Ridge Rd", false},
      {"Main", false},
      {"  123  ", false},
      {"123Main St", false},
      {"Apt 5 Main St", false},
      {"123\u00A0Main\u00A0St", false},
      {"12\u2007Street\u2007Address", true},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(street_label_veto::street_match_is_label_or_narrative(c.text), c.vetoed) << c.text;
  }
}

TEST(UsStateNames, WholeTextAndInsideText) {
  struct Case {
    const char* text;
    bool is_name;
    bool contains_name;
  };
  const Case cases[] = {
      {"new   york", true, false},  // the pattern takes one space between the words
      {"New York", true, true},
      {" Texas \n", true, true},
      {"district of COLUMBIA", true, true},
      {"New\u00A0York", true, false},
      {"York", false, false},
      {"Washington DC", false, true},
      {"Kansas City, MO", false, true},
      {"WEST VIRGINIA", true, true},
      {"Arkansasville", false, false},
      {"Ohioan", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(us_state_names::is_us_state_name(c.text), c.is_name) << c.text;
    const auto contains = us_state_names::contains_us_state_name(c.text);
    ASSERT_TRUE(contains.has_value()) << c.text << ": " << contains.error().message();
    EXPECT_EQ(*contains, c.contains_name) << c.text;
  }
}

// The compiled pattern is a written-out constant; it must stay the one the name list builds,
// longest names first so that "West Virginia" wins over "Virginia".
TEST(UsStateNames, PatternIsBuiltFromTheAlternation) {
  const std::string& alternation = us_state_names::state_name_alternation();
  EXPECT_EQ(std::string(us_state_names::kContainsUsStateNameSpec.source),
            "\\b(?i:" + alternation + ")\\b");
  EXPECT_TRUE(alternation.starts_with("District[ ]of[ ]Columbia|North[ ]Carolina|"));
  EXPECT_TRUE(alternation.ends_with("|Iowa|Ohio|Utah"));
  EXPECT_LT(alternation.find("West[ ]Virginia"), alternation.find("|Virginia|"));
}

// A search that cannot finish is the caller's error to pass up (the page is refused), never an
// answer: text that is not UTF-8 stops every pattern the same way a limit hit does.
TEST(AddressPredicates, PatternErrorsReachTheCaller) {
  const std::string_view bad =
      "123 Main St, Spring\xFF"
      "field, IL 62701";
  const auto signals = plausible_address::address_signals(bad);
  ASSERT_FALSE(signals.has_value());
  EXPECT_EQ(signals.error().kind, types::PatternError::Kind::kFailed);
  const auto zip = placeholder_zip::has_placeholder_zip(bad);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().kind, types::PatternError::Kind::kFailed);
  const auto placeholder = placeholder_address::is_placeholder_address(bad);
  ASSERT_FALSE(placeholder.has_value());
  EXPECT_EQ(placeholder.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_EQ(placeholder.error().name, placeholder_zip::kPlaceholderZipSpec.name);
  const auto state = us_state_names::contains_us_state_name(bad);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_EQ(state.error().name, us_state_names::kContainsUsStateNameSpec.name);
}

}  // namespace
}  // namespace velmora::core
