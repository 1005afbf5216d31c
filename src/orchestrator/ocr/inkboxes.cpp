// Ink-equalised word boxes. Per band: measure every word's line ink (again with a doubled pad when
// the first window cut the ink off), merge the extents of bands that are one line in the raster,
// give neighbouring lines of like size one height, and pad each line's box without letting the pad
// reach into the ink of the lines above and below. Per word: the outermost strong ink columns, then
// a fainter letter (a light grey last letter) when it stands apart from ink reaching in from outside.
#include "orchestrator/ocr/inkboxes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "orchestrator/ocr/detail/plain_order.h"

namespace velmora::engine::ocr {

namespace inkbox_detail {

// Measuring pad of a word, as a share of its band's equalised height; doubled for a clipped word.
constexpr float kMeasurePadShare = 0.45f;
constexpr float kMergeOverlapShare = 0.5f;
constexpr float kEqualiseGapShare = 0.6f;
constexpr float kHeightRatio = 1.5f;
constexpr float kHeightSlack = 0.5f;
constexpr float kBoxHeightFactor = 1.05f;
constexpr float kMarginShare = 0.3f;
constexpr float kInsetShare = 0.2f;
// Strong ink: grey below 128 (above 126 inverted); faint ink: below 192 (above 62 inverted).
constexpr uint8_t kStrongMax = 127;
constexpr uint8_t kStrongMinInverted = 127;
constexpr uint8_t kFaintBelow = 192;
constexpr uint8_t kFaintAboveInverted = 62;
constexpr uint8_t kDarkBelow = 128;

struct Extent {
  float top = 0;
  float bottom = 0;
  [[nodiscard]] float height() const { return bottom - top; }
};

struct BandInk {
  std::optional<Extent> extent;
  bool full = false;  // both sides from unclipped measurements
  std::optional<Extent> measured;
};

std::string ink_text(const std::optional<LineInk>& m) {
  if (!m) return "none";
  return fmt::format("LineInk {{ top: {}, bot: {}, top_clipped: {}, bot_clipped: {} }}", m->top, m->bot,
                     m->top_clipped, m->bot_clipped);
}

std::string extent_text(const std::optional<Extent>& e) {
  if (!e) return "none";
  return fmt::format("({}, {})", e->top, e->bottom);
}

BandInk measure_band(std::span<const OcrWord> words, const TextBand& band, size_t band_no, const InkMap& ink,
                     float pad, bool rowdebug) {
  const float m_pad = kMeasurePadShare * band.eq_height;
  std::optional<float> ink_top;
  std::optional<float> ink_bot;
  bool measured_any = false;
  for (size_t wi : band.words) {
    const OcrWord& w = words[wi];
    if (!(w.right > w.left)) continue;
    auto m = ink.line_ink_extent(w.left, w.right, w.top, w.bottom, m_pad);
    if (m && (m->top_clipped || m->bot_clipped)) {
      if (auto wider = ink.line_ink_extent(w.left, w.right, w.top, w.bottom, 2 * m_pad)) {
        if (m->top_clipped) {
          m->top = wider->top;
          m->top_clipped = wider->top_clipped;
        }
        if (m->bot_clipped) {
          m->bot = wider->bot;
          m->bot_clipped = wider->bot_clipped;
        }
      }
    }
    if (rowdebug) {
      fmt::print(stderr, "[rowdebug] row {} {:?}: box {:.1f}-{:.1f} ink {}\n", band_no, w.text, w.top,
                 w.bottom, ink_text(m));
    }
    if (!m) continue;
    measured_any = true;
    if (!m->top_clipped) ink_top = ink_top ? std::fmin(*ink_top, m->top) : m->top;
    if (!m->bot_clipped) ink_bot = ink_bot ? std::fmax(*ink_bot, m->bot) : m->bot;
  }
  BandInk out;
  if (!measured_any) return out;
  const float top = ink_top ? *ink_top : band.nominal_top + pad;
  const float bottom = ink_bot ? *ink_bot : std::fmax(band.nominal_bottom, band.bottom + m_pad) - pad;
  if (bottom > top) {
    out.extent = Extent{top, bottom};
    out.full = ink_top.has_value() && ink_bot.has_value();
  }
  out.measured = out.extent;
  return out;
}

// Bands that are one line in the raster (two OCR lines over the same ink) share one extent.
void merge_overlapping(std::vector<BandInk>& bands) {
  size_t i = 0;
  while (i < bands.size()) {
    if (!bands[i].full) {
      ++i;
      continue;
    }
    Extent u = *bands[i].extent;
    size_t j = i + 1;
    while (j < bands.size() && bands[j].full) {
      const Extent& e = *bands[j].extent;
      const float overlap = std::fmin(u.bottom, e.bottom) - std::fmax(u.top, e.top);
      if (!(overlap >= kMergeOverlapShare * std::fmin(u.height(), e.height()))) break;
      u.top = std::fmin(u.top, e.top);
      u.bottom = std::fmax(u.bottom, e.bottom);
      ++j;
    }
    for (size_t k = i; k < j; ++k) bands[k].extent = u;
    i = j;
  }
}

// Close lines of like size get one height, kept on their own centres.
void equalise_heights(std::vector<BandInk>& bands) {
  size_t i = 0;
  while (i < bands.size()) {
    if (!bands[i].full) {
      ++i;
      continue;
    }
    float gmax = bands[i].extent->height();
    float gmin = gmax;
    size_t j = i + 1;
    while (j < bands.size() && bands[j].full) {
      const Extent& prev = *bands[j - 1].extent;
      const Extent& e = *bands[j].extent;
      const float h = e.height();
      if (!(e.top - prev.bottom <= kEqualiseGapShare * std::fmin(prev.height(), h))) break;
      const float nmax = std::fmax(gmax, h);
      const float nmin = std::fmin(gmin, h);
      if (!(nmax <= kHeightRatio * nmin + kHeightSlack)) break;
      gmax = nmax;
      gmin = nmin;
      ++j;
    }
    for (size_t k = i; k < j; ++k) {
      Extent& e = *bands[k].extent;
      const float c = (e.top + e.bottom) * 0.5f;
      const float h = std::fmax(e.height(), gmax);
      e.top = c - 0.5f * h;
      e.bottom = c + 0.5f * h;
    }
    i = j;
  }
}

struct BandBox {
  float top = 0;
  float bottom = 0;
  float height = 0;
};

BandBox band_box(const std::vector<BandInk>& inks, size_t i, const TextBand& band, float pad) {
  const BandInk& me = inks[i];
  if (!me.extent) return {band.nominal_top, band.nominal_bottom, band.nominal_height};
  float top = me.extent->top - pad;
  float bottom = me.extent->bottom + pad;
  if (me.measured) {
    const Extent& mine = *me.measured;
    for (size_t k = 0; k < inks.size(); ++k) {
      if (k == i || !inks[k].measured) continue;
      const Extent& other = *inks[k].measured;
      if (!(std::fmin(other.bottom, mine.bottom) <= std::fmax(other.top, mine.top))) continue;
      if (other.bottom <= mine.top) top = std::fmin(std::fmax(top, other.bottom), mine.top);
      if (other.top >= mine.bottom) bottom = std::fmax(std::fmin(bottom, other.top), mine.bottom);
    }
  }
  return {top, bottom, kBoxHeightFactor * (bottom - top)};
}

// The ink columns of one word's reach, over the rows of its band.
class ColumnInk {
 public:
  ColumnInk(const InkMap& ink, size_t r0, size_t r1, int64_t lo, int64_t hi, bool inverted)
      : lo_(lo), strong_(static_cast<size_t>(hi - lo), false), faint_(static_cast<size_t>(hi - lo), false) {
    for (int64_t c = lo; c < hi; ++c) {
      if (c >= static_cast<int64_t>(ink.width)) break;
      bool strong = false;
      bool faint = false;
      for (size_t r = r0; r < r1 && !(strong && faint); ++r) {
        const auto p = static_cast<uint8_t>(ink.gray[r * ink.width + static_cast<size_t>(c)]);
        strong = strong || (inverted ? p >= kStrongMinInverted : p <= kStrongMax);
        faint = faint || (inverted ? p > kFaintAboveInverted : p < kFaintBelow);
      }
      strong_[static_cast<size_t>(c - lo)] = strong;
      faint_[static_cast<size_t>(c - lo)] = faint;
    }
  }
  [[nodiscard]] bool strong(int64_t c) const { return at(strong_, c); }
  [[nodiscard]] bool faint(int64_t c) const { return at(faint_, c); }

