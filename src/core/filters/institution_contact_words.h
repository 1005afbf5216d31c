// Word tables of institution_contact, the address-ownership filter: one table per list, in their
// listed order, compared after ASCII lower-casing (kUsStateCodes upper case, the practice tables
// against normalised practice tokens).
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::institution_contact {

// Phrases that name an organisation wherever they stand in a line ("medical center", "city of").
inline constexpr std::string_view kOrgNamePhrases[] = {
    "health plan",      "health system",  "health partners",
    "health network",   "medical center", "medical group",
    "social security",  "benefit group",  "benefits group",
    "savings bank",     "trust company",  "mutual insurance",
    "mutual assurance", "natural gas",    "& light",
    "card services",    "card service",   "law firm",
    "law group",        "law office",     "law offices",
    "attorneys at law", "board of",       "city of",
    "state of",         "family health",  "medical associates",
    "medical clinic",   "auto finance",   "finance company",
    "student loan",     "credit bureau",  "credit services",
    "department store",
};
static_assert(std::size(kOrgNamePhrases) == 34);

// Alphanumeric runs that make a line an organisation's name ("insurance", "hospital").
inline constexpr std::string_view kOrgNameWords[] = {
    "insurance",      "insurer",        "reinsurance", "assurance",     "casualty",
    "brokerage",      "securities",     "bancorp",     "hospital",      "clinic",
    "orthopedics",    "administration", "agency",      "manufacturing", "logistics",
    "partners",       "solutions",      "energy",      "electric",      "sewer",
    "sanitation",     "utilities",      "utility",     "laboratory",    "laboratories",
    "labs",           "diagnostic",     "diagnostics", "pathology",     "clinical",
    "financial",      "court",          "courthouse",  "county",        "department",
    "treasury",       "revenue",        "district",    "division",      "bureau",
    "commission",     "government",     "ministry",    "municipal",     "police",
    "judicial",       "tribunal",       "superior",    "authority",     "insolvency",
    "immigration",    "enforcement",    "customs",     "homeland",      "citizenship",
    "university",     "college",        "institute",   "academy",       "school",
    "healthcare",     "pharmacy",       "hospice",     "nursing",       "rehabilitation",
    "radiology",      "imaging",        "surgery",     "surgical",      "pediatrics",
    "dental",         "dentistry",      "obstetrics",  "gynecology",    "physicians",
    "recovery",       "collections",    "receivables", "acquisitions",  "loans",
    "associates",     "attorneys",      "company",     "systems",       "technologies",
    "industries",     "international",  "holdings",    "enterprises",   "ventures",
    "consulting",     "realty",         "properties",  "apartments",    "foundation",
    "association",    "society",        "cooperative", "stores",        "retail",
    "towing",         "wrecker",        "trucking",    "freight",       "transport",
    "transportation", "motors",         "automotive",  "dealership",    "lending",
    "leasing",        "marine",         "ledger",
};
static_assert(std::size(kOrgNameWords) == 113);

// Runs that name an organisation only in a line of three or more runs ("First National Bank"; a
// person may be called Gas or Power).
inline constexpr std::string_view kOrgStrongWords[] = {
    "gas", "bank", "trust", "power", "light", "water", "savings", "mortgage",
};
static_assert(std::size(kOrgStrongWords) == 8);

// Phrases that mark a legal entity or a bank ("n.a.", "member fdic").
inline constexpr std::string_view kEntityMarkerPhrases[] = {
    "n.a.",
    "credit union",
    "member fdic",
    "member sipc",
    "bancorp",
    "national association",
    "savings bank",
    "insurance company",
    "insurance co",
    "financial services",
    "financial group",
    "& co.",
    "and company",
    "p.a.",
    "p.c.",
    "l.p.",
    "l.l.c.",
};
static_assert(std::size(kEntityMarkerPhrases) == 17);

// Alphanumeric runs that mark a legal entity ("Acme, Inc.").
inline constexpr std::string_view kEntitySuffixTokens[] = {
    "inc",  "llc",  "llp",     "apc",         "plc",          "ltd",
    "pllc", "corp", "company", "corporation", "incorporated", "incorporation",
};
static_assert(std::size(kEntitySuffixTokens) == 12);

// Words that name a business function or department ("claims", "billing"); a recipient line
// holding one is a department, not a person.
inline constexpr std::string_view kDepartmentWords[] = {
    "claims",         "processing",    "center",         "centre",        "services",
    "service",        "department",    "dept",           "billing",       "enrollment",
    "correspondence", "remittance",    "administration", "administrator", "operations",
    "benefits",       "benefit",       "member",         "explanation",   "underwriting",
    "policy",         "declarations",  "unit",           "office",        "program",
    "payroll",        "disbursements", "servicing",      "mortgage",      "escrow",
    "lending",        "payments",      "operation",      "bankruptcy",    "division",
    "section",        "team",
};
static_assert(std::size(kDepartmentWords) == 37);

// Wording that frames an address as where payments or mail go.
inline constexpr std::string_view kRemitPhrases[] = {
    "mail payment",
    "mail your payment",
    "send payment",
    "send your payment",
    "remit to",
    "remit payment",
    "remittance",
    "make checks payable",
    "make check payable",
    "payment address",
    "mailing address:",
    "or write:",
    "or write to",
    "please mail",
    "return this portion",
    "executive offices",
    "the firm's executive",
};
static_assert(std::size(kRemitPhrases) == 17);

// Wording that frames an address as the person's own ("patient", "home address").
inline constexpr std::string_view kPersonalContextPhrases[] = {
    "patient",
    "plan participant",
    "account holder",
    "accountholder",
    "member name",
    "policyholder",
    "policy holder",
    "insured:",
    "social security",
    "date of birth",
    "your address",
    "home address",
    "mailing address of record",
};
static_assert(std::size(kPersonalContextPhrases) == 13);

// Wording that goes with an institution's service telephone number.
inline constexpr std::string_view kServicePhonePhrases[] = {
    "customer service",
    "customer care",
    "client service",
    "member service",
    "cardmember service",
    "service center",
    "call center",
    "please call",
    "call us",
    "call:",
    "call toll",
    "if you have any question",
    "if you have questions",
    "for questions",
    "questions about your",
    "questions about this",
    "questions regarding",
    "to report",
    "to reach us",
    "contact us",
    "how to contact",
    "for assistance",
    "for more information",
    "monday through friday",
    "(not toll-free)",
    "not toll free",
    "toll-free",
    "toll free",
    "24-hour",
    "24 hour",
    "taxpayer service",
    "department of revenue",
    "tty",
    "tdd",
    "hearing or speech",
};
static_assert(std::size(kServicePhonePhrases) == 35);

// Wording of a bank statement's transaction lines; the trailing spaces are part of the phrases.
inline constexpr std::string_view kTransactionPhrases[] = {
    "atm withdrawal", "atm deposit",    "withdrawal",    "deposit ",   "pos purchase",
    "purchase ",      "debit card",     "point of sale", "check card", "ach ",
    "wire transfer",  "funds transfer", "bill payment",
};
static_assert(std::size(kTransactionPhrases) == 13);

// Captions of an employer's or a paid preparer's name and address on tax forms.
inline constexpr std::string_view kEmployerPreparerPhrases[] = {
    "employer's name", "employer's address", "employer name",      "employer address",
    "firm's name",     "firm's address",     "firm name",          "firm address",
    "paid preparer",   "preparer's name",    "preparer's address", "preparer use only",
};
static_assert(std::size(kEmployerPreparerPhrases) == 12);

// Phrases of the lines inside an address block besides street, box and locality lines.
inline constexpr std::string_view kAddressBodyPhrases[] = {
    "suite ", "ste.", "service center", "mail stop", "mailstop", " floor", "executive offices",
};
static_assert(std::size(kAddressBodyPhrases) == 7);

// Spellings of a post-office box.
inline constexpr std::string_view kPoBoxPhrases[] = {
    "p.o. box", "p.o.box", "po box", "p o box", "p.o. b", "post office box",
};
static_assert(std::size(kPoBoxPhrases) == 6);

// The US toll-free area codes.
inline constexpr std::string_view kTollFreePrefixes[] = {
    "800", "888", "877", "866", "855", "844", "833",
};
static_assert(std::size(kTollFreePrefixes) == 7);

// Regulators named on utility and consumer notices next to the company's own address.
inline constexpr std::string_view kRegulatorPhrases[] = {
    "public utilities commission",
    "utilities commission",
    "public service commission",
    "consumer affairs",
    "ombudsman",
};
static_assert(std::size(kRegulatorPhrases) == 5);

// The US state, district and territory postal codes, upper case.
inline constexpr std::string_view kUsStateCodes[] = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
    "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
    "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
    "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU", "AS", "MP",
};
static_assert(std::size(kUsStateCodes) == 56);

