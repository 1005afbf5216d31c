// The seventeen patterns of the foreign-address recognizer (intl_address), and the stop pattern's
// form anchored at its subject's start. Listed here, apart from the code that runs them, so that
// the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::intl_address {

// Matched on each line of the page; named groups "lab" (the label with its owner words and
// qualifiers) and "q" (the qualifier words). The run of blanks, digits and bullets before the
// label is read possessively and then skipped: every label begins with a letter, so a start inside
// the run reaches the same label position and fails the same way, and a long run of spaces is read
// once instead of once per start.
inline constexpr types::PatternSpec kLabelSpec{
    "INTL_ADDRESS_LABEL_RE",
    R"re((?i)(?:^|\s{2,}+|\t|\|\s*+)[\s\d.)(•*\-–]*+(*SKIP)(?P<lab>(?:(?:the\s+)?(?:applicant|beneficiary|petitioner|patient|tenant|employee|member|client|sponsor|spouse|parent|mother|father|child|guardian|borrower|insured|policyholder|subscriber|guarantor|student|witness|debtor|claimant|owner)(?:'?s|’s)?\s+|(?:your|his|her|their|my)\s+)?(?P<q>(?:(?:home|permanent|residential|residence|current|present|prior|previous|former|foreign|mailing|postal|private|usual|last\s+known|overseas|physical|legal|primary|correspondence|new|old|local|personal|family)\s+)*)(?:address|addr\.)(?:\s+(?:abroad|overseas|outside\s+(?:the\s+)?(?:u\.?s\.?a?\.?|united\s+states)|in\s+(?:the\s+)?(?:home\s+country|country\s+of\s+(?:origin|nationality|residence|citizenship))|of\s+residence|\(\s*(?:street|number|no\.)[^)\n]{0,40}\)))?|(?:wohn)?anschrift|wohnort|wohnadresse|privatadresse|(?:haupt)?wohnsitz|adresse(?:\s+(?:personnelle|du\s+domicile|permanente|actuelle|privée))?|domicilio(?:\s+(?:particular|actual|permanente|habitual))?|direcci[oó]n(?:\s+(?:particular|domiciliaria|actual|permanente|de\s+(?:residencia|domicilio)))?|endere[cç]o(?:\s+(?:residencial|permanente|atual))?|morada|indirizzo(?:\s+di\s+residenza)?|residenza|adres(?:\s+zamieszkania)?|adresa|tirahan)\s*(?:[:\-–]|$))re"};

// Matched on each line of the page.
inline constexpr types::PatternSpec kResidencePhraseSpec{
    "INTL_RESIDENCE_PHRASE_RE",
    R"re((?i)\b(?:(?:lives|living|resides|residing|domiciled|currently\s+living)\s+(?:at|in)|(?:home|prior|previous|former|current|permanent|new|old|mailing|forwarding)\s+address\s+(?:is|was|will\s+be)\s*:?|wohnhaft\s+(?:in|an|im)|con\s+domicilio\s+en|domiciliad[oa]\s+en|residente\s+en|demeurant\s+(?:à|au)|r[ée]sidant\s+(?:à|au)|morador\s+(?:na|no|em)|residente\s+(?:a|in))\s+)re"};

// Tested on the text before a bare label and on the line above it.
inline constexpr types::PatternSpec kOrgContextSpec{
    "INTL_ORG_CONTEXT_RE",
    R"re((?i)\b(?:employer|company|business|firm|hospital|clinic|school|bank|agency|embassy|consulate|provider|facility|institution|organi[sz]ation|office|practice|insurer|university|college|church|court|ministry|department|lender|issuer|payer|vendor|supplier|merchant|landlord'?s\s+agent|property\s+manager)\b)re"};

// Tested on the line above a bare label and on every part.
inline constexpr types::PatternSpec kStrongOrgSpec{
    "INTL_STRONG_ORG_RE",
    R"re((?i)(?:^|[^\p{L}])(?:embassy|consulate|botschaft|(?:general)?konsulat|embajada|consulado|ambassade|consulat|ambasciata|consolato|gmbh|ag|s\.a\.|s\.a\.?\s+de\s+c\.v\.|ltd|limited|inc|llc|corp|corporation|ministry|ministerio|minist[èe]re|ministerium|kanzlei|notar[ií]a|tribunal|amtsgericht|rathaus|ayuntamiento|polizei|versicherung)(?:$|[^\p{L}]))re"};

