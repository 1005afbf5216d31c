// A break is a candidate only when its two sides look like the parts of a value: digit groups
// cut after a hyphen, or a listed given name before a capitalised word. The window holds a few
// words of each side, enough context for the recognizers, so reading it again costs little even
// on a page of many breaks.
#include "orchestrator/detect/line_join.h"

#include "core/filters/detail/text_scan.h"
#include "core/filters/language_reference.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "orchestrator/detect/span_letters.h"

namespace velmora::engine::detect {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit groups with a trailing hyphen at the end of `token` ("529-44-", "SSN:529-44-"): at
// least two digits, a digit right before the hyphen.
bool ends_in_cut_digits(std::string_view token) {
  if (token.size() < 3 || token.back() != '-' || !is_digit(token[token.size() - 2])) return false;
  size_t digits = 0;
  for (size_t k = token.size(); k > 0; --k) {
    const char c = token[k - 1];
    if (is_digit(c)) {
      ++digits;
    } else if (c != '-') {
      break;
    }
  }
  return digits >= 2;
}

// A word of letters only that begins with a capital, two letters at least.
bool is_capitalised_word(std::string_view word) {
  size_t letters = 0;
  for (size_t at = 0; at < word.size();) {
    const auto sc = core::text_scan::decode_scalar(word, at);
    if (!is_span_letter(sc.c)) return false;
    if (letters == 0 && !core::text_scan::is_upper_letter(sc.c)) return false;
    ++letters;
    at += sc.size;
  }
  return letters >= 2;
}

// Whether `word`, ASCII letters lowered, names a language or nationality ("German", "Czech"):
// such a word beside a given name is a heading or a list of languages, not a surname.
bool names_language(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return core::language_reference::language_name_set().contains(lower);
}

// `word` with trailing punctuation (",", ".", ";", ":") set aside.
std::string_view bare_word(std::string_view word) {
  while (!word.empty() &&
         (word.back() == ',' || word.back() == '.' || word.back() == ';' || word.back() == ':'))
    word.remove_suffix(1);
  return word;
}

// The offset `words` words back from `from` (a word start) on the line that starts at `line`.
size_t words_back(std::string_view text, size_t line, size_t from, size_t words) {
  size_t at = from;
  while (words > 0 && at > line) {
    size_t k = at;
    while (k > line && is_blank(text[k - 1])) --k;
    while (k > line && !is_blank(text[k - 1])) --k;
    if (k == at) break;
    at = k;
    --words;
  }
  return at;
}

// The offset just after `words` more words forward from `from` (a word end), before `line_end`.
size_t words_forward(std::string_view text, size_t from, size_t line_end, size_t words) {
  size_t at = from;
  while (words > 0 && at < line_end) {
    size_t k = at;
    while (k < line_end && is_blank(text[k])) ++k;
    while (k < line_end && !is_blank(text[k])) ++k;
    if (k == at) break;
    at = k;
    --words;
  }
  return at;
}

}  // namespace

std::vector<LineJoin> line_join_candidates(std::string_view text) {
  std::vector<LineJoin> out;
  size_t line = 0;
  for (size_t feed = text.find('\n');
       feed != std::string_view::npos && out.size() < kLineJoinMaxPerPage;
       line = feed + 1, feed = text.find('\n', line)) {
    const size_t next = feed + 1;
    size_t next_end = text.find('\n', next);
    if (next_end == std::string_view::npos) next_end = text.size();
    size_t token = feed;
    while (token > line && !is_blank(text[token - 1])) --token;
    size_t first_end = next;
    while (first_end < next_end && !is_blank(text[first_end])) ++first_end;
    if (token == feed || first_end == next) continue;
    const std::string_view last = text.substr(token, feed - token);
    const std::string_view first = text.substr(next, first_end - next);

    bool glued = false;
    size_t word_end = first_end;
    if (ends_in_cut_digits(last) && is_digit(first.front())) {
      glued = true;
    } else {
      const std::string_view word = bare_word(first);
      size_t more = first_end;
      while (more < next_end && is_blank(text[more])) ++more;
      if (more == next_end || !is_capitalised_word(last) || !is_capitalised_word(word) ||
          !core::name_db::is_first_name(core::names::ascii_fold_token(last)) ||
          names_language(last) || names_language(word))
        continue;
      word_end = next + word.size();
    }
    LineJoin join;
    join.feed = feed;
    join.last_start = token;
    join.first_end = word_end;
    join.glued = glued;
    join.window_start = words_back(text, line, token, kLineJoinWindowWords - 1);
    join.window_end = words_forward(text, first_end, next_end, kLineJoinWindowWords - 1);
    join.window = std::string(text.substr(join.window_start, feed - join.window_start));
    if (!glued) join.window += ' ';
    join.window += text.substr(next, join.window_end - next);
    out.push_back(std::move(join));
  }
  return out;
}

std::optional<DetectionTuple> line_join_tuple(const LineJoin& join,
                                              const DetectionTuple& in_window) {
  const size_t split = join.feed - join.window_start;  // bytes of the line before
  const size_t after = split + (join.glued ? 0 : 1);   // the next line's first byte
  if (in_window.start >= split || in_window.end <= after || in_window.end > join.window.size())
    return std::nullopt;
  return DetectionTuple{.text = in_window.text,
                        .entity_type = in_window.entity_type,
                        .start = join.window_start + in_window.start,
                        .end = join.feed + 1 + (in_window.end - after)};
}

}  // namespace velmora::engine::detect
