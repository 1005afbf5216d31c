// Patterns of the address-signal, placeholder-ZIP and state-name tests. Listed here so that the
// all-tables test compiles them with every other table; each module compiles its own on first use.
#pragma once

#include "types/pattern.h"

namespace velmora::core {

namespace plausible_address {

// Whole signal tokens, except the Canadian postal code, which may hold a space and is searched in
// the whole candidate text.
inline constexpr types::PatternSpec kUsZipTokenSpec{"US_ZIP_TOKEN_RE", R"re(^\d{5}(?:-\d{4})?$)re"};
inline constexpr types::PatternSpec kCaPostalSpec{
    "CA_POSTAL_RE", R"re(\b[ABCEGHJ-NPRSTVXY]\d[ABCEGHJ-NPRSTV-Z][ ]?\d[ABCEGHJ-NPRSTV-Z]\d\b)re"};
inline constexpr types::PatternSpec kStateCodeTokenSpec{
    "STATE_CODE_TOKEN_RE",
    R"re(^(?:A[LKSZRAEP]|C[AOT]|D[CE]|F[LM]|G[AU]|HI|I[ADLN]|K[SY]|LA|M[ADEHINOPST]|N[CDEHJMVY]|O[HKR]|P[ARW]|RI|S[CD]|T[NX]|U[MT]|V[AIT]|W[AIVY])$)re"};
inline constexpr types::PatternSpec kStreetSuffixTokenSpec{
    "STREET_SUFFIX_TOKEN_RE",
    R"re((?i)^(?:st|street|ave|avenue|rd|road|blvd|boulevard|ln|lane|dr|drive|ct|court|pl|place|pkwy|parkway|hwy|highway|cir|circle|ter|terrace|way|trl|trail|box|apt|apartment|suite|ste|unit|floor|fl|building|bldg)$)re"};
// Loop highways ("Loop 410"); the lower-case word is too common to count.
inline constexpr types::PatternSpec kLoopTokenSpec{"LOOP_TOKEN_RE", R"re(^(?:Loop|LOOP)$)re"};

inline constexpr types::PatternSpec kPlausibleAddressPatternSpecs[] = {
    kUsZipTokenSpec, kCaPostalSpec, kStateCodeTokenSpec, kStreetSuffixTokenSpec, kLoopTokenSpec};
inline constexpr types::PatternTable kPlausibleAddressPatternTable{"plausible address",
                                                                   kPlausibleAddressPatternSpecs};

}  // namespace plausible_address

namespace placeholder_zip {

inline constexpr types::PatternSpec kPlaceholderZipSpec{"PLACEHOLDER_ZIP_RE",
                                                        R"re(\b(\d{5})(?:-(\d{4}))?\b)re"};

inline constexpr types::PatternSpec kPlaceholderZipPatternSpecs[] = {kPlaceholderZipSpec};
inline constexpr types::PatternTable kPlaceholderZipPatternTable{"placeholder zip",
                                                                 kPlaceholderZipPatternSpecs};

}  // namespace placeholder_zip

namespace us_state_names {

// "\b(?i:" + state_name_alternation() + ")\b", written out so that it is a constant the all-tables
// test can compile; a test holds it equal to the text built from kUsStateNames.
inline constexpr types::PatternSpec kContainsUsStateNameSpec{
    "CONTAINS_US_STATE_NAME_RE",
    R"re(\b(?i:District[ ]of[ ]Columbia|North[ ]Carolina|South[ ]Carolina|Massachusetts|New[ ]Hampshire|West[ ]Virginia|North[ ]Dakota|Pennsylvania|Rhode[ ]Island|South[ ]Dakota|Connecticut|Mississippi|Puerto[ ]Rico|California|New[ ]Jersey|New[ ]Mexico|Washington|Louisiana|Minnesota|Tennessee|Wisconsin|Arkansas|Colorado|Delaware|Illinois|Kentucky|Maryland|Michigan|Missouri|Nebraska|New[ ]York|Oklahoma|Virginia|Alabama|Arizona|Florida|Georgia|Indiana|Montana|Vermont|Wyoming|Alaska|Hawaii|Kansas|Nevada|Oregon|Idaho|Maine|Texas|Iowa|Ohio|Utah)\b)re"};

inline constexpr types::PatternSpec kUsStateNamePatternSpecs[] = {kContainsUsStateNameSpec};
inline constexpr types::PatternTable kUsStateNamePatternTable{"us state names",
                                                              kUsStateNamePatternSpecs};

}  // namespace us_state_names

}  // namespace velmora::core
