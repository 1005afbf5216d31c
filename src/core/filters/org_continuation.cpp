#include "core/filters/org_continuation.h"

#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_contact.h"
#include "core/filters/org_continuation_words.h"
#include "types/unicode.h"

namespace velmora::core::org_continuation {
namespace {

// An organisation name rarely runs past this many words after its first; more is a sentence.
constexpr size_t kMaxContinuationWords = 5;

[[nodiscard]] std::optional<std::string_view> org_abbreviation_expansion(std::string_view word) {
  const std::string lower = text_scan::ascii_lower(word);
  for (const OrgAbbreviation& a : kOrgAbbreviations) {
    if (a.abbreviation == lower) return a.expansion;
  }
  return std::nullopt;
}

// The continuation's words at single spaces, trailing periods stripped: two spaces in a row end
// them, and so does a period that is not an abbreviation's (the end of a sentence, its word kept).
[[nodiscard]] std::vector<std::string_view> collect_org_continuation_words(
    std::string_view continuation) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (words.size() < kMaxContinuationWords && at <= continuation.size()) {
    const size_t space = continuation.find(' ', at);
    const size_t word_end = space == std::string_view::npos ? continuation.size() : space;
    std::string_view word = continuation.substr(at, word_end - at);
    if (word.empty()) break;
    const bool had_period = word.back() == '.';
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    words.push_back(word);
    if (had_period && !org_abbreviation_expansion(word)) break;
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return words;
}

}  // namespace

bool mid_sentence(std::string_view text, size_t pos) {
  if (!text_scan::is_valid_span(text, pos, pos)) return false;
  const text_scan::LineBounds line = text_scan::line_around(text, pos);
  const std::string_view before =
      text_scan::trim_end_space(text.substr(line.begin, pos - line.begin));
  const std::vector<std::string_view> words = word_walk::split_at_space(before);
  if (words.empty()) return false;
  const std::string word = text_scan::ascii_lower(text_scan::strip_non_alphanumeric(words.back()));
  return text_scan::in_word_table(kLinkingWords, word);
}

std::optional<std::string> continuation_phrase(std::string_view text, size_t start, size_t end) {
  if (!text_scan::is_valid_span(text, start, end)) return std::nullopt;
  const std::string_view span = text.substr(start, end - start);
  const std::string_view candidate = text_scan::trim_space(span);
  if (candidate.empty() || text_scan::has_unicode_space(candidate)) return std::nullopt;
  const size_t word_start = static_cast<size_t>(candidate.data() - text.data());
  const size_t word_end = word_start + candidate.size();

  const text_scan::LineBounds line = text_scan::line_around(text, word_end);
  const std::string_view rest_of_line = text.substr(word_end, line.end - word_end);
  std::string_view continuation;
  bool from_next_line = false;
  if (!text_scan::trim_start_space(rest_of_line).empty()) {
    // A tab, a second space or punctuation after the word ends the name there.
    if (rest_of_line.size() < 2 || rest_of_line[0] != ' ') return std::nullopt;
    if (types::is_unicode_space(text_scan::decode_scalar(rest_of_line, 1).c)) return std::nullopt;
    continuation = rest_of_line;
  } else {
    if (line.end >= text.size()) return std::nullopt;
    const text_scan::LineBounds next = text_scan::line_around(text, line.end + 1);
    continuation = text.substr(next.begin, next.end - next.begin);
    from_next_line = true;
  }

  // Trailing white space (a carriage return of a CRLF line end among it) is no part of the last
  // word, so a final abbreviation keeps its period.
  continuation = text_scan::trim_space(continuation);
  const size_t cut = continuation.find_first_of("(,:;");
  if (cut != std::string_view::npos) continuation = continuation.substr(0, cut);

  const std::vector<std::string_view> words = collect_org_continuation_words(continuation);
  if (words.size() < 2) return std::nullopt;
  if (text_scan::in_word_table(kOrgHeadWords, text_scan::ascii_lower(words[0])) &&
      text_scan::ascii_iequal(words[1], "of"))
    return std::nullopt;
  if (from_next_line && (!text_scan::starts_upper(words[0]) || !mid_sentence(text, word_start)))
    return std::nullopt;

  std::string phrase(candidate);
  for (const std::string_view word : words) {
    phrase.push_back(' ');
    const std::optional<std::string_view> expansion = org_abbreviation_expansion(word);
    phrase.append(expansion ? *expansion : word);
  }
  return phrase;
}

bool person_word_continues_into_org(std::string_view text, size_t start, size_t end) {
  const std::optional<std::string> phrase = continuation_phrase(text, start, end);
  return phrase && institution_contact::is_org_name_line(*phrase) &&
         institution_contact::people_named_practice_names(*phrase).empty();
}

}  // namespace velmora::core::org_continuation
