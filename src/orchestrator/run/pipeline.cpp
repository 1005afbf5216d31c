#include "orchestrator/run/pipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "orchestrator/backend/pure_paint.h"

namespace velmora::engine {

namespace {

TextDigest pipeline_text_digest(std::string_view text) { return types::sha256(text); }

bool pipeline_near_equal(const PaintedRect& bar, uint64_t page, const LineRect& r) {
  constexpr float tol = PipelineCtx::kSameBarTolerance;
  return bar.page == page && std::fabs(bar.x0 - r.x0) < tol && std::fabs(bar.y0 - r.y0) < tol &&
         std::fabs(bar.x1 - r.x1) < tol && std::fabs(bar.y1 - r.y1) < tol;
}

// The backend's own rule for a bar it paints, with infinities refused as well (the backend's
// extent test lets an infinite edge through, and no bar covers an infinite place).
bool pipeline_paintable(uint64_t page, const LineRect& r, uint64_t page_count) {
  const bool finite =
      std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
  return page < page_count && page <= UINT32_MAX && finite && r.x1 - r.x0 > pure::kMinPaintExtent &&
         r.y1 - r.y0 > pure::kMinPaintExtent;
}

EngineError pipeline_unpaintable(uint64_t page, const LineRect& r) {
  const double w = static_cast<double>(r.x1) - static_cast<double>(r.x0);
  const double h = static_cast<double>(r.y1) - static_cast<double>(r.y0);
  return PaintError::plain(fmt::format(
      "{}: page {}: {}: a detected value is drawn at a size or angle no redaction can cover "
      "({:.4f} x {:.4f} pt); refusing to redact",
      "CONTENT_UNREADABLE", page + 1, "unpaintable-detection", w, h));
}

// Recorded bars by page and by the tolerance-sized cell of their (x0, y0) corner: a bar within
// the tolerance of another lies in the same or a neighbouring cell, so finding a repeat costs a
// few comparisons instead of one per recorded bar (a long document records hundreds of
// thousands, and a pass sends about as many items again).
using PipelineCellKey = std::tuple<uint64_t, int64_t, int64_t>;

struct PipelineCellHash {
  size_t operator()(const PipelineCellKey& k) const noexcept {
    uint64_t h = std::get<0>(k) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<uint64_t>(std::get<1>(k)) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(std::get<2>(k)) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
  }
};

// The cell of a coordinate. A value with no cell (not finite, or too large for one) is never
// within the tolerance of anything but an equal value, which gets the same key.
int64_t pipeline_cell_of(float v) {
  const double scaled = std::floor(static_cast<double>(v) / PipelineCtx::kSameBarTolerance);
  constexpr double kCellRange = 4.0e18;
  if (std::isfinite(scaled) && std::fabs(scaled) < kCellRange) return static_cast<int64_t>(scaled);
  return std::numeric_limits<int64_t>::min() + std::bit_cast<uint32_t>(v);
}

class PipelineBarGrid {
 public:
  PipelineBarGrid(std::span<const PaintedRect> bars, std::span<const PaintItem> items)
      : bars_(bars) {
    std::unordered_set<uint64_t> pages;
    for (const PaintItem& item : items) pages.insert(item.page);
    for (size_t k = 0; k < bars.size(); ++k) {
      const PaintedRect& b = bars[k];
      if (!pages.contains(b.page)) continue;
      cells_[{b.page, pipeline_cell_of(b.x0), pipeline_cell_of(b.y0)}].push_back(k);
    }
  }

  [[nodiscard]] bool holds(uint64_t page, const LineRect& r, uint64_t& probes) const {
    const int64_t cx = pipeline_cell_of(r.x0), cy = pipeline_cell_of(r.y0);
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        const auto it = cells_.find({page, cx + dx, cy + dy});
        if (it == cells_.end()) continue;
        for (size_t k : it->second) {
          ++probes;
          if (pipeline_near_equal(bars_[k], page, r)) return true;
        }
      }
    }
    return false;
  }

 private:
  std::span<const PaintedRect> bars_;
  std::unordered_map<PipelineCellKey, std::vector<size_t>, PipelineCellHash> cells_;
};

}  // namespace

OcrPageSource::~OcrPageSource() = default;

PipelineCtx::PipelineCtx(PureBackend& backend_in, PureDoc& doc_in, uint64_t page_count_in,
                         detect::Detector detector_in, std::unique_ptr<OcrPageSource> ocr_in)
    : stale(page_count_in, 0),
      ocr(std::move(ocr_in)),
      backend(backend_in),
      doc(doc_in),
      detector(std::move(detector_in)),
      page_count(page_count_in) {}

