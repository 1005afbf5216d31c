// Patterns of person_city_state, matched against the text that starts at a person candidate's end.
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::person_city_state {

// A comma and an upper-case state code after a one-word city. The codes MA, MD, MS, ND, PA and DC
// are in the two patterns below instead: each is also a credential after a person's name
// ("Smith, MD").
inline constexpr types::PatternSpec kCityStateTailSpec{
    "CITY_STATE_TAIL_RE",
    R"re(^[ \t]*,[ \t]*(?:A[LKSZRE]|C[AOT]|DE|F[LM]|G[AU]|HI|I[ADLN]|K[SY]|LA|M[EHINOT]|N[CEHJMVY]|O[HKR]|P[RW]|RI|S[CD]|T[NX]|U[MT]|V[AIT]|W[AIVY])\.?(?:$|[^A-Za-z]))re"};

// A comma and one of the six state codes that are also credentials after a name.
inline constexpr types::PatternSpec kCityCredentialStateTailSpec{
    "CITY_CREDENTIAL_STATE_TAIL_RE",
    R"re(^[ \t]*,[ \t]*(?:M[ADS]|ND|PA|DC)\.?(?:$|[^A-Za-z]))re"};

// The same, followed by a ZIP code: a city line, whatever the word before it.
inline constexpr types::PatternSpec kCityCredentialStateZipSpec{
    "CITY_CREDENTIAL_STATE_ZIP_RE",
    R"re(^[ \t]*,[ \t]*(?:M[ADS]|ND|PA|DC)\.?[ \t]+\d{5}(?!\d))re"};

// Up to two capitalised words on the same line, or a line break and one or two on the next, then
// the head of a public or medical organisation.
inline constexpr types::PatternSpec kOrgHeadAfterSpec{
    "ORG_HEAD_AFTER_RE",
    R"re(^(?:[ \t]*(?:(?-i:\p{Lu}[\p{L}.'\-]*)[ \t]+){0,2}|[ \t]*\r?\n[ \t]*(?:(?-i:\p{Lu}[\p{L}.'\-]*)[ \t]+){1,2})(?i:fire\s+(?:dept\.?|department|district|rescue)|police\s+(?:dept\.?|department)|sheriff'?s?\s+(?:office|dept\.?|department)|(?:memorial\s+)?hospital|medical\s+center|health\s+(?:system|center)|school\s+district|(?:high|middle|elementary)\s+school|university|college|municipal\s+court|county\s+(?:court|clerk|sheriff))\b)re"};

inline constexpr types::PatternSpec kPersonCityStatePatternSpecs[] = {
    kCityStateTailSpec, kCityCredentialStateTailSpec, kCityCredentialStateZipSpec,
    kOrgHeadAfterSpec};
inline constexpr types::PatternTable kPersonCityStatePatternTable{"person city-state",
                                                                  kPersonCityStatePatternSpecs};

}  // namespace velmora::core::person_city_state
