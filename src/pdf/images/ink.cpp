/*
 * Measures where the ink of an image lies by comparing a sampled grid of its pixels with their
 * most common colour. The entry point for an object picks the soft mask or the image, checks the
 * declared size, decodes, and hands the raster to the second entry point, which also works alone.
 * There a first pass settles the background and a second counts ink per sampled column and row;
 * the box, the shares and the frame test are derived from those counts without reading pixels
 * again. Input that cannot be measured yields no value, which differs from statistics with zero
 * ink.
 */
#include "pdf/images/ink.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "pdf/images/codec.h"
#include "pdf/images/raster.h"

namespace velmora::pdf::images {

namespace {

// Quantisation levels per component of the background key: one hex digit each.
constexpr uint32_t kInkKeyLevels = 16;
// Components the key table serves: 16^4 keys at most.
constexpr uint64_t kInkMaxComponents = 4;

const Stream* ink_stream_at(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  if (o == nullptr) return nullptr;
  return codec::deref(doc, *o).as_stream();
}

// /Width times /Height (full keys, integers directly or through references), saturated; none
// when either is missing or not an integer.
std::optional<int64_t> ink_area(const Document& doc, const Dictionary& dict) {
  const Object* w = dict.get("Width");
  const Object* h = dict.get("Height");
  if (w == nullptr || h == nullptr) return std::nullopt;
  const int64_t* wv = codec::deref(doc, *w).as_int();
  const int64_t* hv = codec::deref(doc, *h).as_int();
  if (wv == nullptr || hv == nullptr) return std::nullopt;
  int64_t area = 0;
  // The saturated value lies above kMaxInkPixels, so a product too big for 64 bits is refused like
  // any oversized image.
  if (__builtin_mul_overflow(*wv, *hv, &area)) return std::numeric_limits<int64_t>::max();
  return area;
}

// The size test reads only the dictionary, so an image declared too large is turned away before
// any decoding work.
std::optional<InkStats> ink_of_subject(const Document& doc, const Stream& subject, bool white) {
  const auto area = ink_area(doc, subject.dict);
  if (!area || *area > kMaxInkPixels) return std::nullopt;
  auto raster = codec::decode_for_scrub(doc, subject, white);
  if (!raster) return std::nullopt;
  return ink_stats_of_raster(*raster);
}

// Reads sample `index` of a row of `bits`-bit samples.
uint32_t ink_sample(const unsigned char* row, uint64_t index, uint64_t bits) {
  if (bits == 8) return row[index];
  if (bits == 16) return (uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
  // Samples of 1, 2 or 4 bits are packed from the high bit down and never straddle a byte. With 2
  // bits, index 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4.
  const uint64_t bit = index * bits;
  const uint32_t byte = row[bit / 8];
  const uint64_t shift = 8 - bits - bit % 8;
  return (byte >> shift) & ((1u << bits) - 1);
}

}  // namespace

std::optional<InkStats> ink_stats_for_image(const Document& doc, uint32_t num, uint16_t gen) {
  const Stream* image = ink_stream_at(doc, ObjectId{num, gen});
  if (image == nullptr) return std::nullopt;
  const Object* smask_ref = image->dict.get("SMask");
  // Only an SMask given by reference is followed; with a direct value the image itself is
  // measured.
  if (smask_ref == nullptr || smask_ref->as_ref() == nullptr) {
    return ink_of_subject(doc, *image, false);
  }
  const Stream* smask = ink_stream_at(doc, *smask_ref->as_ref());
  // A mask that is no stream, or fails to decode below, ends with no result; the fallback to the
  // image is only for a mask that was measured and showed no ink.
  if (smask == nullptr) return std::nullopt;
  auto stats = ink_of_subject(doc, *smask, true);
  // A soft mask without ink (opaque everywhere, say) says nothing of the ink: measure the image.
  if (stats && stats->ink_fraction == 0) return ink_of_subject(doc, *image, false);
  return stats;
}

std::optional<InkStats> ink_stats_of_raster(const RasterImage& raster) {
  const uint64_t w = raster.width;
  const uint64_t h = raster.height;
  const uint64_t n = raster.components;
  const uint64_t b = raster.bits_per_component;
  // ink_sample relies on these depths, and the component limit bounds the key table.
  if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) return std::nullopt;
  if (w == 0 || h == 0 || n < 1 || n > kInkMaxComponents) return std::nullopt;
  uint64_t row_bits = 0;
  if (__builtin_mul_overflow(w, n * b, &row_bits)) return std::nullopt;
  // Rows are padded to whole bytes: 10 one-bit pixels take 2 bytes.
  const uint64_t stride = row_bits / 8 + (row_bits % 8 != 0);
  uint64_t need = 0;
  // Longer data is accepted, shorter is refused, which keeps every row read below inside the
  // buffer.
  if (__builtin_mul_overflow(stride, h, &need) || raster.samples.size() < need) return std::nullopt;

