// The account-label sweep of the labeled-value pass: bank-account and card numbers and
// account-like references found by the label printed before them ("Account No.", "Card #",
// "ending in", memo and wire references, lease numbers) or by their masked form ("****1234").
// Vetoes and the choice among overlapping findings are left to the rule engine.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::account {

// Appends to `out`, in this order, each recognizer's findings over the whole of `text` (each in
// match order; entries already in `out` are left as they are):
//   BANK_ACCOUNT 0.85  a number of 6+ digits (3+ distinct) after "acct"/"account", a trailing date
//                      head cut off ("12-3456-78 01/15/2024" gives "12-3456-78");
//   BANK_ACCOUNT 0.85  a masked value after "acct"/"account" ("****1234");
//   CREDIT_CARD  0.85  a masked value after "card number"/"card no"/"card #";
//   BANK_ACCOUNT 0.85  a run of four or more mask characters and 3-4 digits, with no label;
//   LABELED_ID   0.85  the visible digits after a masked checking/savings/account/card/loan/...
//                      reference on one line ("Savings ...4321" gives "4321");
//   LABELED_ID   0.85  the digits of "account/card ending in 1234";
//   BANK_ACCOUNT 1.0   an "RP 12345 AB" account code;
//   LABELED_ID   0.8   a memo/wire/reference number split at a hyphen after "invoice no." (the
//                      two parts joined by one hyphen), otherwise BANK_ACCOUNT 0.8 three times:
//                      the first part, the second part, the joined value (whose span may hold the
//                      line break after the hyphen);
//   LABELED_ID   0.85  a lease number with 4+ digits;
//   BANK_ACCOUNT 0.85  the value of an account caption that stands in a column of captions with
//                      no values, when the column's values follow as as many ": value" lines
//                      (the caption's value is the one in its place) and it is a plain number.
// A masked run of the fourth kind after a card caption (follows_card_caption) is a CREDIT_CARD.
// One printed value may be appended by several recognizers; every duplicate is kept. A pattern
// limit hit is returned as the error: the findings of the recognizer that hit it are not
// appended, those of the recognizers before it are.
[[nodiscard]] std::expected<void, types::PatternError> sweep_account_labels(
    std::string_view text, std::vector<labeled::Detection>& out);

// Answers: does the text just before `start` end with an account caption ("Account", "Acct. No.",
// "Account Number:", "Acct #", "Account ending in"), allowing white space, a colon or "#" and a
// cell separator between it and `start`? Reads at most kCaptionWindowBytes before `start`; a
// `start` past the text is false. The only failure is the pattern's match or depth limit.
[[nodiscard]] std::expected<bool, types::PatternError> follows_account_caption(
    std::string_view text, size_t start);

// The same for a card caption ("Card", "Card No.", "Card ending in", "Visa ending", "Amex #").
[[nodiscard]] std::expected<bool, types::PatternError> follows_card_caption(std::string_view text,
                                                                            size_t start);

// How far back the caption tests read.
inline constexpr size_t kCaptionWindowBytes = 64;

}  // namespace velmora::core::account
