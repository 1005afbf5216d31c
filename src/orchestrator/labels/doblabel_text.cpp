// The text tests of the birth-date label pass: what a caption is, what a date cell is, what a dot
// leader is and what a city name looks like. Each pattern is compiled once, on first use.
#include "orchestrator/labels/doblabel.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "orchestrator/labels/doblabel_patterns.h"
#include "orchestrator/passes/nameblock_text.h"
#include "orchestrator/passes/pageindex.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::doblabel {
namespace {

// A birth-date caption this long (in characters) or longer is a sentence that mentions a birth
// date, unless a dot leader ends it.
constexpr size_t kDobCaptionMaxChars = 65;
// A city of birth is one to this many words; a longer cell is prose or an address.
constexpr size_t kDobCityMaxWords = 4;

// Openings of a question or an instruction that mentions a birth date without captioning one.
constexpr std::array<std::string_view, 5> kDobPromptOpenings = {"have you", "did you", "were you",
                                                                "if you", "please "};

const types::Pattern& dob_caption_re() {
  static const types::Pattern p(kDobCaptionSpec);
  return p;
}
const types::Pattern& dob_city_re() {
  static const types::Pattern p(kCityOfBirthSpec);
  return p;
}
const types::Pattern& dob_leader_re() {
  static const types::Pattern p(kLeaderSpec);
  return p;
}
const types::Pattern& dob_date_re() {
  static const types::Pattern p(kDateValueSpec);
  return p;
}

// Whether the leftmost leader of the text is followed by nothing but white space.
std::expected<bool, types::PatternError> dob_leader_ends(std::string_view text) {
  auto m = dob_leader_re().find(text);
  if (!m) return std::unexpected(std::move(m).error());
  if (!m->has_value()) return false;
  return types::trim_unicode_space(text.substr((*m)->end)).empty();
}

// One word of a city name: an upper-case initial, then letters, "'", "-" and "." only.
bool dob_city_word(std::string_view word) {
  bool first = true;
  for (size_t i = 0; i < word.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(word, i);
    i += c.len;
    if (first) {
      first = false;
      const bool ascii_capital = c.cp >= U'A' && c.cp <= U'Z';
      const bool other_capital =
          c.cp >= 0x80 && types::is_uppercase(c.cp) && types::is_alphabetic(c.cp);
      if (!ascii_capital && !other_capital) return false;
      continue;
    }
    if (types::is_alphabetic(c.cp) || c.cp == U'\'' || c.cp == U'-' || c.cp == U'.') continue;
    return false;
  }
  return !first;
}

}  // namespace

std::string_view kind_name(DobCaptionKind kind) {
  return kind == DobCaptionKind::Dob ? "Dob" : "CityOfBirth";
}

std::expected<std::optional<DobCaptionKind>, types::PatternError> caption_kind(
    std::string_view text) {
  const std::string_view t = types::trim_unicode_space(text);
  if (t.empty()) return std::nullopt;
  auto city = dob_city_re().matches(t);
  if (!city) return std::unexpected(std::move(city).error());
  if (*city) return DobCaptionKind::CityOfBirth;
  auto dob = dob_caption_re().matches(t);
  if (!dob) return std::unexpected(std::move(dob).error());
  if (!*dob) return std::nullopt;
  if (t.find('?') != std::string_view::npos) return std::nullopt;
  const std::string lower = core::text_scan::ascii_lower(t);
  for (std::string_view opening : kDobPromptOpenings) {
    if (lower.starts_with(opening)) return std::nullopt;
  }
  auto leader = dob_leader_ends(t);
  if (!leader) return std::unexpected(std::move(leader).error());
  if (types::utf8_length(t) < kDobCaptionMaxChars || *leader) return DobCaptionKind::Dob;
  return std::nullopt;
}

std::expected<bool, types::PatternError> is_date_cell(std::string_view text) {
  std::string_view t = types::trim_unicode_space(text);
  while (!t.empty() && (t.back() == ';' || t.back() == ',')) t.remove_suffix(1);
  return dob_date_re().matches(t);
}

std::expected<bool, types::PatternError> is_leader_only(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(text, i);
    if (c.cp != U' ' && c.cp != U'.' && c.cp != U'\u2026') return false;
    i += c.len;
  }
  return dob_leader_re().matches(text);
}

std::expected<bool, types::PatternError> is_city_value(std::string_view trimmed) {
  const std::vector<std::string_view> words = nbtext::ws_words(trimmed);
  if (words.empty() || words.size() > kDobCityMaxWords) return false;
  for (std::string_view w : words) {
    if (!dob_city_word(w)) return false;
  }
  auto kind = caption_kind(trimmed);
  if (!kind) return std::unexpected(std::move(kind).error());
  if (kind->has_value()) return false;
  return core::text_scan::ascii_lower(trimmed).find("birth") == std::string::npos;
}

}  // namespace velmora::engine::doblabel
