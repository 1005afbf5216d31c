#include "core/labeled/address_sweep.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/street_label_veto.h"
#include "core/filters/us_state_names.h"
#include "core/labeled/address_sweep_patterns.h"
#include "core/labeled/address_sweep_words.h"
#include "core/labeled/labeled_step.h"
#include "types/unicode.h"

namespace velmora::core::address {
namespace {

using labeled::Detection;
using types::PatternError;

constexpr double kAddressCommaLineScore = 0.8;
constexpr double kAddressCityLineScore = 0.78;
constexpr double kAddressTwoLineScore = 0.75;
constexpr double kAddressStreetLineScore = 0.8;

// The city-line look-back reads at most this many words in front of the state code's city word.
constexpr size_t kAddressCityLineMaxWordsBefore = 2;
// A city line's head of one or two words may be the rest of a city name broken over the line.
constexpr size_t kAddressCityHeadMaxWords = 2;
// A street line above a city line starts with a house number of at most this many digits and has
// a word of at least this many letters.
constexpr size_t kAddressHouseNumberMaxDigits = 6;
constexpr size_t kAddressStreetWordMinLetters = 2;
// A letter-and-digit run this long after a street line is an identifier (a tracking or reference
// number), so the line is a caption and its value, not an address.
constexpr size_t kAddressIdentifierMinRun = 8;
// A line that begins before this offset is the text's first, or follows an empty first line: no
// street line stands above it.
constexpr size_t kAddressFirstLinesEnd = 2;

[[nodiscard]] std::string address_with_state_names(std::string_view head, std::string_view tail) {
  std::string source(head);
  source.append(us_state_names::state_name_alternation()).append(tail);
  return source;
}

const types::Pattern& address_city_comma_state_zip_re() {
  static const types::Pattern pattern(kCityCommaStateZipSpec);
  return pattern;
}
const types::Pattern& address_city_state_zip_re() {
  static const types::Pattern pattern(kCityStateZipSpec);
  return pattern;
}
const types::Pattern& address_canada_province_code_re() {
  static const types::Pattern pattern(kCanadaProvinceCodeSpec);
  return pattern;
}
const types::Pattern& address_canada_province_name_re() {
  static const types::Pattern pattern(kCanadaProvinceNameSpec);
  return pattern;
}
// The state-name patterns are compiled from their templates and the alternation itself, so the
// sweep follows the list of state names; the constants beside them serve the all-tables test.
const types::Pattern& address_city_state_name_zip_re() {
  static const std::string source =
      address_with_state_names(kCityStateNameZipHead, kCityStateNameZipTail);
  static const types::Pattern pattern(
      types::PatternSpec{kCityStateNameZipSpec.name, source, kCityStateNameZipSpec.mode});
  return pattern;
}
const types::Pattern& address_city_line_state_name_zip_re() {
  static const std::string source =
      address_with_state_names(kCityLineStateNameZipHead, kCityLineStateNameZipTail);
  static const types::Pattern pattern(
      types::PatternSpec{kCityLineStateNameZipSpec.name, source, kCityLineStateNameZipSpec.mode});
  return pattern;
}
const types::Pattern& address_street_then_city_state_name_re() {
  static const std::string source =
      address_with_state_names(kStreetThenCityStateNameHead, kStreetThenCityStateNameTail);
  static const types::Pattern pattern(types::PatternSpec{kStreetThenCityStateNameSpec.name, source,
                                                         kStreetThenCityStateNameSpec.mode});
  return pattern;
}
const types::Pattern& address_street_line_re() {
  static const types::Pattern pattern(kStreetLineSpec);
  return pattern;
}
const types::Pattern& address_street_city_state_zip_re() {
  static const types::Pattern pattern(kStreetCityStateZipSpec);
  return pattern;
}

[[nodiscard]] bool address_is_blank(char c) { return c == ' ' || c == '\t'; }

[[nodiscard]] bool address_is_identifier_run(std::string_view run) {
  if (run.size() < kAddressIdentifierMinRun) return false;
  bool letter = false;
  bool digit = false;
  for (const char c : run) {
    letter = letter || text_scan::is_ascii_letter(c);
    digit = digit || text_scan::is_ascii_digit(c);
  }
  return letter && digit;
}

// The lines of one text and its identifier-like runs, found once per sweep: the recognizers ask
// for the line around each match and the identifiers after it, and a page laid out as one long
// line holds thousands of matches, so a lookup must not rescan the line.
class AddressLineIndex {
 public:
  explicit AddressLineIndex(std::string_view text) : text_(text) {
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      breaks_.push_back(at);
    }
    size_t i = 0;
    while (i < text.size()) {
      if (!text_scan::is_ascii_alnum(text[i])) {
        ++i;
        continue;
      }
      const size_t begin = i;
      while (i < text.size() && text_scan::is_ascii_alnum(text[i])) ++i;
      if (address_is_identifier_run(text.substr(begin, i - begin))) identifiers_.push_back(begin);
    }
  }

