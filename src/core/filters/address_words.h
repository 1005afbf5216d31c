// Word tables of the placeholder-address, street-line veto and state-name tests, in their listed
// order. Lower case unless said otherwise.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core {

namespace placeholder_zip {

// ZIP codes that sample forms and templates print.
inline constexpr std::string_view kPlaceholderZipCodes[] = {"12345", "00000", "99999", "11111"};
static_assert(std::size(kPlaceholderZipCodes) == 4);
inline constexpr std::string_view kPlaceholderZipExtension = "6789";

}  // namespace placeholder_zip

namespace placeholder_address {

// Made-up town names of sample addresses. "city" counts too, but only where it is no part of a
// real city's name (see is_placeholder_address).
inline constexpr std::string_view kPlaceholderPlaceWords[] = {
    "anytown", "anywhere", "yourtown", "yourcity", "hometown", "sometown", "cityname", "somewhere",
};
static_assert(std::size(kPlaceholderPlaceWords) == 8);
inline constexpr std::string_view kPlaceholderCityWord = "city";

// Captions of a form's address fields, contained in the lower-cased text.
inline constexpr std::string_view kTemplateCaptions[] = {"street address", "your street",
                                                         "street name", "address line"};
static_assert(std::size(kTemplateCaptions) == 4);

}  // namespace placeholder_address

namespace street_label_veto {

// The first word of a numbered form caption ("12 Street").
inline constexpr std::string_view kStreetCaptionWords[] = {"str", "rdwy", "street", "roadway"};
static_assert(std::size(kStreetCaptionWords) == 4);

inline constexpr std::string_view kNarrativeVerbs[] = {
    "is",   "was",  "are",  "had",  "has",  "did",   "hit",   "ran",   "were",   "been",   "have",
    "does", "will", "went", "came", "fled", "would", "could", "drove", "should", "struck",
};
static_assert(std::size(kNarrativeVerbs) == 21);

inline constexpr std::string_view kNarrativePrepositions[] = {
    "to",   "on",    "at",    "in",     "from",   "onto",    "into",
    "when", "along", "while", "toward", "across", "towards", "through",
};
static_assert(std::size(kNarrativePrepositions) == 14);

// Words of street and place names that end in "ed" or "ing" and are no participle of a sentence
// ("200 Rolling Hills Dr"). Only words longer than five characters are looked up, so the short
// entries never decide anything; "wooded" and "gated" stand twice, as listed.
inline constexpr std::string_view kStreetNameEdIngWords[] = {
    "spring",    "springs",   "king",      "kings",   "ring",     "wing",       "sterling",
    "viking",    "bowling",   "reading",   "redding", "flushing", "hastings",   "lansing",
    "fleming",   "browning",  "manning",   "harding", "golding",  "landing",    "crossing",
    "building",  "wedding",   "pudding",   "riding",  "ridings",  "mooring",    "moorings",
    "clearing",  "meeting",   "everling",  "darling", "starling", "kipling",    "pickering",
    "wakefield", "wooded",    "gated",     "bend",    "red",      "reed",       "seed",
    "mead",      "breed",     "speed",     "winged",  "unnamed",  "deeded",     "ted",
    "fred",      "ned",       "jed",       "ed",      "bed",      "shed",       "sled",
    "head",      "thread",    "homestead", "stead",   "hundred",  "united",     "inbred",
    "seabed",    "streambed", "mildred",   "alfred",  "wilfred",  "winifred",   "manfred",
    "rolling",   "winding",   "running",   "sloping", "falling",  "whispering", "flowing",
    "sparkling", "shining",   "laughing",  "rising",  "hunting",  "fishing",    "sailing",
    "setting",   "morning",   "evening",   "willing", "flying",   "singing",    "babbling",
    "wandering", "trotting",  "galloping", "nesting", "towering", "hiding",     "living",
    "inning",    "pointed",   "forked",    "covered", "timbered", "wooded",     "hidden",
    "gated",
};
static_assert(std::size(kStreetNameEdIngWords) == 106);

}  // namespace street_label_veto

namespace us_state_names {

// The 50 states, the District of Columbia and Puerto Rico, as written, in this order (the
// alternation sorts them by length and keeps this order among equals).
inline constexpr std::string_view kUsStateNames[] = {
    "Alabama",        "Alaska",        "Arizona",
    "Arkansas",       "California",    "Colorado",
    "Connecticut",    "Delaware",      "District of Columbia",
    "Florida",        "Georgia",       "Hawaii",
    "Idaho",          "Illinois",      "Indiana",
    "Iowa",           "Kansas",        "Kentucky",
    "Louisiana",      "Maine",         "Maryland",
    "Massachusetts",  "Michigan",      "Minnesota",
    "Mississippi",    "Missouri",      "Montana",
    "Nebraska",       "Nevada",        "New Hampshire",
    "New Jersey",     "New Mexico",    "New York",
    "North Carolina", "North Dakota",  "Ohio",
    "Oklahoma",       "Oregon",        "Pennsylvania",
    "Puerto Rico",    "Rhode Island",  "South Carolina",
    "South Dakota",   "Tennessee",     "Texas",
    "Utah",           "Vermont",       "Virginia",
    "Washington",     "West Virginia", "Wisconsin",
    "Wyoming",
};
static_assert(std::size(kUsStateNames) == 52);

}  // namespace us_state_names

}  // namespace velmora::core