 private:
  [[nodiscard]] bool at(const std::vector<bool>& v, int64_t c) const {
    const int64_t i = c - lo_;
    return i >= 0 && i < static_cast<int64_t>(v.size()) && v[static_cast<size_t>(i)];
  }
  int64_t lo_;
  std::vector<bool> strong_;
  std::vector<bool> faint_;
};

bool surroundings_inverted(const InkMap& ink, size_t r0, size_t r1, size_t c_lo, size_t c_hi) {
  size_t dark = 0;
  size_t count = 0;
  for (size_t r = r0; r < r1; ++r) {
    for (size_t c = c_lo; c < c_hi; ++c) {
      dark += static_cast<uint8_t>(ink.gray[r * ink.width + c]) < kDarkBelow ? 1 : 0;
      ++count;
    }
  }
  return count > 0 && 2 * dark > count;
}

// Walks from `from` by `step` while ink keeps coming within `t` empty columns; the last ink column
// seen, or `edge` when none.
int64_t walk_strong(const ColumnInk& cols, int64_t edge, int64_t from, int64_t stop, int64_t step, int64_t t) {
  int64_t empty = 0;
  for (int64_t c = from; step < 0 ? c >= stop : c <= stop; c += step) {
    if (cols.strong(c)) {
      edge = c;
      empty = 0;
    } else if (++empty > t) {
      break;
    }
  }
  return edge;
}

// True when faint ink lies within `t` columns beyond `from` (walking by `step` up to `stop`).
bool faint_near(const ColumnInk& cols, int64_t from, int64_t stop, int64_t step, int64_t t) {
  int64_t miss = 0;
  for (int64_t c = from; step < 0 ? c >= stop : c <= stop; c += step) {
    if (cols.faint(c)) return true;
    if (++miss > t) return false;
  }
  return false;
}

// The far end of the faint run starting at x (gaps of at most t columns bridged), walking by step
// but not past `limit`; returns the last faint column reached and whether the walk got to `limit`.
std::pair<int64_t, bool> skip_faint_run(const ColumnInk& cols, int64_t x, int64_t limit, int64_t step, int64_t t) {
  int64_t last = x;
  int64_t miss = 0;
  for (int64_t c = x + step;; c += step) {
    if (step > 0 ? c >= limit : c <= limit) return {last, true};
    if (cols.faint(c)) {
      last = c;
      miss = 0;
    } else if (++miss > t) {
      return {last, false};
    }
  }
}

// The faint left edge. The search covers the word's own columns left of the strong edge; faint
// ink that continues from outside the word (a rule or a neighbour's underline) is skipped.
int64_t faint_left(const ColumnInk& cols, int64_t Ls, int64_t c0, int64_t e0, int64_t t) {
  if (Ls - 2 <= c0) return Ls;
  int64_t pos = c0;
  for (;;) {
    int64_t x = -1;
    for (int64_t c = pos; c <= Ls - 3; ++c) {
      if (cols.faint(c)) {
        x = c;
        break;
      }
    }
    if (x < 0) return Ls;
    if (x <= e0) return x;
    if (!faint_near(cols, x - 1, e0, -1, t)) return x;
    const auto [last, reached] = skip_faint_run(cols, x, Ls - 2, +1, t);
    if (reached) return Ls;
    pos = last + 1;
  }
}

int64_t faint_right(const ColumnInk& cols, int64_t Rs, int64_t c1, int64_t e1, int64_t t) {
  if (Rs + 3 >= c1) return Rs;
  int64_t pos = c1 - 1;
  for (;;) {
    int64_t x = -1;
    for (int64_t c = pos; c >= Rs + 3; --c) {
      if (cols.faint(c)) {
        x = c;
        break;
      }
    }
    if (x < 0) return Rs;
    if (x + 1 >= e1) return x;
    if (!faint_near(cols, x + 1, e1 - 1, +1, t)) return x;
    const auto [last, reached] = skip_faint_run(cols, x, Rs + 3, -1, t);
    if (reached) return Rs;
    pos = last - 1;
  }
}

struct EdgeFrame {
  size_t r0 = 0;
  size_t r1 = 0;
  float top0 = 0;
  float bottom = 0;
  float margin = 0;
  float pad = 0;
  int64_t inset = 0;
  int64_t tolerance = 1;
};

WordBox widened(const OcrWord& w, const EdgeFrame& f) {
  return {std::fmax(w.left - f.margin, 0.0f), f.top0, w.right + f.margin, f.bottom};
}

WordBox word_edges(const OcrWord& w, const InkMap& ink, const EdgeFrame& f) {
  using detail::px_ceil;
  using detail::px_floor;
  const float s = ink.px_per_pt;
  const size_t W = ink.width;
  const auto c0 = static_cast<int64_t>(px_floor(s * w.left));
  const auto c1 = static_cast<int64_t>(std::min(W, px_ceil(s * w.right)));
  if (c1 <= c0) return widened(w, f);
  const auto e0 = static_cast<int64_t>(px_floor(s * (w.left - f.margin)));
  const auto e1 = static_cast<int64_t>(std::min(W, px_ceil(s * (w.right + f.margin))));
  const auto iW = static_cast<int64_t>(W);
  const bool inverted = surroundings_inverted(ink, f.r0, f.r1, static_cast<size_t>(std::min(iW, e0)),
                                              static_cast<size_t>(std::min(iW, std::max(e0, e1))));
  const int64_t lo = std::min(e0, c0);
  const int64_t hi = std::max({e1, c1, lo});
  const ColumnInk cols(ink, f.r0, f.r1, lo, hi, inverted);

  auto find_core = [&](int64_t from, int64_t to) -> std::optional<std::pair<int64_t, int64_t>> {
    std::optional<int64_t> first;
    int64_t last = 0;
    for (int64_t c = from; c < to; ++c) {
      if (!cols.strong(c)) continue;
      if (!first) first = c;
      last = c;
    }
    if (!first) return std::nullopt;
    return std::pair{*first, last};
  };
  const int64_t k = c1 - c0 > 2 * f.inset + 1 ? f.inset : 0;
  auto core = find_core(c0 + k, c1 - k);
  if (!core) core = find_core(c0, c1);
  if (!core) return widened(w, f);
  const auto [L, R] = *core;
  const int64_t Ls = walk_strong(cols, L, L - 1, e0, -1, f.tolerance);
  const int64_t Rs = walk_strong(cols, R, R + 1, e1 - 1, +1, f.tolerance);
  const int64_t Lf = faint_left(cols, Ls, c0, e0, f.tolerance);
  const int64_t Rf = faint_right(cols, Rs, c1, e1, f.tolerance);
  WordBox box;
  box.left = std::fmax(std::fmax(static_cast<float>(std::min(Ls, Lf)) / s - f.pad, w.left - f.margin), 0.0f);
  box.right = std::fmin(static_cast<float>(std::max(Rs, Rf) + 1) / s + f.pad, w.right + f.margin);
  box.top = f.top0;
  box.bottom = f.bottom;
  return box;
}

}  // namespace inkbox_detail

std::vector<WordBox> ink_equalised_boxes(std::span<const OcrWord> words, std::span<const TextBand> bands,
                                         const InkMap& ink, bool rowdebug) {
  using namespace inkbox_detail;
  const float s = ink.px_per_pt;
  const float pad = std::fmax(1.5f / s, 0.6f);
  std::vector<BandInk> inks;
  inks.reserve(bands.size());
  for (size_t i = 0; i < bands.size(); ++i) inks.push_back(measure_band(words, bands[i], i, ink, pad, rowdebug));
  merge_overlapping(inks);
  equalise_heights(inks);

  std::vector<WordBox> boxes(words.size());
  const int64_t tolerance = std::max<int64_t>(detail::nearest_int(s), 1);
  for (size_t i = 0; i < bands.size(); ++i) {
    if (rowdebug) {
      fmt::print(stderr, "[rowdebug] row {}: equalized ink extent {} pad {:.2f}\n", i, extent_text(inks[i].extent),
                 pad);
    }
    const BandBox bb = band_box(inks, i, bands[i], pad);
    EdgeFrame f;
    f.margin = kMarginShare * bb.height;
    f.top0 = std::fmax(bb.top, 0.0f);
    f.bottom = bb.bottom;
    f.pad = pad;
    f.tolerance = tolerance;
    f.r0 = detail::px_floor(s * f.top0);
    f.r1 = std::min(ink.height, detail::px_ceil(s * bb.bottom));
    // An inset wider than the raster insets nothing more; the cap keeps 2 x inset + 1 in range
    // for a band whose height is absurd (a hostile or broken reader's box).
    f.inset = static_cast<int64_t>(
        std::min(detail::px_floor(s * std::fmax(kInsetShare * bb.height, 0.0f)), ink.width));
    for (size_t wi : bands[i].words) {
      boxes[wi] = f.r1 <= f.r0 ? widened(words[wi], f) : word_edges(words[wi], ink, f);
    }
  }
  return boxes;
}

}  // namespace velmora::engine::ocr