  [[nodiscard]] std::string_view text() const { return text_; }

  // The line that holds byte `at`, without its line feed.
  [[nodiscard]] text_scan::LineBounds line_around(size_t at) const {
    const auto next = std::ranges::lower_bound(breaks_, at);
    const size_t end = next == breaks_.end() ? text_.size() : *next;
    const size_t begin = next == breaks_.begin() ? 0 : *std::prev(next) + 1;
    return {begin, end};
  }

  // A run of eight or more ASCII letters and digits, with both, on the rest of the line after
  // `at` (a run that `at` cuts counts from `at`).
  [[nodiscard]] bool identifier_follows(size_t at) const {
    const size_t line_end = line_around(at).end;
    size_t from = at;
    if (at > 0 && at < text_.size() && text_scan::is_ascii_alnum(text_[at - 1]) &&
        text_scan::is_ascii_alnum(text_[at])) {
      while (from < text_.size() && text_scan::is_ascii_alnum(text_[from])) ++from;
      if (address_is_identifier_run(text_.substr(at, from - at))) return true;
    }
    const auto run = std::ranges::lower_bound(identifiers_, from);
    return run != identifiers_.end() && *run < line_end;
  }

 private:
  std::string_view text_;
  std::vector<size_t> breaks_;       // offsets of the line feeds, ascending
  std::vector<size_t> identifiers_;  // starts of the maximal identifier runs, ascending
};

// The first word of a city line as its tables read it: up to the first blank, without trailing
// periods, in ASCII capitals.
[[nodiscard]] std::string address_city_line_first_word(std::string_view city_line) {
  std::string_view word = city_line.substr(0, city_line.find_first_of(" \t"));
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  return text_scan::ascii_upper(word);
}

struct AddressWordSpan {
  size_t begin = 0;
  size_t end = 0;
};

// Up to two blank-separated words in front of `at` on its line, nearest first.
[[nodiscard]] std::vector<AddressWordSpan> address_words_before(std::string_view text, size_t at,
                                                                size_t line_begin) {
  std::vector<AddressWordSpan> words;
  size_t pos = at;
  while (words.size() < kAddressCityLineMaxWordsBefore) {
    while (pos > line_begin && address_is_blank(text[pos - 1])) --pos;
    if (pos == line_begin) break;
    const size_t end = pos;
    while (pos > line_begin && !address_is_blank(text[pos - 1])) --pos;
    words.push_back({pos, end});
  }
  return words;
}

// A word that may be the front part of a city name before its tail word ("Palm" of "Palm Beach"):
// capitalised ASCII letters, apostrophes, hyphens and periods, and no company word ("Acme Corp
// Beach" is a company's name and a place).
[[nodiscard]] bool address_is_city_front_word(std::string_view word) {
  if (word.empty() || word.front() < 'A' || word.front() > 'Z') return false;
  for (const char c : word) {
    if (!text_scan::is_ascii_letter(c) && c != '\'' && c != '-' && c != '.') return false;
  }
  return !text_scan::in_word_table(kCompanyWords, text_scan::ascii_upper(word));
}

// A word of a city line's head under a street line: a capital of any script first, then letters,
// apostrophes, hyphens and periods, and no company word once fully upper-cased.
[[nodiscard]] bool address_is_city_head_word(std::string_view word) {
  if (!text_scan::starts_upper(word)) return false;
  for (size_t at = 0; at < word.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(word, at);
    at += sc.size;
    if (!types::is_alphabetic(sc.c) && sc.c != U'\'' && sc.c != U'-' && sc.c != U'.') return false;
  }
  return !text_scan::in_word_table(kCompanyWords, types::to_upper_full(word));
}

// Whether the trimmed line starts like a street line: a house number of one to six digits and a
// blank, then a word of two letters or more.
[[nodiscard]] bool address_reads_as_street_line(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && text_scan::is_ascii_digit(line[digits])) ++digits;
  if (digits == 0 || digits > kAddressHouseNumberMaxDigits) return false;
  if (digits == line.size() || !address_is_blank(line[digits])) return false;
  for (const std::string_view word : word_walk::split_at_space(line.substr(digits))) {
    if (text_scan::count_alphabetic(word) >= kAddressStreetWordMinLetters) return true;
  }
  return false;
}

