/*
 * Runs each postal and account step on its own over a short text and compares what it appends with
 * literal descriptions. The steps share one signature, so a table can hold them as function
 * pointers, and a helper gives the chosen step an empty list and turns its findings into strings.
 * Comparing whole lists pins the number and order of the findings as well as their contents. A
 * second test feeds malformed text to the same steps and looks at the error and at the list left
 * behind.
 */
#include "core/labeled/account_postal_labels.h"

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::account_postal_labels {
namespace {

using PostalStep = std::expected<void, types::PatternError> (*)(std::string_view,
                                                                std::vector<labeled::Detection>&);

// "TYPE 'text' [start,end) score", so that a failing case shows every finding.
[[nodiscard]] std::string postal_describe(const labeled::Detection& d) {
  char score[16];
  std::snprintf(score, sizeof score, "%.2f", d.score);
  // Value and span are printed separately because they can differ: '123456-7890' has 11 bytes,
  // while its span [9,21) covers 12, one of them the line break.
  return d.entity_type + " '" + d.text + "' [" + std::to_string(d.start) + "," +
         std::to_string(d.end) + ") " + score;
}

[[nodiscard]] std::vector<std::string> postal_run(PostalStep step, std::string_view text) {
  std::vector<labeled::Detection> out;
  // A failed step is recorded without ending the helper, so the list is still compared; the
  // message is read only on failure, when r does hold an error.
  const auto r = step(text, out);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  std::vector<std::string> described;
  for (const labeled::Detection& d : out) described.push_back(postal_describe(d));
  return described;
}

// Offsets are bytes from the start of the row's text, so changing the words before a value shifts
// both numbers. The "zip" and "state" steps find the same span in "Springfield, IL 62701" and
// differ in score, 0.70 against 0.75. For the routing rows, the ABA check weights the nine digits
// 3, 7, 1 in turn and needs a multiple of ten: 021000021 gives 14 + 1 + 14 + 1 = 30, while
// 123456789 gives 159 and 0210-0002-2 gives 31.
TEST(AccountPostalLabels, StepsReportTheirValues) {
  const struct {
    // Printed on a mismatch, since a function pointer in the message would not tell the reader
    // which step ran.
    const char* step_name;
    PostalStep step;
    std::string_view text;
    // In the order the step appends them; an empty list means the step must report nothing for
    // this text.
    std::vector<std::string> expected;
  } cases[] = {
      {"split",
       append_company_split_numbers,
       "Acme LLC 1234-5678",
       {"BANK_ACCOUNT '1234' [9,13) 0.75", "BANK_ACCOUNT '5678' [14,18) 0.75",
        "BANK_ACCOUNT '1234-5678' [9,18) 0.75"}},
      // The joined value has no line break, its span does.
      {"split",
       append_company_split_numbers,
       "Acme Inc 123456-\n7890",
       {"BANK_ACCOUNT '123456' [9,15) 0.75", "BANK_ACCOUNT '7890' [17,21) 0.75",
        "BANK_ACCOUNT '123456-7890' [9,21) 0.75"}},
      {"split", append_company_split_numbers, "ACME CORP 12-5678", {}},  // two digits
      {"split", append_company_split_numbers, "Acme Co 1234-5678", {}},  // no company suffix
      {"email",
       append_wrapped_emails,
       "Mail: jo.smith@acme-\n  corp.com",
       {"EMAIL_ADDRESS 'jo.smith@acme-' [6,20) 0.90", "EMAIL_ADDRESS 'corp.com' [23,31) 0.90"}},
      {"email", append_wrapped_emails, "jo-\nsmith@acme.com", {}},  // broken before the at sign
      {"email", append_wrapped_emails, "jo@acme-corp.com", {}},     // not broken
      {"zip",
       append_labeled_zip_codes,
       "Springfield, IL 62701",
       {"US_ADDRESS '62701' [16,21) 0.70"}},
      {"zip",
       append_labeled_zip_codes,
       "Zip:\n62701-1234",
       {"US_ADDRESS '62701-1234' [5,15) 0.70"}},
      {"zip", append_labeled_zip_codes, "ZIP 627012", {}},  // six digits are no ZIP code
      {"zip",
       append_labeled_zip_codes,
       "Zip Code 60614-2231",
       {"US_ADDRESS '60614-2231' [9,19) 0.70"}},
      {"zip", append_labeled_zip_codes, "ZIP code:\n60614", {"US_ADDRESS '60614' [10,15) 0.70"}},
      {"zip", append_labeled_zip_codes, "Enter your ZIP code below.", {}},
      {"route",
       append_rural_routes,
       "RR 2 Box 45, Ames, IA 50010",
       {"US_ADDRESS 'RR 2 Box 45, Ames, IA 50010' [0,27) 0.80"}},
      {"route",
       append_rural_routes,
       "Address: RR 3 Box 12\nAmes, IA 50010",
       {"US_ADDRESS 'RR 3 Box 12' [9,20) 0.80"}},
      {"route",
       append_rural_routes,
       "Rural Route 4, Box 118A",
       {"US_ADDRESS 'Rural Route 4, Box 118A' [0,23) 0.80"}},
      {"route",
       append_rural_routes,
       "R.R. 1 Box 7 Ames, IA 50010",
       {"US_ADDRESS 'R.R. 1 Box 7 Ames, IA 50010' [0,27) 0.80"}},
      {"route", append_rural_routes, "HC 64 Box 120", {"US_ADDRESS 'HC 64 Box 120' [0,13) 0.80"}},
      {"route", append_rural_routes, "RR 2 crossing", {}},  // no box
      {"route", append_rural_routes, "Carr 2 Box 45", {}},  // the letters end a word
      {"route",
       append_rural_routes,
       "RR 2 Box 45, ames, ia 50010",
       {"US_ADDRESS 'RR 2 Box 45' [0,11) 0.80"}},  // no city line after it
      {"box", append_po_boxes, "P.O. Box 1234", {"US_ADDRESS 'P.O. Box 1234' [0,13) 0.80"}},
      {"box", append_po_boxes, "send to PO Box #55.", {"US_ADDRESS 'PO Box #55' [8,18) 0.80"}},
      {"box",
       append_po_boxes,
       "Post Office Box 12",
       {"US_ADDRESS 'Post Office Box 12' [0,18) 0.80"}},
      {"box", append_po_boxes, "PMB 7", {"US_ADDRESS 'PMB 7' [0,5) 0.80"}},
      {"box", append_po_boxes, "Ballot Box 12", {}},
      {"state",
       append_state_zip_codes,
       "Springfield, IL 62701",
       {"US_ADDRESS '62701' [16,21) 0.75"}},
      {"state", append_state_zip_codes, "Springfield, il 62701", {}},  // case-sensitive
      {"lines",
       append_state_zip_lines,
       "Springfield\nIL\n62701",
       {"US_ADDRESS 'Springfield\nIL\n62701' [0,20) 0.75"}},
      {"lines",
       append_state_zip_lines,
       "x\nIL \n 62701-0001",
       {"US_ADDRESS 'IL \n 62701-0001' [2,17) 0.75"}},
      {"lines", append_state_zip_lines, "Springfield\nil\n62701", {}},
      {"lines", append_state_zip_lines, "Springfield\nZZ\n62701", {}},  // no postal code
      {"routing",
       append_routing_numbers,
       "Routing Number: 021000021",
       {"ROUTING_NUMBER '021000021' [16,25) 0.85"}},
      {"routing",
       append_routing_numbers,
       "ABA 0210-0002-1",
       {"ROUTING_NUMBER '0210-0002-1' [4,15) 0.85"}},
      {"routing", append_routing_numbers, "Routing Number: 123456789", {}},  // ABA check fails
      {"routing", append_routing_numbers, "ABA 0210-0002-2", {}},            // ABA check fails
      {"routing",
       append_routing_numbers,
       "Routing/Transit No.: 021000021",
       {"ROUTING_NUMBER '021000021' [21,30) 0.85"}},
      {"routing",
       append_routing_numbers,
       "Your routing number is 021000021.",
       {"ROUTING_NUMBER '021000021' [23,32) 0.85"}},
      {"routing",
       append_routing_numbers,
       "ABA/Routing #: 021000021",
       {"ROUTING_NUMBER '021000021' [15,24) 0.85"}},
      {"routing", append_routing_numbers, "RTN: 12345678", {}},    // eight digits
      {"routing", append_routing_numbers, "RTN: 1234567890", {}},  // ten digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postal_run(c.step, c.text), c.expected) << c.step_name << ": " << c.text;
  }
}

// A search that cannot finish (text that is not UTF-8 stops a pattern like a limit hit) is the
// caller's error; the step appends nothing and leaves the entries before it.
TEST(AccountPostalLabels, PatternErrorsReachTheCaller) {
  // The byte FF occurs in no well-formed UTF-8. It stands after the company number that the
  // table's first row finds in valid text, so a split step that appended its matches before
  // failing would be caught by the size check below.
  const std::string_view bad = "Acme LLC 1234-5678 PO Box 1\xFF";
  for (const PostalStep step :
       {append_company_split_numbers, append_wrapped_emails, append_labeled_zip_codes,
        append_po_boxes, append_rural_routes, append_state_zip_codes, append_state_zip_lines,
        append_routing_numbers}) {
    // Starting with an unrelated entry shows both kinds of damage: a step that clears or replaces
    // the list, and one that leaves findings of its own in it.
    std::vector<labeled::Detection> out{labeled::Detection::make("EARLIER", "kept", 0, 4, 0.5)};
    const auto r = step(bad, out);
    // This check has to be fatal, because calling error() on a result that holds a value is
    // undefined behaviour. The size check below is fatal for a like reason: out[0] must exist
    // before it is read.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, types::PatternError::Kind::kFailed);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].entity_type, "EARLIER");
  }
}

}  // namespace
}  // namespace velmora::core::account_postal_labels
