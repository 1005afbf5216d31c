// Patterns of field_classifier: the caption keyword rules, the rules over a field's name and the
// money words. The keyword rules read a text already lower-cased and stripped of accents; the name
// table reads the lower-cased name and folds no case itself. Listed here so that the all-tables
// test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::field_classifier {

// One row of an ordered rule table: the first row whose pattern matches answers its kind.
struct FieldRuleSpec {
  // The first string is the pattern's name and the second its expression. field_compile_rules
  // turns each row into a compiled FieldRule once, when its table is first used, and keeps the row
  // order.
  types::PatternSpec spec;
  // Kinds travel as text, and classify_field looks the final one up in kFieldKindCodes. A spelling
  // that has no entry there ends as FieldKind::kNone without an error, so a new kind needs a row
  // in that table too. FieldRule copies only the view, so the characters must outlive the compiled
  // rules, as string literals do.
  std::string_view kind;
};

// keyword_rule, before its table: an organisation's name, then the captions that name no
// personal value.
inline constexpr types::PatternSpec kFieldKeywordOrgNameSpec{
    "FIELD_KW_ORG_NAME_RE",
    R"re((?i)\b(compan(y|ies)|business|firm|corporat(e|ion)|corp|llc|bank|institution|trust|fund|brokerage|broker|lender|insurer|carrier|vendor|merchant|organization|agency)\b[^|]{0,12}\bname\b)re"};
// A hit ends keyword_rule with "blank" before any keyword row is tried. Thus "state id number"
// stops here, although the later \bstate\b row would have answered "state". "blank" does not
// settle a caption by itself: field_caption_rule still answers "ssn" for a comb field of nine
// boxes, and otherwise may still find "money" in a field without a comb. In the first pattern [^|]
// keeps a match from running over the " | " between field name and caption. Spanish words are
// spelled without accents because the text has lost them by then.
inline constexpr types::PatternSpec kFieldKeywordBlankSpecs[] = {
    {"FIELD_KW_BLANK_SYSTEM_NAME_RE",
     R"re((?i)\b(user|file|login|screen|host|server|database|field|column|brand|product|domain|model|template|theme|node|device|machine|app|application|project|folder|directory)\b[^|]{0,4}\bname\b)re"},
    {"FIELD_KW_BLANK_STATE_ID_RE", R"re((?i)state\s*(id|no\b|number)|payer'?s?\s*state\s*no)re"},
    {"FIELD_KW_BLANK_FOREIGN_RE",
     R"re((?i)foreign\s+(country|province|postal|state|county)|(?:pais|provincia|codigo\s*postal|estado|condado)\s+extranjer[oa])re"},
    {"FIELD_KW_BLANK_APPLICANT_RE", R"re((?i)solicitante)re"},
    {"FIELD_KW_BLANK_EMAIL_RE", R"re((?i)\be-?mail\b|correo\s*electronico)re"},
};

