// Patterns of the reference-number label steps (reference_labels), matched over page text. The
// value is group 1 of each label pattern. Listed here so that the all-tables test compiles them
// with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::labeled {

// Group 1 has two forms, tried in this order. The first is one unbroken token of 6 to 30 letters,
// digits and hyphens. The second allows spaces: an optional prefix of 2 to 6 letters and digits,
// then 4 to 20 digits, hyphens and spaces that begin and end with a digit. In "Policy number: ABC
// 123 456" the token form fails at the space after "ABC", so the second form takes "ABC 123 456".
inline constexpr types::PatternSpec kPolicyMemberNumberSpec{
    "LABELED_POLICY_MEMBER_RE",
    R"re((?i)(?:policy\s*(?:number|no\.?|#)|(?:member|subscriber)\s*(?:id|number|no\.?|#)|\bid\s*number|(?:claim|group)\s*(?:id|number|no\.?|#)|medicare\s*(?:number|no\.?|#|id))\s*:?\s*((?:[A-Za-z0-9][A-Za-z0-9\-]{4,28}[A-Za-z0-9])|(?:(?:[A-Za-z][A-Za-z0-9]{1,5}[ \t]+)?\d[\d\- ]{2,18}\d)))re"};

// Run over a whole match of the policy and member pattern: a Medicare label makes the value a
// MEDICAL_ID.
inline constexpr types::PatternSpec kMedicareLabelSpec{
    "LABELED_MEDICARE_LABEL_RE", R"re((?i)medicare\s*(?:number|no\.?|#|id))re"};

// The keyword slot comes twice so that a double label is consumed whole: in "Loan account number:
// 4471-A" the first takes "account", the second "number", and group 1 is "4471-A". The value must
// start with a digit and has 4 to 31 characters.
inline constexpr types::PatternSpec kLoanAccountNumberSpec{
    "LABELED_LOAN_ACCOUNT_RE",
    R"re((?i)(?:loan|mortgage)\s*(?:account|id|number|no\.?|#)\s*(?:number|no\.?|#)?\s*:?\s*(\d[A-Za-z0-9\-]{3,30}))re"};

// Case-sensitive: the letters of a beneficiary identifier are capitals without S, L, O, I, B, Z.
inline constexpr types::PatternSpec kMedicareBeneficiaryIdSpec{
    "LABELED_MEDICARE_MBI_RE",
    R"re(\b[1-9][ACDEFGHJKMNPQRTUVWXY][ACDEFGHJKMNPQRTUVWXY0-9][0-9]-?[ACDEFGHJKMNPQRTUVWXY][ACDEFGHJKMNPQRTUVWXY0-9][0-9]-?[ACDEFGHJKMNPQRTUVWXY][ACDEFGHJKMNPQRTUVWXY][0-9][0-9]\b)re"};

// "Rev. Proc. 2000-12" cites a revenue procedure, published guidance, not a proceeding.
inline constexpr types::PatternSpec kLegalReferenceNumberSpec{
    "LABELED_LEGAL_REFERENCE_RE",
    R"re((?i)(?:case|docket|(?<!rev\.[ \t])(?<!rev\.)proc(?:eeding)?|claim|file|matter|action|adv(?:ersary)?\.?[ \t]*proc(?:eeding)?|petition|order|reference|ref|indictment|warrant|record)\.?[ \t]*(?:no|number|#|num)?\.?[ \t]*:?[ \t]*(\d[\d\- \t]{0,15}\d))re"};

// The number word is optional, so "Customer 12" already gives "12". Only spaces and tabs may stand
// between label and value, which keeps the match on one line.
inline constexpr types::PatternSpec kCustomerNumberSpec{
    "LABELED_CUSTOMER_NUMBER_RE",
    R"re((?i)(?:customer|member|client|policy|subscriber|confirmation)[ \t]*(?:no\.?|number|#|num\.?)?[ \t]*:?[ \t]*(\d[\d\- \t]{0,15}\d))re"};

// Line breaks are allowed around the colon, so a value printed under its label is found: "MRN:"
// followed by "A1234" on the next line gives "A1234".
inline constexpr types::PatternSpec kPatientIdSpec{
    "LABELED_PATIENT_ID_RE",
    R"re((?i)(?:patient[ \t]*(?:id|i\.?d\.?|no\.?|number|#|record)|m\.?r\.?n\.?|medical[ \t]*record(?:[ \t]*(?:no\.?|number|#))?|chart[ \t]*(?:no\.?|number|#))[ \t\r\n]*:?[ \t\r\n]*([A-Za-z0-9][A-Za-z0-9\-]{3,29}))re"};

