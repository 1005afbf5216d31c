#include "orchestrator/passes/crossref_words.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/passes/detmap.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::crossref {

namespace {

// Whether the character that ends at `at` (or starts at it) is a letter; the text's ends are not.
bool cw_letter_before(std::string_view text, uint64_t at) {
  if (at == 0) return false;
  uint64_t p = at - 1;
  while (p > 0 && types::is_utf8_continuation(static_cast<unsigned char>(text[p]))) --p;
  return types::is_alphabetic(pageindex::decode_at(text, p).cp);
}
bool cw_letter_at(std::string_view text, uint64_t at) {
  return at < text.size() && types::is_alphabetic(pageindex::decode_at(text, at).cp);
}

// The folded words of `text`, split at runs of White_Space.
std::vector<std::string> cw_folded_words(std::string_view text) {
  std::vector<std::string> words;
  const std::string folded = pageindex::fold_case(text);
  std::string_view rest = folded;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && types::is_unicode_space(pageindex::decode_at(rest, i).cp))
      i += pageindex::decode_at(rest, i).len;
    const size_t w = i;
    while (i < rest.size() && !types::is_unicode_space(pageindex::decode_at(rest, i).cp))
      i += pageindex::decode_at(rest, i).len;
    if (i > w) words.emplace_back(rest.substr(w, i - w));
  }
  return words;
}

// The projected end of the words from `at` on, each word after the first behind at least one
// White_Space character of the page (any run, a line break too), or nothing.
std::optional<uint64_t> cw_match_words(std::string_view hay, uint64_t at,
                                       std::span<const std::string> words) {
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) {
      const uint64_t gap = at;
      while (at < hay.size() && types::is_unicode_space(pageindex::decode_at(hay, at).cp))
        at += pageindex::decode_at(hay, at).len;
      if (at == gap) return std::nullopt;
    }
    if (hay.substr(at, words[k].size()) != words[k]) return std::nullopt;
    at += words[k].size();
  }
  return at;
}

}  // namespace

// The search runs over the fully case-folded page text, so "JOSÉ MÜLLER" is found from
// "José Müller" as "SMITH" is from "Smith"; a match counts only where it begins and ends on whole
// source characters. The words may be parted by any run of white space: a name set with wide
// spacing ("JANE  DOE") or broken over two lines is the same name printed again.
std::vector<std::string> as_written_word_variants_in(PageIndex& index, std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const std::vector<std::string> words = cw_folded_words(text);
  if (words.empty()) return out;
  const std::string_view page = index.text();
  Projected& folded = index.folded_projection();
  const std::vector<uint64_t>& map = folded.map;
  const std::string_view hay = folded.hay.text();
  const std::vector<uint64_t> found = folded.hay.occurrences(words.front());
  uint64_t taken_to = 0;
  for (uint64_t p : found) {
    if (p < taken_to) continue;
    const std::optional<uint64_t> end = cw_match_words(hay, p, words);
    if (!end) continue;
    const uint64_t q = *end;  // projected end
    if (p > 0 && map[p - 1] == map[p]) continue;
    if (q < map.size() && map[q] == map[q - 1]) continue;
    const uint64_t s = map[p];
    const uint64_t e = q < map.size() ? map[q] : page.size();
    if (cw_letter_before(page, s) || cw_letter_at(page, e)) continue;
    if (detmap::inside_email_token(page, s, e)) continue;
    const auto printed = pageindex::checked_slice(page, s, e);
    if (!printed) continue;
    taken_to = q;
    if (std::find(out.begin(), out.end(), *printed) == out.end()) out.emplace_back(*printed);
  }
  return out;
}

}  // namespace velmora::engine::crossref
