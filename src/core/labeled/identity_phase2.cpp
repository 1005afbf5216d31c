// The second set of identity caption rules, run by sweep_rule_ids before its span filter.
#include <algorithm>
#include <set>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/detail/group_rule.h"
#include "core/labeled/family.h"
#include "core/labeled/identity.h"
#include "core/labeled/identity_patterns.h"
#include "core/labeled/labeled_filters.h"
#include "core/patterns/digits.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::identity {
namespace {

using labeled::Detection;
using types::PatternError;
using types::PatternMatch;

constexpr std::string_view kPhase2LabeledId = "LABELED_ID";
constexpr std::string_view kPhase2DriverLicence = "US_DRIVER_LICENSE";
constexpr double kPhase2CaptionScore = 0.85;
constexpr double kPhase2SevisScore = 0.9;
constexpr double kPhase2AddressBlockScore = 0.8;
constexpr double kPhase2DlIdScore = 0.8;

constexpr size_t kPhase2LetteredAccountMinDigits = 6;
constexpr size_t kPhase2ReferenceMinDigits = 5;
// How far before a reference caption a regulator's name is looked for ("SEC File No. 8-12345" is
// a firm's registration, not a person's).
constexpr size_t kPhase2RegulatorWindowBytes = 10;
constexpr std::string_view kPhase2RegulatorPrefixes[] = {"SEC", "CIK", "FINRA", "CRD", "NFA"};
constexpr size_t kPhase2PassportMinDigits = 5;
constexpr size_t kPhase2PassportMaxOtherBytes = 3;
// A leading-zero number needs this many distinct non-zero digits to be more than a counter.
constexpr size_t kPhase2LeadingZeroMinDistinct = 3;
// The address lines looked for around a leading-zero number: the pieces after its line (the empty
// piece at its end, then five lines) and before it (three lines, then the empty piece).
constexpr size_t kPhase2LeadingZeroPiecesAfter = 6;
constexpr size_t kPhase2LeadingZeroPiecesBefore = 4;
constexpr size_t kPhase2DlIdMinDigits = 4;

[[nodiscard]] size_t phase2_digit_count(std::string_view value) {
  return digits::extract_digits(value).size();
}

[[nodiscard]] bool phase2_is_joiner(char c) { return c == ',' || c == '-' || c == '.' || c == '/'; }

// Whether the four digits at [start, end) are glued to more of a number on either side: a letter
// or digit, or a ",", "-", "." or "/" with a digit beyond it.
[[nodiscard]] bool phase2_tail_is_glued(std::string_view text, size_t start, size_t end) {
  if (end < text.size()) {
    const char after = text[end];
    if (text_scan::is_ascii_alnum(after)) return true;
    if (phase2_is_joiner(after) && end + 1 < text.size() &&
        text_scan::is_ascii_digit(text[end + 1]))
      return true;
  }
  if (start > 0) {
    const char before = text[start - 1];
    if (text_scan::is_ascii_alnum(before)) return true;
    if (phase2_is_joiner(before) && start >= 2 && text_scan::is_ascii_digit(text[start - 2]))
      return true;
  }
  return false;
}

// P1: the last four digits of an account, after an account caption, then after "last 4".
[[nodiscard]] std::expected<void, PatternError> phase2_account_tails(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern account_tail(kIdentityAccountTailSpec);
  static const types::Pattern last_four(kIdentityLastFourSpec);
  for (const types::Pattern* pattern : {&account_tail, &last_four}) {
    if (auto r = group_rule::append_group_matches(
            text, *pattern, kPhase2LabeledId, kPhase2CaptionScore, working,
            [text](const PatternMatch& m, std::string_view value) {
              const auto [start, end] = m.groups.at(1);
              if (phase2_tail_is_glued(text, start, end)) return false;
              // Digits of any script: "\u0661\u0661\u0661\u0661" is one repeated digit as well.
              const std::vector<char32_t> digit_chars = types::utf8_scalars(value);
              return !std::ranges::all_of(digit_chars,
                                          [&](char32_t c) { return c == digit_chars.front(); });
            });
        !r) {
      return r;
    }
  }
  return {};
}

// P2: account numbers with one to three leading capitals.
[[nodiscard]] std::expected<void, PatternError> phase2_lettered_accounts(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern pattern(kIdentityLetteredAccountSpec);
  // The group starts with a capital, so only white space at its end is cut.
  return group_rule::append_group_matches(
      text, pattern, {.group = 1, .trim = group_rule::GroupTrim::kValueAndSpan}, kPhase2LabeledId,
      kPhase2CaptionScore, working, [](const PatternMatch&, std::string_view value) {
        return phase2_digit_count(value) >= kPhase2LetteredAccountMinDigits;
      });
}

// Whether the bytes before a reference caption end in a regulator's name standing as a word of
// its own.
[[nodiscard]] bool phase2_after_regulator(std::string_view text, size_t caption_start) {
  const std::string_view window =
      text_scan::window_before(text, caption_start, kPhase2RegulatorWindowBytes);
  for (const std::string_view prefix : kPhase2RegulatorPrefixes) {
    if (!window.ends_with(prefix)) continue;
    if (window.size() == prefix.size()) return true;
    const size_t before = window.size() - prefix.size();
    const char32_t c =
        text_scan::decode_scalar(window, text_scan::scalar_start_before(window, before)).c;
    if (types::is_alphanumeric(c)) continue;
    return true;
  }
  return false;
}

// P3: reference, transaction, inquiry, report, file, confirmation, tracking and statement numbers.
[[nodiscard]] std::expected<void, PatternError> phase2_reference_numbers(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern pattern(kIdentityReferenceNumberSpec);
  static const types::Pattern phone_or_date(kIdentityPhoneOrDateSpec);
  return group_rule::append_group_matches(
      text, pattern, {.group = 1, .trim = group_rule::GroupTrim::kValue}, kPhase2LabeledId,
      kPhase2CaptionScore, working,
      [text](const PatternMatch& m, std::string_view value) -> std::expected<bool, PatternError> {
        if (phase2_after_regulator(text, m.begin)) return false;
        auto phone = phone_or_date.matches(value);
        if (!phone) return std::unexpected(std::move(phone.error()));
        if (*phone) return false;
        auto ok = doc_number_ok(value, kPhase2ReferenceMinDigits);
        if (!ok) return std::unexpected(std::move(ok.error()));
        return *ok && !digits::digits_are_placeholder(digits::extract_digits(value));
      });
}

// The part of `text` from `from` up to its `pieces`-th line feed: the first `pieces` pieces of
// that part split at line feeds, joined again.
[[nodiscard]] std::string_view phase2_first_pieces(std::string_view text, size_t from,
                                                   size_t pieces) {
  size_t pos = from;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) break;
    if (i + 1 == pieces) return text.substr(from, feed - from);
    pos = feed + 1;
  }
  return text.substr(from);
}

