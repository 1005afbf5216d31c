// Patterns of the account-label sweep, one per recognizer. Listed here so that the all-tables test
// compiles them with every other table; the sweep compiles each on first use.
#pragma once

#include "types/pattern.h"

namespace velmora::core::account {

// The white space between the label and the number may hold line breaks: the number may stand on
// a later line. A cell separator (U+FFFD) may end the label's cell when the next cell begins with
// the colon, as a column of captions beside a column of ": value" cells prints.
//
// Each run of white space (or blanks) in the label patterns is possessive: what follows it (a label
// word, ":", a mask or the value) never starts with white space, so a match takes the whole run
// anyway, and a long gap is read once instead of being split every way among the runs.
inline constexpr types::PatternSpec kAccountPlainNumberSpec{
    "ACCOUNT_PLAIN_NUMBER_RE",
    R"re((?i)(?:acct|account)\.?\s*+(?:number|no\.?|#)?\s*+(?:\x{FFFD}\s*+(?=:))?:?\s*+([\d][\d\- \t]{4,18}[\d]))re"};
inline constexpr types::PatternSpec kAccountMaskedValueSpec{
    "ACCOUNT_MASKED_VALUE_RE",
    R"re((?i)(?:acct|account)\.?\s*+(?:number|no\.?|#)?\s*+(?:\x{FFFD}\s*+(?=:))?:?\s*+([A-Za-z0-9*\x{2022}\x{00B7}][A-Za-z0-9*\x{2022}\x{00B7}\-]{2,28}[A-Za-z0-9]))re"};
inline constexpr types::PatternSpec kCardMaskedValueSpec{
    "ACCOUNT_CARD_MASKED_VALUE_RE",
    R"re((?i)card\s*+(?:number|no\.?|#)\s*+:?\s*+([0-9*\x{2022}\x{00B7}xX][0-9*\x{2022}\x{00B7}xX\- ]{4,28}[0-9]))re"};
// No label: case-sensitive, so that a word of capitals is no mask. A match takes its mask run up
// to the run's end (what follows is no mask character), so one that starts inside a run would
// also match from the run's start, which is further left: starting only where a run begins finds
// the same matches without reading a long run of X's once per character.
inline constexpr types::PatternSpec kMaskedTailSpec{
    "ACCOUNT_MASKED_TAIL_RE",
    R"re((?<![Xx*\x{2022}\x{00B7}])[Xx*\x{2022}\x{00B7}]{4,}+[\- ]?\d{3,4}\b)re"};
// Label, mask and digits on one line. The digits end before a blank, a line break or the end of
// the text ($ alone is the end of the text only, and a reference at the end of a line is as much a
// reference as one before a blank).
inline constexpr types::PatternSpec kMaskedAccountReferenceSpec{
    "ACCOUNT_MASKED_REFERENCE_RE",
    R"re((?i)\b(?:checking|savings|account|acct\.?|card|loan|money\s+market|brokerage|ira)[ \t]*+(?:no\.?|number|#)?[ \t]*+:?[ \t]*+(?:\.|\x{2022}|\*|[xX]){3,}+[ \t]*+(\d{3,4}(?:[ \-]\d{3,4}){0,3})(?:[ \t\r\n]|$))re"};
inline constexpr types::PatternSpec kAccountEndingInSpec{
    "ACCOUNT_ENDING_IN_RE",
    R"re((?i)(?:acct|account|card)\.?\s*+(?:number|no\.?|#)?\s*+ending\s++(?:in|with)?\s*+(\d{3,4})\b)re"};
inline constexpr types::PatternSpec kRpAccountCodeSpec{
    "ACCOUNT_RP_CODE_RE", R"re(\bRP[ \t]*\d{4,6}[ \t]*[A-Z]{1,3}\d?\b)re"};
// The first part within 80 non-digits after the keyword; the second may follow on the next line.
// Giving white space back to the first run only moves the number further off, and the gap after
// the hyphen is white space up to the digits either way, so both runs are possessive too.
inline constexpr types::PatternSpec kSplitReferenceSpec{
    "ACCOUNT_SPLIT_REFERENCE_RE",
    R"re((?i)(?:further\s+credit|memo|credit\s+to|wire|reference)\s*+[^0-9]{0,80}?(\d{3,8})[\-]\s*+\n?\s*+(\d{3,8}))re"};
inline constexpr types::PatternSpec kLeaseNumberSpec{
    "ACCOUNT_LEASE_NUMBER_RE",
    R"re((?i)lease\s*+(?:number|no\.?|#)\s*+[:\-]?\s*+([A-Z0-9][A-Z0-9\-]{4,30}[A-Z0-9]))re"};

// An account or card caption that ends the text before a value: the label words, a point, an
// "ending in", a colon or "#", and white space. A cell separator (U+FFFD) may stand between the
// caption and its colon. Run over a short window that ends at the value.
inline constexpr types::PatternSpec kAccountCaptionBeforeSpec{
    "ACCOUNT_CAPTION_BEFORE_RE",
    R"re((?i)\b(?:acct|account)\.?(?:\s*+(?:number|num\.?|no\.?|#))?(?:\s++ending(?:\s++(?:in|with))?)?[\s\x{FFFD}]*+[:#]?\s*+\z)re"};
inline constexpr types::PatternSpec kCardCaptionBeforeSpec{
    "ACCOUNT_CARD_CAPTION_BEFORE_RE",
    R"re((?i)\b(?:card|visa|mastercard|amex|american\s++express|discover)(?:\s*+(?:number|num\.?|no\.?|#))?(?:\s++ending(?:\s++(?:in|with))?)?[\s\x{FFFD}]*+[:#]?\s*+\z)re"};
// A line that is an account caption and nothing else, as in a column of captions whose values
// stand in a column of their own.
inline constexpr types::PatternSpec kAccountCaptionLineSpec{
    "ACCOUNT_CAPTION_LINE_RE",
    R"re((?i)^\s*+(?:acct|account)\.?(?:\s*+(?:number|num\.?|no\.?|#))?\s*+\z)re"};

inline constexpr types::PatternSpec kAccountSweepPatternSpecs[] = {
    kAccountPlainNumberSpec,   kAccountMaskedValueSpec,     kCardMaskedValueSpec,
    kMaskedTailSpec,           kMaskedAccountReferenceSpec, kAccountEndingInSpec,
    kRpAccountCodeSpec,        kSplitReferenceSpec,         kLeaseNumberSpec,
    kAccountCaptionBeforeSpec, kCardCaptionBeforeSpec,      kAccountCaptionLineSpec};
inline constexpr types::PatternTable kAccountSweepPatternTable{"account sweep",
                                                               kAccountSweepPatternSpecs};

}  // namespace velmora::core::account
