// What kind of personal value an interactive form field holds, read from the field's fully
// qualified name (the dotted partial names, often generated, as on fillable tax forms), a caption
// (its alternate name or text printed near it) and a few facts of its shape. Knows the field names
// and captions of US tax and information-return forms and the Spanish captions beside them. A
// pure function of its arguments: the caller reads the document and fills the hints.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::field_classifier {

// The one-byte kind code. The form-value field types use the same numbers; 18, 20, 22, 23 and 25
// to 27 are theirs and never answered here.
enum class FieldKind : uint8_t {
  kFirst = 0,
  kLast = 1,
  kMiddle = 2,
  kSuffix = 3,
  kFull = 4,
  kSpouseFirst = 5,
  kSpouseLast = 6,
  kSpouseFull = 7,
  kAddress1 = 8,
  kAddress2 = 9,
  kCity = 10,
  kState = 11,
  kZip = 12,
  kCountry = 13,
  kAddressBlock = 14,
  kCityStateZip = 15,
  kSsn = 16,
  kSpouseSsn = 17,
  kEin = 19,
  kAccount = 21,
  kPhone = 24,
  kOccupation = 28,
  kEmployer = 29,
  kMoney = 30,
  kDate = 31,
  kCode = 32,  // a short code: a school code, a box 12 code letter
  kNone = 33,  // not a personal value, or not recognised
};

// Facts of the field's shape, read by the caller from the field dictionary and its widget.
struct FieldHints {
  float width = 0.0F;      // |right - left| of /Rect in points; 0 without a usable rectangle
  uint16_t max_len = 0;    // inheritable /MaxLen clamped to 0..65535; 0 when absent
  bool comb = false;       // /Ff bit 25 (16777216)
  bool multiline = false;  // /Ff bit 13 (4096)
  // When the caller finds the field to be one piece of a value typed across several text fields
  // (the numbered kids of one parent, or the fields of one row under one caption, such as the
  // 3/2/4 boxes of a split social security number): how many fields the run holds, this one
  // included, and the sum of their /MaxLen. Both 0 for a field that stands alone.
  uint16_t run_fields = 0;
  uint32_t run_max_len = 0;
};

// The run of fields described by `hints` holds nine characters in two or more pieces: the layout
// of a social security or employer number split across boxes.
[[nodiscard]] bool is_nine_character_run(const FieldHints& hints);

// The kind code of the field (FieldKind::kNone for anything not recognised). A rule pattern that
// hits its match or depth limit is the error, never kNone.
[[nodiscard]] std::expected<FieldKind, types::PatternError> classify_field(std::string_view name,
                                                                           std::string_view label,
                                                                           FieldHints hints);

// The kind name behind classify_field's code: "first", "last", "middle", "suffix", "full",
// "spouse_first", "spouse_last", "spouse_full", "address1", "address2", "city", "state", "zip",
// "country", "address_block", "city_state_zip", "ssn", "spouse_ssn", "ein", "account", "phone",
// "occupation", "employer", "money", "date", "code5", "code_letter"; nothing for none. An "ssn" or
// "spouse_ssn" answer of a field with a MaxLen of 1 to 8 stands only for a piece of a split number
// (a MaxLen of 2 or 3, or a nine-character run); any other such field (a last-four box) is none.
[[nodiscard]] std::expected<std::optional<std::string_view>, types::PatternError> classify_kind(
    std::string_view name, std::string_view label, FieldHints hints);

// The caption keyword rules over one text (a name, a caption, or "name | caption"), read with
// line feeds as spaces, accents dropped and lower-cased: "employer" for an organisation's name,
// "blank" for a caption that names no personal value (user name, state ID, foreign address parts,
// applicant, e-mail), else the first keyword row's kind, or nothing.
[[nodiscard]] std::expected<std::optional<std::string_view>, types::PatternError> keyword_rule(
    std::string_view text);

// `text` with every U+0060, U+2018 and U+2019 replaced by the ASCII apostrophe.
[[nodiscard]] std::string norm_apos(std::string_view text);

}  // namespace velmora::core::field_classifier
