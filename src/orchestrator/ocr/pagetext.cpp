// OCR page text assembly. The words of each block are grouped into rows by vertical centre, rows
// are split into lines at wide gaps, and the lines are written out one per text line. Box heights
// come from a separate grouping into bands by vertical overlap over all words, so that every word of
// a printed line gets the same top and bottom (from the ink when the raster is at hand).
#include "orchestrator/ocr/pagetext.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include <fmt/format.h>

#include "orchestrator/entry/env_trust.h"
#include "orchestrator/ocr/detail/plain_order.h"
#include "orchestrator/ocr/inkboxes.h"

namespace velmora::engine::ocr {

namespace pagetext_detail {

constexpr std::string_view kRowDebugVar = "REDACT_OCR_ROWDEBUG";
// A word joins a row when its centre lies within this share of its height of the row centre.
constexpr float kRowJoinShare = 0.6f;
// A row splits into lines at gaps wider than this many median word heights.
constexpr float kLineGapShare = 2.5f;
// A word joins the open band when the overlap is this share of the taller box.
constexpr float kBandOverlapShare = 0.72f;
constexpr float kBandMinHeight = 0.1f;
constexpr float kGroupGapShare = 0.6f;
constexpr float kGroupHeightRatio = 1.5f;
constexpr float kGroupHeightSlack = 0.5f;
constexpr float kNominalHeightFactor = 1.05f;
constexpr float kNominalMarginShare = 0.3f;

struct Row {
  std::vector<size_t> words;
  float centre = 0;
};

void sort_by_left(std::span<const OcrWord> words, std::vector<size_t>& idx) {
  detail::plain_stable_sort(idx, [&](size_t a, size_t b) { return words[a].left < words[b].left; });
}

std::vector<Row> build_rows(std::span<const OcrWord> words, std::span<const std::vector<size_t>> blocks) {
  std::vector<Row> rows;
  bool after_block_end = false;
  for (const auto& block : blocks) {
    for (size_t wi : block) {
      const OcrWord& w = words[wi];
      const float centre = (w.top + w.bottom) * 0.5f;
      const float h = std::fmax(w.bottom - w.top, 1.0f);
      if (!rows.empty() && !after_block_end && std::fabs(rows.back().centre - centre) <= kRowJoinShare * h) {
        rows.back().words.push_back(wi);
      } else {
        rows.push_back({{wi}, centre});
      }
      after_block_end = false;
    }
    if (!block.empty()) after_block_end = true;
  }
  return rows;
}

void split_row(std::span<const OcrWord> words, const Row& row, std::vector<std::vector<size_t>>& lines) {
  if (row.words.size() == 1) {
    lines.push_back(row.words);
    return;
  }
  std::vector<size_t> by_left = row.words;
  sort_by_left(words, by_left);
  std::vector<float> heights;
  heights.reserve(by_left.size());
  for (size_t wi : by_left) heights.push_back(words[wi].bottom - words[wi].top);
  detail::plain_stable_sort(heights, [](float a, float b) { return a < b; });
  const float limit = kLineGapShare * std::fmax(heights[heights.size() / 2], 1.0f);
  std::vector<size_t> line{by_left.front()};
  float reach = words[by_left.front()].right;
  for (size_t i = 1; i < by_left.size(); ++i) {
    const OcrWord& w = words[by_left[i]];
    if (w.left - reach > limit) {
      lines.push_back(std::move(line));
      line = {by_left[i]};
      reach = w.right;
    } else {
      line.push_back(by_left[i]);
      reach = std::fmax(reach, w.right);
    }
  }
  lines.push_back(std::move(line));
}

inline bool any_nan(float a, float b, float c, float d) {
  return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d);
}

std::vector<TextBand> build_bands(std::span<const OcrWord> words) {
  std::vector<size_t> order(words.size());
  std::iota(order.begin(), order.end(), size_t{0});
  detail::plain_stable_sort(order, [&](size_t a, size_t b) { return words[a].top < words[b].top; });
  std::vector<TextBand> bands;
  for (size_t wi : order) {
    const OcrWord& w = words[wi];
    if (!bands.empty()) {
      TextBand& b = bands.back();
      if (!any_nan(w.top, w.bottom, b.top, b.bottom)) {
        const float overlap = std::fmin(w.bottom, b.bottom) - std::fmax(w.top, b.top);
        const float taller = std::fmax(std::fmax(w.bottom - w.top, kBandMinHeight),
                                       std::fmax(b.bottom - b.top, kBandMinHeight));
        if (overlap >= kBandOverlapShare * taller) {
          b.top = std::fmin(b.top, w.top);
          b.bottom = std::fmax(b.bottom, w.bottom);
          b.words.push_back(wi);
          continue;
        }
      }
    }
    TextBand nb;
    nb.top = w.top;
    nb.bottom = w.bottom;
    nb.words.push_back(wi);
    bands.push_back(std::move(nb));
  }
  return bands;
}

// Neighbouring bands of like height get the tallest height of their group, so a line of small
// caps next to a line of mixed case is not boxed shorter.
void equalise_band_heights(std::vector<TextBand>& bands) {
  size_t i = 0;
  while (i < bands.size()) {
    auto h_of = [&](size_t k) { return std::fmax(bands[k].bottom - bands[k].top, 1.0f); };
    float gmax = h_of(i);
    float gmin = gmax;
    size_t j = i + 1;
    while (j < bands.size()) {
      const float h = h_of(j);
      if (!(bands[j].top - bands[j - 1].bottom <= kGroupGapShare * std::fmin(h_of(j - 1), h))) break;
      const float nmax = std::fmax(gmax, h);
      const float nmin = std::fmin(gmin, h);
      if (!(nmax <= kGroupHeightRatio * nmin + kGroupHeightSlack)) break;
      gmax = nmax;
      gmin = nmin;
      ++j;
    }
    for (size_t k = i; k < j; ++k) {
      TextBand& b = bands[k];
      b.eq_height = gmax;
      const float c = (b.top + b.bottom) * 0.5f;
      b.nominal_height = kNominalHeightFactor * gmax;
      b.nominal_top = c - 0.5f * b.nominal_height;
      b.nominal_bottom = c + 0.5f * b.nominal_height;
    }
    i = j;
  }
}

std::vector<WordBox> nominal_boxes(std::span<const OcrWord> words, std::span<const TextBand> bands) {
  std::vector<WordBox> boxes(words.size());
  for (const auto& b : bands) {
    const float margin = kNominalMarginShare * b.nominal_height;
    for (size_t wi : b.words) {
      const OcrWord& w = words[wi];
      boxes[wi] = {std::fmax(w.left - margin, 0.0f), std::fmax(b.nominal_top, 0.0f), w.right + margin,
                   b.nominal_bottom};
    }
  }
  return boxes;
}

void print_bands(std::span<const OcrWord> words, std::span<const TextBand> bands) {
  for (size_t i = 0; i < bands.size(); ++i) {
    const TextBand& b = bands[i];
    fmt::print(stderr, "[rowdebug] row {}: band y {:.1f}-{:.1f} (h {:.1f})\n", i, b.top, b.bottom, b.bottom - b.top);
    for (size_t wi : b.words) {
      const OcrWord& w = words[wi];
      fmt::print(stderr, "[rowdebug]   {:?} x {:.1f}-{:.1f} y {:.1f}-{:.1f} (h {:.1f})\n", w.text, w.left, w.right,
                 w.top, w.bottom, w.bottom - w.top);
    }
  }
}

// Scalars of UTF-8 text: every byte that is not a continuation byte starts one.
uint64_t scalar_count(std::string_view text) {
  uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

pdf::stext::FlatText write_lines(std::span<const OcrWord> words, std::vector<std::vector<size_t>>& lines,
                                 std::span<const WordBox> boxes) {
  pdf::stext::FlatText out;
  uint64_t chars = 0;
  for (auto& line : lines) {
    sort_by_left(words, line);
    for (size_t e = 0; e < line.size(); ++e) {
      const OcrWord& w = words[line[e]];
      if (w.text.empty()) continue;
      pdf::stext::PureFlatSpan span;
      span.text = w.text;
      span.char_start = chars;
      span.byte_start = out.text.size();
      out.text += w.text;
      chars += scalar_count(w.text);
      span.char_end = chars;
      span.byte_end = out.text.size();
      const WordBox& b = boxes[line[e]];
      span.bbox = {b.left, b.top, b.right, b.bottom};
      span.size = std::fmax(w.bottom - w.top, 1.0f);
      out.spans.push_back(std::move(span));
      if (e + 1 < line.size()) {
        out.text += ' ';
        ++chars;
      }
    }
    out.text += '\n';
    ++chars;
  }
  return out;
}

void append_ocr_text_dump(const std::string& path, size_t word_count, size_t block_count, std::string_view text) {
  // The dump holds the page's unredacted text: private to the user, and never written through a
  // symbolic link planted at the path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string record = fmt::format("===== page ({} words, {} blocks) =====\n", word_count, block_count);
  record += text;
  record += '\n';
  std::string_view rest = record;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

bool ink_map_usable(const InkMap& ink) {
  return ink.width != 0 && ink.height != 0 && std::isfinite(ink.px_per_pt) && ink.px_per_pt > 0 &&
         ink.gray.size() / ink.width >= ink.height;
}

}  // namespace pagetext_detail

pdf::stext::FlatText assemble_pagetext(std::span<const OcrWord> words, const InkMap* ink,
                                       std::span<const std::vector<size_t>> blocks) {
  using namespace pagetext_detail;
  const bool any = std::any_of(blocks.begin(), blocks.end(), [](const auto& b) { return !b.empty(); });
  if (!any) return {};
  const bool rowdebug = std::getenv(kRowDebugVar.data()) != nullptr;

  std::vector<std::vector<size_t>> lines;
  for (const Row& row : build_rows(words, blocks)) split_row(words, row, lines);

  std::vector<TextBand> bands = build_bands(words);
  if (rowdebug) print_bands(words, bands);
  equalise_band_heights(bands);
  const std::vector<WordBox> boxes = ink != nullptr && ink_map_usable(*ink)
                                         ? ink_equalised_boxes(words, bands, *ink, rowdebug)
                                         : nominal_boxes(words, bands);
  pdf::stext::FlatText out = write_lines(words, lines, boxes);

  if (auto path = env_trust::dev_diagnostic(env_trust::kDumpOcrTextVar)) {
    append_ocr_text_dump(*path, words.size(), blocks.size(), out.text);
  }
  return out;
}

}  // namespace velmora::engine::ocr
