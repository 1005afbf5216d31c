// The word lists of the person-name filters, as written: the words of statements, forms and legal
// papers that never stand in a person's name, and the laboratory caption words among them that
// only veto a candidate made wholly of them. plausible_name.h builds the sets.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::plausible_name {

// Upper case.
inline constexpr std::string_view kNonNameWords[] = {
    "VALUE",          "VALUES",        "PORTFOLIO",
    "BEGINNING",      "ENDING",        "CHANGE",
    "CHANGES",        "PERIOD",        "INVESTMENT",
    "INVESTMENTS",    "ADDITIONS",     "WITHDRAWAL",
    "WITHDRAWALS",    "TRANSACTION",   "TRANSACTIONS",
    "COST",           "COSTS",         "FEE",
    "FEES",           "CHARGE",        "CHARGES",
    "ADJUSTMENT",     "BALANCE",       "BALANCES",
    "EARNINGS",       "DIVIDEND",      "DIVIDENDS",
    "INTEREST",       "CAPITAL",       "GAINS",
    "LOSSES",         "LOSS",          "GAIN",
    "MARKET",         "BASIS",         "SHARES",
    "PRICE",          "QUANTITY",      "DEPOSIT",
    "DEPOSITS",       "EXPENSE",       "EXPENSES",
    "HOLDINGS",       "SECURITIES",    "POSITION",
    "POSITIONS",      "ACTIVITY",      "SUMMARY",
    "YIELD",          "REALIZED",      "UNREALIZED",
    "CURRENT",        "PREVIOUS",      "PROJECTED",
    "TAXABLE",        "TOTAL",         "SUBTOTAL",
    "ASSETS",         "LIABILITY",     "LIABILITIES",
    "INCOME",         "CREDIT",        "DEBIT",
    "AMOUNT",         "PAYMENT",       "RATE",
    "RETURN",         "RETURNS",       "CONTRIBUTION",
    "CONTRIBUTIONS",  "DISTRIBUTION",  "DISTRIBUTIONS",
    "ACCRUED",        "PENDING",       "NET",
    "GROSS",          "DATE",          "NUMBER",
    "IDENTIFICATION", "REFERENCE",     "INVOICE",
    "CUSTOMER",       "SERVICE",       "ACCOUNT",
    "ACCOUNTS",       "STATEMENT",     "REPORT",
    "INCLUDED",       "SECTION",       "PAGE",
    "FORM",           "SCHEDULE",      "OWNER",
    "HOLDER",         "BENEFICIARY",   "NAME",
    "ADDRESS",        "MAILING",       "LEGAL",
    "PAYER",          "RECIPIENT",     "TAXPAYER",
    "EDUCATION",      "RETIREMENT",    "PERSONAL",
    "INDIVIDUAL",     "JOINT",         "SAVINGS",
    "CHECKING",       "BROKERAGE",     "RESEARCH",
    "MANAGED",        "GENERAL",       "TRADITIONAL",
    "ROTH",           "SIMPLE",        "QUALIFIED",
    "SETTLING",       "SETTLEMENT",    "PARTY",
    "SETOFF",         "CLAWBACK",      "DEBTOR",
    "CREDITOR",       "ADMINISTRATOR", "LITIGATION",
    "DOCKET",         "PETITION",      "RECITALS",
    "STIPULATION",    "ARBITRATION",   "TAX",
    "TAXES",          "IRS",           "FEDERAL",
    "STATE",          "LOCAL",         "EXEMPT",
    "WITHHELD",       "ACCESSION",     "SPECIMEN"};
static_assert(std::size(kNonNameWords) == 141);

// Upper case; both are in kNonNameWords too.
inline constexpr std::string_view kLabLabelWords[] = {"ACCESSION", "SPECIMEN"};
static_assert(std::size(kLabLabelWords) == 2);

// Words that may join the caption words of a multi-word form label ("DATE OF BIRTH") without
// counting either way; upper case.
inline constexpr std::string_view kFormLabelConnectorWords[] = {
    "OF", "TO", "IN", "ON", "AT", "BY", "OR", "AN", "FOR", "THE", "AND", "WITH"};
static_assert(std::size(kFormLabelConnectorWords) == 12);

}  // namespace velmora::core::plausible_name
