// The word lists of the institution-name test, each as written: the known financial and health
// institutions, the payment-card networks and the corporate words that may follow an institution's
// name. struct_institutional_header.h normalises the first two when it builds them; the corporate
// words are already in normal form.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::struct_institutional_header {

// Banks, brokers, insurers and government-sponsored lenders whose names the named-entity model
// takes for persons. Spellings with periods, hyphens or an asterisk are kept as written; they
// normalise onto the plain ones ("j.p. morgan" to "jp morgan", "e*trade" to "e trade").
inline constexpr std::string_view kKnownInstitutionNames[] = {
    "merrill",
    "merrill lynch",
    "fidelity",
    "vanguard",
    "schwab",
    "charles schwab",
    "e-trade",
    "e*trade",
    "etrade",
    "ameritrade",
    "td ameritrade",
    "robinhood",
    "fundrise",
    "edward jones",
    "wells fargo",
    "bank of america",
    "chase",
    "jpmorgan",
    "j.p. morgan",
    "citi",
    "citibank",
    "citigroup",
    "goldman sachs",
    "morgan stanley",
    "ubs",
    "wealthfront",
    "betterment",
    "sofi",
    "ally",
    "discover",
    "capital one",
    "usaa",
    "tiaa",
    "t. rowe price",
    "blackrock",
    "pnc",
    "truist",
    "raymond james",
    "lpl financial",
    "northwestern mutual",
    "stifel",
    "principal",
    "voya",
    "lincoln financial",
    "prudential",
    "transamerica",
    "savvy",
    "fannie mae",
    "freddie mac",
    "ginnie mae",
    "sallie mae",
    "farmer mac",
    "anthem",
    "anthem blue cross",
    "anthem blue shield",
    "anthem blue cross blue shield",
    "aetna",
    "cigna",
    "humana",
    "centene",
    "elevance",
    "elevance health",
    "blue cross",
    "blue shield",
    "blue cross blue shield",
    "bluecross blueshield",
    "unitedhealthcare",
    "unitedhealth",
    "united healthcare",
    "unitedhealth group",
    "kaiser permanente",
    "molina healthcare",
    "oscar health",
    "highmark",
    "carefirst",
    "wellcare",
};
static_assert(std::size(kKnownInstitutionNames) == 76);

// Payment-card networks: a known issuer followed by one of these names a card product.
inline constexpr std::string_view kCardNetworkNames[] = {
    "visa",     "mastercard",  "master card", "amex",     "american express",
    "discover", "diners club", "jcb",         "unionpay", "union pay",
};
static_assert(std::size(kCardNetworkNames) == 10);

// Words that may follow an institution's name without making it another name ("Wells Fargo Bank,
// N.A.", "Charles Schwab & Co., Inc."), in normal form.
inline constexpr std::string_view kCorporateSuffixWords[] = {
    "and",      "co",          "company",   "corp",     "corporation", "inc",        "incorporated",
    "llc",      "llp",         "lp",        "ltd",      "limited",     "plc",        "na",
    "fsb",      "bank",        "trust",     "group",    "holdings",    "financial",  "securities",
    "advisors", "investments", "brokerage", "services", "health",      "healthcare", "insurance",
};
static_assert(std::size(kCorporateSuffixWords) == 28);

}  // namespace velmora::core::struct_institutional_header
