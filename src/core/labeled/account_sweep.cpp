#include "core/labeled/account_sweep.h"

#include <algorithm>
#include <bitset>
#include <optional>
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
// A caption of a column of captions is a short line.
constexpr size_t kAccountColumnCaptionMaxBytes = 40;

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

const types::Pattern& account_caption_before_re() {
  static const types::Pattern pattern(kAccountCaptionBeforeSpec);
  return pattern;
}
const types::Pattern& account_card_caption_before_re() {
  static const types::Pattern pattern(kCardCaptionBeforeSpec);
  return pattern;
}
const types::Pattern& account_caption_line_re() {
  static const types::Pattern pattern(kAccountCaptionLineSpec);
  return pattern;
}

// Whether `pattern` matches the window of text that ends at `start`.
[[nodiscard]] std::expected<bool, PatternError> account_caption_ends_at(
    const types::Pattern& pattern, std::string_view text, size_t start) {
  if (start > text.size()) return false;
  const size_t from = text_scan::floor_char_boundary(
      text, start > kCaptionWindowBytes ? start - kCaptionWindowBytes : 0);
  return pattern.matches(text.substr(from, start - from));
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

// Enough digits, and enough different ones, for a plain account number.
[[nodiscard]] bool account_has_plain_digits(std::string_view value) {
  const std::string digits = digits::extract_digits(value);
  std::bitset<10> distinct;
  for (const char c : digits) distinct.set(static_cast<size_t>(c - '0'));
  return digits.size() >= kAccountPlainMinDigits &&
         distinct.count() >= kAccountPlainMinDistinctDigits;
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
                                        found.text = std::string(filters::ascii_strip(found.text));
                                        return account_has_plain_digits(found.text);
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

// One line of the text: its bytes without the line feed, and where they start.
struct AccountLine {
  std::string_view text;
  size_t start = 0;
};

[[nodiscard]] std::vector<AccountLine> account_lines(std::string_view text) {
  std::vector<AccountLine> lines;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back({text.substr(at, end - at), at});
    at = end + 1;
  }
  return lines;
}

// A caption in a column of captions: a short line with a letter and no colon or digit.
[[nodiscard]] bool account_is_column_caption(std::string_view line) {
  const std::string_view t = text_scan::trim_space(line);
  return !t.empty() && t.size() <= kAccountColumnCaptionMaxBytes &&
         line.find(':') == std::string_view::npos && !text_scan::has_ascii_digit(t) &&
         text_scan::has_alphabetic(t);
}

[[nodiscard]] bool account_is_blank(std::string_view line) {
  return text_scan::trim_space(line).empty();
}

// A value of the values column: a line whose first character past white space is a colon.
[[nodiscard]] bool account_is_column_value(std::string_view line) {
  const std::string_view t = text_scan::trim_space(line);
  return !t.empty() && t.front() == ':';
}

// A plain account number: digits, hyphens and blanks only, with the digits the plain recognizer
// asks for.
[[nodiscard]] bool account_is_plain_number(std::string_view value) {
  return !value.empty() && text_scan::is_ascii_digit(value.front()) &&
         text_scan::is_ascii_digit(value.back()) &&
         value.find_first_not_of("0123456789- \t") == std::string_view::npos &&
         account_has_plain_digits(value);
}

// A column of captions with no values ("Account Holder", "Account No", "Sort Code"), then, after
// blank lines, as many lines that begin with a colon (": Jane Smith", ": 7712093348810"): each
// value belongs to the caption in its place, so the account caption's value is read there.
[[nodiscard]] std::expected<void, PatternError> account_append_column_values(
    std::string_view text, std::vector<Detection>& out) {
  if (text.find(':') == std::string_view::npos) return {};
  const std::vector<AccountLine> lines = account_lines(text);
  size_t i = 0;
  while (i < lines.size()) {
    if (!account_is_column_caption(lines[i].text)) {
      ++i;
      continue;
    }
    const size_t first = i;
    while (i < lines.size() && account_is_column_caption(lines[i].text)) ++i;
    const size_t captions = i - first;
    size_t v = i;
    while (v < lines.size() && account_is_blank(lines[v].text)) ++v;
    std::vector<size_t> values;
    while (v < lines.size() && values.size() <= captions) {
      if (account_is_column_value(lines[v].text)) {
        values.push_back(v++);
      } else if (account_is_blank(lines[v].text)) {
        ++v;
      } else {
        break;
      }
    }
    if (captions < 2 || values.size() != captions) continue;
    for (size_t k = 0; k < captions; ++k) {
      auto is_account = account_caption_line_re().matches(lines[first + k].text);
      if (!is_account) return std::unexpected(std::move(is_account.error()));
      if (!*is_account) continue;
      const AccountLine& line = lines[values[k]];
      const size_t colon = line.text.find(':');
      const std::string_view value = text_scan::trim_space(line.text.substr(colon + 1));
      if (!account_is_plain_number(value)) continue;
      const size_t start = line.start + static_cast<size_t>(value.data() - line.text.data());
      out.push_back(
          Detection::make("BANK_ACCOUNT", value, start, start + value.size(), kAccountLabelScore));
    }
  }
  return {};
}

}  // namespace

std::expected<bool, PatternError> follows_account_caption(std::string_view text, size_t start) {
  return account_caption_ends_at(account_caption_before_re(), text, start);
}

std::expected<bool, PatternError> follows_card_caption(std::string_view text, size_t start) {
  return account_caption_ends_at(account_card_caption_before_re(), text, start);
}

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
  std::optional<PatternError> caption_error;
  if (auto r = labeled::append_step_matches(
          text, account_masked_tail_re(), tail, out,
          [text, &caption_error](const types::PatternMatch&, Detection& found) {
            // After a card caption the masked number is the card's; the masked groups before
            // the last ("Card: XXXX-XXXX-XXXX-4421") belong to it.
            size_t begin = found.start;
            while (begin > 0 &&
                   std::string_view("Xx*- ").find(text[begin - 1]) != std::string_view::npos) {
              --begin;
            }
            const std::expected<bool, PatternError> card = follows_card_caption(text, begin);
            if (!card) caption_error = card.error();
            if (card && *card) found.entity_type = "CREDIT_CARD";
            return card.has_value();
          });
      !r) {
    return r;
  }
  if (caption_error) return std::unexpected(std::move(*caption_error));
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
  if (auto r = account_append_lease_numbers(text, out); !r) return r;
  return account_append_column_values(text, out);
}

}  // namespace velmora::core::account