inline constexpr FieldRuleSpec kFieldKeywordRows[] = {
    {{"FIELD_KW_SPOUSE_FIRST_RE", R"re((?i)spouse'?s?.{0,20}(first|given).{0,6}name)re"},
     "spouse_first"},
    {{"FIELD_KW_SPOUSE_LAST_RE", R"re((?i)spouse'?s?.{0,20}(last|sur|family).{0,6}name)re"},
     "spouse_last"},
    {{"FIELD_KW_SPOUSE_SSN_RE",
      R"re((?i)(?:spouse'?s?|conyuge).{0,20}(s\.?s\.?n|social\s*security|seguro\s*social))re"},
     "spouse_ssn"},
    {{"FIELD_KW_SPOUSE_FULL_RE", R"re((?i)spouse'?s?.{0,12}name)re"}, "spouse_full"},
    {{"FIELD_KW_PAYER_TIN_RE", R"re((?i)payer'?s?\s*(tin|federal\s*identif|identif))re"}, "ein"},
    {{"FIELD_KW_EIN_RE",
      R"re((?i)employer\s*identif|\bein\b|identificacion\s*(?:del?\s*|de\s*la\s*)?(?:empleador|patron(?:o|al)?)|registro\s*patronal)re"},
     "ein"},
    {{"FIELD_KW_PAYER_NAME_RE", R"re((?i)(payer'?s?|employer'?s?)\s*name)re"}, "employer"},
    {{"FIELD_KW_TRUSTEE_NAME_RE",
      R"re((?i)trustee'?s?\s*name|issuer'?s?\s*name|filer'?s?\s*name)re"},
     "employer"},
    {{"FIELD_KW_PAYER_ADDRESS_RE",
      R"re((?i)(payer'?s?|employer'?s?).*(street\s*address|name,\s*street))re"},
     "employer"},
    {{"FIELD_KW_RECIPIENT_TIN_RE", R"re((?i)recipient'?s?\s*(tin|identif|ssn|social))re"}, "ssn"},
    {{"FIELD_KW_RECIPIENT_NAME_RE",
      R"re((?i)(recipient'?s?|participant'?s?|employee'?s?)\s*name)re"},
     "full"},
    {{"FIELD_KW_ACCOUNT_RE",
      R"re((?i)account\s*(number|no\b)|(?:numero|num|no)\.?\(?s?\)?\s*de\s*(?:las?\s*)?cuentas?\b|\bcuentas?\s*(?:bancaria|numero|num\b|no\b|#))re"},
     "account"},
    {{"FIELD_KW_TAXPAYER_ID_RE",
      R"re((?i)taxpayer.*identif|\btin\b|contribuyente.*identif|identificacion\s*(?:del\s*|de\s*la\s*)?contribuyente)re"},
     "ssn"},
    {{"FIELD_KW_SSN_RE",
      R"re((?i)\bs\.?s\.?n\b|social\s*security\s*(number|no|#)|(?:numero|num|no)\.?\s*(?:de\s*)?seguro\s*social|seguro\s*social\s*(?:numero|num\b|no\b|#)|\bnss\b)re"},
     "ssn"},
    {{"FIELD_KW_FIRST_RE", R"re((?i)first.*name|given.*name)re"}, "first"},
    {{"FIELD_KW_LAST_RE", R"re((?i)last.*name|surname|family.*name)re"}, "last"},
    {{"FIELD_KW_MIDDLE_RE", R"re((?i)middle.*(initial|name)|\bMI\b)re"}, "middle"},
    {{"FIELD_KW_SUFFIX_RE", R"re((?i)\bsuffix\b)re"}, "suffix"},
    {{"FIELD_KW_CITY_STATE_ZIP_RE",
      R"re((?i)(city|town).*(state|province).*(country)?.*(zip|postal)|(?:ciudad|pueblo|municipio|localidad|poblacion).*(?:estado|provincia).*(?:codigo\s*postal|zip))re"},
     "city_state_zip"},
    {{"FIELD_KW_ADDRESS_BLOCK_RE",
      R"re((?i)(street\s*address|number\s*and\s*street).*(zip|city)|(?:direccion|domicilio|calle).*(?:codigo\s*postal|ciudad|zip))re"},
     "address_block"},
    {{"FIELD_KW_ADDRESS_LINE2_RE",
      R"re((?i)address\s*line\s*2|second\s*line|direccion\s*(?:linea\s*)?2|segunda\s*linea)re"},
     "address2"},
    {{"FIELD_KW_ADDRESS1_RE",
      R"re((?i)street\s*address|number\s*and\s*street|home\s*address|mailing\s*address|p\.?\s?o\.?\s?box|address\s*line|\bdireccion\b|\bdomicilio\b|(?:numero|num|no)\.?,?\s*(?:y\s*)?calle\b|calle\s*y\s*numero|apartado\s*(?:postal|de\s*correos?))re"},
     "address1"},
    {{"FIELD_KW_APARTMENT_RE",
      R"re((?i)\bapt\b|apartment|\bsuite\b|\bunit\b|apartamento|departamento|\bdepto\b|\boficina\b)re"},
     "address2"},
    {{"FIELD_KW_CITY_RE",
      R"re((?i)city\s*or\s*post\s*office|city,\s*town|\bcity\b|\btown\b|\bciudad\b|\bpueblo\b|\bmunicipio\b|\blocalidad\b|\bpoblacion\b)re"},
     "city"},
    {{"FIELD_KW_COUNTRY_RE", R"re((?i)country\s*code|\bcountry\b|\bpais\b)re"}, "country"},
    {{"FIELD_KW_STATE_RE", R"re((?i)\bstate\b|province|\bestado\b|\bprovincia\b)re"}, "state"},
    {{"FIELD_KW_ZIP_RE",
      R"re((?i)zip\s*code|postal\s*code|\bzip\b|codigo\s*postal|zona\s*postal)re"},
     "zip"},
    {{"FIELD_KW_PHONE_RE",
      R"re((?i)telephone|phone\s*number|daytime\s*phone|day.*time.*phone|telefono|\bcelular\b|\bmovil\b)re"},
     "phone"},
    {{"FIELD_KW_OCCUPATION_RE", R"re((?i)occupation|ocupacion|profesion)re"}, "occupation"},
    {{"FIELD_KW_FULL_NAME_RE",
      R"re((?i)full\s*name|your\s*name|name\s*shown\s*on|print\s*name|name\(s\))re"},
     "full"},
    {{"FIELD_KW_NAME_RE", R"re((?i)\bname\b)re"}, "full"},
};

