// Patterns of the edits application's label check: the shapes of personal data that keep a box's
// caption out of the output. Listed here so that the all-tables test compiles them with every
// other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::apply_rects {

// A social-security number, its groups optionally joined by one "-", "_" or blank.
inline constexpr types::PatternSpec kLabelSsnSpec{"LABEL_SSN_RE",
                                                  R"re(\d{3}[-_ ]?\d{2}[-_ ]?\d{4})re"};
// An e-mail address.
inline constexpr types::PatternSpec kLabelEmailSpec{"LABEL_EMAIL_RE",
                                                    R"re([^@\s]+@[^@\s]+\.[A-Za-z]{2,})re"};
// A US phone number, the area code in parentheses or followed by "-", "." or a blank.
inline constexpr types::PatternSpec kLabelPhoneSpec{
    "LABEL_PHONE_RE", R"re((\(\d{3}\)\s?|\d{3}[-. ])\d{3}[-. ]\d{4})re"};

inline constexpr types::PatternSpec kLabelPiiPatternSpecs[] = {kLabelSsnSpec, kLabelEmailSpec,
                                                               kLabelPhoneSpec};
inline constexpr types::PatternTable kLabelPiiPatternTable{"edits label check",
                                                           kLabelPiiPatternSpecs};

}  // namespace velmora::engine::apply_rects
