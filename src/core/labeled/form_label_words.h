// The word lists of the form-label word test, as written: the caption words of US tax, benefit and
// laboratory forms, and the upper-case words that are also given names or ordinary words but read
// as captions when printed in capitals. form_label.h builds the sets and decides.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::form_label {

// Upper case.
inline constexpr std::string_view kFormLabelWords[] = {
    "SUFFIX",     "PRINT",        "AGE",        "SEX",       "RELATIONSHIP", "TITLE",
    "ROLE",       "STEP",         "LINE",       "BOX",       "PART",         "QUALIFICATION",
    "NAME",       "ADDRESS",      "CITY",       "STATE",     "ZIP",          "PHONE",
    "EMAIL",      "SSN",          "TIN",        "EIN",       "ITIN",         "DOB",
    "DATE",       "FILING",       "STATUS",     "SINGLE",    "MARRIED",      "WIDOWED",
    "DIVORCED",   "DEPENDENT",    "DEPENDENTS", "JOINTLY",   "SEPARATELY",   "ELECTION",
    "CAMPAIGN",   "PRESIDENTIAL", "FORM",       "PAGE",      "SCHEDULE",     "TOTAL",
    "SUBTOTAL",   "AMOUNT",       "NUMBER",     "ID",        "REF",          "REFERENCE",
    "CARD",       "RESIDENCY",    "OCCUPATION", "EXEMPTION", "EXEMPTIONS",   "DEDUCTION",
    "DEDUCTIONS", "ALLOWANCE",    "ALLOWANCES", "PAYER",     "RECIPIENT",    "TAXPAYER",
    "SPOUSE",     "DECEASED",     "BLIND",      "DISABLED",  "RESIDENT",     "NONRESIDENT",
    "SIGNATURE",  "PREPARER",     "PRINTNAME",  "FIRST",     "LAST",         "MIDDLE",
    "INITIAL",    "ACCESSION",    "SPECIMEN",   "FIELDS",    "RESULTS",      "ISSUED",
    "INPUT",      "PARAMETERS",   "SECONDARY",  "SUBJECT",   "CLEARING",     "SAMPLE",
    "SAM",        "LESSEE",       "LESSOR"};
static_assert(std::size(kFormLabelWords) == 87);

// Months, seasons, and PAGE, WILL and MARK; upper case.
inline constexpr std::string_view kAmbiguousLabelWords[] = {
    "MAY", "JUNE", "JULY", "APRIL", "AUGUST", "SUMMER", "AUTUMN", "WINTER", "PAGE", "WILL", "MARK"};
static_assert(std::size(kAmbiguousLabelWords) == 11);

}  // namespace velmora::core::form_label
