#include "core/filters/institution_contact.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/filters/institution_location_patterns.h"

namespace velmora::core::institution_contact {
namespace {

struct ContactLineCase {
  std::string_view line;
  bool expected;
};

TEST(InstitutionContact, BusinessFunctionWords) {
  const ContactLineCase cases[] = {
      {"claims", true}, {"Billing", true}, {"DEPT", true},   {"section", true},
      {"claim", false}, {"Smith", false},  {" dept", false}, {"", false},
  };
  for (const ContactLineCase& c : cases) {
    EXPECT_EQ(is_business_function_word(c.line), c.expected) << c.line;
  }
}

TEST(InstitutionContact, OrganisationNameLines) {
  const ContactLineCase cases[] = {
      {"ACME INSURANCE COMPANY", true},
      {"Springfield Medical Center", true},  // phrase
      {"Riverside Urgent Care", true},       // further vocabulary
      {"First National Bank", true},         // strong word among three runs
      {"Citizens Bank", false},              // strong word among two runs only
      {"Acme, Inc.", true},                  // entity marker
      {"Wells Fargo Bank N.A.", true},
      {"John Q. Smith", false},
      {"Insurance Dept 12", false},  // a digit
      {"  ", false},
  };
  for (const ContactLineCase& c : cases) {
    EXPECT_EQ(is_org_name_line(c.line), c.expected) << c.line;
  }
}

TEST(InstitutionContact, LinesWithOffsets) {
  const auto lines = lines_with_offsets("Jane\r\nDoe\n");
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].text, "Jane\r");  // a carriage return stays on its line
  EXPECT_EQ(lines[1].start, 6U);
  EXPECT_EQ(lines[1].text, "Doe");
  EXPECT_EQ(lines[2].start, 10U);  // the final empty line
  EXPECT_EQ(lines[2].text, "");
  ASSERT_EQ(lines_with_offsets("").size(), 1U);
}

