#include "core/labeled/account_holder_header.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_contact.h"
#include "core/filters/names.h"
#include "core/filters/plausible_name.h"
#include "core/labeled/account_holder_header_patterns.h"
#include "core/labeled/account_holder_header_words.h"
#include "core/labeled/labeled_filters.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::account_holder_header {
namespace {

constexpr double kHeaderNameScore = 0.85;
// An anchor value with fewer digit and mask characters than this is a short reference, not an
// account number.
constexpr size_t kAnchorMinValueChars = 5;
constexpr size_t kHeaderMinNameWords = 2;
constexpr size_t kHeaderMaxNameWords = 4;
// At least one name word longer than this many characters ("JO LI" is too short).
constexpr size_t kHeaderShortWordChars = 2;

const types::Pattern& account_anchor_re() {
  static const types::Pattern pattern(kAccountAnchorSpec);
  return pattern;
}
const types::Pattern& person_label_re() {
  static const types::Pattern pattern(kPersonLabelSpec);
  return pattern;
}
const types::Pattern& header_prose_word_re() {
  static const types::Pattern pattern(kHeaderProseWordSpec);
  return pattern;
}

// `word` without the characters of `chars` at either end.
[[nodiscard]] std::string_view header_strip_ends(std::string_view word, std::string_view chars) {
  const size_t first = word.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const size_t last = word.find_last_not_of(chars);
  return word.substr(first, last - first + 1);
}

[[nodiscard]] bool header_is_account_keyword(std::string_view word) {
  const std::string upper = text_scan::ascii_upper(header_strip_ends(word, ",.:"));
  return upper == "ACCT" || upper == "ACCOUNT";
}

[[nodiscard]] bool header_is_department_word(std::string_view word) {
  return institution_contact::is_business_function_word(header_strip_ends(word, ",-.:;"));
}

[[nodiscard]] bool header_is_trailer_word(std::string_view word) {
  return text_scan::in_word_table(kAccountTypeTrailerWords,
                                  text_scan::ascii_upper(header_strip_ends(word, ",.")));
}

// The digits, asterisks, "X", "x" and bullets of an anchor's value.
[[nodiscard]] size_t header_mask_or_digit_chars(std::string_view value) {
  size_t count = 0;
  for (const char32_t c : types::utf8_scalars(value)) {
    if ((c >= U'0' && c <= U'9') || c == U'*' || c == U'X' || c == U'x' || c == 0x2022) ++count;
  }
  return count;
}

[[nodiscard]] bool header_ends_with_joint_connector(std::string_view line) {
  const std::string_view t = filters::ascii_strip(line);
  return t.ends_with(" AND") || t.ends_with(" and") || t.ends_with("&");
}

// One word of the name, checked as the name rule reads it. Fills the two counts and gives false
// for a word that cannot be part of a person's name.
struct HeaderNameCounts {
  bool has_name_word = false;
  bool has_long_word = false;
};
[[nodiscard]] bool header_check_name_word(std::string_view word, HeaderNameCounts& counts) {
  const size_t last = word.find_last_not_of(",.:;");
  if (last == std::string_view::npos) return false;
  word = word.substr(0, last + 1);
  const char32_t first = text_scan::decode_scalar(word, 0).c;
  if (!((first >= U'A' && first <= U'Z') || types::is_uppercase(first))) return false;
  std::string letters;
  letters.reserve(word.size());
  for (const char c : word) {
    if (c != '.') letters.push_back(c);
  }
  if (letters.empty() || !names::is_compound_alpha(letters)) return false;
  const std::string upper = text_scan::ascii_upper(letters);
  if (text_scan::in_word_table(kAddressSuffixWords, upper)) return false;
  counts.has_name_word = counts.has_name_word || !plausible_name::non_name_set().contains(upper);
  counts.has_long_word =
      counts.has_long_word || types::utf8_length(letters) > kHeaderShortWordChars;
  return true;
}

}  // namespace

