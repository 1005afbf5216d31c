// The ink map: the page raster composited over white and turned grey, and the measurement of one
// text line's ink in it. The line measurement classifies the rows of a window around the word box
// (empty, text, full-width rule), collects runs of text rows with a small gap tolerance, picks the
// run that best covers the box and then takes in neighbouring runs of the same line (the other half
// of a broken line) and small marks standing apart from it (accents, dots, descender pieces).
#include "orchestrator/ocr/inkmap.h"

#include <algorithm>
#include <vector>

#include "orchestrator/imagetier/png_decode.h"
#include "orchestrator/ocr/detail/plain_order.h"

namespace velmora::engine {

namespace inkmap_detail {

using imagetier::DecodedImage;
using imagetier::PixelLayout;

// Grey below this counts as dark for the polarity vote.
constexpr uint8_t kDarkBelow = 128;
// Ink is grey at most 127 on a light ground, at least 127 on a dark one (127 is ink in both).
constexpr uint8_t kInkLevel = 127;

// One sample of the picture as 8 bits: 16-bit samples are big-endian and rounded as the image
// flattening rounds them.
inline uint32_t sample8(const std::string& s, size_t offset, bool wide) {
  if (!wide) return static_cast<uint8_t>(s[offset]);
  const uint32_t v = (static_cast<uint32_t>(static_cast<uint8_t>(s[offset])) << 8) |
                     static_cast<uint8_t>(s[offset + 1]);
  return (v * 255 + 32767) / 65535;
}

inline uint32_t over_white(uint32_t c, uint32_t a) { return (c * a + (255 - a) * 255) / 255; }

std::optional<std::string> grey_over_white(const DecodedImage& img) {
  const size_t channels = imagetier::layout_channels(img.layout);
  const size_t bps = imagetier::layout_sample_bytes(img.layout);
  const size_t pixels = static_cast<size_t>(img.width) * img.height;
  const size_t stride = channels * bps;
  if (channels == 0 || img.samples.size() / stride < pixels) return std::nullopt;
  const bool wide = bps == 2;
  const bool colour = channels >= 3;
  const bool alpha = channels == 2 || channels == 4;
  std::string gray(pixels, '\0');
  for (size_t i = 0; i < pixels; ++i) {
    const size_t at = i * stride;
    uint32_t r = sample8(img.samples, at, wide);
    uint32_t g = colour ? sample8(img.samples, at + bps, wide) : r;
    uint32_t b = colour ? sample8(img.samples, at + 2 * bps, wide) : r;
    const uint32_t a = alpha ? sample8(img.samples, at + (channels - 1) * bps, wide) : 255;
    r = over_white(r, a);
    g = over_white(g, a);
    b = over_white(b, a);
    gray[i] = static_cast<char>((299 * r + 587 * g + 114 * b) / 1000);
  }
  return gray;
}

enum class RowClass : uint8_t { Empty, Text, Full };

struct InkRun {
  int64_t start = 0;
  int64_t end = 0;
};

// Collects the runs of text rows. A block of full rows directly above a run's first text row
// opens the run (an overline or strike-through belongs to its text), full rows directly below its
// last text row are attached to it (an underline), and up to `tolerance` gap rows are bridged.
std::vector<InkRun> collect_runs(const std::vector<RowClass>& rows, int64_t first_row, int64_t tolerance) {
  std::vector<InkRun> runs;
  bool open = false;
  int64_t start = 0;
  int64_t last_text = 0;
  int64_t gaps = 0;
  std::optional<int64_t> attached;
  bool prev_full = false;
  int64_t full_block_start = 0;
  auto close = [&] {
    runs.push_back({start, attached ? *attached : last_text});
    open = false;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const int64_t r = first_row + static_cast<int64_t>(i);
    const RowClass cls = rows[i];
    if (cls == RowClass::Text) {
      if (!open) {
        open = true;
        start = prev_full ? full_block_start : r;
      }
      last_text = r;
      gaps = 0;
      attached.reset();
    } else {
      if (cls == RowClass::Full && open && (r == last_text + 1 || (attached && r == *attached + 1))) {
        attached = r;
      }
      if (open && ++gaps > tolerance) close();
    }
    if (cls == RowClass::Full) {
      if (!prev_full) full_block_start = r;
      prev_full = true;
    } else {
      prev_full = false;
    }
  }
  if (open) close();
  return runs;
}

inline int64_t covered(const InkRun& run, int64_t rT, int64_t rB) {
  return std::min(rB, run.end) - std::max(rT, run.start);
}

}  // namespace inkmap_detail

std::optional<InkMap> InkMap::from_png(std::string_view png, uint32_t dpi) {
  auto decoded = imagetier::decode_png(png);
  if (!decoded) return std::nullopt;
  if (dpi == 0 || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  auto gray = inkmap_detail::grey_over_white(*decoded);
  if (!gray) return std::nullopt;
  InkMap map;
  map.gray = std::move(*gray);
  map.width = decoded->width;
  map.height = decoded->height;
  map.px_per_pt = static_cast<float>(dpi) / 72.0f;
  return map;
}

std::optional<LineInk> InkMap::line_ink_extent(float left, float right, float top, float bottom,
                                               float pad) const {
  using namespace inkmap_detail;
  using ocr::detail::px_ceil;
  using ocr::detail::px_floor;
  const float s = px_per_pt;
  const size_t W = width;
  const size_t H = height;
  // A map whose bytes do not cover its stated size is treated as blank rather than read past.
  if (W != 0 && gray.size() / W < H) return std::nullopt;

  const size_t cL = px_floor(s * left);
  const size_t cR = px_ceil(s * right);
  if (cR <= cL || H == 0) return std::nullopt;
  const size_t rT = px_floor(s * top);
  const size_t rB = std::min(H - 1, px_ceil(s * bottom));
  if (rT > rB) return std::nullopt;
  const int64_t g = std::max<int64_t>(ocr::detail::nearest_int(0.75f * s), 1);
  const size_t pT = px_floor(s * (top - pad));
  const size_t pB = std::min(H - 1, px_ceil(s * (bottom + pad)));
  const size_t cR2 = std::min(W, cR);
  if (pT > pB || cR2 <= cL) return std::nullopt;

  const size_t rows = pB - pT + 1;
  const size_t cols = cR2 - cL;
  auto px = [&](size_t r, size_t c) { return static_cast<uint8_t>(gray[r * W + c]); };

  size_t dark = 0;
  for (size_t r = pT; r <= pB; ++r) {
    for (size_t c = cL; c < cR2; ++c) dark += px(r, c) < kDarkBelow ? 1 : 0;
  }
  const bool inverted = 2 * dark > rows * cols;
  auto ink = [&](size_t r, size_t c) { return inverted ? px(r, c) >= kInkLevel : px(r, c) <= kInkLevel; };

  // Vertical rules (table borders) crossing the window would make every row look like text.
  std::vector<bool> rule(cols, false);
  for (size_t c = cL; c < cR2; ++c) {
    size_t run = 0;
    size_t longest = 0;
    for (size_t r = pT; r <= pB; ++r) {
      run = ink(r, c) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    rule[c - cL] = longest * 100 >= rows * 70;
  }

  std::vector<RowClass> classes(rows, RowClass::Empty);
  for (size_t r = pT; r <= pB; ++r) {
    size_t count = 0;
    for (size_t c = cL; c < cR2; ++c) count += !rule[c - cL] && ink(r, c) ? 1 : 0;
    if (count == 0) continue;
    classes[r - pT] = count * 100 >= cols * 90 ? RowClass::Full : RowClass::Text;
  }

  const auto runs = collect_runs(classes, static_cast<int64_t>(pT), g);
  const auto irT = static_cast<int64_t>(rT);
  const auto irB = static_cast<int64_t>(rB);
  const auto ipT = static_cast<int64_t>(pT);
  const auto ipB = static_cast<int64_t>(pB);

  std::optional<size_t> best;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int64_t cov = covered(runs[i], irT, irB);
    if (cov < 0) continue;
    if (!best || cov > covered(runs[*best], irT, irB)) best = i;
  }
  if (!best) return std::nullopt;
  const int64_t h0 = runs[*best].end - runs[*best].start + 1;
  const float fh0 = static_cast<float>(h0);
  int64_t top_row = runs[*best].start;
  int64_t bottom_row = runs[*best].end;

  // Pieces of the same line: tall enough and lying mostly within the word's rows.
  for (const auto& run : runs) {
    const int64_t h = run.end - run.start + 1;
    const int64_t overlap = std::max<int64_t>(covered(run, irT, irB) + 1, 0);
    if (static_cast<float>(h) > 0.4f * fh0 &&
        static_cast<float>(overlap) >= 0.5f * static_cast<float>(std::max(h, h0))) {
      top_row = std::min(top_row, run.start);
      bottom_row = std::max(bottom_row, run.end);
    }
  }

  // Small marks close above and below; never a whole text line, never ink cut by the window edge.
  const float mark_gap = std::max(0.35f * fh0, static_cast<float>(g));
  auto small_mark = [&](const InkRun& run, int64_t distance) {
    return run.end < ipB && run.start > ipT && static_cast<float>(distance) <= mark_gap &&
           static_cast<float>(run.end - run.start + 1) <= 0.4f * fh0;
  };
  for (;;) {
    const InkRun* above = nullptr;
    for (const auto& run : runs) {
      if (run.end < top_row) above = &run;
    }
    if (above == nullptr || !small_mark(*above, top_row - above->end - 1)) break;
    top_row = above->start;
  }
  for (;;) {
    const InkRun* below = nullptr;
    for (const auto& run : runs) {
      if (run.start > bottom_row) {
        below = &run;
        break;
      }
    }
    if (below == nullptr || !small_mark(*below, below->start - bottom_row - 1)) break;
    bottom_row = below->end;
  }

  LineInk out;
  out.top = static_cast<float>(top_row) / s;
  out.bot = static_cast<float>(bottom_row + 1) / s;
  out.top_clipped = pT > 0 && top_row <= ipT;
  out.bot_clipped = pB + 1 < H && bottom_row >= ipB;
  return out;
}

}  // namespace velmora::engine
