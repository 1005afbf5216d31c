// Each step is one label pattern run through the shared step mechanics, with the same few checks
// in different measures: where the value ends (a date's head cut off or not), how many digits it
// must hold, and for a few labels a rule of their own (the Medicare label, the account word in
// front of an invoice label, the dial-in numbers that an access label also stands before).
#include "core/labeled/reference_labels.h"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/labeled_filters.h"
#include "core/labeled/labeled_step.h"
#include "core/labeled/reference_label_patterns.h"
#include "core/patterns/digits.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::labeled {
namespace {

// Fewer than 5 digits after a legal, customer or access label is a year, a count or a page
// number as often as a reference; more than 12 is a card or a whole line of figures.
constexpr size_t kReferenceShortRunMinDigits = 5;
constexpr size_t kReferenceShortRunMaxDigits = 12;
// The line text in front of an invoice label that is read for an account word: enough for
// "Customer Account / " and a little more, not the whole line.
constexpr size_t kReferenceInvoiceLineTailBytes = 24;
// An access "number" of six or more digits made of one or two digit values ("111111",
// "121212") is a placeholder.
constexpr size_t kReferenceAccessMinDistinctDigits = 3;
// Dial-in numbers: ten digits, or eleven behind a leading "1" country code.
constexpr size_t kReferencePhoneDigits = 10;
constexpr std::array<std::string_view, 7> kReferenceTollFreePrefixes = {"800", "833", "844", "855",
                                                                        "866", "877", "888"};
// How a combined account and invoice label ends in front of "Invoice", lower-cased.
constexpr std::array<std::string_view, 5> kReferenceAccountWordEnds = {"account", "acct", "acct.",
                                                                       "account and", "acct and"};

const types::Pattern& reference_policy_member_re() {
  static const types::Pattern pattern(kPolicyMemberNumberSpec);
  return pattern;
}

const types::Pattern& reference_medicare_label_re() {
  static const types::Pattern pattern(kMedicareLabelSpec);
  return pattern;
}

const types::Pattern& reference_loan_account_re() {
  static const types::Pattern pattern(kLoanAccountNumberSpec);
  return pattern;
}

const types::Pattern& reference_medicare_mbi_re() {
  static const types::Pattern pattern(kMedicareBeneficiaryIdSpec);
  return pattern;
}

const types::Pattern& reference_legal_re() {
  static const types::Pattern pattern(kLegalReferenceNumberSpec);
  return pattern;
}

const types::Pattern& reference_customer_re() {
  static const types::Pattern pattern(kCustomerNumberSpec);
  return pattern;
}

const types::Pattern& reference_patient_re() {
  static const types::Pattern pattern(kPatientIdSpec);
  return pattern;
}

const types::Pattern& reference_employee_re() {
  static const types::Pattern pattern(kEmployeeIdSpec);
  return pattern;
}

const types::Pattern& reference_account_invoice_re() {
  static const types::Pattern pattern(kAccountInvoiceNumberSpec);
  return pattern;
}

const types::Pattern& reference_loan_number_re() {
  static const types::Pattern pattern(kLoanNumberSpec);
  return pattern;
}

const types::Pattern& reference_access_re() {
  static const types::Pattern pattern(kAccessNumberSpec);
  return pattern;
}

const types::Pattern& reference_meter_re() {
  static const types::Pattern pattern(kMeterNumberSpec);
  return pattern;
}

const types::Pattern& reference_accession_re() {
  static const types::Pattern pattern(kAccessionNumberSpec);
  return pattern;
}

// Where the value ends and how many digits it must hold.
struct ReferenceValueRule {
  bool date_cut = false;   // cut a date's day or month off the end
  bool trim_value = true;  // the value is the span's text without white space at its ends
  size_t min_digits = 0;
  size_t max_digits = std::numeric_limits<size_t>::max();
};

constexpr ReferenceValueRule kReferenceShortRunRule{true, true, kReferenceShortRunMinDigits,
                                                    kReferenceShortRunMaxDigits};

[[nodiscard]] ReferenceValueRule reference_min_digits_rule(size_t min_digits) {
  return {false, true, min_digits, std::numeric_limits<size_t>::max()};
}

// Applies `rule` to `found`; true when its digit count holds.
[[nodiscard]] bool reference_apply_value_rule(std::string_view text, const ReferenceValueRule& rule,
                                              Detection& found) {
  if (rule.date_cut) {
    respan(found, text, found.start,
           filters::trim_trailing_date_head(text, found.start, found.end));
  }
  if (rule.trim_value) found.text = std::string(filters::ascii_strip(found.text));
  const size_t count = digits::extract_digits(found.text).size();
  return count >= rule.min_digits && count <= rule.max_digits;
}

[[nodiscard]] std::expected<void, types::PatternError> reference_append_ruled(
    std::string_view text, const types::Pattern& pattern, const StepOutput& step,
    const ReferenceValueRule& rule, std::vector<Detection>& out) {
  return append_step_matches(text, pattern, step, out,
                             [text, &rule](const types::PatternMatch&, Detection& found) {
                               return reference_apply_value_rule(text, rule, found);
                             });
}

// The line text in front of byte `at`, at most its last kReferenceInvoiceLineTailBytes bytes
// (cut forward to a character boundary), lower-cased, without trailing white space and
// separators ("&", ",", "-", "/", "|").
[[nodiscard]] std::string reference_line_tail_before(std::string_view text, size_t at) {
  std::string_view line = text.substr(0, at);
  const size_t br = line.find_last_of("\n\r");
  if (br != std::string_view::npos) line.remove_prefix(br + 1);
  if (line.size() > kReferenceInvoiceLineTailBytes) {
    size_t cut = line.size() - kReferenceInvoiceLineTailBytes;
    while (!types::is_char_boundary(line, cut)) ++cut;
    line.remove_prefix(cut);
  }
  const std::string lower = text_scan::ascii_lower(line);
  std::string_view tail = lower;
  while (!tail.empty()) {
    const size_t last = text_scan::scalar_start_before(tail, tail.size());
    const char32_t c = text_scan::decode_scalar(tail, last).c;
    const bool separator = c == U'&' || c == U',' || c == U'-' || c == U'/' || c == U'|';
    if (!separator && !types::is_unicode_space(c)) break;
    tail.remove_suffix(tail.size() - last);
  }
  return std::string(tail);
}

// An invoice label counts only as the second half of an account label ("Account/Invoice No.");
// alone it is a bill's own number, not the customer's.
[[nodiscard]] bool reference_invoice_follows_account_word(std::string_view text, size_t at) {
  const std::string tail = reference_line_tail_before(text, at);
  for (const std::string_view end : kReferenceAccountWordEnds) {
    if (tail.ends_with(end)) return true;
  }
  return false;
}

// The digit rules of an access value: a placeholder of few digit values, or a toll-free dial-in
// number printed under "Access number", is no account.
[[nodiscard]] bool reference_access_digits_hold(std::string_view digit_text) {
  if (digit_text.size() == kReferenceShortRunMinDigits) return true;
  if (std::set<char>(digit_text.begin(), digit_text.end()).size() <
      kReferenceAccessMinDistinctDigits) {
    return false;
  }
  std::string_view phone = digit_text;
  if (phone.size() == kReferencePhoneDigits + 1 && phone.front() == '1') phone.remove_prefix(1);
  if (phone.size() != kReferencePhoneDigits) return true;
  for (const std::string_view prefix : kReferenceTollFreePrefixes) {
    if (phone.starts_with(prefix)) return false;
  }
  return true;
}

}  // namespace

