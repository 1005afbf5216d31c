// Cities the person-name rules know as places: a span that is nothing but one of them
// ("Vienna", "Copenhagen:") names the place, not a person. World capitals and large cities (the
// city names of the time-zone database, less those that are as often ordinary words or given
// names) and the larger cities of the United States, Canada and Europe. All lower case, compared
// with a lower-cased span.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::person_place_words {

// Supplies two compile-time word tables, cities and languages, that let a caller tell a place or
// language name from a person's name by comparing whole spans. The tables hold plain data with no
// lookup of their own, so lower-casing a span and stripping marks such as the colon in
// "Copenhagen:" must happen before the comparison. Entries are plain ASCII with single inner
// spaces: "sao paulo" does not equal "são paulo", and "st. louis" needs its point. Because whole
// spans are compared, "delhi" does not cover "new delhi", and both are listed. The size check
// after each table must change together with its entries.
inline constexpr std::string_view kCityNames[] = {
    "abidjan", "accra", "addis ababa", "albany", "albuquerque", "algiers", "almaty", "amman",
    "amsterdam", "anadyr", "anchorage", "andorra", "anguilla", "antananarivo", "antigua",
    "antwerp", "aruba", "ashgabat", "asmara", "astrakhan", "asuncion", "athens", "atlanta",
    "auckland", "baghdad", "bahrain", "baku", "baltimore", "bamako", "bangalore", "bangkok",
    "bangui", "banjul", "barbados", "barcelona", "barnaul", "basel", "beijing", "beirut",
    "belfast", "belgrade", "belize", "berlin", "bern", "birmingham", "bishkek", "bissau",
    "blantyre", "bogota", "boston", "brazzaville", "brisbane", "bristol", "brooklyn", "brunei",
    "brussels", "bucharest", "budapest", "buenos aires", "buffalo", "bujumbura", "cairo",
    "calgary", "cancun", "caracas", "casablanca", "cayenne", "cayman", "ceuta", "chennai",
    "chicago", "chisinau", "cincinnati", "cologne", "colombo", "conakry", "copenhagen", "cordoba",
    "curacao", "dakar", "damascus", "dar es salaam", "delhi", "des moines", "detroit", "dhaka",
    "dili", "djibouti", "dominica", "douala", "dresden", "dubai", "dublin", "dushanbe",
    "edinburgh", "edmonton", "el paso", "fiji", "fort worth", "fortaleza", "frankfurt", "freetown",
    "gaborone", "gaza", "gdansk", "geneva", "gibraltar", "glasgow", "grenada", "guadeloupe",
    "guatemala", "guayaquil", "guernsey", "guyana", "halifax", "hamburg", "hanoi", "harare",
    "hartford", "havana", "hebron", "helsinki", "ho chi minh", "hobart", "honolulu",
    "indianapolis", "irkutsk", "istanbul", "jacksonville", "jakarta", "jamaica", "jersey city",
    "jerusalem", "johannesburg", "juba", "kabul", "kaliningrad", "kamchatka", "kampala",
    "kansas city", "karachi", "kathmandu", "khartoum", "kigali", "kinshasa", "kolkata", "krakow",
    "krasnoyarsk", "kuala lumpur", "kuching", "kuwait", "kyiv", "kyoto", "la paz", "lagos",
    "las vegas", "leeds", "leipzig", "libreville", "lima", "lisbon", "liverpool", "ljubljana",
    "lome", "london", "los angeles", "louisville", "luanda", "lubumbashi", "lusaka", "luxembourg",
    "lyon", "macau", "madrid", "magadan", "makassar", "malabo", "maldives", "malta", "managua",
    "manaus", "manchester", "manhattan", "manila", "maputo", "marseille", "martinique", "maseru",
    "mauritius", "mbabane", "melbourne", "memphis", "merida", "mexico city", "miami", "milan",
    "milwaukee", "minneapolis", "minsk", "mogadishu", "monaco", "monrovia", "monterrey",
    "montevideo", "montreal", "montserrat", "moscow", "mumbai", "munich", "muscat", "nairobi",
    "naples", "nashville", "nassau", "ndjamena", "new delhi", "new orleans", "new york", "newark",
    "niamey", "nicosia", "norfolk", "nouakchott", "novokuznetsk", "novosibirsk", "oklahoma city",
    "omaha", "omsk", "osaka", "oslo", "ottawa", "ouagadougou", "oxford", "panama", "paramaribo",
    "paris", "perth", "philadelphia", "phnom penh", "phoenix", "pittsburgh", "pontianak",
    "port-au-prince", "portland", "porto-novo", "portsmouth", "prague", "providence", "pyongyang",
    "qatar", "quebec", "recife", "reykjavik", "riga", "rio de janeiro", "riyadh", "rochester",
    "rome", "rotterdam", "sacramento", "sakhalin", "salt lake city", "samarkand", "san antonio",
    "san diego", "san francisco", "san jose", "san juan", "santiago", "santo domingo", "sao paulo",
    "sarajevo", "saratov", "seattle", "seoul", "seville", "shanghai", "simferopol", "singapore",
    "skopje", "spokane", "st. louis", "st. petersburg", "stockholm", "stuttgart", "sydney",
    "tahiti", "taipei", "tallinn", "tampa", "tashkent", "tbilisi", "tegucigalpa", "tehran",
    "the hague", "thimphu", "tijuana", "tirane", "tokyo", "tomsk", "toronto", "tortola", "tripoli",
    "tucson", "tunis", "turin", "ulaanbaatar", "ulyanovsk", "urumqi", "vaduz", "valencia",
    "vancouver", "venice", "vienna", "vientiane", "vilnius", "vladivostok", "volgograd", "warsaw",
    "windhoek", "winnipeg", "yakutsk", "yangon", "yekaterinburg", "yerevan", "zagreb", "zurich",
};
// Pins the number of entries, so adding or dropping a city stops the build until this number is
// changed in the same edit. It also catches a lost comma, which the language would otherwise
// accept: adjacent string literals join, so "abidjan" "accra" without the comma becomes the single
// entry "abidjanaccra" and the count falls to 326. The comma after the last entry adds no element.
// Only the count is checked: a misspelt name, a capital letter, or one name replaced by a
// duplicate of another still compiles, so such edits need checking by eye.
static_assert(std::size(kCityNames) == 327);

