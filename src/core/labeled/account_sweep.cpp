#include "core/labeled/account_sweep.h"

#include <bitset>
#include <string>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/labeled/account_sweep_patterns.h"
#include "core/labeled/labeled_filters.h"
#include "core/labeled/labeled_step.h"
#include "core/patterns/digits.h"
#include "types/unicode.h"

namespace velmora::core::account {
namespace {

using labeled::Detection;
using types::PatternError;

constexpr double kAccountLabelScore = 0.85;
constexpr double kRpAccountCodeScore = 1.0;
constexpr double kSplitReferenceScore = 0.8;

// A plain account number: at least this many digits, and this many different ones, so that a
// filler such as "111111" or a short count is no account.
constexpr size_t kAccountPlainMinDigits = 6;
constexpr size_t kAccountPlainMinDistinctDigits = 3;
// A masked value may show one letter besides the mask's X's (a check letter); more is a word.
constexpr size_t kAccountMaskMaxOtherLetters = 1;
constexpr size_t kAccountLeaseMinDigits = 4;

const types::Pattern& account_plain_number_re() {
  static const types::Pattern pattern(kAccountPlainNumberSpec);
  return pattern;
}
const types::Pattern& account_masked_value_re() {
  static const types::Pattern pattern(kAccountMaskedValueSpec);
  return pattern;
}
const types::Pattern& account_card_masked_value_re() {
  static const types::Pattern pattern(kCardMaskedValueSpec);
  return pattern;
}
const types::Pattern& account_masked_tail_re() {
  static const types::Pattern pattern(kMaskedTailSpec);
  return pattern;
}
const types::Pattern& account_masked_reference_re() {
  static const types::Pattern pattern(kMaskedAccountReferenceSpec);
  return pattern;
}
const types::Pattern& account_ending_in_re() {
  static const types::Pattern pattern(kAccountEndingInSpec);
  return pattern;
}
const types::Pattern& account_rp_code_re() {
  static const types::Pattern pattern(kRpAccountCodeSpec);
  return pattern;
}
const types::Pattern& account_split_reference_re() {
  static const types::Pattern pattern(kSplitReferenceSpec);
  return pattern;
}
const types::Pattern& account_lease_number_re() {
  static const types::Pattern pattern(kLeaseNumberSpec);
  return pattern;
}

[[nodiscard]] bool account_is_mask_char(char32_t c) {
  return c == U'*' || c == U'X' || c == U'x' || c == U'\u2022' || c == U'\u00B7';
}

// A masked number rather than a label word: a digit, at most one letter besides the X's, and two
// mask characters side by side ("Holder" after "Account" has no such pair).
[[nodiscard]] bool account_passes_mask_test(std::string_view value) {
  bool has_digit = false;
  size_t other_letters = 0;
  bool mask_pair = false;
  bool previous_was_mask = false;
  for (size_t at = 0; at < value.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(value, at);
    at += sc.size;
    if (sc.c >= U'0' && sc.c <= U'9') has_digit = true;
    if (sc.c != U'X' && sc.c != U'x' && types::is_alphabetic(sc.c)) ++other_letters;
    const bool mask = account_is_mask_char(sc.c);
    if (mask && previous_was_mask) mask_pair = true;
    previous_was_mask = mask;
  }
  return has_digit && other_letters <= kAccountMaskMaxOtherLetters && mask_pair;
}

// A line break ends the walk back from a split reference: only its own line counts.
[[nodiscard]] bool account_is_line_break(char32_t c) { return c == U'\n' || c == U'\r'; }

// The offset before the run of white space (and, with `marks`, "#", "." and ":") that ends at
// `end`, not going back past a line break.
[[nodiscard]] size_t account_skip_back(std::string_view text, size_t end, bool marks) {
  while (end > 0) {
    const word_walk::TextScalar sc = word_walk::scalar_before(text, end);
    const bool mark = marks && (sc.c == U'#' || sc.c == U'.' || sc.c == U':');
    if (account_is_line_break(sc.c) || (!mark && !types::is_unicode_space(sc.c))) break;
    end = sc.begin;
  }
  return end;
}

// Whether the ASCII letters just before `end`, in any case, spell `word`, with no line break
// among them.
[[nodiscard]] bool account_word_ends_at(std::string_view text, size_t end, std::string_view word) {
  return end >= word.size() &&
         text_scan::ascii_iequal(text.substr(end - word.size(), word.size()), word);
}

// Whether the text in front of a split reference on its line ends in "invoice", "invoice no." or
// "invoice number": such a reference is the invoice's number, not an account. Reads back from the
// reference over the marks and the two label words only, never the whole line, which a page laid
// out as one line makes as long as the page.
[[nodiscard]] bool account_follows_invoice_label(std::string_view text, size_t value_start) {
  size_t end = account_skip_back(text, value_start, /*marks=*/true);
  for (const std::string_view label : {std::string_view("number"), std::string_view("no")}) {
    if (account_word_ends_at(text, end, label)) {
      end -= label.size();
      break;
    }
  }
  end = account_skip_back(text, end, /*marks=*/false);
  return account_word_ends_at(text, end, "invoice");
}

[[nodiscard]] std::expected<void, PatternError> account_append_plain_numbers(
    std::string_view text, std::vector<Detection>& out) {
  const labeled::StepOutput step{
      .group = 1, .entity_type = "BANK_ACCOUNT", .score = kAccountLabelScore};
  return labeled::append_step_matches(text, account_plain_number_re(), step, out,
                                      [text](const types::PatternMatch&, Detection& found) {
                                        const size_t end = filters::trim_trailing_date_head(
                                            text, found.start, found.end);
                                        labeled::respan(found, text, found.start, end);
                                        const std::string value(filters::ascii_strip(found.text));
                                        const std::string digits = digits::extract_digits(value);
                                        std::bitset<10> distinct;
                                        for (const char c : digits)
                                          distinct.set(static_cast<size_t>(c - '0'));
                                        found.text = value;
                                        return digits.size() >= kAccountPlainMinDigits &&
                                               distinct.count() >= kAccountPlainMinDistinctDigits;
                                      });
}

[[nodiscard]] std::expected<void, PatternError> account_append_masked(std::string_view text,
                                                                      const types::Pattern& pattern,
                                                                      std::string_view entity_type,
                                                                      std::vector<Detection>& out) {
  const labeled::StepOutput step{
      .group = 1, .entity_type = entity_type, .score = kAccountLabelScore};
  return labeled::append_step_matches(text, pattern, step, out,
                                      [](const types::PatternMatch&, Detection& found) {
                                        found.text = std::string(filters::ascii_strip(found.text));
                                        return account_passes_mask_test(found.text);
                                      });
}

[[nodiscard]] std::expected<void, PatternError> account_append_rp_codes(
    std::string_view text, std::vector<Detection>& out) {
  const labeled::StepOutput step{
      .group = 0, .entity_type = "BANK_ACCOUNT", .score = kRpAccountCodeScore};
  // Run together and ending in a digit ("RP12345AB1") it is a part or model number.
  return labeled::append_step_matches(
      text, account_rp_code_re(), step, out, [](const types::PatternMatch&, Detection& found) {
        const bool has_blank = found.text.find_first_of(" \t") != std::string::npos;
        return has_blank || found.text.empty() || !text_scan::is_ascii_digit(found.text.back());
      });
}

[[nodiscard]] std::expected<void, PatternError> account_append_split_references(
    std::string_view text, std::vector<Detection>& out) {
  auto matches = account_split_reference_re().find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::vector<Detection> found;
  for (const types::PatternMatch& m : *matches) {
    if (!m.took_part(1) || !m.took_part(2)) continue;
    const auto [first_begin, first_end] = m.groups.at(1);
    const auto [second_begin, second_end] = m.groups.at(2);
    const std::string_view first = m.group(text, 1);
    const std::string_view second = m.group(text, 2);
    std::string joined;
    joined.reserve(first.size() + 1 + second.size());
    joined.append(first).append("-").append(second);
    if (account_follows_invoice_label(text, first_begin)) {
      found.push_back(
          Detection::make("LABELED_ID", joined, first_begin, second_end, kSplitReferenceScore));
      continue;
    }
    found.push_back(
        Detection::make("BANK_ACCOUNT", first, first_begin, first_end, kSplitReferenceScore));
    found.push_back(
        Detection::make("BANK_ACCOUNT", second, second_begin, second_end, kSplitReferenceScore));
    found.push_back(
        Detection::make("BANK_ACCOUNT", joined, first_begin, second_end, kSplitReferenceScore));
  }
  out.insert(out.end(), std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()));
  return {};
}

[[nodiscard]] std::expected<void, PatternError> account_append_lease_numbers(
    std::string_view text, std::vector<Detection>& out) {
  const labeled::StepOutput step{
      .group = 1, .entity_type = "LABELED_ID", .score = kAccountLabelScore};
  return labeled::append_step_matches(text, account_lease_number_re(), step, out,
                                      [](const types::PatternMatch&, const Detection& found) {
                                        return digits::extract_digits(found.text).size() >=
                                               kAccountLeaseMinDigits;
                                      });
}

}  // namespace

