// Row chains are one pass over consecutive spans. Label units are rebuilt for every (start, end)
// pair of a chain, bounded by max_words and cut at the first unit past max_chars. Digit runs start
// at each free digit span in x0 order and take every later candidate that continues the row of the
// run's current end, so their cost grows with the square of the page's digit and separator spans.
#include "orchestrator/labels/labelgeom.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/labels/labelorder.h"
#include "orchestrator/passes/pageindex.h"
#include "types/utf8.h"

namespace velmora::engine::labelgeom {
namespace {

// The smaller / larger of two floats, a NaN operand ignored (both NaN gives NaN).
float lg_min(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
float lg_max(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

SpanBox lg_union(const SpanBox& a, const SpanBox& b) {
  return SpanBox{lg_min(a.x0, b.x0), lg_min(a.y0, b.y0), lg_max(a.x1, b.x1), lg_max(a.y1, b.y1)};
}

// Every scalar of the trimmed text passes `ok`, and the trimmed text is not empty.
template <class Pred>
bool lg_all_of_trimmed(std::string_view text, Pred ok) {
  const std::string_view t = types::trim_unicode_space(text);
  if (t.empty()) return false;
  for (size_t i = 0; i < t.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(t, i);
    if (!ok(c.cp)) return false;
    i += c.len;
  }
  return true;
}

bool lg_has_bar(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(text, i);
    if (is_bar_char(c.cp)) return true;
    i += c.len;
  }
  return false;
}

FlatSpan lg_run_span(std::span<const FlatSpan> spans, const std::vector<size_t>& members) {
  const FlatSpan& first = spans[members.front()];
  FlatSpan out;
  out.font = first.font;
  out.size = first.size;
  out.char_start = first.char_start;
  out.char_end = first.char_end;
  out.byte_start = first.byte_start;
  out.byte_end = first.byte_end;
  out.bbox = first.bbox;
  for (size_t k = 0; k < members.size(); ++k) {
    const FlatSpan& s = spans[members[k]];
    for (char c : s.text) {
      if (c >= '0' && c <= '9') out.text.push_back(c);
    }
    if (k == 0) continue;
    out.char_start = std::min(out.char_start, s.char_start);
    out.char_end = std::max(out.char_end, s.char_end);
    out.byte_start = std::min(out.byte_start, s.byte_start);
    out.byte_end = std::max(out.byte_end, s.byte_end);
    out.bbox = lg_union(out.bbox, s.bbox);
  }
  return out;
}

}  // namespace

float height_of(const SpanBox& b) { return b.y1 - b.y0; }
float eff_height(const SpanBox& b) { return std::max(height_of(b), 1.0F); }
float center_y(const SpanBox& b) { return (b.y0 + b.y1) / 2; }

float overlap(float a0, float a1, float b0, float b1) {
  if (std::isnan(a0) || std::isnan(a1) || std::isnan(b0) || std::isnan(b1)) return NAN;
  return std::min(a1, b1) - std::max(a0, b0);
}

bool continues_row(const SpanBox& a, const SpanBox& b, float g) {
  // std::max would hand a NaN height through as the other operand; keep it NaN so every test
  // below fails for a span with a NaN edge.
  const float ha = std::isnan(height_of(a)) ? NAN : eff_height(a);
  const float hb = std::isnan(height_of(b)) ? NAN : eff_height(b);
  const float r = std::isnan(ha) || std::isnan(hb) ? NAN : std::min(ha, hb);
  return std::fabs(center_y(a) - center_y(b)) <= 0.5F * r && b.x0 > a.x0 &&
         b.x0 >= (a.x0 + a.x1) / 2 && b.x0 - a.x1 <= g * r;
}

bool is_bar_char(char32_t c) {
  return c == U'|' || c == U'\u00A6' || c == U'\u2502' || c == U'\u2503' || c == U'\u2758' ||
         c == U'\uFF5C';
}

bool is_digit_span(const FlatSpan& s) {
  bool digit = false;
  const bool shape = lg_all_of_trimmed(s.text, [&](char32_t c) {
    if (c >= U'0' && c <= U'9') {
      digit = true;
      return true;
    }
    return is_bar_char(c);
  });
  return shape && digit;
}

bool is_separator_span(const FlatSpan& s) {
  return lg_all_of_trimmed(s.text, [](char32_t c) {
    return c == U'-' || c == U'.' || c == U'/' || c == U'\u2013' || c == U'\u2014' ||
           is_bar_char(c);
  });
}

std::vector<std::pair<size_t, size_t>> row_chains(std::span<const FlatSpan> spans) {
  std::vector<std::pair<size_t, size_t>> out;
  const size_t n = spans.size();
  size_t s = 0;
  for (size_t j = 1; j <= n; ++j) {
    if (j < n && continues_row(spans[j - 1].bbox, spans[j].bbox, kRowChainGap)) continue;
    if (j - 1 > s) out.emplace_back(s, j - 1);
    s = j;
  }
  return out;
}

FlatSpan unit_of(std::span<const FlatSpan> spans, size_t first, size_t last) {
  const FlatSpan& a = spans[first];
  const FlatSpan& z = spans[last];
  FlatSpan out;
  out.font = a.font;
  out.size = a.size;
  out.char_start = a.char_start;
  out.byte_start = a.byte_start;
  out.char_end = z.char_end;
  out.byte_end = z.byte_end;
  out.bbox = a.bbox;
  out.text = std::string(types::trim_unicode_space(a.text));
  for (size_t i = first + 1; i <= last; ++i) {
    out.text.push_back(' ');
    out.text += types::trim_unicode_space(spans[i].text);
    out.bbox = lg_union(out.bbox, spans[i].bbox);
  }
  return out;
}

std::vector<FlatSpan> label_units_impl(std::span<const FlatSpan> spans, size_t max_words,
                                       size_t max_chars, bool row_prefixes) {
  std::vector<FlatSpan> out;
  if (max_words < 2) return out;
  // Each unit from a start is the one before it with the next span added, as unit_of would
  // build it from the start again.
  const auto grow = [&](FlatSpan& unit, size_t i) {
    unit.char_end = spans[i].char_end;
    unit.byte_end = spans[i].byte_end;
    unit.text.push_back(' ');
    unit.text += types::trim_unicode_space(spans[i].text);
    unit.bbox = lg_union(unit.bbox, spans[i].bbox);
  };
  for (const auto& [d, e] : row_chains(spans)) {
    if (!row_prefixes) {
      for (size_t f = d; f <= e; ++f) {
        const size_t end = std::min(f + max_words - 1, e);
        if (end == f) continue;
        FlatSpan u = unit_of(spans, f, f);
        for (size_t j = f + 1; j <= end; ++j) {
          grow(u, j);
          if (u.text.size() > max_chars) break;
          out.push_back(u);
        }
      }
      continue;
    }
    if (e - d < 2) continue;  // a chain of two spans has no prefix that ends before its last
    SpanBox whole = spans[d].bbox;
    for (size_t i = d + 1; i <= e; ++i) whole = lg_union(whole, spans[i].bbox);
    const size_t end = std::min(d + max_words - 1, e - 1);
    FlatSpan u = unit_of(spans, d, d);
    for (size_t j = d + 1; j <= end; ++j) {
      grow(u, j);
      if (u.text.size() > max_chars) break;
      FlatSpan wide = u;
      wide.bbox.x0 = whole.x0;
      wide.bbox.x1 = whole.x1;
      out.push_back(std::move(wide));
    }
  }
  return out;
}

std::vector<DigitRun> digit_runs(std::span<const FlatSpan> spans, float gap_factor) {
  std::vector<size_t> cands;
  std::vector<char> digit(spans.size(), 0);
  for (size_t i = 0; i < spans.size(); ++i) {
    digit[i] = is_digit_span(spans[i]) ? 1 : 0;
    if (digit[i] != 0 || is_separator_span(spans[i])) cands.push_back(i);
  }
  std::stable_sort(cands.begin(), cands.end(), [&](size_t a, size_t b) {
    return labelorder::partial_less(spans[a].bbox.x0, spans[b].bbox.x0);
  });

  std::vector<char> taken(spans.size(), 0);
  std::vector<DigitRun> out;
  for (size_t p = 0; p < cands.size(); ++p) {
    const size_t u = cands[p];
    if (taken[u] != 0 || digit[u] == 0) continue;
    std::vector<size_t> members{u};
    size_t current = u;
    std::optional<size_t> pending;
    for (size_t k = p + 1; k < cands.size(); ++k) {
      const size_t q = cands[k];
      if (taken[q] != 0 || !continues_row(spans[current].bbox, spans[q].bbox, gap_factor)) {
        continue;
      }
      if (digit[q] == 0) {
        if (!pending) {
          pending = q;
          current = q;
        }
        continue;
      }
      if (pending) {
        members.push_back(*pending);
        pending.reset();
      }
      members.push_back(q);
      current = q;
    }
    uint32_t words = 0;
    bool bordered = false;
    for (size_t m : members) {
      words += digit[m] != 0 ? 1 : 0;
      bordered = bordered || lg_has_bar(spans[m].text);
    }
    if (words <= 1 && !bordered) continue;
    for (size_t m : members) taken[m] = 1;
    out.push_back(DigitRun{lg_run_span(spans, members), words, bordered});
  }
  return out;
}

std::vector<FlatSpan> digit_run_units(std::span<const FlatSpan> spans, float gap_factor) {
  std::vector<FlatSpan> out;
  for (DigitRun& r : digit_runs(spans, gap_factor)) out.push_back(std::move(r.span));
  return out;
}

}  // namespace velmora::engine::labelgeom
