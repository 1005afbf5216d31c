// The number, phone and address steps of the veto chain, the derived street lines above a ZIP line
// and the backward extension of addresses over table cells.
#include "core/patterns/detect_pii_vetoes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_contact.h"
#include "core/filters/placeholder_address.h"
#include "core/filters/plausible_address.h"
#include "core/labeled/account_sweep.h"
#include "core/labeled/form_label.h"
#include "core/patterns/check_fraction.h"
#include "core/patterns/detail/detect_pii_veto_filter.h"
#include "core/patterns/detect_pii_veto_patterns.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::detect_pii {
namespace {

using detail::drop_detections_where;
using detail::is_entity;
using NumberVetoVerdict = std::expected<bool, types::PatternError>;

// Form and control numbers of US tax paperwork, upper case.
constexpr std::array<std::string_view, 83> kNumberVetoIrsFormNumbers = {
    "1040",      "1040A",     "1040EZ",    "1040NR",    "1040SR",    "1040X",     "1041",
    "1042",      "1042-S",    "1065",      "1094",      "1095",      "1098",      "1099",
    "1099-B",    "1099-DIV",  "1099-INT",  "1099-MISC", "1099-NEC",  "1099-R",    "1099-S",
    "1099-K",    "1099-G",    "1099-C",    "1099-A",    "1099-SA",   "1099-Q",    "1099-OID",
    "1099-PATR", "1099-LTC",  "1120",      "1120S",     "2439",      "2553",      "2848",
    "3520",      "3921",      "4506",      "4868",      "5471",      "5472",      "5498",
    "5498-ESA",  "6251",      "8283",      "8606",      "8812",      "8829",      "8938",
    "8949",      "8960",      "8962",      "8995",      "9465",      "W-2",       "W-4",
    "W-9",       "W-8BEN",    "W-8ECI",    "K-1",       "K1",        "940",       "941",
    "943",       "944",       "945",       "1545",      "1545-0110", "1545-0112", "1545-0115",
    "1545-0116", "1545-0117", "1545-0118", "1545-0119", "1545-0715", "1545-0008", "1545-0074",
    "14584",     "14584J",    "480.6A",    "480.6B",    "480.6C",    "480.6D"};

// Whole texts, lower case, that the model takes for a person or a place.
constexpr std::array<std::string_view, 10> kNumberVetoNonPiiWords = {
    "united states of america",
    "puerto rico",
    "puerto rico forms",
    "morgan stanley",
    "h&r block",
    "roth",
    "cash liquidation distributions",
    "gross proceeds",
    "specified private activity bond",
    "page"};

// The bytes before an account number read for a toll-free area code ("1-800-" is six).
constexpr size_t kNumberVetoTollFreeWindowBytes = 8;
// How far before a short code its ZIP caption may begin ("Zip Code:" and a line break).
constexpr size_t kNumberVetoZipCaptionWindowBytes = 24;
// The house number of a street line above a ZIP line.
constexpr size_t kNumberVetoMaxHouseDigits = 6;
// The run of a ZIP code in an address detection.
constexpr size_t kNumberVetoZipDigits = 5;
// A table cell before an address that may be taken into it: a place or name, not a paragraph.
constexpr size_t kNumberVetoCellMaxBytes = 64;
// U+FFFD, the page text's cell separator.
constexpr std::string_view kNumberVetoCellSeparator = "\xEF\xBF\xBD";

const types::Pattern& number_veto_date_shape_re() {
  static const types::Pattern pattern(kDateShapeSpec);
  return pattern;
}

const types::Pattern& number_veto_form_caption_re() {
  static const types::Pattern pattern(kFormCaptionSpec);
  return pattern;
}

const types::Pattern& number_veto_four_and_four_re() {
  static const types::Pattern pattern(kFourAndFourSpec);
  return pattern;
}

const types::Pattern& number_veto_short_code_re() {
  static const types::Pattern pattern(kShortCodeSpec);
  return pattern;
}

const types::Pattern& number_veto_zip_caption_before_re() {
  static const types::Pattern pattern(kZipCaptionBeforeSpec);
  return pattern;
}

const types::Pattern& number_veto_two_digit_prefix_re() {
  static const types::Pattern pattern(kTwoDigitPrefixSpec);
  return pattern;
}

const types::Pattern& number_veto_bankruptcy_re() {
  static const types::Pattern pattern(kBankruptcyPhraseSpec);
  return pattern;
}

const types::Pattern& number_veto_toll_free_prefix_re() {
  static const types::Pattern pattern(kTollFreePrefixSpec);
  return pattern;
}

const types::Pattern& number_veto_toll_free_number_re() {
  static const types::Pattern pattern(kTollFreeNumberSpec);
  return pattern;
}

const types::Pattern& number_veto_phone_shape_re() {
  static const types::Pattern pattern(kPhoneShapeSpec);
  return pattern;
}

[[nodiscard]] std::string_view number_veto_trimmed(const labeled::Detection& d) {
  return text_scan::trim_space(d.text);
}

[[nodiscard]] bool number_veto_is_address_entity(const labeled::Detection& d) {
  return is_entity(d, "ADDRESS") || is_entity(d, "US_ADDRESS") || is_entity(d, "LOCATION");
}

[[nodiscard]] bool number_veto_is_account_entity(const labeled::Detection& d) {
  return is_entity(d, "BANK_ACCOUNT") || is_entity(d, "US_BANK_NUMBER");
}

// The verdict of a shape veto that `d` matched: drop, unless `d` is an account number printed
// right after its account caption ("Account No.: 48-29173"). The caption says what it is, so a
// shape that elsewhere reads as a phone number or a code does not veto it.
[[nodiscard]] NumberVetoVerdict number_veto_drop_unless_captioned(const labeled::Detection& d,
                                                                  std::string_view page_text) {
  if (!number_veto_is_account_entity(d)) return true;
  const NumberVetoVerdict captioned = account::follows_account_caption(page_text, d.start);
  if (!captioned) return captioned;
  return !*captioned;
}

// Whether `d` is the last four digits of an SSN that their caption announced ("SSN (last 4):
// 7391"): an SSN of four digits, which no other recognizer reports.
[[nodiscard]] bool number_veto_is_ssn_last_four(const labeled::Detection& d) {
  const std::string_view trimmed = number_veto_trimmed(d);
  return is_entity(d, "US_SSN") && trimmed.size() == 4 &&
         std::ranges::all_of(trimmed, text_scan::is_ascii_digit);
}

// Whether `text` holds a run of exactly kNumberVetoZipDigits ASCII digits.
[[nodiscard]] bool number_veto_has_zip_run(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!text_scan::is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    const size_t run_start = i;
    while (i < text.size() && text_scan::is_ascii_digit(text[i])) ++i;
    if (i - run_start == kNumberVetoZipDigits) return true;
  }
  return false;
}

