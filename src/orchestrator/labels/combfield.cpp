// Comb runs in two stages. Stage A takes every character of the page's comb-cell spans, orders
// them by left edge and grows runs from each letter or digit: a run takes the next character of
// its row when it sits at least a third of a box apart (closer is running text) and at most 2.6
// heights on (farther is another field), carries one separator between two characters, and is cut
// where the pitch jumps. Stage B takes the spans that hold a whole spaced value by themselves.
#include "orchestrator/labels/combfield.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/filters/detail/text_scan.h"
#include "orchestrator/labels/combfield_patterns.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/labelorder.h"
#include "orchestrator/passes/detmap.h"
#include "types/utf8.h"

namespace velmora::engine::combfield {
namespace {

// Fewer characters than this are no comb value (three boxes stay ordinary cells).
constexpr size_t kCombMinChars = 4;
// Two boxes of one row: heights within this ratio (separators are exempt, a dash is short) ...
constexpr float kCombHeightRatio = 1.34F;
// ... and centres within this share of the smaller height.
constexpr float kCombCentreShare = 1.0F / 3.0F;
// A character that starts this far inside the last one taken overlaps it and is passed over.
constexpr float kCombOverlapSlack = 0.5F;
// The farthest next box, from left edge to left edge, in heights of the run's first character.
constexpr float kCombMaxPitch = 2.6F;
// The nearest next box, from right edge to left edge, in the same heights: closer is running text.
constexpr float kCombMinGap = 0.35F;
// A step this many times the median step ends the run's regular part.
constexpr float kCombPitchJump = 1.9F;

const types::Pattern& combfield_cell_re() {
  static const types::Pattern p(kCombCellSpec);
  return p;
}
const types::Pattern& combfield_spaced_re() {
  static const types::Pattern p(kSpacedRunSpec);
  return p;
}

SpanBox combfield_box(const CombChar& c) { return SpanBox{c.x0, c.y0, c.x1, c.y1}; }

bool combfield_finite(const CombChar& c) { return box_is_finite(combfield_box(c)); }

bool combfield_is_separator(char32_t c) {
  return !(c < 0x80 && core::text_scan::is_ascii_alnum(static_cast<char>(c)));
}

// Byte length of the white space before the trimmed text.
size_t combfield_lead(std::string_view raw, std::string_view trimmed) {
  return trimmed.empty() ? raw.size() : static_cast<size_t>(trimmed.data() - raw.data());
}

size_t combfield_scalar_count(std::string_view s) {
  size_t n = 0;
  for (size_t off = 0; off < s.size(); off += core::text_scan::decode_scalar(s, off).size) ++n;
  return n;
}

// The character box at the byte, the index-th entry first (one entry per character).
const CharBox* combfield_char_at(const FlatSpan& span, size_t index, uint64_t byte) {
  if (index < span.chars.size() && span.chars[index].byte_offset == byte) {
    return &span.chars[index];
  }
  for (const CharBox& c : span.chars) {
    if (c.byte_offset == byte) return &c;
  }
  return nullptr;
}

void combfield_span_chars(const FlatSpan& span, size_t span_index, std::vector<CombChar>& out) {
  const std::string_view raw = span.text;
  const std::string_view trimmed = types::trim_unicode_space(raw);
  const size_t lead = combfield_lead(raw, trimmed);
  const size_t end = lead + trimmed.size();
  const float share = (span.bbox.x1 - span.bbox.x0) /
                      static_cast<float>(std::max<size_t>(combfield_scalar_count(raw), 1));
  size_t index = 0;
  for (size_t off = 0; off < raw.size(); ++index) {
    const core::text_scan::Scalar sc = core::text_scan::decode_scalar(raw, off);
    if (off >= lead && off < end && sc.c != U' ') {
      CombChar c;
      c.span = span_index;
      c.byte_start = span.byte_start + off;
      c.byte_end = c.byte_start + sc.size;
      if (const CharBox* box = combfield_char_at(span, index, c.byte_start)) {
        c.x0 = box->x0;
        c.x1 = box->x1;
      } else {
        c.x0 = span.bbox.x0 + share * static_cast<float>(index);
        c.x1 = span.bbox.x0 + share * static_cast<float>(index + 1);
      }
      c.y0 = span.bbox.y0;
      c.y1 = span.bbox.y1;
      c.ch = sc.c;
      c.separator = combfield_is_separator(sc.c);
      out.push_back(c);
    }
    off += sc.size;
  }
}

// Whether c sits on the row of the run's first character s.
bool combfield_same_row(const CombChar& s, const CombChar& c) {
  const float hs = labelgeom::eff_height(combfield_box(s));
  const float hc = labelgeom::eff_height(combfield_box(c));
  const float lo = std::min(hs, hc);
  const bool alike = std::max(hs, hc) <= kCombHeightRatio * lo || c.separator;
  const float dy =
      std::fabs(labelgeom::center_y(combfield_box(s)) - labelgeom::center_y(combfield_box(c)));
  return alike && dy <= lo * kCombCentreShare;
}

// The characters (indexes into `chars`) of one attempt from `start`, and the separators between
// them.
struct CombAttempt {
  std::vector<size_t> chars;
  std::vector<size_t> with_separators;
};

constexpr size_t kCombNoPending = static_cast<size_t>(-1);

CombAttempt combfield_grow(std::span<const CombChar> chars, std::span<const uint8_t> used,
                           size_t start) {
  const CombChar& s = chars[start];
  const float h = labelgeom::eff_height(combfield_box(s));
  CombAttempt run{{start}, {start}};
  // The separator waiting for the next character; kCombNoPending when none waits (a sentinel:
  // g++ 12 takes an optional here for maybe-uninitialised once the unity unit inlines it).
  size_t pending = kCombNoPending;
  for (size_t q = start + 1; q < chars.size(); ++q) {
    const CombChar& c = chars[q];
    if (used[q] || !combfield_finite(c) || !combfield_same_row(s, c)) continue;
    const CombChar& last = chars[run.chars.back()];
    if (c.x0 < last.x1 - kCombOverlapSlack) continue;
    if (c.x0 - last.x0 > kCombMaxPitch * h) break;
    if (c.separator) {
      // A second separator before the next character adds nothing.
      if (pending == kCombNoPending) pending = q;
      continue;
    }
    if (c.x0 - last.x1 < kCombMinGap * h) break;
    if (pending != kCombNoPending) run.with_separators.push_back(pending);
    pending = kCombNoPending;
    run.chars.push_back(q);
    run.with_separators.push_back(q);
  }
  return run;
}

// Cuts the run where its pitch jumps; separators right of the last kept character go with it.
void combfield_regularise(std::span<const CombChar> chars, CombAttempt& run) {
  std::vector<float> lefts;
  lefts.reserve(run.chars.size());
  for (const size_t i : run.chars) lefts.push_back(chars[i].x0);
  const size_t keep = regular_length(lefts);
  if (keep >= run.chars.size()) return;
  const float cut = chars[run.chars[keep - 1]].x0;
  run.chars.resize(keep);
  std::erase_if(run.with_separators, [&](size_t i) { return chars[i].x0 > cut; });
}

CombRun combfield_build(std::span<const CombChar> chars, const CombAttempt& run) {
  CombRun out;
  const CombChar& first = chars[run.with_separators.front()];
  out.x0 = first.x0;
  out.y0 = first.y0;
  out.x1 = first.x1;
  out.y1 = first.y1;
  out.byte_start = first.byte_start;
  out.byte_end = first.byte_end;
  for (const size_t i : run.with_separators) {
    const CombChar& c = chars[i];
    out.spans.push_back(c.span);
    out.x0 = std::min(out.x0, c.x0);
    out.y0 = std::min(out.y0, c.y0);
    out.x1 = std::max(out.x1, c.x1);
    out.y1 = std::max(out.y1, c.y1);
    out.byte_start = std::min(out.byte_start, c.byte_start);
    out.byte_end = std::max(out.byte_end, c.byte_end);
  }
  std::sort(out.spans.begin(), out.spans.end());
  out.spans.erase(std::unique(out.spans.begin(), out.spans.end()), out.spans.end());
  // Every character of a run is an ASCII letter or digit.
  for (const size_t i : run.chars) out.text.push_back(static_cast<char>(chars[i].ch));
  return out;
}

std::expected<void, types::PatternError> combfield_spaced_spans(std::span<const FlatSpan> spans,
                                                                std::span<const uint8_t> in_comb,
                                                                std::vector<CombRun>& out) {
  for (size_t i = 0; i < spans.size(); ++i) {
    const FlatSpan& span = spans[i];
    if (in_comb[i] || detmap::span_is_rotated(span)) continue;
    const std::string_view trimmed = types::trim_unicode_space(span.text);
    auto spaced = combfield_spaced_re().matches(trimmed);
    if (!spaced) return std::unexpected(std::move(spaced).error());
    if (!*spaced) continue;
    CombRun run;
    // The pattern let through only ASCII letters, digits and single spaces.
    for (const char c : trimmed) {
      if (c != ' ') run.text.push_back(c);
    }
    run.spans = {i};
    run.x0 = span.bbox.x0;
    run.y0 = span.bbox.y0;
    run.x1 = span.bbox.x1;
    run.y1 = span.bbox.y1;
    run.byte_start = span.byte_start + combfield_lead(span.text, trimmed);
    run.byte_end = run.byte_start + trimmed.size();
    out.push_back(std::move(run));
  }
  return {};
}

}  // namespace

std::expected<std::vector<CombChar>, types::PatternError> comb_chars(
    std::span<const FlatSpan> spans) {
  std::vector<CombChar> out;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (detmap::span_is_rotated(spans[i])) continue;
    const std::string_view trimmed = types::trim_unicode_space(spans[i].text);
    if (trimmed.empty()) continue;
    auto cell = combfield_cell_re().matches(trimmed);
    if (!cell) return std::unexpected(std::move(cell).error());
    if (*cell) combfield_span_chars(spans[i], i, out);
  }
  std::stable_sort(out.begin(), out.end(), [](const CombChar& a, const CombChar& b) {
    return labelorder::partial_less(a.x0, b.x0);
  });
  return out;
}