// classify_kind over the name as written (N).
inline constexpr types::PatternSpec kFieldNameBoxAReadOrderSpec{"FIELD_NAME_BOXA_READ_ORDER_RE",
                                                                R"re(BoxA[_\W]?ReadOrder)re"};
// The underscore spelling matters: in "Payer_TIN" the underscore is neither white space nor a word
// boundary, so neither the payer row nor the \btin\b row of the keyword table would match it.
inline constexpr types::PatternSpec kFieldNamePayerTinSpec{"FIELD_NAME_PAYER_TIN_RE",
                                                           R"re((?i)PayerTIN|Payer_TIN)re"};
// The search is unanchored, so a hit in any part of the dotted name counts. The spouse flag picks
// the answer: "Spouse.FirstName" gives "spouse_first", "FirstName" alone gives "first".
inline constexpr types::PatternSpec kFieldNameFirstNameSpec{"FIELD_NAME_FIRSTNAME_RE",
                                                            R"re((?i)FirstName)re"};
// Tried after the first-name pattern, so a name that contains both answers as a first name. A hit
// decides the field before its caption or MaxLen is looked at.
inline constexpr types::PatternSpec kFieldNameLastNameSpec{"FIELD_NAME_LASTNAME_RE",
                                                           R"re((?i)LastName|Surname)re"};
// The answer depends on MaxLen: 1 or 2 gives "code_letter", anything else gives "money", including
// 0 for a field without a MaxLen. Case must match as written.
inline constexpr types::PatternSpec kFieldNameLine12Spec{"FIELD_NAME_LINE12_READ_ORDER_RE",
                                                         R"re(Line12_ReadOrder)re"};
// The digits must stand directly between "Box" and "_ReadOrder", so the alternative 1 cannot match
// inside another number. "Box10_ReadOrder" matches through 10, while "Box12_ReadOrder" and
// "Box15_ReadOrder" do not match at all, which leaves box 15 to the next pattern.
inline constexpr types::PatternSpec kFieldNameMoneyBoxSpec{
    "FIELD_NAME_MONEY_BOX_READ_ORDER_RE", R"re(Box(1|3|5|7|10|16|17|18|19)_ReadOrder)re"};
// A hit is final whatever the width: 30 points answers "state", 60 answers none, and in both cases
// the caption is never read. A width of 0, meaning no usable rectangle, is below the limit of 45
// and so also answers "state".
inline constexpr types::PatternSpec kFieldNameBox15Spec{"FIELD_NAME_BOX15_READ_ORDER_RE",
                                                        R"re(Box15_ReadOrder)re"};
// Matched first, but only as a flag for the name rules; it decides no kind alone. The flag is not
// handed to field_caption_rule, where the keyword rows look for "spouse" in the joined text
// themselves.
inline constexpr types::PatternSpec kFieldNameSpouseSpec{"FIELD_NAME_SPOUSE_RE",
                                                         R"re((?i)spouse)re"};
// Over the lower-cased name (n).
inline constexpr types::PatternSpec kFieldLowerFirstNameSpec{"FIELD_LOWER_FIRST_NAME_RE",
                                                             R"re(first\s*name|given\s*name)re"};
