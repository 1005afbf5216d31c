#include "core/labeled/family.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "detection_test_util.h"

namespace velmora::core::family {
namespace {

using labeled::Detection;

using FamilyExpected = labeled::test::FoundValue;

std::vector<FamilyExpected> family_sweep_of(std::string_view text) {
  std::vector<Detection> out;
  auto r = sweep(text, out);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return labeled::test::found_values(text, out);
}

TEST(FamilyValueGroups, LeadingGroups) {
  const struct {
    std::string_view value;
    size_t length;
  } cases[] = {
      {"AB 123 456 C", 12},
      {"123456 Expires 2025", 6},  // a word group ends the value
      {"12 - 34", 2},              // the lone hyphen's core is empty
      {"ABCDE 1234", 0},           // five letters are no leading group
      {"", 0},
      {"ABCD-12", 7},
      {"A 1 B C", 7},  // single letters after a digit group
      {"1 AB", 1},     // two letters after it are not
      {"C 1", 3},
      {"12.34.", 5},
      {"4719-2038-5561-9024", 19},
  };
  for (const auto& c : cases) EXPECT_EQ(value_groups(c.value), c.length) << c.value;
}

TEST(FamilySweep, Families) {
  const std::string id = "LABELED_ID";
  const std::string dl = "US_DRIVER_LICENSE";
  const std::string national = "NATIONAL_ID";
  const struct {
    std::string_view text;
    std::vector<FamilyExpected> expected;
  } cases[] = {
      {"", {}},
      {"License Plate: 7ABC123", {{id, "7ABC123", 0.8}}},
      {"Plate: 12/25/23", {}},
      // A licence number needs its region code, more than 16 bytes or a blank.
      {"Driver Lic. D5830291", {}},
      {"DL: CA D5830291", {{dl, "CA D5830291", 0.8}}},
      {"DL: CA DL: D5830291", {{dl, "CA DL: D5830291", 0.8}}},
      {"DL: XX D5830291", {}},
      {"Driver's License # 482 719 356", {{dl, "482 719 356", 0.8}}},
      {"Rx #: 4827193", {{id, "4827193", 0.85}}},
      {"Member ID: ABC482719 EXPIRES 2025", {{id, "ABC482719", 0.85}}},
      {"Policy: H48271935", {{id, "H48271935", 0.8}}},
      {"Student ID: 20231234", {{id, "20231234", 0.85}}},
      {"Student ID: 2019-12", {}},
      {"Passport No: C03005988", {{id, "C03005988", 0.85}}},
      {"Passport Number: C 0 3 0 0 5 9 8 8", {{id, "C 0 3 0 0 5 9 8 8", 0.85}}},
      {"Passport N\u00BA: C03005988", {{id, "C03005988", 0.85}}},
      // Document numbers only where the page speaks of a travel document.
      {"Document No.: AB4827193", {}},
      {"Nationality: French\nDocument No.: AB4827193", {{id, "AB4827193", 0.85}}},
      {"Nationality: French\nDocument No.: 123456789", {}},  // no letter
      // National identity numbers; Philippine captions take 12 or 16 digits.
      {"PhilSys Card Number: 4719-2038-5561-9024", {{national, "4719-2038-5561-9024", 0.85}}},
      {"PhilSys Card Number: 4719-2038-55", {}},
      {"PSN: 4719-2038-5561", {{national, "4719-2038-5561", 0.85}}},
      {"National ID: AB-482719 issued", {{national, "AB-482719", 0.85}}},
      {"National Insurance Number (NI): JH 48 27 19 C", {{national, "JH 48 27 19 C", 0.85}}},
      {"C\u00E9dula de identidad: 4827193-5", {{national, "4827193-5", 0.85}}},
      {"Num\u00E9ro d\u2019identit\u00E9 : 4827193", {{national, "4827193", 0.85}}},
      // Only the caption's own words make it Philippine: Ireland's PPSN, and letters of a value.
      {"PPSN: 4827193TA", {{national, "4827193TA", 0.85}}},
      // A caption that names a scheme with a check takes only values that pass it, as the
      // national-ID scanner reads them.
      {"SIN: 130 692 544", {{national, "130 692 544", 0.85}}},
      {"SIN: 130 692 545", {}},                      // Luhn fails
      {"Social Insurance Number: 046 454 286", {}},  // a SIN never opens with 0
      {"CURP: GOMA850101HDFRRN00", {{national, "GOMA850101HDFRRN00", 0.85}}},
      {"CURP: GOMA850101HDFRRN09", {{national, "GOMA850101HDFRRN09", 0.85}}},  // record fields hold
      {"CURP: GQMA850101XXFRRN09", {}},  // neither the check digit nor the record fields
      {"BSN: 111222333", {{national, "111222333", 0.85}}},
      {"BSN: 111222334", {}},
      {"PPSN: 4827193XA", {}},                                          // wrong check letter
      {"National Insurance Number: QQ 12 34 56 C", {}},                 // a prefix never issued
      {"National ID: 130 692 545", {{national, "130 692 545", 0.85}}},  // no scheme named
      {"National ID: PCN48271935", {{national, "PCN48271935", 0.85}}},
  };
  for (const auto& c : cases) EXPECT_EQ(family_sweep_of(c.text), c.expected) << c.text;
}

TEST(FamilySweep, PushCopiesTheSpan) {
  std::vector<Detection> out;
  push(out, "LABELED_ID", "Rx 12345", 3, 8, 0.85);
  EXPECT_EQ(out, std::vector<Detection>{Detection::make("LABELED_ID", "12345", 3, 8, 0.85)});
}

}  // namespace
}  // namespace velmora::core::family
