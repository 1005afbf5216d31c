// Word tables of the account-holder header finders, upper case, compared byte for byte with the
// ASCII-upper-cased word.
#pragma once

#include <string_view>

namespace velmora::core::account_holder_header {

// Street and unit words: a candidate holding one as a word is an address line, not a name.
inline constexpr std::string_view kAddressSuffixWords[] = {
    "STREET", "ST",     "AVENUE", "AVE",     "ROAD",      "RD",      "BOULEVARD", "BLVD",
    "DRIVE",  "DR",     "LANE",   "LN",      "COURT",     "CT",      "WAY",       "PLACE",
    "PL",     "CIRCLE", "CIR",    "TERRACE", "TER",       "HIGHWAY", "HWY",       "PARKWAY",
    "PKWY",   "SUITE",  "STE",    "APT",     "APARTMENT", "UNIT",    "FLOOR",     "FL",
    "BOX",    "PO",     "POBOX",  "DEPT",    "ROOM",      "RM",      "BLDG",      "BUILDING",
};

// Account-registration words that may follow the holder's name ("JOHN SMITH JTWROS") and are cut
// off it.
inline constexpr std::string_view kAccountTypeTrailerWords[] = {
    "TOD",        "POD",   "JTWROS",    "JT",   "TEN",  "COM",  "WROS",        "TTEE",
    "TRUSTEE",    "CUST",  "CUSTODIAN", "UTMA", "UGMA", "ROTH", "SEP",         "IRA",
    "INDIVIDUAL", "JOINT", "AND",       "&",    "FBO",  "DTD",  "PARTICIPANT", "BENEFICIARY",
};

}  // namespace velmora::core::account_holder_header