size_t regular_length(std::span<const float> lefts) {
  if (lefts.size() < 2) return lefts.size();
  std::vector<float> steps;
  steps.reserve(lefts.size() - 1);
  for (size_t i = 1; i < lefts.size(); ++i) steps.push_back(lefts[i] - lefts[i - 1]);
  std::vector<float> sorted = steps;
  std::stable_sort(sorted.begin(), sorted.end(), labelorder::partial_less);
  const float median = sorted[sorted.size() / 2];
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] > kCombPitchJump * median) return i + 1;
  }
  return lefts.size();
}

std::expected<std::vector<CombRun>, types::PatternError> comb_runs(
    std::span<const FlatSpan> spans) {
  auto chars = comb_chars(spans);
  if (!chars) return std::unexpected(std::move(chars).error());
  std::vector<uint8_t> used(chars->size(), 0);
  std::vector<uint8_t> in_comb(spans.size(), 0);
  std::vector<CombRun> out;
  for (size_t p = 0; p < chars->size(); ++p) {
    const CombChar& s = (*chars)[p];
    // A box that is not finite can neither start nor join a run: its edges answer every
    // distance test with "no", which would take in every later box of its row.
    if (used[p] != 0 || s.separator || !combfield_finite(s)) continue;
    CombAttempt run = combfield_grow(*chars, used, p);
    if (run.chars.size() < kCombMinChars) continue;
    combfield_regularise(*chars, run);
    // A dropped attempt marks nothing: its characters may start or join later runs.
    if (run.chars.size() < kCombMinChars) continue;
    for (const size_t i : run.with_separators) {
      used[i] = 1;
      in_comb[(*chars)[i].span] = 1;
    }
    out.push_back(combfield_build(*chars, run));
  }
  auto spaced = combfield_spaced_spans(spans, in_comb, out);
  if (!spaced) return std::unexpected(std::move(spaced).error());
  return out;
}

}  // namespace velmora::engine::combfield
