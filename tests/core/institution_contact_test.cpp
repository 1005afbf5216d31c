#include "core/helpers/institution_contact.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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
  for (const ContactLineCase& c : cases)
    EXPECT_EQ(is_business_function_word(c.line), c.expected) << c.line;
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
  for (const ContactLineCase& c : cases) EXPECT_EQ(is_org_name_line(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace velmora::core::institution_contact