// The subject is already lower-cased, so a capital letter added here could never match. \s*
// accepts "last name" and "lastname" but not "last_name"; that one goes on to the caption rule,
// where last.*name accepts it unless an earlier row answers.
inline constexpr types::PatternSpec kFieldLowerLastNameSpec{
    "FIELD_LOWER_LAST_NAME_RE", R"re(last\s*name|surname|family\s*name)re"};
// A hit counts only when the same name has no money word. "social security number" answers "ssn",
// but "social security wages" passes on to the name table and the later rules.
inline constexpr types::PatternSpec kFieldLowerSsnSpec{"FIELD_LOWER_SSN_RE",
                                                       R"re(ssn|social\s*security)re"};
// A name that speaks of a personal value, so that the keyword rules over the name alone decide.
inline constexpr types::PatternSpec kFieldNamePersonalSpec{
    "FIELD_NAME_PERSONAL_RE",
    R"re((?i)(first|last|middle|given|sur|family)\s*name|\bname\s+of\s+(the\s+)?(taxpayer|recipient|participant|employee|payer|filer)|recipient'?s?\s*name|(payer'?s?|employer'?s?)\s*name|\bsuffix\b|occupation|account\s*number|\bssn\b|social\s*security\s*(number|no|#)|\brelationship\b)re"};
// The money test: words of amounts, a numbered line ("12a.", "3)").
inline constexpr types::PatternSpec kFieldMoneyWordsSpec{
    "FIELD_MONEY_WORDS_RE",
    R"re((?i)(wages|tips|compensation|withh|withhold|\btax\b|\bincome\b|medicare|allocated|nonqualified|nonemployee|dependent care|benefit|\bplans?\b|deduction|credit|payment|\bgain\b|\bloss\b|\btotal\b|\bdue\b|refund|interest|dividend|distribution|contribution|rents|royalt|premium|\bamount\b|\bgross\b|\bnet\b|proceeds|\bbasis\b|earnings|excess|\bfees?\b|rebate|overpay|estimated|liability|forgiveness|adjusted|taxable|installment))re"};
// Anchored to the start of the whole field name and limited to two digits: "12a." matches, "123."
// and "12A." do not. Without money words or a dollar sign, a numbered name is an amount only with
// a MaxLen of 5 to 14, so "7." with 10 is "money" and with 3 is not. Together with a money word it
// counts at any length.
inline constexpr types::PatternSpec kFieldNumberedLineSpec{"FIELD_NUMBERED_LINE_RE",
                                                           R"re(^\s*\d{1,2}\s*[a-z]?\s*[.\)])re"};

// classify_kind's table over the lower-cased name; "blank" answers none.
inline constexpr FieldRuleSpec kFieldNameRows[] = {
    {{"FIELD_NAME_MIDDLE_RE", R"re(middle\s*initial|\bmiddle\b)re"}, "middle"},
    {{"FIELD_NAME_ADDRESS2_RE", R"re(second\s*line\s*of\s*address|address\s*line\s*2)re"},
     "address2"},
    {{"FIELD_NAME_ADDRESS1_RE",
      R"re(first\s*line\s*of\s*address|street\s*address|number\s*and\s*street|home\s*address|mailing\s*address|address\s*line\s*1)re"},
     "address1"},
    {{"FIELD_NAME_COUNTRY_RE", R"re(country\s*code|two\s*character\s*country|country)re"},
     "country"},
    {{"FIELD_NAME_STATE_RE", R"re(two\s*character\s*state|state\s*abbrev)re"}, "state"},
    {{"FIELD_NAME_CITY_RE", R"re(city\s*or\s*post\s*office|\bcity\b|town)re"}, "city"},
    {{"FIELD_NAME_ZIP_RE", R"re(zip\s*code|postal\s*code|five\s*digit\s*zip)re"}, "zip"},
    {{"FIELD_NAME_PHONE_RE", R"re(daytime\s*telephone|telephone|phone)re"}, "phone"},
    {{"FIELD_NAME_OCCUPATION_RE", R"re(occupation)re"}, "occupation"},
    {{"FIELD_NAME_EIN_RE", R"re(\bein\b|employer\s*identif)re"}, "ein"},
    {{"FIELD_NAME_DATE_OF_DEATH_RE", R"re(date\s*of\s*death)re"}, "blank"},
    {{"FIELD_NAME_RESIDENT_DATE_RE", R"re(resident\s*(from|to)\b)re"}, "date"},
    {{"FIELD_NAME_RELATIONSHIP_RE", R"re(\brelationship\b)re"}, "blank"},
    {{"FIELD_NAME_DESCRIPTION_RE", R"re(brief\s*description|explanation)re"}, "blank"},
    {{"FIELD_NAME_SCHOOL_CODE_RE", R"re(school\s*code)re"}, "code5"},
    {{"FIELD_NAME_SCHOOL_RE", R"re(school\s*district|name\s*of\s*school)re"}, "blank"},
};

