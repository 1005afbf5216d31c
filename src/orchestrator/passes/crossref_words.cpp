#include "orchestrator/passes/crossref_words.h"

#include <algorithm>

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

}  // namespace

// The search runs over the fully case-folded page text, so "JOSÉ MÜLLER" is found from
// "José Müller" as "SMITH" is from "Smith"; a match counts only where it begins and ends on whole
// source characters.
std::vector<std::string> as_written_word_variants_in(PageIndex& index, std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const std::string needle = pageindex::fold_case(text);
  if (needle.empty()) return out;
  const std::string_view page = index.text();
  Projected& folded = index.folded_projection();
  const std::vector<uint64_t>& map = folded.map;
  const std::vector<uint64_t> found = folded.hay.occurrences(needle);
  for (uint64_t p : pageindex::greedy_non_overlapping(found, needle.size())) {
    const uint64_t q = p + needle.size();  // projected end
    if (p > 0 && map[p - 1] == map[p]) continue;
    if (q < map.size() && map[q] == map[q - 1]) continue;
    const uint64_t s = map[p];
    const uint64_t e = q < map.size() ? map[q] : page.size();
    if (cw_letter_before(page, s) || cw_letter_at(page, e)) continue;
    if (detmap::inside_email_token(page, s, e)) continue;
    const auto printed = pageindex::checked_slice(page, s, e);
    if (!printed) continue;
    if (std::find(out.begin(), out.end(), *printed) == out.end()) out.emplace_back(*printed);
  }
  return out;
}

}  // namespace velmora::engine::crossref