// Tested on the line above a bare label and on every part.
inline constexpr types::PatternSpec kWeakOrgSpec{
    "INTL_WEAK_ORG_RE",
    R"re((?i)(?:^|[^\p{L}])(?:bank|banco|banque|hospital|h[ôo]pital|klinik|kinderklinik|klinikum|clinic|cl[íi]nica|krankenhaus|universit(?:y|ät|é|à)|universidad|universidade|school|schule|colegio|escuela|[ée]cole|department|office|oficina|gobierno|agency|agencia|company|compañía|court|municipio|police|polic[íi]a|insurance|seguros|hotel|church|iglesia|museum|airport|aeropuerto|institut[eo]?)(?:$|[^\p{L}]))re"};

// Tested on every line of a block after its first.
inline constexpr types::PatternSpec kCaptionSpec{"INTL_CAPTION_RE",
                                                 R"re(^\s*[\p{L}][\p{L} '’/().#\-]{0,40}:)re"};

// Searched in every line of a block.
inline constexpr types::PatternSpec kStopSpec{
    "INTL_STOP_RE",
    R"re((?i)\(?\+\s?\d|\b00\d{2}[ \-]\d|[\w.+\-]+@[\w\-]+\.|(?:^|[^\p{L}])(?:tel|t[ée]l|tele(?:phone|fon|fono)|phone|ph|fax|mobile|mobil|mob|handy|cell|celular|cel|e-?mail|born|dob|date\s+of\s+birth|geb\.|nacid[oa]|n[ée]e?\s+le)(?:\.|:|\s|$))re"};

// The stop pattern tried only at the start of its subject, as a block line's piece sees it there
// ("^" and "\b" hold at the piece's start). A match that starts later is the same whether the
// subject is the piece or its whole line, so the walk searches each line once from the left and
// uses this form for the piece's first character alone.
inline constexpr types::PatternSpec kStopAtStartSpec{
    "INTL_STOP_AT_START_RE",
    R"re(\A(?:(?i)\(?\+\s?\d|\b00\d{2}[ \-]\d|[\w.+\-]+@[\w\-]+\.|(?:^|[^\p{L}])(?:tel|t[ée]l|tele(?:phone|fon|fono)|phone|ph|fax|mobile|mobil|mob|handy|cell|celular|cel|e-?mail|born|dob|date\s+of\s+birth|geb\.|nacid[oa]|n[ée]e?\s+le)(?:\.|:|\s|$)))re"};

// A US state code before a ZIP code.
inline constexpr types::PatternSpec kUsLocalitySpec{
    "INTL_US_LOCALITY_RE",
    R"re(\b(?:A[LKSZRAEP]|C[AOT]|D[CE]|F[LM]|G[AU]|HI|I[ADLN]|K[SY]|LA|M[ADEHINOPST]|N[CDEHJMVY]|O[HKR]|P[ARW]|RI|S[CD]|T[NX]|U[MT]|V[AIT]|W[AIVY])\.?,?\s+\d{5}(?:-\d{4})?\b)re"};

// A five-digit ZIP code, with optional four-digit extension, at the end of a part.
inline constexpr types::PatternSpec kZipTailSpec{"INTL_ZIP_TAIL_RE", R"re(\s\d{5}(?:-\d{4})?$)re"};

// Postal code before a locality name.
inline constexpr types::PatternSpec kCodeCitySpec{
    "INTL_CODE_CITY_RE",
    R"re(^(?:[A-Z]{1,2}-|(?:C\.?\s?P\.?|CEP|PLZ|NPA)\s*:?\s*)?(?:\d{5}|\d{4}(?:\s?[A-Z]{2})?|\d{2}-\d{3}|\d{4}-\d{3}|\d{3}\s\d{2}|\d{6})\s+\p{Lu}[\p{L}'’.\-]*(?:\s+(?:\p{Lu}[\p{L}'’.\-]*|de|del|la|di|am|an|der|sur|en|im|bei|upon|on))*(?:\s+[A-Z]{2,3})?$)re"};

// Locality name before a postal code.
inline constexpr types::PatternSpec kCityCodeSpec{
    "INTL_CITY_CODE_RE",
    R"re(^\p{Lu}[\p{L}'’.\-]*(?:\s+(?:\p{Lu}[\p{L}'’.\-]*|de|del|la|di|da|do|sur|upon|on|-))*,?(?:\s+\(?[\p{Lu}][\p{L}.]{1,14}\)?,?)?\s+(?:\d{4}|\d{5}|\d{6}|\d{3}-\d{4}|\d{5}-\d{3}|\d{4}-\d{3}|\d{2}-\d{3}|\d{3}\s\d{2}|[A-Z]{1,2}\d[A-Z\d]?\s?\d[A-Z]{2}|[ABCEGHJ-NPRSTVXY]\d[ABCEGHJ-NPRSTV-Z]\s?\d[ABCEGHJ-NPRSTV-Z]\d|[AC-FHKNPRTV-Y]\d{2}\s?[AC-FHKNPRTV-Y\d]{4})$)re"};