std::expected<bool, types::PatternError> emit_from_candidate(std::string_view candidate,
                                                             size_t base,
                                                             std::vector<labeled::Detection>& out) {
  std::string_view t = filters::ascii_strip(candidate);
  if (t.empty()) return false;
  auto prose = header_prose_word_re().matches(t);
  if (!prose) return std::unexpected(std::move(prose.error()));
  if (*prose || text_scan::has_ascii_digit(t) || t.find_first_of(":#") != std::string_view::npos) {
    return false;
  }
  // A name followed by " - Billing" or " – Claims" ends at the dash.
  const size_t dash = std::min(t.find(" - "), t.find(" \u2013 "));
  if (dash != std::string_view::npos) t = text_scan::trim_end_space(t.substr(0, dash));

  const std::vector<std::string_view> words = word_walk::split_at_space(t);
  size_t first = 0;
  for (size_t i = words.size(); i > 0; --i) {
    if (header_is_account_keyword(words[i - 1])) {
      first = i;
      break;
    }
  }
  while (first < words.size() && header_is_department_word(words[first])) ++first;
  if (first == words.size()) return false;
  size_t last = words.size();
  while (last > first && header_is_trailer_word(words[last - 1])) --last;
  const size_t count = last - first;
  if (count < kHeaderMinNameWords || count > kHeaderMaxNameWords) return false;

  HeaderNameCounts counts;
  for (size_t i = first; i < last; ++i) {
    if (!header_check_name_word(words[i], counts)) return false;
  }
  if (!counts.has_name_word || !counts.has_long_word) return false;

  // The words are views into `t`, so the span is exactly where they stand (trailing punctuation of
  // the last word included), never an earlier copy of the same word.
  const size_t span_begin = static_cast<size_t>(words[first].data() - candidate.data());
  const size_t span_end =
      static_cast<size_t>(words[last - 1].data() + words[last - 1].size() - candidate.data());
  if (!text_scan::is_valid_span(candidate, span_begin, span_end)) return false;
  const size_t start = base + span_begin;
  const size_t end = base + span_end;
  if (std::ranges::any_of(
          out, [&](const labeled::Detection& d) { return d.start == start && d.end == end; })) {
    return false;
  }
  out.push_back(labeled::Detection::make(
      "PERSON", candidate.substr(span_begin, span_end - span_begin), start, end, kHeaderNameScore));
  return true;
}

std::expected<std::vector<labeled::Detection>, types::PatternError> find_account_holder_headers(
    std::string_view text) {
  const std::vector<institution_contact::TextLine> lines =
      institution_contact::lines_with_offsets(text);
  std::vector<labeled::Detection> out;
  for (size_t j = 0; j < lines.size(); ++j) {
    const institution_contact::TextLine& line = lines[j];
    auto anchor = account_anchor_re().find(line.text);
    if (!anchor) return std::unexpected(std::move(anchor.error()));
    if (!*anchor) continue;
    const std::string_view value = (*anchor)->group(line.text, 1);
    if (header_mask_or_digit_chars(value) < kAnchorMinValueChars ||
        !text_scan::has_ascii_digit(value)) {
      continue;
    }
    auto same_line = emit_from_candidate(line.text.substr(0, (*anchor)->begin), line.start, out);
    if (!same_line) return std::unexpected(std::move(same_line.error()));
    if (j + 1 < lines.size()) {
      auto next = emit_from_candidate(lines[j + 1].text, lines[j + 1].start, out);
      if (!next) return std::unexpected(std::move(next.error()));
      // A joint account prints its second holder on the line after "JOHN SMITH AND".
      if (*next && header_ends_with_joint_connector(lines[j + 1].text) && j + 2 < lines.size()) {
        auto joint = emit_from_candidate(lines[j + 2].text, lines[j + 2].start, out);
        if (!joint) return std::unexpected(std::move(joint.error()));
      }
    }
    if (j > 0) {
      auto previous = emit_from_candidate(lines[j - 1].text, lines[j - 1].start, out);
      if (!previous) return std::unexpected(std::move(previous.error()));
    }
  }
  return out;
}

std::expected<std::vector<labeled::Detection>, types::PatternError> find_person_label_headers(
    std::string_view text) {
  const std::vector<institution_contact::TextLine> lines =
      institution_contact::lines_with_offsets(text);
  std::vector<labeled::Detection> out;
  for (size_t j = 0; j < lines.size(); ++j) {
    const institution_contact::TextLine& line = lines[j];
    auto label = person_label_re().find(line.text);
    if (!label) return std::unexpected(std::move(label.error()));
    if (!*label) continue;
    // The caption's separators: blanks, tabs, hyphens, colons, en dashes and bars.
    size_t at = (*label)->end;
    while (at < line.text.size()) {
      const text_scan::Scalar s = text_scan::decode_scalar(line.text, at);
      if (s.c != U'\t' && s.c != U' ' && s.c != U'-' && s.c != U':' && s.c != 0x2013 &&
          s.c != U'|') {
        break;
      }
      at += s.size;
    }
    const std::string_view rest = line.text.substr(at);
    if (!filters::ascii_strip(rest).empty()) {
      auto after = emit_from_candidate(rest, line.start + at, out);
      if (!after) return std::unexpected(std::move(after.error()));
      // The caption's value stands on its own line; the next line is the letter's own text
      // ("Dear Mary Johnson,"), not a second value.
      continue;
    }
    if (j + 1 < lines.size()) {
      auto next = emit_from_candidate(lines[j + 1].text, lines[j + 1].start, out);
      if (!next) return std::unexpected(std::move(next.error()));
    }
  }
  return out;
}

}  // namespace velmora::core::account_holder_header
