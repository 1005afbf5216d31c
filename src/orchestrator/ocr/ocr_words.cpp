// Word clean-up and the empty-page ink test. The ink test looks for what printed text looks like
// on a raster: rows crossed by many short dark strokes (letters), grouped into bands of a line's
// height with clear rows above and below. Solid areas, rules and photographs fail one of these
// tests, so a page of them reads as blank while a page of text never does.
#include "orchestrator/ocr/ocr_words.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "orchestrator/imagetier/png_decode.h"

namespace velmora::engine::ocr {

namespace {

// A fused initial needs this much width a character (times the box height) to be split: a narrow
// box is more likely a short surname read in capitals than two words.
constexpr float kFusedWidthPerChar = 0.2f;
constexpr UChar32 kFusedApostrophe = 0x27;
constexpr UChar32 kFusedRightQuote = 0x2019;

// The faint-page rule (the OCR helper's picture_ops holds its twin): the ink lies at least 32
// levels below the paper, and four times the paper's spread (median less lower quartile) when that
// is more; the histogram is read in bins of 8 levels; an ink peak holds at least 1 pixel in 2,000
// and twice the mean of the bins lighter than it.
constexpr int kFaintMinContrast = 32;
constexpr int kFaintPaperSpreadFactor = 4;
constexpr int kFaintBinLevels = 8;
constexpr double kFaintPeakShare = 0.0005;
constexpr uint64_t kFaintPeakOverLighter = 2;
constexpr int kFaintInkLevel = 64;
constexpr uint64_t kStrokesPerTextRow = 6;
constexpr uint64_t kClearRowDarkPercent = 3;

// The resolution estimate: the lower quartile of at least 12 heights, taken as 8.2-point words.
// A small picture of a few words is as much at risk as a page of many, so from 3 heights up to 12
// the estimate is their median instead, which one stray small word moves less than a quartile;
// fewer than 3 (a photograph's noise, a lone mark) give none.
constexpr size_t kPpiMinHeights = 12;
constexpr size_t kPpiMinFewHeights = 3;
constexpr float kPpiAssumedWordHeightPt = 8.2f;

struct WordChars {
  std::vector<UChar32> cps;
  std::vector<size_t> offsets;  // byte offset of each character
};

std::optional<WordChars> words_decode_utf8(const std::string& text) {
  WordChars out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    out.offsets.push_back(static_cast<size_t>(i));
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) return std::nullopt;
    out.cps.push_back(c);
  }
  return out;
}

bool is_fused_initial(const WordChars& c) {
  const size_t n = c.cps.size();
  if (n <= 4) return false;
  if (!u_isUUppercase(c.cps[0]) || !u_isUUppercase(c.cps[1]) || !u_isUUppercase(c.cps[3])) return false;
  if (c.cps[2] != kFusedApostrophe && c.cps[2] != kFusedRightQuote) return false;
  return std::all_of(c.cps.begin() + 4, c.cps.end(), [](UChar32 cp) { return u_isULowercase(cp) != 0; });
}

int64_t ink_round(double v) { return static_cast<int64_t>(std::round(v)); }

// The thresholds of text_bands at one resolution.
struct InkRules {
  int64_t shortest_stroke;
  int64_t longest_stroke;
  int64_t row_gap;
  int64_t thinnest_line;
  int64_t thickest_line;
  int64_t margin_floor;
};

InkRules ink_rules(uint32_t dpi) {
  const double p = static_cast<double>(dpi) / 72.0;
  return InkRules{std::max<int64_t>(ink_round(0.6 * p), 1), std::max<int64_t>(ink_round(12 * p), 2),
                  std::max<int64_t>(ink_round(p), 1) + 1,   std::max<int64_t>(ink_round(2.5 * p), 2),
                  ink_round(96 * p),                        std::max<int64_t>(ink_round(4 * p), 1)};
}

}  // namespace