// The street line's range, from its first non-white-space byte to just after its last, when `line`
// is a house number of one to six digits, white space and a word with two or more letters among the
// words after it.
[[nodiscard]] std::optional<std::pair<size_t, size_t>> number_veto_street_line_range(
    std::string_view line) {
  const size_t lead = word_walk::skip_space_forward(line, 0);
  size_t i = lead;
  while (i < line.size() && text_scan::is_ascii_digit(line[i])) ++i;
  const size_t digits = i - lead;
  if (digits == 0 || digits > kNumberVetoMaxHouseDigits) return std::nullopt;
  const size_t words_start = word_walk::skip_space_forward(line, i);
  if (words_start == i) return std::nullopt;  // no white space after the number
  bool has_word = false;
  for (const std::string_view word : word_walk::split_at_space(line.substr(words_start))) {
    if (text_scan::count_alphabetic(word) >= 2) {
      has_word = true;
      break;
    }
  }
  if (!has_word) return std::nullopt;
  const size_t end = word_walk::skip_space_backward(line, line.size());
  return std::pair{lead, end};
}

[[nodiscard]] bool number_veto_ranges_overlap(size_t a_start, size_t a_end, size_t b_start,
                                              size_t b_end) {
  return a_start < b_end && b_start < a_end;
}

// Whether the trimmed cell before an address is a caption rather than part of the address: two
// form-label words, or one in a cell of at most two words.
[[nodiscard]] bool number_veto_cell_is_label(std::string_view trimmed_cell) {
  const std::vector<std::string_view> words = word_walk::split_at_space(trimmed_cell);
  size_t label_words = 0;
  for (const std::string_view word : words) {
    if (form_label::is_form_label_word_impl(word, false)) ++label_words;
  }
  return label_words >= 2 || (label_words == 1 && words.size() <= 2);
}

