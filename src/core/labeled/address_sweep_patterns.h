// Patterns of the address-line sweep, one per recognizer. Listed here so that the all-tables test
// compiles them with every other table; the sweep compiles each on first use. Three embed the state
// names as us_state_names::state_name_alternation() spells them, written out so that they are
// constants; a test holds each equal to its template with that alternation inserted.
#pragma once

#include <string_view>

#include "types/pattern.h"

namespace velmora::core::address {

// The blanks of a comma-separated city line: space, no-break, figure and narrow no-break space.
inline constexpr types::PatternSpec kCityCommaStateZipSpec{
    "ADDRESS_CITY_COMMA_STATE_ZIP_RE",
    R"re((?i)([A-Z][a-zA-Z \x{a0}\x{2007}\x{202f}]{1,25},[ \x{a0}\x{2007}\x{202f}]*[A-Z]{2}\.?[ \x{a0}\x{2007}\x{202f}]+\d{5}(?:-\d{4})?))re"};
// One word before the state code: the sweep widens the start over the rest of the city's name.
//
// In this pattern and the two Canadian ones the first word's run of letters and marks is
// possessive and followed by (*SKIP): every start inside that run (after a "." or "-", where \b
// holds again) reaches the same end of the run and the same rest, so when the rest fails there the
// search goes on after the run instead of reading it again from each such start.
inline constexpr types::PatternSpec kCityStateZipSpec{
    "ADDRESS_CITY_STATE_ZIP_RE",
    R"re(\b([A-Z][A-Za-z.'\-]++(*SKIP)[ ]+(?:A[LKSZRAEP]|C[AOT]|D[CE]|F[LM]|G[AU]|HI|I[ADLN]|K[SY]|LA|M[ADEHINOPST]|N[CDEHJMVY]|O[HKR]|P[ARW]|RI|S[CD]|T[NX]|U[MT]|V[AIT]|W[AIVY])\.?[ ]+\d{5}(?:-\d{4})?)\b)re"};
inline constexpr types::PatternSpec kCanadaProvinceCodeSpec{
    "ADDRESS_CANADA_PROVINCE_CODE_RE",
    R"re(\b(\p{Lu}[\p{L}.'\-]++(*SKIP)(?:[ ]\p{Lu}[\p{L}.'\-]+){0,2},?[ \t]+(?:AB|BC|MB|NB|NL|NS|NT|NU|ON|PE|QC|SK|YT)\.?[ \t]+[ABCEGHJ-NPRSTVXY]\d[ABCEGHJ-NPRSTV-Z][ ]?\d[ABCEGHJ-NPRSTV-Z]\d)\b)re"};
inline constexpr types::PatternSpec kCanadaProvinceNameSpec{
    "ADDRESS_CANADA_PROVINCE_NAME_RE",
    R"re(\b(\p{Lu}[\p{L}.'\-]++(*SKIP)(?:[ ]\p{Lu}[\p{L}.'\-]+){0,2},?[ \t]+\(?(?:Ontario|Qu[ée]bec|British[ ]Columbia|Alberta|Manitoba|Saskatchewan|Nova[ ]Scotia|New[ ]Brunswick|Newfoundland(?:[ ]and[ ]Labrador)?|Prince[ ]Edward[ ]Island|Yukon|Nunavut|Northwest[ ]Territories)\)?,?[ \t]+[ABCEGHJ-NPRSTVXY]\d[ABCEGHJ-NPRSTV-Z][ ]?\d[ABCEGHJ-NPRSTV-Z]\d)\b)re"};

// The templates of the three state-name patterns: the alternation goes between head and tail.
inline constexpr std::string_view kCityStateNameZipHead =
    R"re((?i)([A-Z][a-zA-Z ]{1,25},[ ]*(?:)re";
inline constexpr std::string_view kCityStateNameZipTail = R"re()[ ]+\d{5}(?:-\d{4})?))re";
inline constexpr std::string_view kCityLineStateNameZipHead =
    R"re((?m)^([A-Z][A-Za-z.'\-]+(?:[ ][A-Za-z.'\-]+){0,3})[ \t]*\n[ \t]*(?i:)re";
inline constexpr std::string_view kCityLineStateNameZipTail =
    R"re()(?:[ \t]+|[ \t]*\n[ \t]*)(\d{5}(?:-\d{4})?)\b)re";
inline constexpr std::string_view kStreetThenCityStateNameHead =
    R"re((?m)^[ \t]*\d{1,6}[ \t]+[A-Za-z][^\n]*\n[ \t]*([A-Z][A-Za-z.'\-]+(?:[ ][A-Za-z.'\-]+){0,3},[ ]*(?i:)re";
inline constexpr std::string_view kStreetThenCityStateNameTail = R"re())[ \t]*$)re";

inline constexpr types::PatternSpec kCityStateNameZipSpec{
    "ADDRESS_CITY_STATE_NAME_ZIP_RE",
    R"re((?i)([A-Z][a-zA-Z ]{1,25},[ ]*(?:District[ ]of[ ]Columbia|North[ ]Carolina|South[ ]Carolina|Massachusetts|New[ ]Hampshire|West[ ]Virginia|North[ ]Dakota|Pennsylvania|Rhode[ ]Island|South[ ]Dakota|Connecticut|Mississippi|Puerto[ ]Rico|California|New[ ]Jersey|New[ ]Mexico|Washington|Louisiana|Minnesota|Tennessee|Wisconsin|Arkansas|Colorado|Delaware|Illinois|Kentucky|Maryland|Michigan|Missouri|Nebraska|New[ ]York|Oklahoma|Virginia|Alabama|Arizona|Florida|Georgia|Indiana|Montana|Vermont|Wyoming|Alaska|Hawaii|Kansas|Nevada|Oregon|Idaho|Maine|Texas|Iowa|Ohio|Utah)[ ]+\d{5}(?:-\d{4})?))re"};
// The span is the whole match, over both (or all three) lines.
inline constexpr types::PatternSpec kCityLineStateNameZipSpec{
    "ADDRESS_CITY_LINE_STATE_NAME_ZIP_RE",
    R"re((?m)^([A-Z][A-Za-z.'\-]+(?:[ ][A-Za-z.'\-]+){0,3})[ \t]*\n[ \t]*(?i:District[ ]of[ ]Columbia|North[ ]Carolina|South[ ]Carolina|Massachusetts|New[ ]Hampshire|West[ ]Virginia|North[ ]Dakota|Pennsylvania|Rhode[ ]Island|South[ ]Dakota|Connecticut|Mississippi|Puerto[ ]Rico|California|New[ ]Jersey|New[ ]Mexico|Washington|Louisiana|Minnesota|Tennessee|Wisconsin|Arkansas|Colorado|Delaware|Illinois|Kentucky|Maryland|Michigan|Missouri|Nebraska|New[ ]York|Oklahoma|Virginia|Alabama|Arizona|Florida|Georgia|Indiana|Montana|Vermont|Wyoming|Alaska|Hawaii|Kansas|Nevada|Oregon|Idaho|Maine|Texas|Iowa|Ohio|Utah)(?:[ \t]+|[ \t]*\n[ \t]*)(\d{5}(?:-\d{4})?)\b)re"};
inline constexpr types::PatternSpec kStreetThenCityStateNameSpec{
    "ADDRESS_STREET_THEN_CITY_STATE_NAME_RE",
    R"re((?m)^[ \t]*\d{1,6}[ \t]+[A-Za-z][^\n]*\n[ \t]*([A-Z][A-Za-z.'\-]+(?:[ ][A-Za-z.'\-]+){0,3},[ ]*(?i:District[ ]of[ ]Columbia|North[ ]Carolina|South[ ]Carolina|Massachusetts|New[ ]Hampshire|West[ ]Virginia|North[ ]Dakota|Pennsylvania|Rhode[ ]Island|South[ ]Dakota|Connecticut|Mississippi|Puerto[ ]Rico|California|New[ ]Jersey|New[ ]Mexico|Washington|Louisiana|Minnesota|Tennessee|Wisconsin|Arkansas|Colorado|Delaware|Illinois|Kentucky|Maryland|Michigan|Missouri|Nebraska|New[ ]York|Oklahoma|Virginia|Alabama|Arizona|Florida|Georgia|Indiana|Montana|Vermont|Wyoming|Alaska|Hawaii|Kansas|Nevada|Oregon|Idaho|Maine|Texas|Iowa|Ohio|Utah))[ \t]*$)re"};

inline constexpr types::PatternSpec kStreetLineSpec{
    "ADDRESS_STREET_LINE_RE",
    R"re((\d{1,6}[ \x{a0}\x{2007}\x{202f}]+[A-Za-z0-9\.,'\x{a0}\x{2007}\x{202f} ]{2,35}\b(?:Street|STREET|St|ST|Avenue|AVENUE|Ave|AVE|Boulevard|BOULEVARD|Blvd|BLVD|Drive|DRIVE|Dr|DR|Lane|LANE|Ln|LN|Road|ROAD|Rd|RD|Way|WAY|Court|COURT|Ct|CT|Place|PLACE|Pl|PL|Circle|CIRCLE|Cir|CIR|Terrace|TERRACE|Ter|TER|Loop|LOOP|Parkway|PARKWAY|Pkwy|PKWY|Highway|HIGHWAY|Hwy|HWY|Shore|SHORE)\b\.?(?:[ \x{a0}\x{2007}\x{202f}]*,?[ \x{a0}\x{2007}\x{202f}]*(?:#|Ste\.?|STE\.?|Suite|SUITE|Apt\.?|APT\.?|Unit|UNIT)[ \x{a0}\x{2007}\x{202f}]*#?[\w\.]+)?))re"};
inline constexpr types::PatternSpec kStreetCityStateZipSpec{
    "ADDRESS_STREET_CITY_STATE_ZIP_RE",
    R"re((?i)\b(\d{1,6}[ \t]+[A-Za-z0-9.'#\-][A-Za-z0-9.'#\- ]{0,30}?[ \t]*,[ \t]*[A-Z][A-Za-z .'\-]{1,25},[ \t]*[A-Z]{2}\.?[ \t]+\d{5}(?:-\d{4})?))re"};

inline constexpr types::PatternSpec kAddressSweepPatternSpecs[] = {
    kCityCommaStateZipSpec,       kCityStateZipSpec,     kCanadaProvinceCodeSpec,
    kCanadaProvinceNameSpec,      kCityStateNameZipSpec, kCityLineStateNameZipSpec,
    kStreetThenCityStateNameSpec, kStreetLineSpec,       kStreetCityStateZipSpec};
inline constexpr types::PatternTable kAddressSweepPatternTable{"address sweep",
                                                               kAddressSweepPatternSpecs};

}  // namespace velmora::core::address