std::vector<OcrWord> split_fused_initials(std::vector<OcrWord> words) {
  std::vector<OcrWord> out;
  out.reserve(words.size());
  for (auto& word : words) {
    const auto chars = words_decode_utf8(word.text);
    const float width = word.right - word.left;
    if (chars && is_fused_initial(*chars) && width > 0) {
      const auto n = static_cast<float>(chars->cps.size());
      if (width >= std::max(word.bottom - word.top, 1.0f) * kFusedWidthPerChar * n) {
        const float cut = word.left + width / n;
        const size_t second = chars->offsets[1];
        OcrWord initial{word.text.substr(0, second), word.left, word.top, cut, word.bottom, word.confidence};
        OcrWord rest{word.text.substr(second), cut, word.top, word.right, word.bottom, word.confidence};
        out.push_back(std::move(initial));
        out.push_back(std::move(rest));
        continue;
      }
    }
    out.push_back(std::move(word));
  }
  return out;
}

std::vector<OcrWord> filter_words_in_regions(std::span<const OcrWord> words, std::span<const OcrRect> regions) {
  std::vector<OcrWord> out;
  for (const auto& w : words) {
    const float cx = (w.left + w.right) / 2;
    const float cy = (w.top + w.bottom) / 2;
    const bool inside = std::any_of(regions.begin(), regions.end(), [&](const OcrRect& r) {
      return r[0] <= cx && cx <= r[2] && r[1] <= cy && cy <= r[3];
    });
    if (inside) out.push_back(w);
  }
  return out;
}

std::optional<uint64_t> measure_png(std::string_view png, uint32_t dpi) {
  if (dpi == 0) return std::nullopt;
  auto decoded = imagetier::decode_png(png);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  const imagetier::PixelLayout layout = decoded->layout;
  const uint32_t channels = imagetier::layout_channels(layout);
  const uint32_t sample_bytes = imagetier::layout_sample_bytes(layout);
  const size_t pixels = size_t{decoded->width} * decoded->height;
  const size_t stride = size_t{channels} * sample_bytes;
  if (decoded->samples.size() < pixels * stride) return std::nullopt;
  const bool has_alpha = channels == 2 || channels == 4;
  const bool colour = channels >= 3;
  std::vector<uint8_t> gray(pixels);
  const auto* s = reinterpret_cast<const uint8_t*>(decoded->samples.data());
  for (size_t i = 0; i < pixels; ++i) {
    // 16-bit samples are big-endian: their first byte is the 8-bit value.
    const auto sample = [&](uint32_t ch) -> uint32_t { return s[i * stride + size_t{ch} * sample_bytes]; };
    const uint32_t r = sample(0);
    const uint32_t g = colour ? sample(1) : r;
    const uint32_t b = colour ? sample(2) : r;
    const uint32_t a = has_alpha ? sample(channels - 1) : 255;
    const auto over_white = [a](uint32_t c) { return (c * a + 255 * (255 - a)) / 255; };
    gray[i] = static_cast<uint8_t>((299 * over_white(r) + 587 * over_white(g) + 114 * over_white(b)) / 1000);
  }
  const uint64_t lines = text_bands(gray, decoded->width, decoded->height, dpi);
  const std::optional<FaintInk> faint = faint_ink_levels(gray);
  if (!faint) return lines;
  const auto cut = static_cast<uint8_t>((faint->ink + faint->paper + 1) / 2);
  return std::max(lines, text_bands(gray, decoded->width, decoded->height, dpi, cut));
}

namespace {

// The level below which `share` of the pixels lie.
int faint_quantile(const std::array<uint64_t, 256>& hist, uint64_t total, double share) {
  const auto want = static_cast<uint64_t>(share * static_cast<double>(total));
  uint64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += hist[static_cast<size_t>(v)];
    if (seen > want) return v;
  }
  return 255;
}

}  // namespace