// Languages and nationalities: a span that is nothing but one or a list of them ("Czech",
// "Finnish, Swedish") names a language, not a person. All lower case.
inline constexpr std::string_view kLanguageNames[] = {
    "afrikaans", "albanian", "american", "amharic", "arabic", "armenian", "australian", "austrian",
    "azerbaijani", "basque", "belarusian", "belgian", "bengali", "bosnian", "brazilian", "british",
    "bulgarian", "burmese", "canadian", "catalan", "chinese", "croatian", "czech", "danish",
    "dutch", "egyptian", "english", "estonian", "ethiopian", "filipino", "finnish", "flemish",
    "french", "galician", "german", "greek", "gujarati", "hebrew", "hindi", "hungarian",
    "icelandic", "indonesian", "iranian", "iraqi", "irish", "israeli", "italian", "japanese",
    "javanese", "kazakh", "korean", "kurdish", "latin", "latvian", "lithuanian", "luxembourgish",
    "macedonian", "malay", "maltese", "mandarin", "marathi", "mexican", "mongolian", "nepali",
    "norwegian", "pakistani", "persian", "polish", "portuguese", "punjabi", "romanian", "russian",
    "serbian", "slovak", "slovenian", "somali", "spanish", "swahili", "swedish", "swiss", "syrian",
    "tagalog", "tamil", "telugu", "thai", "tibetan", "turkish", "ukrainian", "urdu", "uzbek",
    "vietnamese", "welsh", "yiddish", "yoruba", "zulu",
};
// The same guard for the languages: losing the comma between "czech" and "danish" would leave 94
// entries, with "czechdanish" matching neither word. Each entry here is a single word, unlike the
// cities, so a list such as "finnish, swedish" equals no entry as a whole; it has to be split and
// each part looked up by itself. A language name of two words would not be found by a lookup that
// splits at spaces. The entries stand in alphabetical order, but nothing here enforces that, so a
// search relying on sorted input would need its own check.
static_assert(std::size(kLanguageNames) == 95);

}  // namespace velmora::core::person_place_words