// The part of `text` before `to` that holds the last `pieces` pieces of it split at line feeds.
[[nodiscard]] std::string_view phase2_last_pieces(std::string_view text, size_t to, size_t pieces) {
  size_t pos = to;
  for (size_t i = 0; i < pieces && pos > 0; ++i) {
    const size_t feed = text.rfind('\n', pos - 1);
    if (feed == std::string_view::npos) break;
    if (i + 1 == pieces) return text.substr(feed + 1, to - feed - 1);
    pos = feed;
  }
  return text.substr(0, to);
}

// P7: a leading-zero number alone on its line inside an address block (a customer or member
// number printed above or below the postal lines).
[[nodiscard]] std::expected<void, PatternError> phase2_address_block_numbers(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern pattern(kIdentityLeadingZeroLineSpec);
  static const types::Pattern product_code(kIdentityProductCodeSpec);
  static const types::Pattern city_state_zip(kIdentityCityStateZipLineSpec);
  static const types::Pattern po_box(kIdentityPoBoxLineSpec);
  auto matches = pattern.find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const PatternMatch& m : *matches) {
    if (!m.took_part(1)) continue;
    const auto [start, end] = m.groups.at(1);
    const std::string_view value = text.substr(start, end - start);
    std::set<char32_t> distinct;
    for (const char32_t c : types::utf8_scalars(value)) {
      if (c != U'0') distinct.insert(c);
    }
    if (distinct.size() < kPhase2LeadingZeroMinDistinct) continue;
    if (digits::digits_are_placeholder(value)) continue;

    const size_t line_start = text_scan::line_around(text, start).begin;
    const size_t feed = text.find('\n', end);
    const size_t line_end = feed == std::string_view::npos ? text.size() : feed;
    const size_t previous_line_start =
        line_start == 0 ? 0 : text_scan::line_around(text, line_start - 1).begin;
    auto product =
        product_code.matches(text.substr(previous_line_start, line_end - previous_line_start));
    if (!product) return std::unexpected(std::move(product.error()));
    if (*product) continue;

    const std::string_view after =
        phase2_first_pieces(text, line_end, kPhase2LeadingZeroPiecesAfter);
    const std::string_view before =
        phase2_last_pieces(text, line_start, kPhase2LeadingZeroPiecesBefore);
    bool in_block = false;
    for (const auto& [p, block] : {std::pair{&city_state_zip, after}, std::pair{&po_box, after},
                                   std::pair{&city_state_zip, before}}) {
      auto found = p->matches(block);
      if (!found) return std::unexpected(std::move(found.error()));
      if (*found) {
        in_block = true;
        break;
      }
    }
    if (!in_block) continue;
    working.push_back(
        Detection::make(kPhase2LabeledId, value, start, end, kPhase2AddressBlockScore));
  }
  return {};
}

}  // namespace