std::expected<void, types::PatternError> append_policy_member_numbers(std::string_view text,
                                                                      std::vector<Detection>& out) {
  // The value is the shortened span's text as it stands.
  constexpr ReferenceValueRule rule{true, false, 4, std::numeric_limits<size_t>::max()};
  std::optional<types::PatternError> label_error;
  const size_t before = out.size();
  auto appended = append_step_matches(
      text, reference_policy_member_re(), {1, "LABELED_ID", 0.85}, out,
      [text, &rule, &label_error](const types::PatternMatch& m, Detection& found) {
        if (label_error || !reference_apply_value_rule(text, rule, found)) return false;
        auto medicare = reference_medicare_label_re().matches(m.group(text, 0));
        if (!medicare) {
          label_error = std::move(medicare.error());
          return false;
        }
        if (*medicare) found.entity_type = "MEDICAL_ID";
        return true;
      });
  if (!appended) return appended;
  if (label_error) {
    out.resize(before);
    return std::unexpected(std::move(*label_error));
  }
  return {};
}

std::expected<void, types::PatternError> append_loan_account_numbers(std::string_view text,
                                                                     std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_loan_account_re(), {1, "LABELED_ID", 0.85},
                                {false, false, 4, std::numeric_limits<size_t>::max()}, out);
}

