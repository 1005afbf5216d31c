// Word lists of institution_location, one table per list, compared after ASCII lower-casing.
#pragma once

#include <array>
#include <string_view>

namespace velmora::core::institution_location {

// The last word of a location qualifier line ("Main Branch").
inline constexpr std::array<std::string_view, 9> kLocationQualifierWords = {
    "site", "store", "branch", "office", "campus", "outlet", "station", "location", "facility"};
// The array size and this check both state the count, so a new word means changing both. Too many
// entries do not compile, but too few would leave empty strings at the end of the array.
static_assert(kLocationQualifierWords.size() == 9);

// Words that name an office of an organisation rather than a person ("Main", "Billing").
inline constexpr std::array<std::string_view, 47> kGenericOfficeWords = {
    "main",      "head",           "home",          "field",   "branch",  "regional",   "district",
    "central",   "corporate",      "executive",     "front",   "back",    "satellite",  "downtown",
    "uptown",    "midtown",        "north",         "south",   "east",    "west",       "northeast",
    "northwest", "southeast",      "southwest",     "local",   "county",  "city",       "state",
    "area",      "administrative", "business",      "sales",   "service", "registered", "principal",
    "national",  "global",         "international", "box",     "post",    "general",    "billing",
    "records",   "admissions",     "registration",  "medical", "dental"};
// These words matter only when every word of a qualifier line is a listed personal name; all words
// before the last must then be found here. "Main Branch Office" passes that test because "main"
// and "branch" are both entries. Entries must be single lower-case words, since the lookup takes
// one stripped word at a time.
static_assert(kGenericOfficeWords.size() == 47);

// One of these phrases in the lower-cased line is enough for extra_org_vocabulary, however short
// the line is. "Health Department" therefore counts with its two words, although the separate rule
// for "health" asks for three.
inline constexpr std::array<std::string_view, 35> kExtraOrgPhrases = {
    "urgent care",        "primary care",    "health care",        "home care",
    "eye care",           "medical care",    "dental care",        "internal medicine",
    "family medicine",    "sports medicine", "emergency medicine", "physical therapy",
    "motor vehicles",     "motor vehicle",   "post office",        "postal service",
    "field office",       "branch office",   "regional office",    "district office",
    "secretary of state", "drug store",      "food bank",          "medical office",
    "health department",  "public library",  "tax collector",      "tax assessor",
    "county clerk",       "city hall",       "town hall",          "social services",
    "human services",     "family services", "child support"};
// Words such as "home", "care" and "office" count only as part of a phrase, because they are not
// in kExtraOrgWords: "home care" is organisation wording, "take care" is not.
static_assert(kExtraOrgPhrases.size() == 35);

// Each entry is compared with one whole alphanumeric run, so an entry holding a space or a hyphen
// could not match. Other forms of a word need their own entries, as with "drugstore" and
// "drugstores".
inline constexpr std::array<std::string_view, 40> kExtraOrgWords = {
    "medicine",   "pharmacies",  "drugstore",    "drugstores", "supermarket",   "grocery",
    "groceries",  "dmv",         "bmv",          "rmv",        "mvd",           "passport",
    "consulate",  "embassy",     "postal",       "optometry",  "ophthalmology", "chiropractic",
    "cardiology", "oncology",    "dermatology",  "neurology",  "urology",       "orthopaedics",
    "orthopedic", "orthopaedic", "pediatric",    "veterinary", "infirmary",     "dispensary",
    "ambulatory", "outpatient",  "audiology",    "podiatry",   "physiotherapy", "registrar",
    "bancshares", "bankshares",  "underwriters", "wellness"};
// "health" and "medical" are not entries: extra_org_vocabulary accepts them only from three runs
// up, and listing them here would remove that minimum.
static_assert(kExtraOrgWords.size() == 40);

// The remit phrases that frame an address as the institution's beyond doubt: the first ten and the
// last three of institution_contact's kRemitPhrases ("mailing address:", "or write:", "or write
// to" and "please mail" may frame a person's address as well).
inline constexpr std::array<std::string_view, 13> kStrongRemitPhrases = {"mail payment",
                                                                         "mail your payment",
                                                                         "send payment",
                                                                         "send your payment",
                                                                         "remit to",
                                                                         "remit payment",
                                                                         "remittance",
                                                                         "make checks payable",
                                                                         "make check payable",
                                                                         "payment address",
                                                                         "return this portion",
                                                                         "executive offices",
                                                                         "the firm's executive"};
// The order is part of the contract: a compile-time check pairs the first ten entries with the
// head of kRemitPhrases and the remaining ones with its tail, so an entry added at the end
// lengthens the tail that must match.
static_assert(kStrongRemitPhrases.size() == 13);

}  // namespace velmora::core::institution_location
