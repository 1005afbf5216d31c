// Patterns of the address-box pass: the six cell captions (each row a whole caption, optionally
// after a box number such as "12" or "3a." and optionally followed by ":"), the captions that name
// a person's address, the words of other parties' captions, and the value shapes of the cells.
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::addrbox {

// Cell captions, in the order the pass tries them; the row's alternatives sit between the shared
// prefix "(?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:" and suffix ")\s*:?\s*$".
inline constexpr types::PatternSpec kCityCaptionSpec{
    "addrbox::CAPTIONS[City]", R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:)re"
                               R"re(city(?:\s+or\s+town)?|town(?:\s+or\s+city)?|city/town)re"
                               R"re()\s*:?\s*$)re"};
inline constexpr types::PatternSpec kStateCaptionSpec{
    "addrbox::CAPTIONS[State]", R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:)re"
                                R"re(state(?:\s+or\s+province)?|province|state/province)re"
                                R"re()\s*:?\s*$)re"};
inline constexpr types::PatternSpec kZipCaptionSpec{
    "addrbox::CAPTIONS[Zip]",
    R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:)re"
    R"re(zip(?:\s+code)?(?:\s*\(postal\s+code\))?|postal\s+code|zip\s*/\s*postal\s+code)re"
    R"re()\s*:?\s*$)re"};
inline constexpr types::PatternSpec kCountryCaptionSpec{
    "addrbox::CAPTIONS[Country]", R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:)re"
                                  R"re(country(?:\s+and\s+zip\s+or\s+foreign\s+postal\s+code)?)re"
                                  R"re()\s*:?\s*$)re"};
inline constexpr types::PatternSpec kAptCaptionSpec{
    "addrbox::CAPTIONS[Apt]",
    R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:)re"
    R"re(apt\.?(?:\s*(?:no\.?|number|#))?|apartment(?:\s*(?:no\.?|number|#))?|unit\s*(?:no\.?|#)|apt\.?\s+ste\.?\s+flr\.?(?:\s+(?:no\.?|number|#))?)re"
    R"re()\s*:?\s*$)re"};
inline constexpr types::PatternSpec kStreetCaptionSpec{
    "addrbox::CAPTIONS[Street]",
    R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:)re"
    R"re(street\s+number\s+and\s+name|number\s+and\s+street|street\s+address(?:\s*\([^)]*\))?)re"
    R"re()\s*:?\s*$)re"};

// A caption naming the person's current, prior, mailing, home or similar address.
inline constexpr types::PatternSpec kPersonalAddressCaptionSpec{
    "addrbox::PERSONAL_ADDRESS_CAPTION_RE",
    R"re((?i)^\s*(?:\d{1,2}\.?\s+)?(?:(?:current|prior|previous|former|present|mailing|physical|home|residential|permanent|most\s+recent)\b[\w\s.,'\x{2019}/-]{0,40}?\baddress(?:es)?\b|address\s+history|your\s+(?:home\s+|mailing\s+|current\s+)?address))re"};
// The words of captions about another party's address.
inline constexpr types::PatternSpec kOtherPartySpec{
    "addrbox::OTHER_PARTY_RE",
    R"re((?i)\b(?:employer|school|business|company|work|office|agency|court|firm|attorney|preparer|e-?mail)\b)re"};
// Words of cell captions and form vocabulary: a value holding one is no value.
inline constexpr types::PatternSpec kCellWordSpec{
    "addrbox::CELL_WORD_RE",
    R"re((?i)\b(?:city|town|state|zip|code|country|province|street|address|number|num|apt|unit|name|make|model|year|veh|no)\b)re"};
// A whole postal code: US ZIP, ZIP+4, 5-3 digits, Canadian, British.
inline constexpr types::PatternSpec kPostalCodeSpec{
    "addrbox::POSTAL_CODE_RE",
    R"re(^(?:\d{5}(?:-\d{4})?|\d{5}-\d{3}|[A-Z]\d[A-Z] ?\d[A-Z]\d|[A-Z]{1,2}\d[A-Z\d]? ?\d[A-Z]{2})$)re"};
// A two- or three-letter state code and a ZIP code.
inline constexpr types::PatternSpec kStateZipSpec{"addrbox::STATE_ZIP_RE",
                                                  R"re(^[A-Z]{2,3} \d{5}(?:-\d{4})?$)re"};

inline constexpr types::PatternSpec kAddrboxPatternSpecs[] = {kCityCaptionSpec,
                                                              kStateCaptionSpec,
                                                              kZipCaptionSpec,
                                                              kCountryCaptionSpec,
                                                              kAptCaptionSpec,
                                                              kStreetCaptionSpec,
                                                              kPersonalAddressCaptionSpec,
                                                              kOtherPartySpec,
                                                              kCellWordSpec,
                                                              kPostalCodeSpec,
                                                              kStateZipSpec};
inline constexpr types::PatternTable kAddrboxPatternTable{"address-box pass", kAddrboxPatternSpecs};

}  // namespace velmora::engine::addrbox
