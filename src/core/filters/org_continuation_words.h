// Word tables of the organisation-continuation test, lower case, in their listed order.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::org_continuation {

// A word that links a name to what follows it in running text ("referred by", "seen at").
inline constexpr std::string_view kLinkingWords[] = {
    "by",  "to",   "at",   "of",   "in",   "for",    "the",      "and",       "via",
    "per", "from", "with", "into", "near", "called", "notified", "contacted",
};
static_assert(std::size(kLinkingWords) == 17);

// Abbreviations that stay inside an organisation name with their period, and the word each one is
// read as when the phrase is built.
struct OrgAbbreviation {
  std::string_view abbreviation;
  std::string_view expansion;
};
inline constexpr OrgAbbreviation kOrgAbbreviations[] = {
    {"dept", "department"},      {"univ", "university"},  {"hosp", "hospital"},
    {"assn", "association"},     {"assoc", "associates"}, {"dist", "district"},
    {"admin", "administration"},
};
static_assert(std::size(kOrgAbbreviations) == 7);

// The head of an organisation name that, followed by "of", names the organisation's subject rather
// than continuing the person's word ("Smith Department of ...").
inline constexpr std::string_view kOrgHeadWords[] = {
    "university", "univ",           "college",     "department", "dept",         "bank",
    "school",     "institute",      "office",      "board",      "bureau",       "hospital",
    "court",      "city",           "county",      "state",      "commonwealth", "ministry",
    "division",   "society",        "academy",     "church",     "center",       "centre",
    "museum",     "library",        "association", "federation", "council",      "commission",
    "agency",     "administration", "republic",    "kingdom",    "province",     "town",
    "village",    "district",       "diocese",     "order",      "sisters",      "brothers",
    "friends",    "daughters",      "sons",
};
static_assert(std::size(kOrgHeadWords) == 45);

}  // namespace velmora::core::org_continuation