std::expected<void, types::PatternError> append_medicare_beneficiary_ids(
    std::string_view text, std::vector<Detection>& out) {
  return append_step_matches(text, reference_medicare_mbi_re(), {0, "MEDICAL_ID", 0.9}, out);
}

std::expected<void, types::PatternError> append_legal_reference_numbers(
    std::string_view text, std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_legal_re(), {1, "LABELED_ID", 0.8},
                                kReferenceShortRunRule, out);
}

std::expected<void, types::PatternError> append_customer_numbers(std::string_view text,
                                                                 std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_customer_re(), {1, "LABELED_ID", 0.8},
                                kReferenceShortRunRule, out);
}

std::expected<void, types::PatternError> append_patient_ids(std::string_view text,
                                                            std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_patient_re(), {1, "LABELED_ID", 0.85},
                                reference_min_digits_rule(1), out);
}

std::expected<void, types::PatternError> append_employee_ids(std::string_view text,
                                                             std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_employee_re(), {1, "LABELED_ID", 0.85},
                                reference_min_digits_rule(3), out);
}

std::expected<void, types::PatternError> append_account_invoice_numbers(
    std::string_view text, std::vector<Detection>& out) {
  const ReferenceValueRule rule = reference_min_digits_rule(4);
  return append_step_matches(text, reference_account_invoice_re(), {1, "LABELED_ID", 0.85}, out,
                             [text, &rule](const types::PatternMatch& m, Detection& found) {
                               return reference_invoice_follows_account_word(text, m.begin) &&
                                      reference_apply_value_rule(text, rule, found);
                             });
}

std::expected<void, types::PatternError> append_loan_numbers(std::string_view text,
                                                             std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_loan_number_re(), {1, "LABELED_ID", 0.85},
                                reference_min_digits_rule(6), out);
}

std::expected<void, types::PatternError> append_access_numbers(std::string_view text,
                                                               std::vector<Detection>& out) {
  return append_step_matches(
      text, reference_access_re(), {1, "LABELED_ID", 0.85}, out,
      [text](const types::PatternMatch&, Detection& found) {
        return reference_apply_value_rule(text, kReferenceShortRunRule, found) &&
               reference_access_digits_hold(digits::extract_digits(found.text));
      });
}

std::expected<void, types::PatternError> append_meter_numbers(std::string_view text,
                                                              std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_meter_re(), {1, "LABELED_ID", 0.85},
                                reference_min_digits_rule(5), out);
}

std::expected<void, types::PatternError> append_accession_numbers(std::string_view text,
                                                                  std::vector<Detection>& out) {
  return reference_append_ruled(text, reference_accession_re(), {1, "LABELED_ID", 0.85},
                                reference_min_digits_rule(4), out);
}

}  // namespace velmora::core::labeled
