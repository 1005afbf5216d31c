#include "orchestrator/detect/name_column.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/filters/address_words.h"
#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/dictionary_words.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "core/filters/plausible_name.h"
#include "core/patterns/intl_address_words.h"
#include "core/patterns/person_place_words.h"

namespace velmora::engine::detect {
namespace {

struct ColumnLine {
  size_t start = 0;  // trimmed
  size_t end = 0;
  bool whole_name = false;
  bool holds_name = false;  // a PERSON detection overlaps it
};

// How many of the nearest non-empty lines on each side are looked at.
constexpr size_t kColumnReach = 2;
constexpr size_t kColumnMinWholeNeighbours = 2;
// A detection takes a line whole when it covers this share of its trimmed bytes.
constexpr double kColumnWholeShare = 0.8;

bool column_is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<ColumnLine> column_lines(std::string_view text) {
  std::vector<ColumnLine> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    size_t s = at;
    size_t e = end;
    while (s < e && column_is_space(text[s])) ++s;
    while (e > s && column_is_space(text[e - 1])) --e;
    if (e > s) lines.push_back({.start = s, .end = e});
    if (end == text.size()) break;
    at = end + 1;
  }
  return lines;
}

bool column_suffix(std::string_view word) {
  static constexpr std::array<std::string_view, 8> kSuffixes = {"jun", "jun.", "Jr.", "Jr",
                                                                "jr.", "Sr.", "sen.", "Sen."};
  return std::ranges::find(kSuffixes, word) != kSuffixes.end();
}

// Capitalised words of letters (with inner or trailing ".", ":", "'", "-", ","), the last one
// possibly a generational suffix; one of them a given name or surname the lists know, or an
// abbreviated given name first.
bool column_line_reads_as_name(std::string_view line) {
  if (line.size() > kColumnLineMaxBytes) return false;
  const std::vector<std::string_view> words = core::word_walk::split_at_space(line);
  if (words.size() < 2 || words.size() > 4) return false;
  bool signal = core::plausible_name::is_abbreviated_given_name(words.front());
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string_view word = words[k];
    if (k + 1 == words.size() && k >= 2 && column_suffix(word)) continue;
    const auto first = static_cast<unsigned char>(word.front());
    if (first < 'A' || first > 'Z') return false;
    for (const char c : word) {
      const auto u = static_cast<unsigned char>(c);
      const bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
      if (!letter && c != '.' && c != ':' && c != '\'' && c != '-' && c != ',') return false;
    }
    const std::string folded = core::names::ascii_fold_token(word);
    if (folded.size() < 2) continue;
    if ((k == 0 && core::name_db::is_first_name(folded)) ||
        (k > 0 && core::name_db::is_last_name(folded)))
      signal = true;
  }
  return signal;
}

// The trimmed lines of `text`, each marked with whether a PERSON detection of `found` overlaps it
// and whether one takes it whole.
std::vector<ColumnLine> column_marked_lines(std::string_view text,
                                            std::span<const DetectionTuple> found) {
  std::vector<ColumnLine> lines = column_lines(text);
  for (ColumnLine& line : lines) {
    const size_t size = line.end - line.start;
    for (const DetectionTuple& d : found) {
      if (d.entity_type != "PERSON") continue;
      const size_t s = std::max(d.start, line.start);
      const size_t e = std::min(d.end, line.end);
      if (e <= s) continue;
      line.holds_name = true;
      if (static_cast<double>(e - s) >= kColumnWholeShare * static_cast<double>(size)) {
        line.whole_name = true;
        break;
      }
    }
  }
  return lines;
}

// Whether line `i` holds no name yet and stands in a column of names: a line taken whole right
// above or below it, and two of its four nearest lines taken whole.
bool column_place_is_open(std::span<const ColumnLine> lines, size_t i) {
  if (lines[i].holds_name) return false;
  const bool beside = (i > 0 && lines[i - 1].whole_name) ||
                      (i + 1 < lines.size() && lines[i + 1].whole_name);
  if (!beside) return false;
  size_t whole = 0;
  for (size_t k = 1; k <= kColumnReach; ++k) {
    if (i >= k && lines[i - k].whole_name) ++whole;
    if (i + k < lines.size() && lines[i + k].whole_name) ++whole;
  }
  return whole >= kColumnMinWholeNeighbours;
}

// The shape test of name_column_takes: capitalised words, no place, no closing colon, one word
// that is no ordinary English word.
bool column_line_is_signature(std::string_view line) {
  if (line.size() > kColumnLineMaxBytes || line.ends_with(':')) return false;
  const std::vector<std::string_view> words = core::word_walk::split_at_space(line);
  if (words.size() < 2 || words.size() > 4) return false;
  std::string lower;
  bool unusual = false;
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string_view word = words[k];
    if (k + 1 == words.size() && k >= 2 && column_suffix(word)) continue;
    const auto first = static_cast<unsigned char>(word.front());
    if (first < 'A' || first > 'Z') return false;
    const std::string_view bare = core::dictionary_words::strip_word_punct(word);
    if (bare.empty()) return false;
    if (!core::dictionary_words::is_lowercase_dictionary_word(bare)) unusual = true;
    if (!lower.empty()) lower += ' ';
    lower += core::text_scan::ascii_lower(bare);
  }
  return unusual && !names_place(lower);
}

}  // namespace

// Whether `lower` is the whole name of a country, a U.S. state or a city of the place table.
bool names_place(std::string_view lower) {
  const auto same = [lower](std::string_view entry) {
    return core::text_scan::ascii_iequal(entry, lower);
  };
  const auto in = [&same](const auto& table) { return std::ranges::any_of(table, same); };
  return in(core::intl_address::kCountryNames) || in(core::us_state_names::kUsStateNames) ||
         in(core::person_place_words::kCityNames);
}

std::vector<types::PresidioMatch> name_column_spans(std::string_view text,
                                                    std::span<const DetectionTuple> found) {
  std::vector<types::PresidioMatch> out;
  const std::vector<ColumnLine> lines = column_marked_lines(text, found);
  if (lines.size() < 3) return out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ColumnLine& line = lines[i];
    if (!column_place_is_open(lines, i)) continue;
    if (!column_line_reads_as_name(text.substr(line.start, line.end - line.start))) continue;
    out.push_back({.entity_type = "PERSON",
                   .start = line.start,
                   .end = line.end,
                   .score = kColumnNameScore});
  }
  return out;
}

std::vector<DetectionTuple> name_column_takes(std::string_view text,
                                              std::span<const DetectionTuple> found,
                                              std::span<const types::PresidioMatch> model) {
  std::vector<DetectionTuple> out;
  const std::vector<ColumnLine> lines = column_marked_lines(text, found);
  if (lines.size() < 3) return out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ColumnLine& line = lines[i];
    if (!column_place_is_open(lines, i)) continue;
    const std::string_view value = text.substr(line.start, line.end - line.start);
    if (!column_line_is_signature(value)) continue;
    bool vouched = column_line_reads_as_name(value);
    for (const types::PresidioMatch& span : model) {
      if (vouched) break;
      if (span.entity_type != "PERSON" || !(span.score >= kColumnModelScore)) continue;
      const size_t s = std::max(span.start, line.start);
      const size_t e = std::min(span.end, line.end);
      vouched = e > s && static_cast<double>(e - s) >=
                             kColumnWholeShare * static_cast<double>(line.end - line.start);
    }
    if (!vouched) continue;
    out.push_back({.text = std::string(value),
                   .entity_type = "PERSON",
                   .start = line.start,
                   .end = line.end});
  }
  return out;
}

}  // namespace velmora::engine::detect