// A standalone four-digit number.
inline constexpr types::PatternSpec kFourDigitSpec{"INTL_FOUR_DIGIT_RE",
                                                   R"re((?:^|\s)\d{4}(?:\s|$))re"};

// A postal code alone, with an optional caption.
inline constexpr types::PatternSpec kPostalCodeOnlySpec{
    "INTL_POSTAL_CODE_ONLY_RE",
    R"re(^(?:(?:C\.?\s?P\.?|CEP|PLZ|NPA|Postal\s+code|C[óo]digo\s+postal)\s*:?\s*)?(?:\d{5}-\d{3}|\d{3}-\d{4}|\d{4}-\d{3}|\d{2}-\d{3}|\d{4,6}|[A-Z]{1,2}\d[A-Z\d]?\s?\d[A-Z]{2}|[ABCEGHJ-NPRSTVXY]\d[ABCEGHJ-NPRSTV-Z]\s?\d[ABCEGHJ-NPRSTV-Z]\d)$)re"};

// Flat, floor, building and unit designations, and short floor-and-door numbers.
inline constexpr types::PatternSpec kUnitSpec{
    "INTL_UNIT_RE",
    R"re((?i)^(?:flat|apt|apartment|apto|apartamento|depto|dpto|departamento|int|interior|unit|suite|ste|piso|planta|puerta|pta|wohnung|whg|etage|stock|app|appartement|b[âa]t|b[âa]timent|esc|escalera|bloco|bl|lok|lokal|room|rm|floor|fl|casa|torre|edificio|edif|building|bldg|house|haus|portal|m|kv|office|ofc)\.?\s*(?:no\.?|nr\.?|#|n[º°])?\s*(?:\d[\w\-]{0,5}|[a-z]\d{0,4})(?:\s|$)[^,;]{0,40}$|^\d{1,2}\s?(?:º|ª|°|r|n|t|er|e|o|a|\.)?\s*(?:\d{1,2}\s?(?:º|ª|°|a|o|\.)?|[a-z])?$)re"};

// One word that is a house number.
inline constexpr types::PatternSpec kHouseNumberSpec{
    "INTL_HOUSE_NUMBER_RE",
    R"re((?i)^(?:(?:no|nr|n[º°o]|#)\.?\s*)?\d{1,5}[a-z]?(?:[-/][\da-z]{1,4})?$|^s/n$)re"};

// Japanese block numbers.
inline constexpr types::PatternSpec kChomeSpec{
    "INTL_CHOME_RE", R"re((?i)(?:^|\s)\d{1,2}-\d{1,2}(?:-\d{1,3})?(?:\s|$)|\d+\s*-?\s*ch[oō]me)re"};

// District and neighbourhood designations.
inline constexpr types::PatternSpec kSubLocalitySpec{
    "INTL_SUB_LOCALITY_RE",
    R"re((?i)^(?:col\.?|colonia|fracc\.?|fraccionamiento|barrio|bairro|brgy\.?|barangay|purok|sitio|distrito|zona|ward|village|vill\.?|parroquia|delegaci[oó]n|alcald[íi]a|mun\.?|municipio|ortsteil|quartier|arrondissement|frazione|sector)\s+\S)re"};

inline constexpr types::PatternSpec kIntlAddressPatternSpecs[] = {
    kLabelSpec,      kResidencePhraseSpec, kOrgContextSpec, kStrongOrgSpec,
    kWeakOrgSpec,    kCaptionSpec,         kStopSpec,       kStopAtStartSpec,
    kUsLocalitySpec, kZipTailSpec,         kCodeCitySpec,   kCityCodeSpec,
    kFourDigitSpec,  kPostalCodeOnlySpec,  kUnitSpec,       kHouseNumberSpec,
    kChomeSpec,      kSubLocalitySpec};
inline constexpr types::PatternTable kIntlAddressPatternTable{"intl address",
                                                              kIntlAddressPatternSpecs};

}  // namespace velmora::core::intl_address
