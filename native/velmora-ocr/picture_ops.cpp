// Turns are done as index permutations rather than through a resampling renderer: a page raster
// turned by 90 degrees must keep every pixel, or the word boxes read on the turned copy would not
// land on the glyphs of the raster as sent. The transform kept with each copy is the exact affine
// map of its pixel space (bottom-left origin, y up) to the source's.
#include "picture_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace velmora::ocrhelper {

namespace {

// The kernel that softens a bilevel page, row by row, and its divisor.
constexpr std::array<int, 9> kBilevelKernel = {1, 2, 1, 2, 4, 2, 1, 2, 1};
constexpr int kBilevelKernelDivisor = 16;

struct QuarterTurn {
  double cos_v;
  double sin_v;
};

std::optional<QuarterTurn> quarter_turn(int rot_deg) {
  switch (rot_deg) {
    case 0:
      return QuarterTurn{1, 0};
    case 90:
      return QuarterTurn{0, 1};
    case 180:
      return QuarterTurn{-1, 0};
    case 270:
      return QuarterTurn{0, -1};
    default:
      return std::nullopt;
  }
}

}  // namespace

Picture picture_from_raster(Raster raster) {
  return Picture{raster.width, raster.height, 3, std::move(raster.rgb)};
}

Affine Affine::then(const Affine& n) const {
  return Affine{a * n.a + b * n.c, a * n.b + b * n.d,          c * n.a + d * n.c,
                c * n.b + d * n.d, tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

std::optional<Affine> Affine::inverted() const {
  const double det = a * d - b * c;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  return Affine{ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

std::optional<Oriented> make_oriented(const Picture& pic, int rot_deg, bool mirror) {
  const std::optional<QuarterTurn> turn = quarter_turn(rot_deg);
  if (!turn) return std::nullopt;
  const double w = pic.width, h = pic.height;
  Affine t;
  if (mirror) t = Affine{-1, 0, 0, 1, w, 0};
  t = t.then(Affine{turn->cos_v, turn->sin_v, -turn->sin_v, turn->cos_v, 0, 0});
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const auto& [cx, cy] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}) {
    const Affine::Point p = t.apply(cx, cy);
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  t = t.then(Affine{1, 0, 0, 1, -min_x, -min_y});
  const std::optional<Affine> to_orig = t.inverted();
  if (!to_orig) return std::nullopt;

  Oriented out;
  out.to_orig = *to_orig;
  out.uw = max_x - min_x;
  out.uh = max_y - min_y;
  out.pic.width = static_cast<uint32_t>(std::lround(out.uw));
  out.pic.height = static_cast<uint32_t>(std::lround(out.uh));
  out.pic.channels = pic.channels;
  const size_t ch = pic.channels;
  try {
    out.pic.px.resize(size_t{out.pic.width} * out.pic.height * ch);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const auto clamp_index = [](double v, uint32_t n) {
    const double f = std::floor(v);
    return static_cast<size_t>(std::clamp(f, 0.0, static_cast<double>(n) - 1));
  };
  // Each destination pixel takes the source pixel under its centre.
  for (uint32_t dy = 0; dy < out.pic.height; ++dy) {
    uint8_t* row = out.pic.px.data() + size_t{dy} * out.pic.width * ch;
    for (uint32_t dx = 0; dx < out.pic.width; ++dx) {
      const Affine::Point s = out.to_orig.apply(dx + 0.5, out.uh - dy - 0.5);
      const size_t sx = clamp_index(s.x, pic.width);
      const size_t sy = clamp_index(h - s.y, pic.height);
      const uint8_t* src = pic.px.data() + (sy * pic.width + sx) * ch;
      std::copy(src, src + ch, row + size_t{dx} * ch);
    }
  }
  return out;
}

PixelBox map_box(const Oriented& oriented, double source_height, PixelBox box) {
  const double y0 = oriented.uh - (box.y + box.h);
  const double y1 = oriented.uh - box.y;
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const auto& [cx, cy] :
       {std::pair{box.x, y0}, {box.x + box.w, y0}, {box.x + box.w, y1}, {box.x, y1}}) {
    const Affine::Point p = oriented.to_orig.apply(cx, cy);
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  return PixelBox{min_x, source_height - max_y, max_x - min_x, max_y - min_y};
}

Picture downscaled(const Picture& pic, uint32_t max_dim, double* scale) {
  const uint32_t longer = std::max(pic.width, pic.height);
  if (scale != nullptr) *scale = 1.0;
  if (max_dim == 0 || max_dim >= longer) return pic;
  const double s = static_cast<double>(max_dim) / longer;
  Picture out;
  out.channels = pic.channels;
  out.width = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(pic.width * s)));
  out.height = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(pic.height * s)));
  if (scale != nullptr) *scale = s;
  // The source span [first, last) of each destination column and row.
  const auto spans = [](uint32_t from, uint32_t to) {
    std::vector<std::pair<size_t, size_t>> v(to);
    for (uint32_t i = 0; i < to; ++i) {
      const size_t first = size_t{i} * from / to;
      const size_t last = std::max(first + 1, size_t{i + 1} * from / to);
      v[i] = {first, std::min<size_t>(last, from)};
    }
    return v;
  };
  const auto cols = spans(pic.width, out.width);
  const auto rows = spans(pic.height, out.height);
  const size_t ch = pic.channels;
  out.px.assign(size_t{out.width} * out.height * ch, 0);
  std::vector<uint64_t> sums(size_t{out.width} * ch);
  for (uint32_t oy = 0; oy < out.height; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t sy = rows[oy].first; sy < rows[oy].second; ++sy) {
      const uint8_t* src = pic.px.data() + sy * pic.width * ch;
      for (uint32_t ox = 0; ox < out.width; ++ox) {
        for (size_t sx = cols[ox].first; sx < cols[ox].second; ++sx) {
          for (size_t c = 0; c < ch; ++c) sums[ox * ch + c] += src[sx * ch + c];
        }
      }
    }
    const size_t row_count = rows[oy].second - rows[oy].first;
    uint8_t* dst = out.px.data() + size_t{oy} * out.width * ch;
    for (uint32_t ox = 0; ox < out.width; ++ox) {
      const uint64_t n = row_count * (cols[ox].second - cols[ox].first);
      for (size_t c = 0; c < ch; ++c) {
        dst[ox * ch + c] = static_cast<uint8_t>((sums[ox * ch + c] + n / 2) / n);
      }
    }
  }
  return out;
}