// Tokens that may end a practice name (entity forms, credentials, "law firm", "& associates").
inline constexpr std::string_view kPracticeSuffixTokens[] = {
    "pllc",      "llp",  "llc",       "apc",      "pc",       "plc",     "lp",      "inc",
    "ltd",       "chtd", "chartered", "md",       "dds",      "dmd",     "od",      "dpm",
    "phd",       "psyd", "cpa",       "cpas",     "esq",      "esquire", "rn",      "np",
    "lcsw",      "lmft", "law",       "firm",     "group",    "office",  "offices", "associates",
    "attorneys", "at",   "family",    "practice", "partners", "and",     "&",
};
static_assert(std::size(kPracticeSuffixTokens) == 39);

// Suffix tokens that make a name a practice; at least one must be among the suffix.
inline constexpr std::string_view kPracticeMarkerTokens[] = {
    "pllc",    "llp",     "apc",    "pc",       "chtd",     "chartered", "md",        "dds",
    "dmd",     "od",      "dpm",    "phd",      "psyd",     "cpa",       "cpas",      "esq",
    "esquire", "rn",      "np",     "lcsw",     "lmft",     "law",       "attorneys", "associates",
    "firm",    "offices", "office", "practice", "partners",
};
static_assert(std::size(kPracticeMarkerTokens) == 29);

