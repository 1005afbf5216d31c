// Patterns of struct_account_id, which tells an account identifier from an amount, a date, a phone
// number or a year. Each is anchored at both ends, so it judges the whole token. Listed here so
// that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::struct_account_id {

inline constexpr types::PatternSpec kStructAmountSpec{
    "STRUCT_ACCOUNT_AMOUNT_RE", R"re(^\$?-?\d{1,3}(?:,\d{3})*(?:\.\d{1,4})?$)re"};
inline constexpr types::PatternSpec kStructNumericDateSpec{
    "STRUCT_ACCOUNT_NUMERIC_DATE_RE", R"re(^\d{1,4}[\-\/\.]\d{1,2}[\-\/\.]\d{1,4}$)re"};
inline constexpr types::PatternSpec kStructNorthAmericanPhoneSpec{
    "STRUCT_ACCOUNT_NA_PHONE_RE", R"re(^\+?1?[\-\.\s]?\(?\d{3}\)?[\-\.\s]?\d{3}[\-\.\s]?\d{4}$)re"};
inline constexpr types::PatternSpec kStructLocalPhoneSpec{"STRUCT_ACCOUNT_LOCAL_PHONE_RE",
                                                          R"re(^\d{3}[\-\.\s]\d{4}$)re"};
inline constexpr types::PatternSpec kStructYearSpec{"STRUCT_ACCOUNT_YEAR_RE",
                                                    R"re(^(?:19|20)\d{2}$)re"};

inline constexpr types::PatternSpec kStructAccountPatternSpecs[] = {
    kStructAmountSpec, kStructNumericDateSpec, kStructNorthAmericanPhoneSpec, kStructLocalPhoneSpec,
    kStructYearSpec};
inline constexpr types::PatternTable kStructAccountPatternTable{"structured account identifier",
                                                                kStructAccountPatternSpecs};

}  // namespace velmora::core::struct_account_id