std::expected<void, PatternError> sweep_account_labels(std::string_view text,
                                                       std::vector<Detection>& out) {
  if (auto r = account_append_plain_numbers(text, out); !r) return r;
  if (auto r = account_append_masked(text, account_masked_value_re(), "BANK_ACCOUNT", out); !r) {
    return r;
  }
  if (auto r = account_append_masked(text, account_card_masked_value_re(), "CREDIT_CARD", out);
      !r) {
    return r;
  }
  const labeled::StepOutput tail{
      .group = 0, .entity_type = "BANK_ACCOUNT", .score = kAccountLabelScore};
  if (auto r = labeled::append_step_matches(text, account_masked_tail_re(), tail, out); !r) {
    return r;
  }
  const labeled::StepOutput visible{
      .group = 1, .entity_type = "LABELED_ID", .score = kAccountLabelScore};
  if (auto r = labeled::append_step_matches(text, account_masked_reference_re(), visible, out);
      !r) {
    return r;
  }
  if (auto r = labeled::append_step_matches(text, account_ending_in_re(), visible, out); !r) {
    return r;
  }
  if (auto r = account_append_rp_codes(text, out); !r) return r;
  if (auto r = account_append_split_references(text, out); !r) return r;
  return account_append_lease_numbers(text, out);
}

}  // namespace velmora::core::account