// The start of the first cell that the address starting at `p` takes in, or `p` itself.
[[nodiscard]] size_t number_veto_extended_address_start(std::string_view text, size_t p) {
  while (p >= kNumberVetoCellSeparator.size() &&
         text.substr(p - kNumberVetoCellSeparator.size(), kNumberVetoCellSeparator.size()) ==
             kNumberVetoCellSeparator) {
    const size_t q = p - kNumberVetoCellSeparator.size();
    // The cell runs back to the line feed or separator before it, or to the start of the text.
    size_t cell_start = q;
    while (cell_start > 0 && text[cell_start - 1] != '\n' &&
           !(cell_start >= kNumberVetoCellSeparator.size() &&
             text.substr(cell_start - kNumberVetoCellSeparator.size(),
                         kNumberVetoCellSeparator.size()) == kNumberVetoCellSeparator))
      --cell_start;
    const std::string_view cell = text_scan::trim_space(text.substr(cell_start, q - cell_start));
    if (cell.empty() || cell.size() > kNumberVetoCellMaxBytes || cell.back() == ':' ||
        !text_scan::has_alphabetic(cell))
      break;
    if (number_veto_cell_is_label(cell)) break;
    p = cell_start;
  }
  return p;
}

// Whether page text [from, to) holds only what stands between the parts of one address: blanks,
// commas and at most one line break.
[[nodiscard]] bool number_veto_address_gap(std::string_view page_text, size_t from, size_t to) {
  size_t breaks = 0;
  for (size_t i = from; i < to; ++i) {
    const char c = page_text[i];
    if (c == '\n' && ++breaks <= 1) continue;
    if (c != ' ' && c != '\t' && c != ',' && c != '\r') return false;
  }
  return true;
}

// The stretches of page text that the address detections cover together, in text order:
// detections that overlap, or stand apart by no more than an address gap, are parts of one
// address ("123 Main St" and "Anytown, CA 12345" of one line or of two lines).
[[nodiscard]] std::vector<std::pair<size_t, size_t>> number_veto_address_blocks(
    const std::vector<labeled::Detection>& detections, std::string_view page_text) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (const labeled::Detection& d : detections) {
    if (number_veto_is_address_entity(d) && d.start < d.end && d.end <= page_text.size() &&
        types::is_char_boundary(page_text, d.start) && types::is_char_boundary(page_text, d.end)) {
      spans.emplace_back(d.start, d.end);
    }
  }
  std::ranges::sort(spans);
  std::vector<std::pair<size_t, size_t>> blocks;
  for (const auto& [start, end] : spans) {
    if (!blocks.empty() && (start <= blocks.back().second ||
                            number_veto_address_gap(page_text, blocks.back().second, start))) {
      blocks.back().second = std::max(blocks.back().second, end);
      continue;
    }
    blocks.emplace_back(start, end);
  }
  return blocks;
}

// Whether the short code `d` (its trimmed text `trimmed`) is dropped: it is kept only when it is a
// five-digit address that answers a ZIP caption printed just before it ("ZIP: 60614").
[[nodiscard]] NumberVetoVerdict number_veto_short_code_drops(std::string_view page_text,
                                                             const labeled::Detection& d,
                                                             std::string_view trimmed) {
  if (!is_entity(d, "US_ADDRESS") || trimmed.size() != kNumberVetoZipDigits ||
      !std::ranges::all_of(trimmed, text_scan::is_ascii_digit)) {
    return true;
  }
  const size_t s = d.start;
  if (s > page_text.size() || !types::is_char_boundary(page_text, s)) return true;
  const size_t w = text_scan::floor_char_boundary(
      page_text, s < kNumberVetoZipCaptionWindowBytes ? 0 : s - kNumberVetoZipCaptionWindowBytes);
  const NumberVetoVerdict captioned =
      number_veto_zip_caption_before_re().matches(page_text.substr(w, s - w));
  if (!captioned) return captioned;
  return !*captioned;
}

}  // namespace

VetoResult veto_date_shapes(std::vector<labeled::Detection>& detections, std::string_view) {
  return drop_detections_where(detections, [](const labeled::Detection& d) -> NumberVetoVerdict {
    if (is_entity(d, "LABELED_ID") || is_entity(d, "DATE_OF_BIRTH")) return false;
    if (number_veto_is_ssn_last_four(d)) return false;  // no year
    return number_veto_date_shape_re().matches(number_veto_trimmed(d));
  });
}

VetoResult veto_form_numbers(std::vector<labeled::Detection>& detections,
                             std::string_view page_text) {
  return drop_detections_where(detections, [=](const labeled::Detection& d) -> NumberVetoVerdict {
    if (is_entity(d, "LABELED_ID") || number_veto_is_ssn_last_four(d)) return false;
    const std::string_view trimmed = number_veto_trimmed(d);
    if (text_scan::in_word_table(kNumberVetoIrsFormNumbers, types::to_upper_full(trimmed)))
      return true;
    for (const types::Pattern* re :
         {&number_veto_form_caption_re(), &number_veto_four_and_four_re(),
          &number_veto_short_code_re()}) {
      const NumberVetoVerdict hit = re->matches(trimmed);
      if (!hit) return hit;
      if (!*hit) continue;
      if (re == &number_veto_four_and_four_re())
        return number_veto_drop_unless_captioned(d, page_text);
      if (re == &number_veto_short_code_re())
        return number_veto_short_code_drops(page_text, d, trimmed);
      return true;
    }
    return false;
  });
}