// The trimmed text of the nearest line above the line that begins at `line_begin` that is not
// blank; nothing when there is none.
[[nodiscard]] std::optional<std::string_view> address_nearest_line_above(
    const AddressLineIndex& lines, size_t line_begin) {
  const std::string_view text = lines.text();
  size_t begin = line_begin;
  while (begin > 0) {
    const size_t end = begin - 1;  // the line feed that ends the line above
    const size_t above = lines.line_around(end).begin;
    const std::string_view trimmed = text_scan::trim_space(text.substr(above, end - above));
    if (!trimmed.empty()) return trimmed;
    if (above < kAddressFirstLinesEnd) return std::nullopt;
    begin = above;
  }
  return std::nullopt;
}

// The start of the head of the line in front of `start` (from `line_begin`) when it is one or two
// city-name words; nothing otherwise. Walks back over those words only, never the whole head.
[[nodiscard]] std::optional<size_t> address_city_head_start(std::string_view text,
                                                            size_t line_begin, size_t start) {
  const std::string_view head = text.substr(line_begin, start - line_begin);
  size_t pos = word_walk::skip_space_backward(head, head.size());
  size_t first = pos;
  size_t words = 0;
  while (pos > 0) {
    if (words == kAddressCityHeadMaxWords) return std::nullopt;
    const size_t word_end = pos;
    pos = word_walk::skip_word_backward(head, pos);
    if (!address_is_city_head_word(head.substr(pos, word_end - pos))) return std::nullopt;
    first = pos;
    ++words;
    pos = word_walk::skip_space_backward(head, pos);
  }
  if (words == 0) return std::nullopt;
  return line_begin + first;
}

// The start of a city-state-ZIP line without a comma (group [begin, end)), widened over the rest
// of the city's name, or nothing when the line is a caption and a number.
[[nodiscard]] std::optional<size_t> address_city_line_start(const AddressLineIndex& lines,
                                                            size_t begin, size_t end) {
  const std::string_view text = lines.text();
  const std::string_view city_line = text.substr(begin, end - begin);
  const std::string first = address_city_line_first_word(city_line);
  if (text_scan::in_word_table(kCityLineLabelWords, first)) return std::nullopt;
  const std::vector<std::string_view> parts = word_walk::split_at_space(city_line);
  if (parts.size() > 2) {
    std::string_view state = parts[parts.size() - 2];
    while (!state.empty() && state.back() == ',') state.remove_suffix(1);
    // "PA PA 19103": the code twice is a column of codes.
    if (state.size() == 2 && first.size() == 2 && text_scan::ascii_upper(state) == first) {
      return std::nullopt;
    }
  }
  const size_t line_begin = lines.line_around(begin).begin;
  const std::vector<AddressWordSpan> before = address_words_before(text, begin, line_begin);
  size_t start = begin;
  if (text_scan::in_word_table(kCityTailWords, first)) {
    for (const AddressWordSpan& w : before) {
      if (!address_is_city_front_word(text.substr(w.begin, w.end - w.begin))) break;
      start = w.begin;
    }
  } else if (!before.empty() &&
             text_scan::in_word_table(kCityHeadWords,
                                      text_scan::ascii_upper(text.substr(
                                          before[0].begin, before[0].end - before[0].begin)))) {
    start = before[0].begin;
    if (before.size() > 1 &&
        text_scan::in_word_table(
            kCityHeadWords, text_scan::ascii_upper(
                                text.substr(before[1].begin, before[1].end - before[1].begin)))) {
      start = before[1].begin;
    }
  }
  // A city name broken over a line's head ("Baton" before "Rouge LA") is whole when a street line
  // stands above it.
  const std::optional<size_t> head = address_city_head_start(text, line_begin, start);
  if (head && line_begin >= kAddressFirstLinesEnd) {
    const std::optional<std::string_view> above = address_nearest_line_above(lines, line_begin);
    if (above && address_reads_as_street_line(*above)) start = *head;
  }
  return start;
}

[[nodiscard]] bool address_is_capitalised_word(std::string_view word) {
  return word.size() >= 2 && word[0] >= 'A' && word[0] <= 'Z' && word[1] >= 'a' && word[1] <= 'z';
}

// "500 Lakeview Dr John Smith": "Dr" before a capitalised name is a doctor's title.
[[nodiscard]] bool address_street_is_title(const AddressLineIndex& lines, size_t begin,
                                           size_t end) {
  const std::string_view text = lines.text();
  std::string_view match = text_scan::trim_end_space(text.substr(begin, end - begin));
  while (!match.empty() && match.back() == '.') match.remove_suffix(1);
  match = text_scan::trim_end_space(match);
  if (match.size() < 3) return false;
  const std::string_view last = match.substr(match.size() - 3);
  if (last != " Dr" && last != " DR") return false;
  // Only the first two words after the match count: walk to them, not over the rest of the line.
  const std::string_view line = text.substr(0, lines.line_around(end).end);
  size_t at = end;
  for (size_t word = 0; word < 2; ++word) {
    at = word_walk::skip_space_forward(line, at);
    const size_t word_end = word_walk::skip_word_forward(line, at);
    if (!address_is_capitalised_word(line.substr(at, word_end - at))) return false;
    at = word_end;
  }
  return true;
}

