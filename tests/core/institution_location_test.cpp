#include "core/helpers/institution_location.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/helpers/detail/text_scan.h"

namespace velmora::core::institution_location {
namespace {

struct InstLocLineCase {
  std::string_view line;
  bool expected;
};

TEST(InstitutionLocation, LocationQualifierLines) {
  const InstLocLineCase cases[] = {
      {"Eastside Store #1234", true},
      {"Store 12", true},
      {"Branch No. 7", true},
      {"Main Street Branch 5", true},
      {"Main Branch", true},   // two capitalised words ending in a qualifier word
      {"Main Branch:", true},  // trailing colon stripped
      {"main branch", false},  // lower case
      {"Main Branch 2nd Floor Office Building With A Very Long Name", false},
      {"Branch", false},  // one word
      {"", false},
  };
  for (const InstLocLineCase& c : cases) {
    auto got = is_location_qualifier_line(c.line);
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(*got, c.expected) << c.line;
  }
}

TEST(InstitutionLocation, BareBoxLines) {
  const InstLocLineCase cases[] = {
      {"Box 4521", true},
      {"Lockbox 123456, Dept 7", true},
      {"lock box # 1234", true},
      {"Box 12", false},        // two digits
      {"Box 12345678", false},  // eight digits
      {"PO Box 4521 Main St", false},
  };
  for (const InstLocLineCase& c : cases) {
    auto got = is_bare_box_line(c.line);
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(*got, c.expected) << c.line;
  }
}

TEST(InstitutionLocation, LastPiece) {
  const struct {
    std::string_view text;
    std::string_view piece;
  } cases[] = {
      {"Acme Pharmacy \xE2\x80\x94 123 Main St", "123 Main St"},
      {"Acme Pharmacy, ", "Acme Pharmacy"},
      {"Care of  Jane Doe", "Jane Doe"},
      {"Smith-Jones", "Smith-Jones"},
      {"Clinic \xC2\xB7 Jane Doe -;", "Jane Doe"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string_view got = last_piece(c.text);
    EXPECT_EQ(got, c.piece) << c.text;
    // The piece is a slice of its input.
    if (!got.empty()) {
      EXPECT_GE(got.data(), c.text.data());
      EXPECT_LE(got.data() + got.size(), c.text.data() + c.text.size());
    }
  }
}

TEST(InstitutionLocation, FirstStreetNumber) {
  const struct {
    std::string_view line;
    std::optional<size_t> at;
  } cases[] = {
      {"Suite 200 Main St", 6},
      {"Unit B12 Elm", std::nullopt},    // a letter before the digits
      {"PO Box 1234", std::nullopt},     // a run that ends the line
      {"1234567 Oak", std::nullopt},     // seven digits
      {"12 B Ave, 45 Elm St", 10},       // one letter after the space is not a street
      {"Room 5  Oak", std::nullopt},     // two spaces
      {"Ref 99 X, 1234", std::nullopt},  // the last run ends the line
  };
  for (const auto& c : cases) EXPECT_EQ(first_street_number(c.line), c.at) << c.line;
}

TEST(InstitutionLocation, GenericOfficeHeadAndExtraVocabulary) {
  const std::vector<std::string_view> generic = {"Main", "(Billing)"};
  const std::vector<std::string_view> mixed = {"Main", "Smith"};
  EXPECT_TRUE(is_generic_office_head(generic));
  EXPECT_FALSE(is_generic_office_head(mixed));
  EXPECT_FALSE(is_generic_office_head({}));

  const struct {
    std::string_view line;
    bool expected;
  } cases[] = {
      {"Riverside Urgent Care", true},
      {"County DMV", true},
      {"Smith Wellness", true},
      {"Lakeview Health Partners", true},  // "health" among more than two runs
      {"Medical Group", false},            // only two runs
      {"Jane Doe", false},
  };
  for (const auto& c : cases) {
    const std::string lower = text_scan::ascii_lower(c.line);
    const std::vector<std::string> runs = text_scan::ascii_alnum_runs_lower(c.line);
    EXPECT_EQ(extra_org_vocabulary(lower, runs), c.expected) << c.line;
  }
}

TEST(InstitutionLocation, LocationFramingWording) {
  const InstLocLineCase cases[] = {
      {"Pharmacy Location: 12 Elm St", true},
      {"Store #: 4471", true},
      {"Filled at Walgreens", true},
      {"Visit us at 5 Oak Ave", true},
      {"Our new address is", true},
      {"We have moved!", true},
      {"Preferred\u00A0pharmacy", true},  // no-break space between the words
      {"Mail to Jane Doe", false},
      {"Restore location", false},  // "store" inside a word
  };
  for (const InstLocLineCase& c : cases) {
    auto got = location_framing_re().matches(c.line);
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(*got, c.expected) << c.line;
  }
}

}  // namespace
}  // namespace velmora::core::institution_location