VetoResult veto_two_digit_prefix_numbers(std::vector<labeled::Detection>& detections,
                                         std::string_view page_text) {
  return drop_detections_where(
      detections, [page_text](const labeled::Detection& d) -> NumberVetoVerdict {
        if (is_entity(d, "LABELED_ID")) return false;
        const NumberVetoVerdict hit =
            number_veto_two_digit_prefix_re().matches(number_veto_trimmed(d));
        if (!hit || !*hit) return hit;
        return number_veto_drop_unless_captioned(d, page_text);
      });
}

VetoResult veto_non_personal_words(std::vector<labeled::Detection>& detections, std::string_view) {
  return drop_detections_where(detections, [](const labeled::Detection& d) -> NumberVetoVerdict {
    if (!is_entity(d, "PERSON") && !is_entity(d, "LOCATION")) return false;
    return text_scan::in_word_table(kNumberVetoNonPiiWords,
                                    types::to_lower_full(number_veto_trimmed(d)));
  });
}

VetoResult veto_bankruptcy_phrases(std::vector<labeled::Detection>& detections, std::string_view) {
  return drop_detections_where(detections, [](const labeled::Detection& d) -> NumberVetoVerdict {
    if (!is_entity(d, "PERSON") && !is_entity(d, "LOCATION")) return false;
    return number_veto_bankruptcy_re().matches(d.text);
  });
}

VetoResult veto_toll_free_prefix_accounts(std::vector<labeled::Detection>& detections,
                                          std::string_view page_text) {
  return drop_detections_where(
      detections, [page_text](const labeled::Detection& d) -> NumberVetoVerdict {
        if (!number_veto_is_account_entity(d)) return false;
        const size_t s = d.start;
        if (!types::is_char_boundary(page_text, s)) return false;
        const size_t w = text_scan::floor_char_boundary(
            page_text, s < kNumberVetoTollFreeWindowBytes ? 0 : s - kNumberVetoTollFreeWindowBytes);
        return number_veto_toll_free_prefix_re().matches(page_text.substr(w, s - w));
      });
}

VetoResult veto_toll_free_phones(std::vector<labeled::Detection>& detections, std::string_view) {
  return drop_detections_where(detections, [](const labeled::Detection& d) -> NumberVetoVerdict {
    if (!is_entity(d, "PHONE_NUMBER")) return false;
    return number_veto_toll_free_number_re().matches(number_veto_trimmed(d));
  });
}

VetoResult veto_check_fractions(std::vector<labeled::Detection>& detections,
                                std::string_view page_text) {
  return drop_detections_where(
      detections, [page_text](const labeled::Detection& d) -> NumberVetoVerdict {
        if (is_entity(d, "PERSON")) return false;
        return check_fraction::inside_aba_fraction(page_text, d.start, d.end);
      });
}

VetoResult veto_addresses_without_signals(std::vector<labeled::Detection>& detections,
                                          std::string_view) {
  return drop_detections_where(detections, [](const labeled::Detection& d) -> NumberVetoVerdict {
    if (!is_entity(d, "US_ADDRESS") && !is_entity(d, "LOCATION")) return false;
    const std::expected<uint32_t, types::PatternError> signals =
        plausible_address::address_signals(d.text);
    if (!signals) return std::unexpected(signals.error());
    return (*signals & plausible_address::kAnyAddressSignal) == 0;
  });
}

VetoResult veto_placeholder_addresses(std::vector<labeled::Detection>& detections,
                                      std::string_view page_text) {
  std::vector<std::pair<size_t, size_t>> placeholders;
  for (const auto& [start, end] : number_veto_address_blocks(detections, page_text)) {
    const NumberVetoVerdict whole =
        placeholder_address::is_placeholder_address(page_text.substr(start, end - start));
    if (!whole) return std::unexpected(whole.error());
    if (*whole) placeholders.emplace_back(start, end);
  }
  return drop_detections_where(detections,
                               [&placeholders](const labeled::Detection& d) -> NumberVetoVerdict {
                                 if (!number_veto_is_address_entity(d)) return false;
                                 // A street line is no one's address when the address it opens is a
                                 // sample one.
                                 for (const auto& [start, end] : placeholders) {
                                   if (d.start >= start && d.end <= end) return true;
                                 }
                                 return placeholder_address::is_placeholder_address(d.text);
                               });
}

