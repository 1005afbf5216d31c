// Patterns of the birth-date label pass: the birth-date and city-of-birth captions, dot leaders and
// the whole-cell date shapes. Listed here so that the all-tables test compiles them with every
// other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::doblabel {

// A birth-date caption anywhere in the text, also in Spanish ("Date of Birth", "Birthdate",
// "D.O.B.", "Fecha de nacimiento").
inline constexpr types::PatternSpec kDobCaptionSpec{
    "doblabel::DOB_CAPTION_RE",
    R"re((?i)\b(?:date\s+of\s+birth|birth\s*date|d\.?o\.?b\b\.?|fecha\s+de\s+nacimiento))re"};

// A whole caption naming the city or town of birth, optionally numbered ("12b. City of birth:").
inline constexpr types::PatternSpec kCityOfBirthSpec{
    "doblabel::CITY_OF_BIRTH_RE",
    R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+)?(?:city(?:\s+or\s+town)?|town(?:\s+or\s+city)?)\s+of\s+birth\s*:?\s*$)re"};

// Leader dots: four or more full stops, each optionally followed by one white space, or two or
// more horizontal ellipses (U+2026).
inline constexpr types::PatternSpec kLeaderSpec{"doblabel::LEADER_RE",
                                                R"re((?:\.\s?){4,}|…{2,})re"};

// A whole date cell: numeric with "/", "-" or "." and a 4- or 2-digit year, ISO-like, a month name
// before day and year, or a day before month name and year. The month alternation appears twice;
// each copy leaves the optional full stop after it to the surrounding text.
inline constexpr types::PatternSpec kDateValueSpec{
    "doblabel::DATE_VALUE_RE",
    R"re((?i)^(?:\d{1,2}[/\-.]\d{1,2}[/\-.](?:\d{4}|\d{2})|\d{4}-\d{1,2}-\d{1,2}|)re"
    R"re((?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?))re"
    R"re(\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}|\d{1,2}(?:st|nd|rd|th)?[\s\-/])re"
    R"re((?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?))re"
    R"re(\.?[\s\-/,]+\d{4})$)re"};

inline constexpr types::PatternSpec kDoblabelPatternSpecs[] = {kDobCaptionSpec, kCityOfBirthSpec,
                                                               kLeaderSpec, kDateValueSpec};
inline constexpr types::PatternTable kDoblabelPatternTable{"birth-date labels",
                                                           kDoblabelPatternSpecs};

}  // namespace velmora::engine::doblabel
