#include "orchestrator/detect/name_column.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/filters/detail/word_walk.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "core/filters/plausible_name.h"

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

}  // namespace

std::vector<types::PresidioMatch> name_column_spans(std::string_view text,
                                                    std::span<const DetectionTuple> found) {
  std::vector<types::PresidioMatch> out;
  std::vector<ColumnLine> lines = column_lines(text);
  if (lines.size() < 3) return out;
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
  for (size_t i = 0; i < lines.size(); ++i) {
    const ColumnLine& line = lines[i];
    // A line that holds a name already keeps what the rules made of it.
    if (line.holds_name) continue;
    const bool beside = (i > 0 && lines[i - 1].whole_name) ||
                        (i + 1 < lines.size() && lines[i + 1].whole_name);
    if (!beside) continue;
    size_t whole = 0;
    for (size_t k = 1; k <= kColumnReach; ++k) {
      if (i >= k && lines[i - k].whole_name) ++whole;
      if (i + k < lines.size() && lines[i + k].whole_name) ++whole;
    }
    if (whole < kColumnMinWholeNeighbours) continue;
    if (!column_line_reads_as_name(text.substr(line.start, line.end - line.start))) continue;
    out.push_back({.entity_type = "PERSON",
                   .start = line.start,
                   .end = line.end,
                   .score = kColumnNameScore});
  }
  return out;
}

}  // namespace velmora::engine::detect
