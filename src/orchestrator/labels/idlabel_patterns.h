// Patterns of the document-identifier label pass: the 22 caption rows (each wrapped so that the
// caption must end its text, the number-word rows expanded) and the value patterns. Listed here
// so that the all-tables test compiles them with every other table. The rows' kinds and the order
// they are tried in live with the caption table in idlabel.h.
#pragma once

#include "orchestrator/labels/detail/pattern_template.h"
#include "types/pattern.h"

namespace velmora::engine::idlabel {

namespace patterns_detail {

// The number word: "num", "number", "num." and the same with U+FFFD where the "u" or the dot
// was lost in extraction.
inline constexpr std::string_view kNumberWord = R"(n[u\x{FFFD}]m(?:ber)?\b[.\x{FFFD}]?)";
// A caption must end its label's text; one ":", "#" or "." and white space may follow it.
inline constexpr std::string_view kCaptionHead = "(?i)(?:";
inline constexpr std::string_view kCaptionTail = R"()\s*[:#.]?\s*$)";
// "{}" in a row or template stands for the number word; braces with numbers inside are
// repetitions and stay as they are.
// A caption row as it is compiled: "(?i)(?:" + row + ")" + the tail, number words expanded.
template <const std::string_view& Row>
inline constexpr auto kCaption =
    labeltemplate::kExpanded<kCaptionHead, Row, kNumberWord, kCaptionTail>;
// A template with its number words expanded and nothing around it.
template <const std::string_view& Body>
inline constexpr auto kExpanded =
    labeltemplate::kExpanded<labeltemplate::kNothing, Body, kNumberWord>;

// The caption rows as written, in the order they are tried.
inline constexpr std::string_view kCaseRow =
    R"(\b(?:case|docket|cause|index)\s*(?:number|no\b\.?|num\b\.?|#|id\b)|\bcivil\s+action\s*(?:number|no\b\.?|#))";
inline constexpr std::string_view kBarRow =
    R"(\b(?:state\s+bar|bar)\s*(?:number|no\b\.?|#|id\b)|\bSBN\b)";
inline constexpr std::string_view kNpiRow = R"(\bNPI\b(?:\s*(?:number|no\b\.?|#))?)";
inline constexpr std::string_view kAccessionRow =
    R"(\b(?:accession|specimen)\s*(?:id\b|number|no\b\.?|#)|\bbar\s?code(?:\s*(?:number|no\b\.?|#|id\b))?)";
inline constexpr std::string_view kControlRow = R"(\bcontrol\s*(?:number|no\b\.?|#|id\b))";
inline constexpr std::string_view kPtinRow = R"(\bPTIN\b)";
inline constexpr std::string_view kStateIdRow =
    R"(\bstate\s+(?:employer\s+)?id\s*(?:number|no\b\.?|#)|\bemployer'?s\s+state\s+id\s*(?:number|no\b\.?|#)?)";
inline constexpr std::string_view kReportRow =
    R"(\bcrash\s*(?:id\b|number|no\b\.?|#)|\bcitation(?:\s*/\s*reference)?\s*(?:number|num\b\.?|no\b\.?|#))";
inline constexpr std::string_view kBadgeRow = R"(\b(?:badge|officer)\s*(?:id\b|number|no\b\.?|#))";
inline constexpr std::string_view kMedicalRow =
    R"(\b(?:health\s*card|m\.?r\.?n\.?|medical\s+record|patient\s*id|visit|encounter)\s*(?:number|no\b\.?|#|id\b)?)";
inline constexpr std::string_view kAcctTailRow =
    R"(\blast\s*(?:4|four)(?:\s*digits)?(?:\s+of(?:\s+[a-z'#.]+){1,4})?|\b(?:acct|account|card)\.?\s*(?:number|no\b\.?|#)?\s*ending(?:\s+in)?)";
inline constexpr std::string_view kSevisRow = R"(\bSEVIS\s*(?:id\b|number|no\b\.?|#)?)";
// Rows with number words from here on.
inline constexpr std::string_view kPassportRow =
    R"(\b(?:passport(?:\s+card)?|pasaporte|passeport|reisepass|travel\s+document)\s*(?:{}|no\b\.?|nr\b\.?|#)|\breisepassnummer)";
inline constexpr std::string_view kDriverLicenseRow =
    R"((?:\b(?-i:DL|OLN|DLN)(?:\s*/\s*ID)?|\b(?:driver|operator)'?s?\s+lic(?:en[sc]e|\b\.?))\s*(?:{}|no\b\.?|#)|\b(?:driver|operator)'?s?\s+licen[sc]e)";
inline constexpr std::string_view kPlateRow =
    R"((?:\b(?-i:L\s?P)|\b(?:licen[sc]e\s+)?plate|\btag)\s*(?:{}|no\b\.?|#)|\blicen[sc]e\s+(?:plate|tag)|\blic\.?\s*plate|\b(?:vehicle|veh\.?)\s+(?:plate|tag|registration)|\bplate\s*/\s*tag|\bregistration\s+plate)";
inline constexpr std::string_view kPolicyRow =
    R"(\bpolicy(?:holder)?\s*(?:{}|no\b\.?|#|id\b)|\bfin(?:ancial)?\.?\s*resp(?:onsibility)?\.?\s*(?:{}|no\b\.?|#)|\b(?:member|subscriber|enrollee|beneficiary|insured|cardholder|participant)\s*(?:identification\s*)?(?:id\b|{}|no\b\.?|#)|\b(?:claim|certificate)\s*(?:id\b|{}|no\b\.?|#))";
inline constexpr std::string_view kRxRow =
    R"((?:\b(?:rx|prescription|presc\.?)|\x{211E})\s*(?:#|no\b\.?|{}|nbr\.?)?)";
inline constexpr std::string_view kStudentRow =
    R"(\b(?:state\s+)?(?:student|pupil|learner)\s*(?:id\b|i\.d\.|{}|no\b\.?|#)(?:\s*(?:{}|no\b\.?|#))?|\b(?:school\s+)?district\s+(?:student\s+)?(?:id\b|{}|no\b\.?|#)|\b(?-i:SSID))";
inline constexpr std::string_view kNationalIdRow =
    R"(\bnational\s+(?:id(?:entification|entity)?\b|identity)(?:\s+card)?(?:\s*(?:{}|no\b\.?|#))?|\bidentity\s+card(?:\s*(?:{}|no\b\.?|#))?|\b(?:id|identification)\s+card\s*(?:{}|no\b\.?|#)|\b(?-i:NIN|NID|DNI|NIE|CPF|BSN|SIN|PPSN|TFN|PESEL|CURP|PSN)|\bphilsys(?:\s+(?:card\s+)?(?:{}|no\b\.?|id\b))?(?:\s*\((?-i:PSN|PCN)\))?|\bpersonalausweis(?:nummer|\s*-?\s*nr\b\.?)?|\bausweis(?:nummer|\s*-?\s*nr\b\.?)|\bc[e\x{E9}]dula(?:\s+de\s+identidad)?|\baadhaar(?:\s*(?:{}|no\b\.?))?|\b(?:social|national)\s+insurance\s+(?:{}|no\b\.?)|\btax\s+file\s+{}|\b(?-i:NHS)\s+(?:{}|no\b\.?))";
inline constexpr std::string_view kVoucherRow =
    R"(\b(?:vchr|voucher|advice|check|cheque)\.?\s*(?:{}|no\b\.?|#))";
inline constexpr std::string_view kReferenceRow =
    R"(\b(?:reference|ref|transaction|inquiry|report|file|confirmation|statement)\.?\s*(?:id\b|{}|no\b\.?|#))";
inline constexpr std::string_view kGenericIdRow =
    R"((?:^|[\s/])(?-i:ID|I\.D\.)\s*(?:{}|(?i:no)\b\.?|#))";

// The second line of a stacked caption, as written.
inline constexpr std::string_view kNumberWordLine = R"((?i)^(?:{}|no\.?|#|id\.?|number)\s*[:#]?$)";

}  // namespace patterns_detail

// A whole text that is only a number word, "no", "#", "id" or "number" (the second line of a
// stacked caption).
inline constexpr types::PatternSpec kNumberWordSpec{
    "idlabel::NUMBER_WORD_RE", patterns_detail::kExpanded<patterns_detail::kNumberWordLine>.view()};
// A whole span text of one to three space-separated tokens of letters, digits, ":", "/", "-".
inline constexpr types::PatternSpec kValueShapeSpec{
    "idlabel::VALUE_SHAPE_RE", R"(^[A-Za-z0-9][A-Za-z0-9:/\-]*(?: [A-Za-z0-9:/\-]+){0,2}$)"};
// An identifier token of 4 to 26 such characters that begins and ends with a letter or digit.
inline constexpr types::PatternSpec kIdTokenSpec{
    "idlabel::ID_TOKEN_RE", R"(\b[A-Za-z0-9][A-Za-z0-9:/\-]{2,24}[A-Za-z0-9]\b)"};
// Regulator abbreviations, upper case only: their file numbers are not personal identifiers.
inline constexpr types::PatternSpec kRegulatorIdSpec{"idlabel::REGULATOR_ID_RE",
                                                     R"(\b(?-i:SEC|CIK|FINRA|CRD|NFA)\b)"};
// Words that make an "ID" caption a plan's, payer's or form's number rather than a person's.
inline constexpr types::PatternSpec kGenericIdExcludeSpec{
    "idlabel::GENERIC_ID_EXCLUDE_RE", R"((?i)\b(?:group|plan|form|omb|bin|pcn|payer|rx)\b)"};
// A North American phone number.
inline constexpr types::PatternSpec kPhoneShapeSpec{"idlabel::PHONE_SHAPE_RE",
                                                    R"(^(?:\(?\d{3}\)?[ .\-]?)?\d{3}[ .\-]\d{4}$)"};
// A date with a month name.
inline constexpr types::PatternSpec kMonthDateSpec{
    "idlabel::MONTH_DATE_RE",
    R"((?i)^(?:\d{1,2}[\-/ ](?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?[\-/ ]\d{2,4}|(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?[\-/ ]\d{1,2}[\-/ ,]+\d{2,4})$)"};
// An all-numeric date.
inline constexpr types::PatternSpec kNumericDateSpec{
    "idlabel::NUMERIC_DATE_RE",
    R"(^(?:\d{1,2}[/\-.]\d{1,2}[/\-.]\d{2,4}|\d{4}[/\-.]\d{1,2}[/\-.]\d{1,2})$)"};

// The caption rows in the order they are tried (their kinds, in the same order, are
// idlabel::kCaptionKinds), then the value patterns: one table.
inline constexpr size_t kCaptionRowCount = 22;
inline constexpr types::PatternSpec kIdlabelPatternSpecs[] = {
    {"idlabel::CAPTIONS[Case]", patterns_detail::kCaption<patterns_detail::kCaseRow>.view()},
    {"idlabel::CAPTIONS[Bar]", patterns_detail::kCaption<patterns_detail::kBarRow>.view()},
    {"idlabel::CAPTIONS[Npi]", patterns_detail::kCaption<patterns_detail::kNpiRow>.view()},
    {"idlabel::CAPTIONS[Accession]",
     patterns_detail::kCaption<patterns_detail::kAccessionRow>.view()},
    {"idlabel::CAPTIONS[Control]", patterns_detail::kCaption<patterns_detail::kControlRow>.view()},
    {"idlabel::CAPTIONS[Ptin]", patterns_detail::kCaption<patterns_detail::kPtinRow>.view()},
    {"idlabel::CAPTIONS[StateId]", patterns_detail::kCaption<patterns_detail::kStateIdRow>.view()},
    {"idlabel::CAPTIONS[Report]", patterns_detail::kCaption<patterns_detail::kReportRow>.view()},
    {"idlabel::CAPTIONS[Badge]", patterns_detail::kCaption<patterns_detail::kBadgeRow>.view()},
    {"idlabel::CAPTIONS[Medical]", patterns_detail::kCaption<patterns_detail::kMedicalRow>.view()},
    {"idlabel::CAPTIONS[AcctTail]",
     patterns_detail::kCaption<patterns_detail::kAcctTailRow>.view()},
    {"idlabel::CAPTIONS[Sevis]", patterns_detail::kCaption<patterns_detail::kSevisRow>.view()},
    {"idlabel::CAPTIONS[Passport]",
     patterns_detail::kCaption<patterns_detail::kPassportRow>.view()},
    {"idlabel::CAPTIONS[DriverLicense]",
     patterns_detail::kCaption<patterns_detail::kDriverLicenseRow>.view()},
    {"idlabel::CAPTIONS[Plate]", patterns_detail::kCaption<patterns_detail::kPlateRow>.view()},
    {"idlabel::CAPTIONS[Policy]", patterns_detail::kCaption<patterns_detail::kPolicyRow>.view()},
    {"idlabel::CAPTIONS[Rx]", patterns_detail::kCaption<patterns_detail::kRxRow>.view()},
    {"idlabel::CAPTIONS[Student]", patterns_detail::kCaption<patterns_detail::kStudentRow>.view()},
    {"idlabel::CAPTIONS[NationalId]",
     patterns_detail::kCaption<patterns_detail::kNationalIdRow>.view()},
    {"idlabel::CAPTIONS[Voucher]", patterns_detail::kCaption<patterns_detail::kVoucherRow>.view()},
    {"idlabel::CAPTIONS[Reference]",
     patterns_detail::kCaption<patterns_detail::kReferenceRow>.view()},
    {"idlabel::CAPTIONS[GenericId]",
     patterns_detail::kCaption<patterns_detail::kGenericIdRow>.view()},
    kNumberWordSpec,
    kValueShapeSpec,
    kIdTokenSpec,
    kRegulatorIdSpec,
    kGenericIdExcludeSpec,
    kPhoneShapeSpec,
    kMonthDateSpec,
    kNumericDateSpec,
};

inline constexpr types::PatternTable kIdlabelPatternTable{"idlabel", kIdlabelPatternSpecs};

}  // namespace velmora::engine::idlabel