PipelineCtx::~PipelineCtx() = default;

PipelineCtx PipelineCtx::new_with_ocr(PureBackend& backend, PureDoc& doc, uint64_t page_count,
                                      detect::Detector detector,
                                      std::unique_ptr<OcrPageSource> ocr) {
  return PipelineCtx(backend, doc, page_count, std::move(detector), std::move(ocr));
}

uint64_t PipelineCtx::stale_of(uint64_t page) const {
  return page < stale.size() ? stale[page] : 0;
}

std::expected<FlatText, EngineError> PipelineCtx::extract_page(uint64_t page) {
  auto cached = page_text(page);
  if (!cached) return std::unexpected(std::move(cached).error());
  return **cached;
}

std::expected<const FlatText*, EngineError> PipelineCtx::page_text(uint64_t page) {
  auto held = held_page_text(page);
  if (!held) return std::unexpected(std::move(held).error());
  return held->get();
}

std::expected<std::shared_ptr<const FlatText>, EngineError> PipelineCtx::held_page_text(
    uint64_t page) {
  // An entry taken before the page's last change holds text and boxes the page no longer has;
  // a pass reading it would map values onto places that were already painted over or moved.
  if (auto it = page_cache.find(page); it != page_cache.end()) {
    if (it->second.snapshot == stale_of(page)) return it->second.flat;
    page_cache.erase(it);
  }
  std::expected<FlatText, EngineError> read = std::unexpected(EngineError::plain(""));
  if (is_ocr_page(page)) {
    read = ocr->read_page(page);
  } else if (page > UINT32_MAX) {
    read = backend.extract_page_flat(doc, UINT32_MAX);
  } else {
    read = backend.extract_page_flat(doc, static_cast<uint32_t>(page));
  }
  if (!read) return std::unexpected(std::move(read).error());
  // The cache keeps a copy: copied lists are allocated at their size, where the read's grew as
  // they were filled, and the cache holds its pages for the rest of the run.
  // Made whole before it is entered, so that a failed copy leaves no entry without a text.
  CachedPage entry = CachedPage::holding(FlatText{read->text, read->spans}, stale_of(page));
  return page_cache.insert_or_assign(page, std::move(entry)).first->second.flat;
}

void PipelineCtx::invalidate(uint64_t page) {
  if (page < stale.size()) ++stale[page];
  page_cache.erase(page);
}

void PipelineCtx::invalidate_if_containers_cut(std::span<const PagePaintResult> painted) {
  // Which other pages draw a cut cell or group is not known here: every page is read again.
  if (std::ranges::none_of(painted, &PagePaintResult::containers_cut)) return;
  for (uint64_t page = 0; page < page_count; ++page) invalidate(page);
}

void PipelineCtx::refresh_if_stale(uint64_t page) {
  auto it = page_cache.find(page);
  if (it != page_cache.end() && it->second.snapshot != stale_of(page)) page_cache.erase(it);
}

std::expected<std::vector<detect::DetectionTuple>, EngineError> PipelineCtx::detect_page(
    std::string_view text, uint64_t page) {
  ++memo_calls;
  auto key = std::make_pair(page, pipeline_text_digest(text));
  if (auto it = detect_memo.find(key); it != detect_memo.end()) return it->second;
  ++memo_misses;
  const uint32_t page32 = page > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(page);
  auto found = detector(text, page32);
  if (!found) return std::unexpected(std::move(found).error());
  if (detect_memo.size() >= kDetectMemoCap) detect_memo.clear();
  detect_memo.insert_or_assign(std::move(key), *found);
  return found;
}

bool PipelineCtx::detection_known(std::string_view text, uint64_t page) const {
  return detect_memo.contains(std::make_pair(page, pipeline_text_digest(text)));
}

void PipelineCtx::hand_to_model(uint64_t page, std::string_view text) {
  if (!model_ahead) return;
  const uint64_t changes = stale_of(page);
  if (changes == 0) return;
  if (auto it = model_handed.find(page); it != model_handed.end() && it->second == changes) return;
  if (detection_known(text, page)) return;
  model_handed[page] = changes;
  model_ahead(text);
}

void PipelineCtx::hand_text_to_model(uint64_t page, std::string_view text) {
  if (model_ahead && !detection_known(text, page)) model_ahead(text);
}

std::expected<uint64_t, EngineError> PipelineCtx::paint(std::span<const PaintItem> items) {
  return paint_inner(items, {}, false);
}

std::expected<uint64_t, EngineError> PipelineCtx::paint_contextual(
    std::span<const PaintItem> items) {
  return paint_inner(items, {}, true);
}

