#include "core/filters/institution_location.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/filters/detail/text_scan.h"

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
      // Only ASCII digits make a line more than a name: an Arabic-Indic digit is a character.
      {"Eastside\u0663 Branch", true},
      {"Eastside 3 Branch", false},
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

TEST(InstitutionLocation, NameBeforeAStreetNumber) {
  const struct {
    std::string_view line;
    bool person;    // person_right_before, cut at the first street number
    bool practice;  // practice_before_street
    bool org;       // line_is_org_then_street
  } cases[] = {
      {"Deliver to: Jane Doe, 123 Main St", true, false, false},
      {"Deliver to: Acme Corp, 123 Main St", false, false, true},
      {"Write to Jane Doe at 12 Elm St", true, false, false},  // " at" dropped
      {"Smith & Jones LLP, 12 Elm St", false, true, false},
      {"Acme Insurance Co, 12 Elm St", false, false, true},
      {"Baker Law Offices \xE2\x80\x94 12 Elm St", false, true, false},
      {"Jane, 12 Elm St", false, false, false},  // one word is no name
  };
  for (const auto& c : cases) {
    const std::optional<size_t> number = first_street_number(c.line);
    ASSERT_TRUE(number.has_value()) << c.line;
    EXPECT_EQ(person_right_before(c.line, *number), c.person) << c.line;
    EXPECT_EQ(practice_before_street(c.line), c.practice) << c.line;
    EXPECT_EQ(line_is_org_then_street(c.line), c.org) << c.line;
  }
  // A cut inside a character is no place for a name to end.
  const std::string_view accented = "Attn Jos\xC3\xA9 Doe 12 Elm St";
  EXPECT_FALSE(person_right_before(accented, accented.find('\xA9')));
  EXPECT_FALSE(practice_before_street("Smith & Jones LLP"));  // no street number
}

TEST(InstitutionLocation, BlockIsOrgLocation) {
  const struct {
    std::string_view anchor;
    std::string_view address;  // where the address starts in the anchor
    std::vector<std::string_view> headers;
    bool expected;
  } cases[] = {
      {"Pharmacy Location: 12 Elm St", "12", {}, true},
      {"12 Elm St", "12", {"Jane Doe", "Visit us at"}, true},
      {"12 Elm St", "12", {"Jane Doe", "Mail to", "Visit us at"}, false},  // only two headers
      {"12 Elm St", "12", {"Store #1234"}, true},
      {"Acme Pharmacy, 45 Oak Ave", "45", {}, true},
      {"12 Elm St", "12", {"Acme Insurance Co, 9 Oak Ave"}, true},
      // An organisation's street before the address on its line, unless two spaces set them apart.
      {"Acme Pharmacy, 45 Oak Ave Suite 5", "Suite", {}, true},
      {"Acme Pharmacy, 45 Oak Ave  Suite 5", "Suite", {}, false},
      {"Baker Law Offices, 45 Oak Ave Suite 5", "Suite", {}, false},  // a practice
      {"Jane Doe, 12 Elm St", "12", {"John Smith"}, false},
  };
  for (const auto& c : cases) {
    const size_t off = c.anchor.find(c.address);
    const std::string_view h0 = c.headers.empty() ? std::string_view() : c.headers.front();
    const auto got = block_is_org_location(c.anchor, off, h0, c.headers);
    ASSERT_TRUE(got.has_value()) << c.anchor;
    EXPECT_EQ(*got, c.expected) << c.anchor;
  }
}

TEST(InstitutionLocation, FramedAddressIsPersonal) {
  const struct {
    std::vector<std::string_view> window;
    std::string_view anchor;
    bool expected;
  } cases[] = {
      {{}, "Please mail to: Jane Doe, 123 Main St", true},  // a name right before the street
      {{"Mailing address:"}, "12 Elm St", true},
      {{"Remit to:"}, "12 Elm St", false},  // strong remit wording
      {{"Please send us the form"}, "12 Elm St", false},
      {{"Mail it to our address"}, "12 Elm St", false},
      {{"Or write to: Claims"}, "12 Elm St", false},  // a department word
      {{"Please mail"}, "PO Box 12345", false},       // a box
      {{"Or write to: Acme Bank N.A."}, "12 Elm St", false},
  };
  for (const auto& c : cases) {
    const auto number = first_street_number(c.anchor);
    const size_t off = number.value_or(0);
    const auto got = framed_address_is_personal(c.window, c.anchor, off, "");
    ASSERT_TRUE(got.has_value()) << c.anchor;
    EXPECT_EQ(*got, c.expected) << c.anchor << " under " << (c.window.empty() ? "" : c.window[0]);
  }
  // A name right before the street number of the header line.
  const auto header =
      framed_address_is_personal({}, "Springfield, IL", 0, "Attn: Jane Doe 12 Elm St");
  ASSERT_TRUE(header.has_value());
  EXPECT_TRUE(*header);
}

}  // namespace
}  // namespace velmora::core::institution_location