std::vector<uint8_t> grey_values(const Picture& pic) {
  const size_t n = size_t{pic.width} * pic.height;
  if (pic.channels == 1) return pic.px;
  std::vector<uint8_t> grey(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = pic.px.data() + i * pic.channels;
    grey[i] = static_cast<uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
  }
  return grey;
}

namespace {

// The ink must lie this many levels below the paper, and four times the paper's spread (median
// less lower quartile) when that is more: grain and noise stay paper.
constexpr int kInkMinContrast = 32;
constexpr int kPaperSpreadFactor = 4;
// The histogram is read in bins of 8 levels; an ink peak holds at least 1 pixel in 2,000 of the
// page (three 14 pt lines of grey print at 200 dpi hold about 1 in 500).
constexpr int kInkBinLevels = 8;
constexpr double kInkPeakShare = 0.0005;
constexpr uint64_t kPeakOverLighter = 2;

// The level below which `share` of the pixels lie.
int histogram_quantile(const std::array<uint64_t, 256>& hist, uint64_t total, double share) {
  const auto want = static_cast<uint64_t>(share * static_cast<double>(total));
  uint64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += hist[static_cast<size_t>(v)];
    if (seen > want) return v;
  }
  return 255;
}

}  // namespace

std::optional<InkLevels> faint_ink_levels(const std::vector<uint8_t>& grey) {
  if (grey.empty()) return std::nullopt;
  std::array<uint64_t, 256> hist{};
  for (const uint8_t v : grey) ++hist[v];
  const uint64_t total = grey.size();
  const int paper = histogram_quantile(hist, total, 0.5);
  const int spread = paper - histogram_quantile(hist, total, 0.25);
  const int limit = paper - std::max(kInkMinContrast, kPaperSpreadFactor * spread);
  if (limit <= 0) return std::nullopt;
  const int bins = (limit + kInkBinLevels - 1) / kInkBinLevels;  // bins of the levels below limit
  std::vector<uint64_t> counts(static_cast<size_t>(bins));
  for (int v = 0; v < limit; ++v)
    counts[static_cast<size_t>(v / kInkBinLevels)] += hist[static_cast<size_t>(v)];
  const auto floor = static_cast<uint64_t>(kInkPeakShare * static_cast<double>(total));
  // The lightest bin that holds a peak's share, no fewer pixels than either neighbour and twice
  // the mean of the bins lighter than it: the soft edges of black letters spread evenly over the
  // levels and make no such peak, the body of grey letters does.
  uint64_t lighter = 0;
  for (int b = bins - 1; b >= 0; --b) {
    const uint64_t c = counts[static_cast<size_t>(b)];
    const int lighter_bins = bins - 1 - b;
    const bool stands_out =
        lighter_bins == 0 || c * static_cast<uint64_t>(lighter_bins) >= kPeakOverLighter * lighter;
    lighter += c;
    if (c < floor || c == 0 || !stands_out) continue;
    const bool over_left = b == 0 || c >= counts[static_cast<size_t>(b - 1)];
    const bool over_right = b == bins - 1 || c >= counts[static_cast<size_t>(b + 1)];
    if (!over_left || !over_right) continue;
    const int ink = b * kInkBinLevels;
    if (ink < kFaintInkLevel) return std::nullopt;
    return InkLevels{static_cast<uint8_t>(ink), static_cast<uint8_t>(paper)};
  }
  return std::nullopt;
}