// Every spec above, for the all-tables test.
inline constexpr types::PatternSpec kFieldClassifierSpecs[] = {
    kFieldKeywordOrgNameSpec,   kFieldKeywordBlankSpecs[0],  kFieldKeywordBlankSpecs[1],
    kFieldKeywordBlankSpecs[2], kFieldKeywordBlankSpecs[3],  kFieldKeywordBlankSpecs[4],
    kFieldKeywordRows[0].spec,  kFieldKeywordRows[1].spec,   kFieldKeywordRows[2].spec,
    kFieldKeywordRows[3].spec,  kFieldKeywordRows[4].spec,   kFieldKeywordRows[5].spec,
    kFieldKeywordRows[6].spec,  kFieldKeywordRows[7].spec,   kFieldKeywordRows[8].spec,
    kFieldKeywordRows[9].spec,  kFieldKeywordRows[10].spec,  kFieldKeywordRows[11].spec,
    kFieldKeywordRows[12].spec, kFieldKeywordRows[13].spec,  kFieldKeywordRows[14].spec,
    kFieldKeywordRows[15].spec, kFieldKeywordRows[16].spec,  kFieldKeywordRows[17].spec,
    kFieldKeywordRows[18].spec, kFieldKeywordRows[19].spec,  kFieldKeywordRows[20].spec,
    kFieldKeywordRows[21].spec, kFieldKeywordRows[22].spec,  kFieldKeywordRows[23].spec,
    kFieldKeywordRows[24].spec, kFieldKeywordRows[25].spec,  kFieldKeywordRows[26].spec,
    kFieldKeywordRows[27].spec, kFieldKeywordRows[28].spec,  kFieldKeywordRows[29].spec,
    kFieldKeywordRows[30].spec, kFieldNameBoxAReadOrderSpec, kFieldNamePayerTinSpec,
    kFieldNameFirstNameSpec,    kFieldNameLastNameSpec,      kFieldNameLine12Spec,
    kFieldNameMoneyBoxSpec,     kFieldNameBox15Spec,         kFieldNameSpouseSpec,
    kFieldLowerFirstNameSpec,   kFieldLowerLastNameSpec,     kFieldLowerSsnSpec,
    kFieldNamePersonalSpec,     kFieldMoneyWordsSpec,        kFieldNumberedLineSpec,
    kFieldNameRows[0].spec,     kFieldNameRows[1].spec,      kFieldNameRows[2].spec,
    kFieldNameRows[3].spec,     kFieldNameRows[4].spec,      kFieldNameRows[5].spec,
    kFieldNameRows[6].spec,     kFieldNameRows[7].spec,      kFieldNameRows[8].spec,
    kFieldNameRows[9].spec,     kFieldNameRows[10].spec,     kFieldNameRows[11].spec,
    kFieldNameRows[12].spec,    kFieldNameRows[13].spec,     kFieldNameRows[14].spec,
    kFieldNameRows[15].spec,
};
// The list above names its elements by index, so a longer array would leave its new entries out of
// the list unnoticed. These checks stop the build at that point; extend the list and the count
// together.
static_assert(std::size(kFieldKeywordBlankSpecs) == 5);
// Rows 0 to 30 are listed. Reordering rows needs no change to the list, since it refers to
// positions, but it does change which row answers first.
static_assert(std::size(kFieldKeywordRows) == 31);
// The rule compiler takes its size from the array itself, so only the list above depends on this
// number.
static_assert(std::size(kFieldNameRows) == 16);
// The classifier compiles its patterns from the separate specs and rows, not through this table,
// so the order of the list has no effect on how a field is classified.
inline constexpr types::PatternTable kFieldClassifierPatternTable{"field classifier",
                                                                  kFieldClassifierSpecs};

}  // namespace velmora::core::field_classifier