std::expected<uint64_t, EngineError> PipelineCtx::paint_inner(
    std::span<const PaintItem> items, std::span<const std::optional<uint32_t>> groups,
    bool contextual) {
  if (items.empty()) return 0;
  const PipelineBarGrid earlier(painted, items);
  std::vector<BarRequest> requests;
  std::vector<PaintedRect> fresh;
  for (size_t i = 0; i < items.size(); ++i) {
    const PaintItem& item = items[i];
    if (earlier.holds(item.page, item.rect, repeat_probes)) continue;
    if (!pipeline_paintable(item.page, item.rect, page_count)) {
      // A literal no bar can cover would stay readable: refuse before anything is painted. A
      // bar without a literal (or a layout-driven one) that the backend would skip is dropped
      // here, so that no record claims coverage that was never painted.
      if (!contextual && !item.text.empty())
        return std::unexpected(pipeline_unpaintable(item.page, item.rect));
      continue;
    }
    const LineRect& r = item.rect;
    requests.push_back(
        BarRequest{static_cast<uint32_t>(item.page), r.x0, r.y0, r.x1, r.y1, r.rotated});
    fresh.push_back(PaintedRect{item.text, item.category,
                                i < groups.size() ? groups[i] : std::nullopt, item.page, r.x0, r.y0,
                                r.x1, r.y1, contextual, r.rotated});
  }
  if (requests.empty()) return 0;
  auto done = backend.paint_pages(doc, requests, 0, true, [](const PaintRect&) {});
  if (!done) {
    // Pages painted before the failure keep their changes; their cached text is no longer theirs.
    for (const BarRequest& q : requests) invalidate(q.page);
    return std::unexpected(EngineError(std::move(done).error()).context("paint"));
  }
  uint64_t count = 0;
  for (const PagePaintResult& p : *done) count += p.painted;
  for (const BarRequest& q : requests) invalidate(q.page);
  invalidate_if_containers_cut(*done);
  if (count != requests.size()) {
    return std::unexpected(EngineError(PaintError::plain(fmt::format(
                                           "CONTENT_UNREADABLE: the backend painted {} of {} bars; "
                                           "refusing to redact",
                                           count, requests.size())))
                               .context("paint"));
  }
  for (PaintedRect& bar : fresh) painted.push_back(std::move(bar));
  return count;
}

std::string PipelineCtx::document_label() const {
  if (!source_path) return "document";
  const size_t slash = source_path->rfind('/');
  return slash == std::string::npos ? *source_path : source_path->substr(slash + 1);
}

std::expected<void, EngineError> PipelineCtx::check_cancelled(std::string_view stage) const {
  if (cancel && (cancel->cancel_generation() == job_generation ||
                 cancel->skip_generation() == job_generation)) {
    return std::unexpected(cancel::cancelled_error(document_label(), stage));
  }
  return {};
}

std::vector<const PaintedRect*> PipelineCtx::unbacked_painted() const {
  std::unordered_set<std::string_view> detected;
  for (const PipelineDetection& d : detections) detected.insert(d.text);
  std::vector<const PaintedRect*> out;
  for (const PaintedRect& bar : painted) {
    if (!bar.contextual && !bar.text.empty() && !detected.contains(bar.text)) out.push_back(&bar);
  }
  return out;
}

std::map<uint64_t, uint64_t> PipelineCtx::ocr_page_words() const {
  return ocr ? ocr->page_words() : std::map<uint64_t, uint64_t>{};
}

bool PipelineCtx::is_ocr_page(uint64_t page) const { return ocr && ocr->reads_page(page); }

namespace pipeline {

std::vector<LineRect> literal_to_line_rects_in(PageIndex& index, std::string_view literal,
                                               std::string_view category) {
  DetSpan det{std::string(literal), std::string(category), 0, 0};
  return detmap::line_rects_for_detection_in(index, det).first;
}

std::vector<std::optional<uint32_t>> allocate_occurrence_groups(std::span<const LineRect> rects,
                                                                uint32_t& next) {
  std::unordered_map<uint32_t, size_t> uses;
  for (const LineRect& r : rects) ++uses[r.occurrence];
  std::unordered_map<uint32_t, uint32_t> given;
  std::vector<std::optional<uint32_t>> out;
  out.reserve(rects.size());
  for (const LineRect& r : rects) {
    if (uses[r.occurrence] < 2) {
      out.emplace_back();
      continue;
    }
    auto [it, added] = given.try_emplace(r.occurrence, next);
    if (added) ++next;
    out.emplace_back(it->second);
  }
  return out;
}

}  // namespace pipeline
}  // namespace velmora::engine