int otsu_threshold(const std::vector<uint8_t>& grey) {
  std::array<uint64_t, 256> hist{};
  for (const uint8_t v : grey) ++hist[v];
  double total = 0, sum = 0;
  for (int v = 0; v < 256; ++v) {
    total += static_cast<double>(hist[static_cast<size_t>(v)]);
    sum += v * static_cast<double>(hist[static_cast<size_t>(v)]);
  }
  double below = 0, below_sum = 0, best = -1;
  int best_t = 0;
  for (int t = 0; t < 256; ++t) {
    below += static_cast<double>(hist[static_cast<size_t>(t)]);
    below_sum += t * static_cast<double>(hist[static_cast<size_t>(t)]);
    const double above = total - below;
    if (below == 0) continue;
    if (above == 0) break;
    const double gap = below_sum / below - (sum - below_sum) / above;
    const double between = below * above * gap * gap;
    if (between > best) {
      best = between;
      best_t = t;
    }
  }
  return best_t;
}

std::optional<Picture> stretched_if_faint(const Picture& pic) {
  std::vector<uint8_t> grey = grey_values(pic);
  const std::optional<InkLevels> levels = faint_ink_levels(grey);
  if (!levels) return std::nullopt;
  // The recognizer binarises at the page's Otsu threshold: one that clears the faint ink already
  // reads it, and the page is read once. A dark mark, or dark print beside the faint, pulls the
  // threshold below the faint ink.
  if (otsu_threshold(grey) >= levels->ink + kInkBinLevels) return std::nullopt;
  const int ink = levels->ink;
  const int range = std::max(1, levels->paper - ink);
  for (uint8_t& v : grey) v = static_cast<uint8_t>(std::clamp((v - ink) * 255 / range, 0, 255));
  return Picture{pic.width, pic.height, 1, std::move(grey)};
}

std::optional<Picture> softened_if_bilevel(const Picture& pic) {
  if (pic.width <= 2 || pic.height <= 2) return std::nullopt;
  const std::vector<uint8_t> grey = grey_values(pic);
  size_t ink = 0, mid = 0;
  for (const uint8_t v : grey) {
    if (v <= kBilevelBlack) {
      ++ink;
    } else if (v < kBilevelWhite) {
      ++mid;
    }
  }
  if (ink == 0 || static_cast<double>(mid) > kBilevelMaxMidPerInk * static_cast<double>(ink)) {
    return std::nullopt;
  }
  Picture out{pic.width, pic.height, 1, std::vector<uint8_t>(grey.size())};
  const int64_t w = pic.width, h = pic.height;
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      int sum = 0;
      for (int ky = -1; ky <= 1; ++ky) {
        const int64_t sy = std::clamp<int64_t>(y + ky, 0, h - 1);
        for (int kx = -1; kx <= 1; ++kx) {
          const int64_t sx = std::clamp<int64_t>(x + kx, 0, w - 1);
          sum += kBilevelKernel[static_cast<size_t>((ky + 1) * 3 + kx + 1)] *
                 grey[static_cast<size_t>(sy * w + sx)];
        }
      }
      out.px[static_cast<size_t>(y * w + x)] =
          static_cast<uint8_t>((sum + kBilevelKernelDivisor / 2) / kBilevelKernelDivisor);
    }
  }
  return out;
}

}  // namespace velmora::ocrhelper