// Professional credentials after a person's name ("Jane Smith, DDS").
inline constexpr std::string_view kCredentialTokens[] = {
    "md",  "od",  "rn",   "np",   "dds",  "dmd",  "dpm",     "phd",
    "cpa", "esq", "psyd", "cpas", "lcsw", "lmft", "esquire",
};
static_assert(std::size(kCredentialTokens) == 15);

// Head tokens of a practice name that are not names.
inline constexpr std::string_view kNameSkipTokens[] = {
    "&", "and", "dr", "mr", "mrs", "ms", "mx", "prof",
};
static_assert(std::size(kNameSkipTokens) == 8);

// The suffix tokens trimmed off the end of a practice's person-name span: the practice suffix
// tokens "pllc" through "lmft" (the first 26), without the generic words after them.
inline constexpr std::string_view kNameSpanSuffixTokens[] = {
    "pllc", "llp",       "llc", "apc",     "pc",  "plc", "lp",   "inc",  "ltd",
    "chtd", "chartered", "md",  "dds",     "dmd", "od",  "dpm",  "phd",  "psyd",
    "cpa",  "cpas",      "esq", "esquire", "rn",  "np",  "lcsw", "lmft",
};
static_assert(std::size(kNameSpanSuffixTokens) == 26);

// Honorifics skipped at the front of a practice's person-name span.
inline constexpr std::string_view kPracticeHonorifics[] = {"prof", "mrs", "dr", "mr", "ms", "mx"};
static_assert(std::size(kPracticeHonorifics) == 6);

}  // namespace velmora::core::institution_contact
