// Patterns of payment_card, which finds payment-card numbers. Listed here so that the all-tables
// test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::payment_card {

// Four groups of four digits, or groups of four, six and four or five, split all by single spaces
// or all by hyphens; four groups of four split by points; or one run of 14 to 16 ASCII digits
// (the card lengths) that no other digit touches. No word boundaries: the finder's guards on the
// bytes around a match reject a match that is part of a longer run of digit groups, and only
// digits count there (an ungrouped run must not touch a letter either).
inline constexpr types::PatternSpec kPaymentCardCandidateSpec{
    "PAYMENT_CARD_CANDIDATE_RE",
    R"re(\d{4} \d{4} \d{4} \d{4}|\d{4}-\d{4}-\d{4}-\d{4}|\d{4} \d{6} \d{4,5}|\d{4}-\d{6}-\d{4,5}|\d{4}\.\d{4}\.\d{4}\.\d{4}|(?<![0-9])[0-9]{14,16}+(?![0-9]))re"};

inline constexpr types::PatternSpec kPaymentCardPatternSpecs[] = {kPaymentCardCandidateSpec};
inline constexpr types::PatternTable kPaymentCardPatternTable{"payment card",
                                                              kPaymentCardPatternSpecs};

}  // namespace velmora::core::payment_card
