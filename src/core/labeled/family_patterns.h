// Patterns of the ID-family sweep (family.h), one per kind of identifier, each taking in that
// kind's family of captions. Most share two pieces, written out in each pattern: the optional
// number word after the caption, (?:[ \t]*(?:number|no\b\.?|num\b\.?|nbr\b\.?|nr\b\.?|#))?, and the
// separator before the value, [ \t]*[:#.]?[ \t]*\r?\n?[ \t]* (a value may stand on the next line).
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::family {

inline constexpr types::PatternSpec kFamilyPlateSpec{
    "FAMILY_PLATE_RE",
    R"re((?i)\b(?:licen[cs]e[ \t]+(?:plate|tag)|lic\b\.?[ \t]*plate|(?:vehicle|veh\b\.?)[ \t]+(?:plate|tag|registration)|registration[ \t]+plate|plate[ \t]*/[ \t]*tag|plate|tag[ \t]*(?:number|no\b\.?|num\b\.?|#)|(?-i:LP)[ \t]*(?:#|no\b\.?|num\b\.?))(?:[ \t]*(?:number|no\b\.?|num\b\.?|nbr\b\.?|nr\b\.?|#))?[ \t]*[:#.]?[ \t]*(?-i:((?:[A-Z]{2}[ \-])?[A-Z0-9]{1,4}[ \-]?[A-Z0-9]{1,5}))\b)re"};

// Group 1 is an optional region code (with an optional caption word after it), group 2 the number.
inline constexpr types::PatternSpec kFamilyDriverLicenceSpec{
    "FAMILY_DRIVER_LICENCE_RE",
    R"re((?i)(?:\bdriver'?s?[ \t]+licen[cs]e|\bdriver'?s?[ \t]+lic\b\.?|\boperator'?s?[ \t]+licen[cs]e|\b(?-i:DL|DLN|OLN)\b|(?-i:\bD\.L\.))(?:[ \t]*(?:number|no\b\.?|num\b\.?|nbr\b\.?|nr\b\.?|#))?[ \t]*[:#.]?[ \t]*(?-i:(?:([A-Z]{2})[ \t]+(?:(?:DL|ID|DLN|LIC)[ \t]*[:#]?[ \t]+)?)?([A-Z0-9][A-Z0-9\-]{4,21}|\d{2,3}(?:[ \t]\d{3}){2,3}))\b)re"};

// U+211E is the prescription sign.
inline constexpr types::PatternSpec kFamilyPrescriptionSpec{
    "FAMILY_PRESCRIPTION_RE",
    R"re((?i)(?:\b(?:rx|prescription|presc\b\.?)|\x{211E})[ \t]*(?:#|no\b\.?|num(?:ber)?\b\.?|nbr\b\.?)?[ \t]*[:#.]?[ \t]*((?:(?-i:RX)[ \-]?)?\d{5,10}(?:-\d{1,3})?)\b)re"};

inline constexpr types::PatternSpec kFamilyMemberIdSpec{
    "FAMILY_MEMBER_ID_RE",
    R"re((?i)\b(?:policy(?:holder)?[ \t]*(?:id\b|number|no\b\.?|#)|(?:member|subscriber|enrollee|beneficiary|insured|cardholder|participant)[ \t]*(?:identification[ \t]*)?(?:id\b|number|no\b\.?|#)|claim[ \t]*(?:id\b|number|no\b\.?|#)|certificate[ \t]*(?:id\b|number|no\b\.?|#))(?:[ \t]*(?:number|no\b\.?|#))?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(?-i:([A-Z0-9]{1,14}(?:[ \-][A-Z0-9]{1,8}){0,4}))\b)re"};

inline constexpr types::PatternSpec kFamilyBarePolicySpec{
    "FAMILY_BARE_POLICY_RE",
    R"re((?i)\bpolicy\b[ \t]*(?:[:#][ \t]*)?\r?\n?[ \t]*(?-i:([A-Z][A-Z0-9]*(?:-[A-Z0-9]+){0,4}))\b)re"};

inline constexpr types::PatternSpec kFamilyStudentIdSpec{
    "FAMILY_STUDENT_ID_RE",
    R"re((?i)(?:\b(?:(?:state[ \t]+)?(?:student|pupil|learner)|(?:school[ \t]+)?district(?:[ \t]+student)?)[ \t]*(?:(?:id\b|i\.d\.)(?:[ \t]*(?:number|no\b\.?|num\b\.?|#))?|number|no\b\.?|num\b\.?|#)|\b(?-i:SSID)\b)[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*([A-Za-z0-9\-]*\d[A-Za-z0-9\-]*)\b)re"};

// A number printed as is or with a blank between its characters.
inline constexpr types::PatternSpec kFamilyPassportSpec{
    "FAMILY_PASSPORT_RE",
    R"re((?i)\b(?:passport(?:[ \t]+card)?|pasaporte|passeport|reisepass(?:nummer)?|travel[ \t]+document)(?:[ \t]*(?:number|no\b\.?|num\b\.?|nr\b\.?|nummer|n[\x{BA}\x{B0}o]\.?|#))?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(?-i:((?:[A-Z0-9][ \t]){5,11}[A-Z0-9]|[A-Z0-9]{6,12}))\b)re"};

// A page that speaks of a travel document, or holds a machine-readable passport line.
inline constexpr types::PatternSpec kFamilyTravelContextSpec{
    "FAMILY_TRAVEL_CONTEXT_RE",
    R"re((?i)\bpassport\b|\bnationality\b|\bidentity[ \t]+card\b|\btravel[ \t]+document\b|\bP<[A-Z]{3})re"};

inline constexpr types::PatternSpec kFamilyDocumentNumberSpec{
    "FAMILY_DOCUMENT_NUMBER_RE",
    R"re((?i)\bdocument[ \t]*(?:number|no\b\.?|#)[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(?-i:([A-Z0-9]{6,12}))\b)re"};

inline constexpr types::PatternSpec kFamilyNationalIdSpec{
    "FAMILY_NATIONAL_ID_RE",
    R"re((?i)(?:\bnational[ \t]+(?:id(?:entification|entity)?\b|identity)(?:[ \t]+card)?|\bidentity[ \t]+card|\b(?:id|identification)[ \t]+card[ \t]*(?:number|no\b\.?|#)|\b(?-i:NIN|NID|NIC|PSN|PCN|DNI|NIE|CPF|BSN|SIN|PPSN|TFN|PESEL|CURP)\b|\bphilsys(?:[ \t]+(?:card[ \t]+)?(?:number|no\b\.?|id\b))?|\bphilid\b|\bpersonalausweis(?:nummer|[ \t\-]*(?:nr\b\.?|nummer))?|\bausweis(?:nummer|nr\b\.?|[ \t\-]*nr\b\.?)|\bc[e\x{E9}]dula(?:[ \t]+de[ \t]+identidad)?|\baadhaar|\b(?:social|national)[ \t]+insurance[ \t]+(?:number|no\b\.?)|\btax[ \t]+file[ \t]+number|\b(?-i:NHS)[ \t]+(?:number|no\b\.?)|\bcarte[ \t]+(?:nationale[ \t]+)?d['\x{2019}]identit[e\x{E9}]|\bnum[e\x{E9}]ro[ \t]+d['\x{2019}]identit[e\x{E9}]|\bdocumento[ \t]+(?:nacional[ \t]+)?de[ \t]+identidad)(?:[ \t]*\((?-i:[A-Z]{2,5})\))?(?:[ \t]*(?:number|no\b\.?|num\b\.?|nbr\b\.?|nr\b\.?|#))?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(?-i:([A-Z0-9]+(?:[ \-.][A-Z0-9]+){0,5})))re"};

inline constexpr types::PatternSpec kFamilyPatternSpecs[] = {
    kFamilyPlateSpec,      kFamilyDriverLicenceSpec, kFamilyPrescriptionSpec,
    kFamilyMemberIdSpec,   kFamilyBarePolicySpec,    kFamilyStudentIdSpec,
    kFamilyPassportSpec,   kFamilyTravelContextSpec, kFamilyDocumentNumberSpec,
    kFamilyNationalIdSpec,
};
inline constexpr types::PatternTable kFamilyPatternTable{"ID-family sweep", kFamilyPatternSpecs};

}  // namespace velmora::core::family
