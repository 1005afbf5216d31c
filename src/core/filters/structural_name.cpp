#include "core/filters/structural_name.h"

#include <string>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/names.h"
#include "core/filters/plausible_name.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::structural_name {
namespace {

// A written name has a given name and a surname, and at most two middle names or initials.
constexpr size_t kMinNameWords = 2;
constexpr size_t kMaxNameWords = 4;
// "Ann Lee" is as likely "AB CD" as a name; only longer words count as name-like on their own.
constexpr size_t kMaxShortWordChars = 3;

[[nodiscard]] bool is_name_end_punct(char c) {
  return c == ',' || c == '.' || c == ':' || c == ';';
}

[[nodiscard]] std::string_view strip_name_end_punct_both(std::string_view s) {
  while (!s.empty() && is_name_end_punct(s.front())) s.remove_prefix(1);
  return text_scan::strip_trailing_name_punct(s);
}

[[nodiscard]] bool is_structural_name_joiner(char32_t c) {
  return c == U'\'' || c == U'-' || c == 0x2018 || c == 0x2019;
}

// "ACCESSION SPECIMEN" is a laboratory report's caption row, not a name.
[[nodiscard]] bool is_all_lab_captions(const std::vector<std::string_view>& words) {
  const NameSet& lab = plausible_name::lab_label_set();
  size_t kept = 0;
  for (const std::string_view word : words) {
    const std::string upper = text_scan::ascii_upper(strip_name_end_punct_both(word));
    if (types::utf8_length(upper) < 2) continue;
    if (!lab.contains(upper)) return false;
    ++kept;
  }
  return kept >= 2;
}

// A part between apostrophes and hyphens that is statement vocabulary ("TOTAL", "Smith-Balance").
[[nodiscard]] bool has_non_name_part(std::string_view word) {
  const NameSet& non_name = plausible_name::non_name_set();
  const NameSet& lab = plausible_name::lab_label_set();
  auto vetoes = [&](std::string_view part) {
    if (part.empty()) return false;
    const std::string upper = text_scan::ascii_upper(part);
    return non_name.contains(upper) && !lab.contains(upper);
  };
  size_t part_begin = 0;
  for (size_t i = 0; i < word.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(word, i);
    if (is_structural_name_joiner(sc.c)) {
      if (vetoes(word.substr(part_begin, i - part_begin))) return true;
      part_begin = i + sc.size;
    }
    i += sc.size;
  }
  return vetoes(word.substr(part_begin));
}

}  // namespace

bool looks_structurally_like_name(std::string_view text) {
  const std::vector<std::string_view> words = word_walk::split_at_space(text);
  if (words.size() < kMinNameWords || words.size() > kMaxNameWords) return false;
  if (is_all_lab_captions(words)) return false;

  size_t initials = 0;
  size_t long_words = 0;
  for (const std::string_view written : words) {
    const std::string_view word = text_scan::strip_trailing_name_punct(written);
    if (word.empty() || !text_scan::starts_upper(word)) return false;
    std::string without_periods;
    for (const char c : word) {
      if (c != '.') without_periods.push_back(c);
    }
    if (!names::is_compound_alpha(without_periods)) return false;
    if (has_non_name_part(word)) return false;
    const size_t chars = types::utf8_length(word);
    if (chars == 1 || (chars == 2 && written.back() == '.')) {
      ++initials;
    } else if (chars > kMaxShortWordChars) {
      ++long_words;
    }
  }
  return initials >= 1 || long_words >= 2;
}

}  // namespace velmora::core::structural_name