TEST(InstitutionContact, LinePredicates) {
  const struct {
    bool (*predicate)(std::string_view);
    std::string_view line;
    bool expected;
  } cases[] = {
      {has_tollfree_on_line, "Call 1-800-555-0199", true},
      {has_tollfree_on_line, "1800-555-0199", false},  // the 8 follows a digit
      {has_tollfree_on_line, "800-55", false},         // two digits after the prefix
      {has_tollfree_on_line, "(811) 555-0199", false},
      {is_street_line, "123 N Main St", true},
      {is_street_line, "123 N. Main St", true},
      {is_street_line, "123 N", false},
      {is_street_line, "12345 Elm", true},
      {is_street_line, "1234567 Elm", false},  // seven digits
      {is_street_line, "12B Elm", false},
      {has_institution_entity_marker, "Acme L.L.C.", true},
      {has_institution_entity_marker, "Acme LLC", true},
      {has_institution_entity_marker, "Acme, Inc.", true},
      {has_institution_entity_marker, "Lincoln Avenue", false},  // "inc" inside a word
      {is_phone_only_line, "(217) 555-0199 x12", true},
      {is_phone_only_line, "555-01", false},
      {is_attn_line, "  ATTN: Claims", true},
      {is_attn_line, "Attendance", false},
      {is_recipient_name_line, "John Q. Smith", true},
      {is_recipient_name_line, "c/o Jane O'Neil-Doe", true},
      {is_recipient_name_line, "JOHN & JANE SMITH", false},  // "&" is a word without letters
      {is_recipient_name_line, "Claims Unit", false},        // a department word
      {is_recipient_name_line, "jane doe", false},
      {is_recipient_name_line, "Jo D", false},  // three letters
      {is_recipient_name_line, "Mary Ann Lee Jones Smith", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.predicate(c.line), c.expected) << c.line;
}

TEST(InstitutionContact, LocalityAndBodyLines) {
  const struct {
    std::string_view line;
    bool locality;
    bool body;
  } cases[] = {
      {"Springfield, IL", true, true},  {"Springfield IL 62701", true, true},
      {"Springfield IL", false, false},  // no comma, no five-digit run
      {"Albany, New York", true, true},  // a state name
      {"12345 Elm", false, true},        // a street line is no locality line
      {"PO Box 1234", false, true},     {"Box 4521", false, true},
      {"Suite 400", false, true},       {"Jane Doe", false, false},
  };
  for (const auto& c : cases) {
    const auto locality = is_locality_line(c.line);
    ASSERT_TRUE(locality.has_value()) << c.line;
    EXPECT_EQ(*locality, c.locality) << c.line;
    const auto body = is_address_body_line(c.line);
    ASSERT_TRUE(body.has_value()) << c.line;
    EXPECT_EQ(*body, c.body) << c.line;
  }
}

TEST(InstitutionContact, PeopleNamedPractices) {
  const ContactLineCase cases[] = {
      {"Smith & Jones, LLP", true},
      {"Dr. Jane Smith, DDS", true},  // credential rule; "Dr." skipped
      {"Baker Law Offices", true},
      {"JOHN SMITH MD", false},                  // all capitals with only "md"
      {"Main Office", false},                    // a generic office head
      {"Acme Partners", false},                  // not listed names
      {"Smith Insurance LLC", false},            // an organisation word among the names
      {"Smith & Jones", false},                  // no practice marker
      {"Jane Smith Jones Baker Lee MD", false},  // five names
  };
  for (const ContactLineCase& c : cases) {
    EXPECT_EQ(is_people_named_practice(c.line), c.expected) << c.line;
  }

  EXPECT_EQ(people_named_practice_names("Smith & Jones, LLP"), (std::vector<NameSpan>{{0, 13}}));
  EXPECT_EQ(people_named_practice_names("Dr. Jane Smith, DDS"), (std::vector<NameSpan>{{4, 14}}));
  // Only the comma piece that is a practice gives a span, at its offset in the line.
  EXPECT_EQ(people_named_practice_names("Acme Bank, Baker Jones LLP"),
            (std::vector<NameSpan>{{11, 22}}));
  EXPECT_TRUE(people_named_practice_names("Acme Bank").empty());
}

TEST(InstitutionContact, HeadersThatReadAsPersonNames) {
  const ContactLineCase cases[] = {
      {"JOHN & JANE SMITH", true},
      {"John and Mary Smith", true},
      {"John Q. & Jane Smith", true},  // an initial
      {"SALES & SERVICE", false},
      {"Smith & Jones, LLP", false},  // a practice
      {"JOHN SMITH", false},          // one name, nothing joined
      {"John & 2 Smith", false},      // a digit
      {"J & K", false},               // initials alone
      {"John &", false},
      {"Mary & Baker Bank", false},  // an organisation
      {"JUNE & APRIL", false},       // listed, but month captions are no plausible names
  };
  for (const ContactLineCase& c : cases) {
    EXPECT_EQ(reads_as_person_names(c.line), c.expected) << c.line;
  }
}

TEST(InstitutionContact, AddressOwner) {
  const struct {
    std::string_view text;
    std::string_view address;  // where the address starts
    std::optional<bool> owner;
  } cases[] = {
      {"ACME INSURANCE COMPANY\n123 Main St\nSpringfield, IL 62701", "123", true},
      {"Patient: Jane Doe\n123 Main St\nSpringfield, IL 62701", "123", false},
      {"John Q. Smith\n123 Main St\nSpringfield, IL 62701", "123", false},
      {"Remit to:\nPO Box 1234\nSpringfield, IL 62701", "PO Box", true},
      // A name right before the street number: the remit wording frames a person's address.
      {"Please mail to: Jane Doe, 123 Main St", "123", std::nullopt},
      {"Smith & Jones, LLP\n123 Main St\nSpringfield, IL 62701", "123", false},
      // A family's header names its members joined by "&" or "and".
      {"JOHN & JANE SMITH\nPO BOX 123\nSpringfield, IL 62701", "PO BOX", false},
      {"JOHN & JANE DOE\nPO BOX 123\nSpringfield, IL 62701", "PO BOX", false},
      {"John and Mary Smith\n\n123 Main St\nSpringfield, IL 62701", "123", false},
      {"SALES & SERVICE\nPO BOX 123\nSpringfield, IL 62701", "PO BOX", true},
      // Under a service line the family's header still answers as one member's name would.
      {"Customer Service 1-800-555-0199\nJOHN & JANE SMITH\nPO BOX 123", "PO BOX", false},
      {"Customer Service 1-800-555-0199\nBilling Dept\nPO BOX 123", "PO BOX", true},
      {"Acme Pharmacy, 45 Oak Ave\nSpringfield, IL 62701", "45", true},
      {"Employer:\n12 Elm St", "12", true},
      {"Deposit Refund\n12 Elm St", "12", true},                        // transaction wording
      {"Acme Clinic. Suite 5\nSpringfield, IL 62701", "Spring", true},  // a body segment
      {"Jane Doe. Suite 5\nSpringfield, IL 62701", "Spring", std::nullopt},
      {"12 Elm St", "12", std::nullopt},
  };
  for (const auto& c : cases) {
    const size_t offset = c.text.find(c.address);
    ASSERT_NE(offset, std::string_view::npos) << c.text;
    const auto owner = address_owner(c.text, offset);
    ASSERT_TRUE(owner.has_value()) << c.text;
    EXPECT_EQ(*owner, c.owner) << c.text;
  }
  const auto past = address_owner("12 Elm St", 10);
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(*past, std::nullopt);
}

TEST(InstitutionContact, AddressBlockHeader) {
  // An offset at the end of a text that ends with a line feed anchors the final empty line.
  const std::string_view trailing = "Acme Bank\n123 Main St\n";
  auto header = address_block_header(trailing, trailing.size());
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, "Acme Bank");

  const std::string_view blank_lines = "Jane Doe\n\n\n123 Main St\nSpringfield, IL 62701";
  header = address_block_header(blank_lines, blank_lines.find("Spring"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, "Jane Doe");

  // Six block lines are the most; the line above a seventh is taken as the header.
  const std::string_view tall =
      "Header\n1 Aa St\n2 Aa St\n3 Aa St\n4 Aa St\n5 Aa St\n6 Aa St\n7 Aa St";
  header = address_block_header(tall, tall.find("7 Aa"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, "Header");

  header = address_block_header("123 Main St", 0);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, std::nullopt);
}

TEST(InstitutionContact, LetterheadLines) {
  const struct {
    std::vector<std::string_view> lines;  // nearest to the address first
    bool expected;
  } cases[] = {
      {{"Claims Department", "(800) 555-0199", "Acme Insurance Company"}, true},
      {{"Attn: Jane Doe", "Acme Insurance Company"}, true},
      {{"Patient Services", "Mercy Hospital"}, false},  // personal context on the way
      {{"Jane Doe", "Acme Insurance Company"}, false},
      {{"Jane Doe"}, false},
  };
  for (const auto& c : cases) {
    const auto got = is_org_letterhead(c.lines);
    ASSERT_TRUE(got.has_value()) << c.lines.front();
    EXPECT_EQ(*got, c.expected) << c.lines.front();
  }
}

// A search that cannot finish is the caller's to pass up (the page is refused), never taken for an
// answer about the address: text that is not UTF-8 stops the box pattern as a limit hit would.
TEST(InstitutionContact, PatternErrorReachesTheCaller) {
  const std::string_view text = "Acme\xFF Bank\n123 Main St";
  const auto owner = address_owner(text, text.find("123"));
  ASSERT_FALSE(owner.has_value());
  EXPECT_EQ(owner.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_EQ(owner.error().name, institution_location::kBareBoxSpec.name);
}

}  // namespace
}  // namespace velmora::core::institution_contact
