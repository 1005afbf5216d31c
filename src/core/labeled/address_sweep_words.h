// Word tables of the address-line sweep, compared byte for byte (the city-line tables in ASCII
// upper case, the narrative stop words in lower case).
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::address {

// A first word that makes "Account IN 46204" a caption and a number, not a city line.
inline constexpr std::string_view kCityLineLabelWords[] = {
    "LICENSE",      "EMPL",    "EMPLOYEE", "EMPLOYER",  "EMP",     "USER",   "MEMBER", "CUSTOMER",
    "ACCOUNT",      "ACCT",    "ORDER",    "INVOICE",   "POLICY",  "GROUP",  "PLAN",   "CASE",
    "CLAIM",        "FILE",    "REF",      "REFERENCE", "RECORD",  "BATCH",  "CHECK",  "TRACE",
    "CONFIRMATION", "TAX",     "FORM",     "PAGE",      "ROUTING", "NUMBER", "NO",     "TAXPAYER",
    "VENDOR",       "PRODUCT", "ITEM",     "LOT",       "SKU"};
static_assert(std::size(kCityLineLabelWords) == 37);

// The last word of a multi-word city name ("Palm Beach", "Salt Lake City").
inline constexpr std::string_view kCityTailWords[] = {
    "CITY",   "BEACH",   "SPRINGS",  "HEIGHTS", "PARK",   "FALLS",   "HILLS",    "HILL",
    "VALLEY", "LAKE",    "POINT",    "RAPIDS",  "ISLAND", "HARBOR",  "GROVE",    "JUNCTION",
    "CREEK",  "RIVER",   "BAY",      "STATION", "CENTER", "VILLAGE", "TOWNSHIP", "GARDENS",
    "SHORES", "RIDGE",   "MESA",     "VISTA",   "PLAINS", "FOREST",  "PRAIRIE",  "BLUFF",
    "BLUFFS", "LANDING", "CROSSING", "MILLS"};
static_assert(std::size(kCityTailWords) == 36);

// The first word of a multi-word city name ("San Diego", "Fort Worth").
inline constexpr std::string_view kCityHeadWords[] = {
    "SAN",   "SANTA", "LOS",  "LAS",  "NEW", "NORTH", "SOUTH", "EAST",   "WEST",
    "SAINT", "ST",    "ST.",  "FORT", "FT",  "FT.",   "MOUNT", "MT",     "MT.",
    "LAKE",  "PORT",  "EL",   "LA",   "DE",  "DEL",   "GRAND", "LITTLE", "OLD",
    "UPPER", "LOWER", "CAPE", "GLEN", "BIG", "GREAT", "ROYAL"};
static_assert(std::size(kCityHeadWords) == 34);

// Words of a company's name: no part of a city name in front of a city line.
inline constexpr std::string_view kCompanyWords[] = {
    "CO",   "LP",   "INC",  "LLC",  "CO.",  "LTD",   "LLP",   "PLC",
    "INC.", "LLC.", "CORP", "LTD.", "BANK", "CORP.", "TRUST", "COMPANY"};
static_assert(std::size(kCompanyWords) == 16);

// Words of running prose after a number ("within 30 days from the Court").
inline constexpr std::string_view kNarrativeStopWords[] = {
    "of",    "the",  "and",    "for",    "with",  "from",   "to",   "in", "on",   "at",
    "by",    "a",    "an",     "is",     "are",   "was",    "were", "be", "been", "requires",
    "hours", "days", "months", "within", "after", "before", "per",  "or", "nor",  "but"};
static_assert(std::size(kNarrativeStopWords) == 30);

}  // namespace velmora::core::address
