// Copy finding: each line's non-space characters are searched for the value's non-space
// characters with a Knuth-Morris-Pratt scan (every start tried, overlaps included, in time linear
// in the line and the value), and a match is a copy when its neighbours in the full line, white
// space included, do not continue the token.
#include "orchestrator/forensics/copyfinder.h"

#include <cmath>
#include <cstddef>
#include <optional>

#include "pdf/text/stext.h"
#include "types/unicode.h"

namespace velmora::engine::residue {
namespace {

// Characters from here on are judged by their Unicode properties; below it only ASCII counts.
constexpr char32_t kCfUnicodeFrom = 0xAA;

[[nodiscard]] bool cf_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
[[nodiscard]] bool cf_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Whether a neighbour character ends the token rather than continuing it.
[[nodiscard]] bool cf_boundary_ok(char32_t c, bool digits) {
  if (digits) {
    return !cf_ascii_digit(c) && !cf_ascii_letter(c) &&
           !(c >= kCfUnicodeFrom && types::is_alphanumeric(c));
  }
  return !cf_ascii_letter(c) && !(c >= kCfUnicodeFrom && types::is_alphabetic(c));
}

// The KMP failure table of `key`: for each prefix length, the length of its longest proper
// border.
[[nodiscard]] std::vector<size_t> cf_failure(const std::vector<char32_t>& key) {
  std::vector<size_t> fail(key.size() + 1, 0);
  size_t k = 0;
  for (size_t i = 1; i < key.size(); ++i) {
    while (k > 0 && key[i] != key[k]) k = fail[k];
    if (key[i] == key[k]) ++k;
    fail[i + 1] = k;
  }
  return fail;
}

// The box over all four corners of the characters line[first..last] (NaN corners ignored).
[[nodiscard]] std::array<float, 4> cf_box(const pdf::stext::StLine& line, size_t first,
                                          size_t last) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (size_t i = first; i <= last; ++i) {
    const pdf::stext::CharBox b = line.chars[i].bbox();
    x0 = std::fmin(x0, b.x0);
    y0 = std::fmin(y0, b.y0);
    x1 = std::fmax(x1, b.x1);
    y1 = std::fmax(y1, b.y1);
  }
  return {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
          static_cast<float>(y1)};
}

struct CfKey {
  std::vector<char32_t> chars;
  std::vector<size_t> fail;
  bool digits = true;
};

void cf_scan_line(const pdf::stext::StLine& line, const CfKey& key,
                  std::vector<std::array<float, 4>>& out) {
  std::vector<size_t> pos;
  for (size_t i = 0; i < line.chars.size(); ++i) {
    if (!types::is_unicode_space(line.chars[i].ch)) pos.push_back(i);
  }
  const size_t m = key.chars.size();
  if (pos.size() < m) return;
  size_t k = 0;
  for (size_t w = 0; w < pos.size(); ++w) {
    const char32_t c = line.chars[pos[w]].ch;
    while (k > 0 && c != key.chars[k]) k = key.fail[k];
    if (c == key.chars[k]) ++k;
    if (k < m) continue;
    const size_t first = pos[w + 1 - m];
    const size_t last = pos[w];
    k = key.fail[m];
    if (first > 0 && !cf_boundary_ok(line.chars[first - 1].ch, key.digits)) continue;
    if (last + 1 < line.chars.size() && !cf_boundary_ok(line.chars[last + 1].ch, key.digits))
      continue;
    out.push_back(cf_box(line, first, last));
  }
}

}  // namespace

std::vector<std::array<float, 4>> find_copies(const pdf::Document& doc, uint32_t page,
                                              std::string_view value) {
  CfKey key;
  for (char32_t c : types::utf8_scalars(value)) {
    if (types::is_unicode_space(c)) continue;
    key.chars.push_back(c);
    key.digits = key.digits && cf_ascii_digit(c);
  }
  if (key.chars.empty()) return {};
  key.fail = cf_failure(key.chars);
  auto text = pdf::stext::extract_page_stext(doc, page);
  if (!text) return {};
  std::vector<std::array<float, 4>> out;
  for (const pdf::stext::StBlock& block : text->blocks) {
    for (const pdf::stext::StLine& line : block.lines) cf_scan_line(line, key, out);
  }
  return out;
}

}  // namespace velmora::engine::residue