std::optional<FaintInk> faint_ink_levels(std::span<const uint8_t> gray) {
  if (gray.empty()) return std::nullopt;
  std::array<uint64_t, 256> hist{};
  for (const uint8_t v : gray) ++hist[v];
  const uint64_t total = gray.size();
  const int paper = faint_quantile(hist, total, 0.5);
  const int spread = paper - faint_quantile(hist, total, 0.25);
  const int limit = paper - std::max(kFaintMinContrast, kFaintPaperSpreadFactor * spread);
  if (limit <= 0) return std::nullopt;
  const int bins = (limit + kFaintBinLevels - 1) / kFaintBinLevels;
  std::vector<uint64_t> counts(static_cast<size_t>(bins));
  for (int v = 0; v < limit; ++v)
    counts[static_cast<size_t>(v / kFaintBinLevels)] += hist[static_cast<size_t>(v)];
  const auto floor = static_cast<uint64_t>(kFaintPeakShare * static_cast<double>(total));
  // The soft edges of black letters spread evenly over the levels and make no peak; the body of
  // grey letters does.
  uint64_t lighter = 0;
  for (int b = bins - 1; b >= 0; --b) {
    const uint64_t c = counts[static_cast<size_t>(b)];
    const auto lighter_bins = static_cast<uint64_t>(bins - 1 - b);
    const bool stands_out =
        lighter_bins == 0 || c * lighter_bins >= kFaintPeakOverLighter * lighter;
    lighter += c;
    if (c < floor || c == 0 || !stands_out) continue;
    const bool over_left = b == 0 || c >= counts[static_cast<size_t>(b - 1)];
    const bool over_right = b == bins - 1 || c >= counts[static_cast<size_t>(b + 1)];
    if (!over_left || !over_right) continue;
    const int ink = b * kFaintBinLevels;
    if (ink < kFaintInkLevel) return std::nullopt;
    return FaintInk{static_cast<uint8_t>(ink), static_cast<uint8_t>(paper)};
  }
  return std::nullopt;
}

uint64_t text_bands(std::span<const uint8_t> gray, size_t width, size_t height, uint32_t dpi,
                    uint8_t dark_below) {
  if (width == 0 || height == 0 || dpi == 0 || gray.size() / width < height) return 0;
  const InkRules rules = ink_rules(dpi);
  std::vector<bool> text_row(height);
  std::vector<bool> clear_row(height);
  for (size_t y = 0; y < height; ++y) {
    const auto row = gray.subspan(y * width, width);
    uint64_t dark = 0;
    uint64_t strokes = 0;
    int64_t run = 0;
    for (size_t x = 0; x <= width; ++x) {  // one light pixel past the end closes the last run
      if (x < width && row[x] < dark_below) {
        ++dark;
        ++run;
        continue;
      }
      if (run >= rules.shortest_stroke && run <= rules.longest_stroke) ++strokes;
      run = 0;
    }
    text_row[y] = strokes >= kStrokesPerTextRow && dark * 2 <= width;
    clear_row[y] = dark * 100 <= width * kClearRowDarkPercent;
  }

  const auto h = static_cast<int64_t>(height);
  const auto counts = [&](int64_t s, int64_t e) {
    const int64_t band = e - s + 1;
    if (band < rules.thinnest_line || band > rules.thickest_line) return false;
    const int64_t m = std::max(rules.margin_floor, band);
    bool above = false;
    for (int64_t d = 1; d <= m && !above; ++d) above = s - d < 0 || clear_row[static_cast<size_t>(s - d)];
    bool below = false;
    for (int64_t d = 1; d <= m && !below; ++d) below = e + d >= h || clear_row[static_cast<size_t>(e + d)];
    return above && below;
  };
  uint64_t lines = 0;
  int64_t start = -1;
  int64_t last = -1;
  for (int64_t y = 0; y < h; ++y) {
    if (!text_row[static_cast<size_t>(y)]) continue;
    if (start >= 0 && y - last <= rules.row_gap) {
      last = y;
      continue;
    }
    if (start >= 0 && counts(start, last)) ++lines;
    start = last = y;
  }
  if (start >= 0 && counts(start, last)) ++lines;
  return lines;
}

std::optional<float> effective_ppi_from_heights(std::span<const float> heights) {
  if (heights.size() < kPpiMinFewHeights) return std::nullopt;
  std::vector<float> sorted(heights.begin(), heights.end());
  // NaN last, so the comparison stays a strict weak order.
  std::sort(sorted.begin(), sorted.end(), [](float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const double at = heights.size() < kPpiMinHeights ? 2.0 : 4.0;
  const auto i = static_cast<size_t>(std::round(static_cast<double>(sorted.size() - 1) / at));
  return sorted[i] * 72.0f / kPpiAssumedWordHeightPt;
}

}  // namespace velmora::engine::ocr