std::expected<void, PatternError> sweep_phase2_ids(std::string_view text,
                                                   std::vector<Detection>& working) {
  if (auto r = phase2_account_tails(text, working); !r) return r;
  if (auto r = phase2_lettered_accounts(text, working); !r) return r;
  if (auto r = phase2_reference_numbers(text, working); !r) return r;

  static const types::Pattern sevis(kIdentitySevisSpec);
  if (auto r = group_rule::append_group_matches(
          text, sevis, kPhase2LabeledId, kPhase2SevisScore, working,
          [](const PatternMatch&, std::string_view) -> std::expected<bool, PatternError> {
            return true;
          });
      !r) {
    return r;
  }
  static const types::Pattern passport(kIdentityPassportSpec);
  if (auto r = group_rule::append_group_matches(
          text, passport, kPhase2LabeledId, kPhase2CaptionScore, working,
          [](const PatternMatch&, std::string_view value) -> std::expected<bool, PatternError> {
            const std::string digit_text = digits::extract_digits(value);
            return digit_text.size() >= kPhase2PassportMinDigits &&
                   value.size() - digit_text.size() <= kPhase2PassportMaxOtherBytes &&
                   !digits::digits_are_placeholder(digit_text);
          });
      !r) {
    return r;
  }
  static const types::Pattern voucher(kIdentityVoucherSpec);
  if (auto r = group_rule::append_group_matches(
          text, voucher, kPhase2LabeledId, kPhase2CaptionScore, working,
          [](const PatternMatch&, std::string_view value) -> std::expected<bool, PatternError> {
            return !digits::digits_are_placeholder(value);
          });
      !r) {
    return r;
  }
  if (auto r = phase2_address_block_numbers(text, working); !r) return r;
  static const types::Pattern dl_id(kIdentityDlIdSpec);
  if (auto r = group_rule::append_group_matches(
          text, dl_id, kPhase2DriverLicence, kPhase2DlIdScore, working,
          [](const PatternMatch&, std::string_view value) -> std::expected<bool, PatternError> {
            return doc_number_ok(value, kPhase2DlIdMinDigits);
          });
      !r) {
    return r;
  }
  return family::sweep(text, working);
}

}  // namespace velmora::core::identity
