#include "core/filters/relationship_words.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/relationship_word_lists.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::relationship_words {
namespace {

// A caption's relationship word is looked for among its last this many words, which lets
// "Relationship to primary insured:" name the value after it and keeps a sentence that mentions a
// relationship further back from doing so.
constexpr size_t kRelationshipCaptionWords = 4;

[[nodiscard]] bool is_caption_end_mark(char32_t c) {
  return c == U'-' || c == U'.' || c == U':' || c == 0x2013;
}

// The text before the value on its line ends in a relationship caption: "Relationship:",
// "Relation -", "Relationship to insured:".
[[nodiscard]] bool follows_relationship_caption(std::string_view before) {
  size_t end = word_walk::skip_space_backward(before, before.size());
  while (end > 0) {
    const word_walk::TextScalar sc = word_walk::scalar_before(before, end);
    if (!is_caption_end_mark(sc.c)) break;
    end = sc.begin;
  }
  end = word_walk::skip_space_backward(before, end);
  std::string caption(before.substr(0, end));
  for (char& c : caption) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::vector<std::string_view> words = word_walk::split_at_space(caption);
  const size_t first = words.size() - std::min(words.size(), kRelationshipCaptionWords);
  for (size_t i = words.size(); i-- > first;) {
    const std::string_view word = text_scan::strip_non_alphanumeric(words[i]);
    if (word != "relation" && word != "relationship") continue;
    if (i + 1 == words.size() || text_scan::strip_non_alphanumeric(words[i + 1]) == "to") return true;
  }
  return false;
}

enum class ColumnLine { kBlank, kAttested, kUnattested, kOther };

[[nodiscard]] ColumnLine classify_column_line(std::string_view line) {
  if (word_walk::is_all_space(line)) return ColumnLine::kBlank;
  const std::string word = normalise(line);
  if (!text_scan::in_word_table(kRelationshipWords, word)) return ColumnLine::kOther;
  return text_scan::in_word_table(kUnattestedRelationshipWords, word) ? ColumnLine::kUnattested
                                                       : ColumnLine::kAttested;
}

// Walks the lines above [line_begin, line_end), nearest first, then the lines below, passing over
// blank and attested lines; true at the first unattested line, a line of anything else ending the
// walk in its direction.
[[nodiscard]] bool column_reaches_unattested(std::string_view page, size_t line_begin,
                                             size_t line_end) {
  size_t below = line_begin;  // start of the line under the one read next
  for (size_t walked = 0; below > 0 && walked < kRelationshipColumnMaxLines; ++walked) {
    const size_t end = below - 1;  // its line feed
    const size_t feed = end == 0 ? std::string_view::npos : page.rfind('\n', end - 1);
    const size_t begin = feed == std::string_view::npos ? 0 : feed + 1;
    const ColumnLine kind = classify_column_line(page.substr(begin, end - begin));
    if (kind == ColumnLine::kUnattested) return true;
    if (kind == ColumnLine::kOther) break;
    below = begin;
  }
  size_t above = line_end;  // end of the line over the one read next: its line feed
  for (size_t walked = 0; above < page.size() && walked < kRelationshipColumnMaxLines; ++walked) {
    const size_t begin = above + 1;
    const size_t feed = page.find('\n', begin);
    const size_t end = feed == std::string_view::npos ? page.size() : feed;
    const ColumnLine kind = classify_column_line(page.substr(begin, end - begin));
    if (kind == ColumnLine::kUnattested) return true;
    if (kind == ColumnLine::kOther) break;
    above = end;
  }
  return false;
}

}  // namespace

std::string normalise(std::string_view text) {
  const std::vector<char32_t> chars = types::utf8_scalars(text);
  size_t first = 0;
  size_t last = chars.size();
  while (first < last && !types::is_alphanumeric(chars[first])) ++first;
  while (last > first && !types::is_alphanumeric(chars[last - 1])) --last;
  std::string kept;
  kept.reserve(text.size());
  bool after_space = false;
  for (size_t i = first; i < last; ++i) {
    const bool space = types::is_unicode_space(chars[i]);
    if (space && !after_space) kept += ' ';
    if (!space) types::append_utf8(kept, chars[i]);
    after_space = space;
  }
  return types::to_lower_full(kept);
}

bool is_relationship_word(std::string_view text) {
  return text_scan::in_word_table(kRelationshipWords, normalise(text));
}

bool is_unattested_relationship_word(std::string_view text) {
  return text_scan::in_word_table(kUnattestedRelationshipWords, normalise(text));
}

bool is_relationship_value_in_context(std::string_view page_text, size_t start, size_t end) {
  if (!text_scan::is_valid_span(page_text, start, end)) return false;
  const std::string value = normalise(page_text.substr(start, end - start));
  if (!text_scan::in_word_table(kRelationshipWords, value)) return false;
  if (text_scan::in_word_table(kUnattestedRelationshipWords, value)) return true;

  const size_t feed_before = start == 0 ? std::string_view::npos : page_text.rfind('\n', start - 1);
  const size_t line_begin = feed_before == std::string_view::npos ? 0 : feed_before + 1;
  const size_t feed_after = page_text.find('\n', start);
  const size_t line_end = feed_after == std::string_view::npos ? page_text.size() : feed_after;
  if (end > line_end) return false;

  const std::string_view before = page_text.substr(line_begin, start - line_begin);
  if (follows_relationship_caption(before)) return true;
  if (!word_walk::is_all_space(before) ||
      !word_walk::is_all_space(page_text.substr(end, line_end - end)))
    return false;
  return column_reaches_unattested(page_text, line_begin, line_end);
}

}  // namespace velmora::core::relationship_words