  // For 2000 by 1000 pixels the ratio is 8, its root about 2.83, so the step is 3 and the grid 667
  // by 334. Both counts round up because the loops start at pixel 0, and the column and row tables
  // are indexed on that basis.
  const auto step = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::ceil(
             std::sqrt(static_cast<double>(w) * static_cast<double>(h) / kInkTargetSamples))));
  const uint64_t cols = (w + step - 1) / step;
  const uint64_t rows = (h + step - 1) / step;
  const uint32_t max = b == 16 ? 65535u : (1u << b) - 1;
  const auto* base = reinterpret_cast<const unsigned char*>(raster.samples.data());

  // First pass: the most common quantised colour. Among keys of equal count the one met first
  // in scan order wins, so the answer never depends on a table's iteration order.
  uint64_t key_count = 1;
  for (uint64_t c = 0; c < n; ++c) key_count *= kInkKeyLevels;
  std::vector<uint32_t> counts(key_count, 0);
  std::vector<uint64_t> first_seen(key_count, std::numeric_limits<uint64_t>::max());
  std::vector<uint32_t> background(n, 0);
  uint64_t best_key = 0;
  uint64_t seen = 0;
  for (uint64_t y = 0; y < h; y += step) {
    const unsigned char* row = base + y * stride;
    for (uint64_t x = 0; x < w; x += step, ++seen) {
      uint64_t key = 0;
      for (uint64_t c = 0; c < n; ++c) {
        // Each component becomes one base-16 digit: of 8 bits, 128 gives 1920 / 255 = 7, and only
        // 255 reaches 15.
        key = key * kInkKeyLevels + ink_sample(row, x * n + c, b) * 15 / max;
      }
      if (counts[key]++ == 0) first_seen[key] = seen;
      if (counts[key] > counts[best_key] ||
          (counts[key] == counts[best_key] && first_seen[key] < first_seen[best_key])) {
        best_key = key;
      }
    }
  }
  // The background's raw samples: those of the first pixel with its key.
  {
    // This walk must visit the pixels in the order of the first pass, since index is matched
    // against the position stored in first_seen. Raw samples are fetched because the tolerance is
    // applied to them, not to the coarse key.
    uint64_t index = 0;
    bool found = false;
    for (uint64_t y = 0; y < h && !found; y += step) {
      const unsigned char* row = base + y * stride;
      for (uint64_t x = 0; x < w && !found; x += step, ++index) {
        if (index != first_seen[best_key]) continue;
        for (uint64_t c = 0; c < n; ++c) background[c] = ink_sample(row, x * n + c, b);
        found = true;
      }
    }
  }

  // Second pass: ink per sampled column and row.
  const auto tol = static_cast<uint32_t>(std::floor(kInkTolerance * max));
  std::vector<uint64_t> col_ink(cols, 0);
  std::vector<uint64_t> row_ink(rows, 0);
  uint64_t total = 0;
  for (uint64_t y = 0, ry = 0; y < h; y += step, ++ry) {
    const unsigned char* row = base + y * stride;
    for (uint64_t x = 0, cx = 0; x < w; x += step, ++cx) {
      bool ink = false;
      for (uint64_t c = 0; c < n && !ink; ++c) {
        const uint32_t s = ink_sample(row, x * n + c, b);
        // The samples are unsigned, so the smaller is taken from the larger to avoid wrapping. One
        // component beyond the tolerance is enough.
        const uint32_t diff = s > background[c] ? s - background[c] : background[c] - s;
        ink = diff > tol;
      }
      if (!ink) continue;
      ++col_ink[cx];
      ++row_ink[ry];
      ++total;
    }
  }

  InkStats stats;
  const auto first_col = std::ranges::find_if(col_ink, [](uint64_t v) { return v > 0; });
  // A column with ink implies a row with ink, so this one test covers the other three searches.
  if (first_col != col_ink.end()) {
    const auto last_col =
        std::find_if(col_ink.rbegin(), col_ink.rend(), [](uint64_t v) { return v > 0; });
    const auto first_row = std::ranges::find_if(row_ink, [](uint64_t v) { return v > 0; });
    const auto last_row =
        std::find_if(row_ink.rbegin(), row_ink.rend(), [](uint64_t v) { return v > 0; });
    const auto xf = static_cast<uint64_t>(first_col - col_ink.begin()) * step;
    const auto xl = static_cast<uint64_t>(col_ink.rend() - last_col - 1) * step;
    const auto yf = static_cast<uint64_t>(first_row - row_ink.begin()) * step;
    const auto yl = static_cast<uint64_t>(row_ink.rend() - last_row - 1) * step;
    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);
    // A sample stands for step pixels, so the far edges reach one step further, cut off at 1.0: a
    // last sample at 1998 with step 3 and width 2000 would end at 2001.
    stats.ink_box = InkBox{static_cast<double>(xf) / wd, static_cast<double>(yf) / hd,
                           std::min(1.0, static_cast<double>(xl + step) / wd),
                           std::min(1.0, static_cast<double>(yl + step) / hd)};
  }
  stats.ink_fraction = static_cast<double>(total) / static_cast<double>(cols * rows);

  // A column holds one sample per row, hence the crossed counts: with 334 rows a full column needs
  // 268 ink samples.
  const double full_col_at = kInkFullLine * static_cast<double>(rows);
  const double full_row_at = kInkFullLine * static_cast<double>(cols);
  std::vector<bool> full_col(cols);
  std::vector<bool> full_row(rows);
  uint64_t full_cols = 0;
  uint64_t full_rows = 0;
  for (uint64_t i = 0; i < cols; ++i) {
    full_col[i] = static_cast<double>(col_ink[i]) >= full_col_at;
    full_cols += full_col[i];
  }
  for (uint64_t i = 0; i < rows; ++i) {
    full_row[i] = static_cast<double>(row_ink[i]) >= full_row_at;
    full_rows += full_row[i];
  }
  stats.line_fraction = std::max(static_cast<double>(full_cols) / static_cast<double>(cols),
                                 static_cast<double>(full_rows) / static_cast<double>(rows));

  const auto frames = [](const std::vector<bool>& full) {
    const uint64_t count = full.size();
    if (count < kInkFrameMinLines) return false;
    // Rounding up keeps the band at one line or more: 6 lines give 1, 100 give 12. A single full
    // line in each band suffices.
    const auto band = static_cast<uint64_t>(std::ceil(kInkFrameBand * static_cast<double>(count)));
    const bool near_start = std::any_of(
        full.begin(), full.begin() + static_cast<std::ptrdiff_t>(band), [](bool v) { return v; });
    const bool near_end = std::any_of(full.end() - static_cast<std::ptrdiff_t>(band), full.end(),
                                      [](bool v) { return v; });
    return near_start && near_end;
  };
  stats.framed = frames(full_row) || frames(full_col);
  return stats;
}

}  // namespace velmora::pdf::images