// The leading \b matters for the short labels: without it the "ee" inside "Fee No. 12345" would
// pass for an employee label. The ID or number word is required here, since words such as "staff"
// and "worker" are common in running text.
inline constexpr types::PatternSpec kEmployeeIdSpec{
    "LABELED_EMPLOYEE_ID_RE",
    R"re((?i)\b(?:e\.?e\.?|emp(?:l(?:oyee)?)?\.?|payroll|associate|personnel|staff|worker|contract(?:or)?)[ \t]*(?:i\.?d\.?|no\.?|number|#)[ \t\r\n]*:?[ \t\r\n]*([A-Za-z0-9][A-Za-z0-9\-]{3,20}[A-Za-z0-9]))re"};

// The value must end in a letter or digit, so a trailing hyphen is given back: "Invoice #
// INV-20455-" yields "INV-20455".
inline constexpr types::PatternSpec kAccountInvoiceNumberSpec{
    "LABELED_ACCOUNT_INVOICE_RE",
    R"re((?i)\binvoice\b[ \t]*(?:number|no\.?|#)?[ \t\r\n]*:?[ \t\r\n]*([A-Za-z0-9][A-Za-z0-9\-]{4,28}[A-Za-z0-9]))re"};

// Unlike kLoanAccountNumberSpec, this accepts a value that starts with a letter, as in "Loan No.
// AB1234567", but asks for at least 8 characters. A longer value that starts with a digit can
// match both.
inline constexpr types::PatternSpec kLoanNumberSpec{
    "LABELED_LOAN_NUMBER_RE",
    R"re((?i)\bloan\b[ \t]*(?:number|no\.?|#)[ \t\r\n]*:?[ \t\r\n]*([A-Za-z0-9][A-Za-z0-9\-]{6,24}[A-Za-z0-9]))re"};

// At most one line break may separate label and value: "Access code:" with "4821 77" on the next
// line gives "4821 77", while a blank line between them prevents the match.
inline constexpr types::PatternSpec kAccessNumberSpec{
    "LABELED_ACCESS_NUMBER_RE",
    R"re((?i)\baccess[ \t]*(?:number|num\b\.?|no\b\.?|#|code\b|id\b)[ \t]*:?[ \t]*(?:\r?\n[ \t]*)?(\d[\d\- \t]{0,15}\d)\b)re"};

// The \b on both sides keeps "parameter" and "meters" from acting as the label. The value has 7 to
// 24 characters.
inline constexpr types::PatternSpec kMeterNumberSpec{
    "LABELED_METER_NUMBER_RE",
    R"re((?i)\bmeter\b[ \t]*(?:number|no\.?|#)?[ \t\r\n]*:?[ \t\r\n]*([A-Za-z0-9][A-Za-z0-9\-]{5,22}[A-Za-z0-9]))re"};

// Either word serves as the label, with or without a number word: "Specimen ID: S24-00817" gives
// "S24-00817".
inline constexpr types::PatternSpec kAccessionNumberSpec{
    "LABELED_ACCESSION_NUMBER_RE",
    R"re((?i)\b(?:accession|specimen)\b[ \t]*(?:number|no\.?|#|id)?[ \t\r\n]*:?[ \t\r\n]*([A-Za-z0-9][A-Za-z0-9\-]{4,26}[A-Za-z0-9]))re"};

// Written out by hand, so a spec added above joins the table only once it is listed here too.
inline constexpr types::PatternSpec kReferenceLabelPatternSpecs[] = {kPolicyMemberNumberSpec,
                                                                     kMedicareLabelSpec,
                                                                     kLoanAccountNumberSpec,
                                                                     kMedicareBeneficiaryIdSpec,
                                                                     kLegalReferenceNumberSpec,
                                                                     kCustomerNumberSpec,
                                                                     kPatientIdSpec,
                                                                     kEmployeeIdSpec,
                                                                     kAccountInvoiceNumberSpec,
                                                                     kLoanNumberSpec,
                                                                     kAccessNumberSpec,
                                                                     kMeterNumberSpec,
                                                                     kAccessionNumberSpec};
inline constexpr types::PatternTable kReferenceLabelPatternTable{"reference labels",
                                                                 kReferenceLabelPatternSpecs};

}  // namespace velmora::core::labeled