VetoResult veto_org_line_addresses(std::vector<labeled::Detection>& detections, std::string_view) {
  return drop_detections_where(detections, [](const labeled::Detection& d) -> NumberVetoVerdict {
    if (!number_veto_is_address_entity(d)) return false;
    const std::string_view trimmed = number_veto_trimmed(d);
    return !text_scan::has_ascii_digit(trimmed) && institution_contact::is_org_name_line(trimmed);
  });
}

VetoResult veto_institutional_addresses(std::vector<labeled::Detection>& detections,
                                        std::string_view page_text) {
  return drop_detections_where(
      detections, [page_text](const labeled::Detection& d) -> NumberVetoVerdict {
        if (!number_veto_is_address_entity(d)) return false;
        const std::expected<std::optional<bool>, types::PatternError> owner =
            institution_contact::address_owner(page_text, d.start);
        if (!owner) return std::unexpected(owner.error());
        return owner->value_or(false);
      });
}

VetoResult append_street_lines_above_zip(std::vector<labeled::Detection>& detections,
                                         std::string_view page_text) {
  const std::vector<institution_contact::TextLine> lines =
      institution_contact::lines_with_offsets(page_text);
  std::vector<labeled::Detection> derived;
  for (const labeled::Detection& d : detections) {
    if (!is_entity(d, "LOCATION") && !is_entity(d, "US_ADDRESS")) continue;
    if (!number_veto_has_zip_run(d.text) || d.start > page_text.size()) continue;
    // The line holding the start: the last one that begins at or before it.
    const auto after = std::upper_bound(
        lines.begin(), lines.end(), d.start,
        [](size_t at, const institution_contact::TextLine& line) { return at < line.start; });
    size_t index = static_cast<size_t>(after - lines.begin()) - 1;
    std::optional<size_t> above;
    while (index > 0) {
      --index;
      if (!text_scan::trim_space(lines[index].text).empty()) {
        above = index;
        break;
      }
    }
    if (!above) continue;
    const institution_contact::TextLine& line = lines[*above];
    const std::optional<std::pair<size_t, size_t>> range = number_veto_street_line_range(line.text);
    if (!range) continue;
    const size_t start = line.start + range->first;
    const size_t end = line.start + range->second;
    const bool overlaps_address =
        std::ranges::any_of(detections,
                            [&](const labeled::Detection& o) {
                              return number_veto_is_address_entity(o) &&
                                     number_veto_ranges_overlap(start, end, o.start, o.end);
                            }) ||
        std::ranges::any_of(derived, [&](const labeled::Detection& o) {
          return number_veto_ranges_overlap(start, end, o.start, o.end);
        });
    if (overlaps_address) continue;
    const std::expected<std::optional<bool>, types::PatternError> owner =
        institution_contact::address_owner(page_text, start);
    if (!owner) return std::unexpected(owner.error());
    if (owner->value_or(false)) continue;
    derived.push_back(labeled::Detection::make("US_ADDRESS", page_text.substr(start, end - start),
                                               start, end, kStreetLineAboveZipScore));
  }
  for (labeled::Detection& d : derived) detections.push_back(std::move(d));
  return {};
}

VetoResult veto_phone_shaped_accounts(std::vector<labeled::Detection>& detections,
                                      std::string_view page_text) {
  return drop_detections_where(
      detections, [page_text](const labeled::Detection& d) -> NumberVetoVerdict {
        if (!number_veto_is_account_entity(d)) return false;
        const NumberVetoVerdict hit = number_veto_phone_shape_re().matches(number_veto_trimmed(d));
        if (!hit || !*hit) return hit;
        return number_veto_drop_unless_captioned(d, page_text);
      });
}

VetoResult extend_address_starts(std::vector<labeled::Detection>& detections,
                                 std::string_view page_text) {
  for (labeled::Detection& d : detections) {
    if (!is_entity(d, "US_ADDRESS") || !text_scan::is_valid_span(page_text, d.start, d.end))
      continue;
    const size_t p = number_veto_extended_address_start(page_text, d.start);
    if (p == d.start) continue;
    d.start = p;
    d.text = std::string(page_text.substr(p, d.end - p));
  }
  return {};
}

VetoResult run_veto_chain(std::vector<labeled::Detection>& detections, std::string_view page_text) {
  for (const VetoStep step : kVetoChain) {
    if (VetoResult done = step(detections, page_text); !done) return done;
  }
  return {};
}

}  // namespace velmora::core::detect_pii
