#include "core/filters/struct_institutional_header.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <ranges>
#include <span>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_name_lists.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::struct_institutional_header {
namespace {

// The in-context test widens the candidate by at most this many words on each side, so it tries at
// most 16 runs per candidate: enough to reach from one word of a known name to the rest of it and
// to a corporate word or two after it.
constexpr size_t kInstitutionContextWords = 3;

[[nodiscard]] bool is_institution_apostrophe(char32_t c) {
  return c == U'\'' || c == 0x2018 || c == 0x2019;
}

// The apostrophe at chars[i] begins a possessive "'s" that ends its word.
[[nodiscard]] bool is_possessive_at(const std::vector<char32_t>& chars, size_t i) {
  if (i + 1 >= chars.size() || (chars[i + 1] != U's' && chars[i + 1] != U'S')) return false;
  return i + 2 == chars.size() || !types::is_alphanumeric(chars[i + 2]);
}

// `normalized` (already in normal form) is a known institution, alone or with its tail.
[[nodiscard]] bool is_normalized_institution_name(std::string_view normalized) {
  if (normalized.empty()) return false;
  const std::vector<std::string>& networks = card_network_names();
  const auto is_network = [&networks](std::string_view s) {
    return std::ranges::find(networks, s) != networks.end();
  };
  if (is_network(normalized)) return true;
  const NameSet& suffixes = corporate_suffix_set();
  for (const std::string& known : known_institution_names()) {
    if (normalized == known) return true;
    if (!normalized.starts_with(known) || normalized.size() <= known.size() ||
        normalized[known.size()] != ' ')
      continue;
    const std::string_view rest = normalized.substr(known.size() + 1);
    const bool all_suffixes = std::ranges::all_of(
        rest | std::views::split(' '),
        [&suffixes](auto word) { return suffixes.contains(std::string_view(word)); });
    if (all_suffixes || is_network(rest)) return true;
  }
  return false;
}

[[nodiscard]] std::vector<std::string> normalized_list(std::span<const std::string_view> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string_view name : names) out.push_back(normalize_institution_text(name));
  return out;
}

}  // namespace

std::string normalize_institution_text(std::string_view text) {
  const std::vector<char32_t> chars = types::utf8_scalars(text);
  std::string spaced;
  spaced.reserve(text.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'&') {
      spaced += " and ";
    } else if (is_institution_apostrophe(c)) {
      if (is_possessive_at(chars, i)) ++i;
    } else if (c == U'.') {
      // Dropped, so "N.A." is the word "na" and "J.P." the word "jp".
    } else if (types::is_alphanumeric(c)) {
      types::append_utf8(spaced, c);
    } else {
      spaced += ' ';
    }
  }
  // Lower-casing the kept letters together gives them their context (a final sigma); it makes no
  // white space, so the words still split at the spaces put in above.
  const std::string lowered = types::to_lower_full(spaced);
  std::string out;
  out.reserve(lowered.size());
  for (const auto word : lowered | std::views::split(' ')) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(std::string_view(word));
  }
  return out;
}

bool is_institution_name(std::string_view text) {
  return is_normalized_institution_name(normalize_institution_text(text));
}

bool is_institution_name_in_context(std::string_view page_text, size_t start, size_t end) {
  if (start == end || !text_scan::is_valid_span(page_text, start, end)) return false;
  const size_t first_char = word_walk::skip_space_forward(page_text, start);
  if (first_char >= end) return false;
  const size_t last_char_end = word_walk::skip_space_backward(page_text, end);

  // Word starts from the first touched word backwards, word ends from the last touched word on.
  std::array<size_t, kInstitutionContextWords + 1> begins{};
  std::array<size_t, kInstitutionContextWords + 1> ends{};
  begins[0] = word_walk::skip_word_backward(page_text, first_char);
  ends[0] = word_walk::skip_word_forward(page_text, last_char_end);
  size_t begin_count = 1;
  size_t end_count = 1;
  while (begin_count < begins.size()) {
    const size_t previous_end = word_walk::skip_space_backward(page_text, begins[begin_count - 1]);
    if (previous_end == 0) break;
    begins[begin_count++] = word_walk::skip_word_backward(page_text, previous_end);
  }
  while (end_count < ends.size()) {
    const size_t next_begin = word_walk::skip_space_forward(page_text, ends[end_count - 1]);
    if (next_begin == page_text.size()) break;
    ends[end_count++] = word_walk::skip_word_forward(page_text, next_begin);
  }

  for (size_t l = begin_count; l-- > 0;) {
    for (size_t m = 0; m < end_count; ++m) {
      if (is_institution_name(page_text.substr(begins[l], ends[m] - begins[l]))) return true;
    }
  }
  return false;
}

const std::vector<std::string>& known_institution_names() {
  static const std::vector<std::string> names = normalized_list(kKnownInstitutionNames);
  return names;
}

const std::vector<std::string>& card_network_names() {
  static const std::vector<std::string> names = normalized_list(kCardNetworkNames);
  return names;
}

const NameSet& corporate_suffix_set() {
  static const NameSet words = text_scan::word_set_of(kCorporateSuffixWords);
  return words;
}

}  // namespace velmora::core::struct_institutional_header
