// Patterns of the international phone recognizer. Listed here so that the all-tables test compiles
// them with every other table; the recognizer compiles each once per process.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::intlphone {

// "(+cc)" with the country code captured, "+", or "00".
inline constexpr types::PatternSpec kLeadSpec{"intlphone::LEAD_RE",
                                              R"re(\(\s?\+\s?(\d{1,3})\s?\)|\+|00)re"};
// One digit group at the start of the tested text: up to two separators, then "(0)", a
// parenthesised area code or a run of digits.
inline constexpr types::PatternSpec kGroupSpec{"intlphone::GROUP_RE",
                                               R"re(^[ \t.\-/]{0,2}(\(0\)|\(\d{1,5}\)|\d{1,8}))re"};
// A national number at the start of the tested text.
inline constexpr types::PatternSpec kNationalSpec{
    "intlphone::NATIONAL_RE",
    R"re(^(?:\(?\d{1,5}\)?(?:[ .\-/]\d{2,6}){1,5}(?:[ \-]\d)?|0\d{8,11}))re"};
// A currency sign or code: a "+" after one is an amount's sign, not a dialling lead.
inline constexpr types::PatternSpec kCurrencySpec{
    "intlphone::CURRENCY_RE",
    R"re((?i)[$€£¥₱₹₩]|\b(?:eur|usd|gbp|mxn|php|inr|jpy|chf|cad|aud|brl|cny)\b)re"};
inline constexpr types::PatternSpec kDateSpec{"intlphone::DATE_RE",
                                              R"re(^\d{1,4}[./\-]\d{1,2}[./\-]\d{1,4}$)re"};
// Where a labelled national number may start.
inline constexpr types::PatternSpec kDigitSpec{"intlphone::DIGIT_RE", R"re([0-9(])re"};
// A phone label ending at the end of the tested window, with an optional number word or sign and
// ":", "." or "-" after it.
inline constexpr types::PatternSpec kLabelSpec{
    "intlphone::LABEL_RE",
    R"re((?i)(?:^|[^\p{L}])(?:tel[eé]fon[oe]?|telephone|t[eé]l[eé]phone|telf|tel|t[eé]l|phone|ph|mobile|mobil|mob|handy|cell(?:ular)?|celular|cel|m[oó]vil|fax|contact(?:\s+(?:no|number|num|tel))?|landline|whatsapp|viber|telp|phone\s+(?:no|number)|mobile\s+(?:no|number)|tel\s+no)\.?\s*(?:no\.?|number|nr\.?|#)?\s*[:.\-]?\s*$)re"};

inline constexpr types::PatternSpec kIntlphonePatternSpecs[] = {
    kLeadSpec, kGroupSpec, kNationalSpec, kCurrencySpec, kDateSpec, kDigitSpec, kLabelSpec};
inline constexpr types::PatternTable kIntlphonePatternTable{"international phone",
                                                            kIntlphonePatternSpecs};

}  // namespace velmora::engine::intlphone
