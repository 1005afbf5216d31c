// The kind of a value harvested from an interactive form field. The numbers are those of the form
// field classifier's kind codes for 0 to 27 and 33; 28 to 32 (occupation, employer, money, date,
// code) are classifier answers that never become a harvested value, so they have no member here.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::types {

enum class FieldType : uint8_t {
  kFirstName = 0,
  kLastName = 1,
  kMiddleName = 2,
  kNameSuffix = 3,
  kFullName = 4,
  kSpouseFirstName = 5,
  kSpouseLastName = 6,
  kSpouseFullName = 7,
  kStreetAddress = 8,
  kAddressLine2 = 9,
  kCity = 10,
  kStateCode = 11,
  kZipCode = 12,
  kCountry = 13,
  kAddressBlock = 14,
  kCityStateZip = 15,
  kSsn = 16,
  kSpouseSsn = 17,
  kItin = 18,
  kEin = 19,
  kDriverLicense = 20,
  kBankAccount = 21,
  kRoutingNumber = 22,
  kCreditCard = 23,
  kPhone = 24,
  kEmail = 25,
  kLabeledId = 26,
  kDateOfBirth = 27,
  kUnknown = 33,
};

// The snake-case name of the type ("first_name", "ssn", "unknown"); "unknown" for a number without
// a member.
[[nodiscard]] constexpr std::string_view field_type_name(FieldType type) {
  switch (type) {
    case FieldType::kFirstName:
      return "first_name";
    case FieldType::kLastName:
      return "last_name";
    case FieldType::kMiddleName:
      return "middle_name";
    case FieldType::kNameSuffix:
      return "name_suffix";
    case FieldType::kFullName:
      return "full_name";
    case FieldType::kSpouseFirstName:
      return "spouse_first_name";
    case FieldType::kSpouseLastName:
      return "spouse_last_name";
    case FieldType::kSpouseFullName:
      return "spouse_full_name";
    case FieldType::kStreetAddress:
      return "street_address";
    case FieldType::kAddressLine2:
      return "address_line2";
    case FieldType::kCity:
      return "city";
    case FieldType::kStateCode:
      return "state_code";
    case FieldType::kZipCode:
      return "zip_code";
    case FieldType::kCountry:
      return "country";
    case FieldType::kAddressBlock:
      return "address_block";
    case FieldType::kCityStateZip:
      return "city_state_zip";
    case FieldType::kSsn:
      return "ssn";
    case FieldType::kSpouseSsn:
      return "spouse_ssn";
    case FieldType::kItin:
      return "itin";
    case FieldType::kEin:
      return "ein";
    case FieldType::kDriverLicense:
      return "driver_license";
    case FieldType::kBankAccount:
      return "bank_account";
    case FieldType::kRoutingNumber:
      return "routing_number";
    case FieldType::kCreditCard:
      return "credit_card";
    case FieldType::kPhone:
      return "phone";
    case FieldType::kEmail:
      return "email";
    case FieldType::kLabeledId:
      return "labeled_id";
    case FieldType::kDateOfBirth:
      return "date_of_birth";
    case FieldType::kUnknown:
      return "unknown";
  }
  return "unknown";
}

// The type of a classifier kind code: the same number for 0 to 27 and 33, kUnknown for the
// classifier-only codes 28 to 32 and anything above 33.
[[nodiscard]] constexpr FieldType field_type_from_code(uint8_t code) {
  if (code <= 27 || code == 33) return static_cast<FieldType>(code);
  return FieldType::kUnknown;
}

}  // namespace velmora::types