// "within 30 days from the Court": a number in running prose, no street line.
[[nodiscard]] bool address_street_is_narrative(std::string_view match) {
  size_t at = 0;
  while (at < match.size() && text_scan::is_ascii_digit(match[at])) ++at;
  if (at == 0 || at == match.size()) return false;
  const text_scan::Scalar space = text_scan::decode_scalar(match, at);
  if (!types::is_unicode_space(space.c)) return false;
  std::vector<std::string_view> words = word_walk::split_at_space(match.substr(at + space.size));
  if (words.empty()) return false;
  words.pop_back();
  bool stop_word = false;
  for (const std::string_view raw : words) {
    const std::string_view word = text_scan::strip_non_alphanumeric(raw);
    if (word.empty()) continue;
    if (text_scan::starts_upper(word)) return false;
    stop_word =
        stop_word || text_scan::in_word_table(kNarrativeStopWords, text_scan::ascii_lower(word));
  }
  return stop_word;
}

[[nodiscard]] std::expected<void, PatternError> address_append_city_lines(
    const AddressLineIndex& lines, std::vector<Detection>& out) {
  const std::string_view text = lines.text();
  const labeled::StepOutput step{
      .group = 1, .entity_type = "US_ADDRESS", .score = kAddressCityLineScore};
  return labeled::append_step_matches(text, address_city_state_zip_re(), step, out,
                                      [text, &lines](const types::PatternMatch&, Detection& found) {
                                        const std::optional<size_t> start =
                                            address_city_line_start(lines, found.start, found.end);
                                        if (!start) return false;
                                        labeled::respan(found, text, *start, found.end);
                                        return true;
                                      });
}

[[nodiscard]] std::expected<void, PatternError> address_append_two_line_cities(
    std::string_view text, std::vector<Detection>& out) {
  const labeled::StepOutput step{
      .group = 0, .entity_type = "US_ADDRESS", .score = kAddressTwoLineScore};
  return labeled::append_step_matches(text, address_city_line_state_name_zip_re(), step, out,
                                      [text](const types::PatternMatch& m, const Detection&) {
                                        return !text_scan::in_word_table(
                                            kCityLineLabelWords,
                                            address_city_line_first_word(m.group(text, 1)));
                                      });
}

[[nodiscard]] std::expected<void, PatternError> address_append_street_lines(
    const AddressLineIndex& lines, std::vector<Detection>& out) {
  const labeled::StepOutput step{
      .group = 1, .entity_type = "US_ADDRESS", .score = kAddressStreetLineScore};
  return labeled::append_step_matches(
      lines.text(), address_street_line_re(), step, out,
      [&lines](const types::PatternMatch&, const Detection& found) {
        return !lines.identifier_follows(found.end) &&
               !address_street_is_title(lines, found.start, found.end) &&
               !address_street_is_narrative(found.text) &&
               !street_label_veto::street_match_is_label_or_narrative(found.text);
      });
}

}  // namespace

std::expected<void, PatternError> sweep_address_lines(std::string_view text,
                                                      std::vector<Detection>& out) {
  const AddressLineIndex lines(text);
  const labeled::StepOutput comma_line{
      .group = 1, .entity_type = "US_ADDRESS", .score = kAddressCommaLineScore};
  if (auto r =
          labeled::append_step_matches(text, address_city_comma_state_zip_re(), comma_line, out);
      !r) {
    return r;
  }
  if (auto r = address_append_city_lines(lines, out); !r) return r;
  for (const types::Pattern* canada :
       {&address_canada_province_code_re(), &address_canada_province_name_re()}) {
    if (auto r = labeled::append_step_matches(text, *canada, comma_line, out); !r) return r;
  }
  if (auto r =
          labeled::append_step_matches(text, address_city_state_name_zip_re(), comma_line, out);
      !r) {
    return r;
  }
  if (auto r = address_append_two_line_cities(text, out); !r) return r;
  const labeled::StepOutput city_under_street{
      .group = 1, .entity_type = "US_ADDRESS", .score = kAddressCityLineScore};
  if (auto r = labeled::append_step_matches(text, address_street_then_city_state_name_re(),
                                            city_under_street, out);
      !r) {
    return r;
  }
  if (auto r = address_append_street_lines(lines, out); !r) return r;
  const labeled::StepOutput one_line{
      .group = 1, .entity_type = "US_ADDRESS", .score = kAddressCityLineScore};
  return labeled::append_step_matches(text, address_street_city_state_zip_re(), one_line, out,
                                      [&lines](const types::PatternMatch&, const Detection& found) {
                                        return !lines.identifier_follows(found.end);
                                      });
}

}  // namespace velmora::core::address
