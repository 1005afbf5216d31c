// Turning scanned pages upright before they are read: a page is turned only when a second look at
// the turned page confirms it, and the turn is then baked into the content so that OCR, painting
// and saving all see an upright page with no /Rotate.
#include "orchestrator/ocr/feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/entry/docbudget.h"
#include "pdf/text/pagectm.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace orient_detail {

inline constexpr int32_t kFullTurn = 360;
inline constexpr int32_t kHalfTurn = 180;
inline constexpr int32_t kQuarterTurn = 90;
inline constexpr int32_t kThreeQuarterTurn = 270;

// A layout judgement needs this many usable words, each longer than this many characters.
inline constexpr size_t kMinUsableWords = 4;
inline constexpr size_t kMinUsableChars = 3;
// Seven words in ten make a majority.
inline constexpr size_t kMajorityOf10 = 7;
inline constexpr float kConfidentMean = 0.85F;
inline constexpr float kInvertedMean = 0.8F;
// Confidences that all agree this closely carry no signal (a reader that gives no real scores).
inline constexpr float kFlatConfidence = 0.000001F;

inline constexpr std::string_view kBudgetStage = "ocr orientation pre-pass";

int32_t turn(int64_t degrees) {
  return static_cast<int32_t>(((degrees % kFullTurn) + kFullTurn) % kFullTurn);
}

// The page's /Rotate as the canonical frame reads it; 0 when the frame cannot be built.
int32_t current_rotation(PureDoc& doc, uint32_t page) {
  auto read = doc.doc.read();
  auto frame = pdf::pagectm::page_frame(*read, page);
  return frame ? turn(frame->rotation) : 0;
}

}  // namespace orient_detail

namespace ocr {

LayoutVerdict layout_verdict(std::span<const OcrWord> words) {
  using namespace orient_detail;
  std::vector<const OcrWord*> usable;
  for (const OcrWord& w : words) {
    if (types::utf8_length(w.text) >= kMinUsableChars && std::isfinite(w.confidence))
      usable.push_back(&w);
  }
  const size_t n = usable.size();
  if (n < kMinUsableWords) return LayoutVerdict::kUndecided;
  float lo = usable.front()->confidence;
  float hi = lo;
  double sum = 0;
  size_t tall = 0;
  size_t wide = 0;
  for (const OcrWord* w : usable) {
    lo = std::min(lo, w->confidence);
    hi = std::max(hi, w->confidence);
    sum += w->confidence;
    const float width = w->right - w->left;
    const float height = w->bottom - w->top;
    if (height > 2 * width) ++tall;
    if (width > height) ++wide;
  }
  if (hi - lo < kFlatConfidence) return LayoutVerdict::kUndecided;
  const double mean = sum / static_cast<double>(n);
  if (10 * tall >= kMajorityOf10 * n)
    return mean >= kConfidentMean ? LayoutVerdict::kSidewaysConfident
                                  : LayoutVerdict::kSidewaysUnsure;
  if (10 * wide >= kMajorityOf10 * n) {
    if (mean >= kConfidentMean) return LayoutVerdict::kUpright;
    if (mean < kInvertedMean) return LayoutVerdict::kInverted;
  }
  return LayoutVerdict::kUndecided;
}

std::optional<PageOrientation> upright_page(const PureBackend& backend, PureDoc& doc,
                                            uint32_t page, const OrientProbe& probe) {
  using namespace orient_detail;
  auto first = probe();
  if (!first) return std::nullopt;
  int32_t rot = turn(first->rot);
  if (rot == 0 && !first->mirror) return std::nullopt;

  bool mirrored = false;
  if (first->mirror) {
    if (!backend.flatten_page_mirror(doc, page)) return std::nullopt;
    // The mirror is baked from here on; the record says so unless a rotation flatten fails.
    auto again = probe();
    if (!again || turn(again->rot) == 0) return PageOrientation{0, true};
    mirrored = true;
    rot = turn(again->rot);
  }

  const int32_t h = current_rotation(doc, page);
  std::vector<int32_t> candidates;
  if (rot == kHalfTurn) {
    candidates = {turn(int64_t{h} + kHalfTurn)};
  } else {
    candidates = {turn(int64_t{h} - rot), turn(int64_t{h} + rot)};
  }
  const int32_t c1 = candidates.front();
  const auto record = [&](int32_t c) -> std::optional<PageOrientation> {
    const int32_t change = turn(int64_t{c} - h);
    if (change == 0 && !mirrored) return std::nullopt;
    return PageOrientation{change, mirrored};
  };

  bool fallback = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const int32_t c = candidates[i];
    if (!backend.set_page_rotation(doc, page, c)) break;
    auto check = probe();
    const bool ok = check.has_value();
    if (ok && turn(check->rot) == 0 && !check->mirror) {
      if (!backend.flatten_page_rotation(doc, page)) return std::nullopt;
      return record(c);
    }
    if (i == 0 && rot != kHalfTurn) {
      // The re-probe found the right axis but called the page upside down; that 0-vs-180 call is
      // the probe's least reliable one, so this candidate is kept in reserve.
      fallback = ok && turn(check->rot) == kHalfTurn && !check->mirror;
    }
    (void)backend.set_page_rotation(doc, page, h);
  }

  if (!fallback) {
    if (mirrored) return PageOrientation{0, true};
    return std::nullopt;
  }
  if (!backend.set_page_rotation(doc, page, c1)) {
    if (mirrored) return PageOrientation{0, true};
    return std::nullopt;
  }
  fmt::print(stderr,
             "orientation: p{} uprighted via deterministic /Rotate {} (re-probe 0-vs-180 "
             "refinement unreliable; axis verified)\n",
             page, c1);
  if (!backend.flatten_page_rotation(doc, page)) return std::nullopt;
  return record(c1);
}

}  // namespace ocr

LayoutVerdict OcrFeed::read_layout(const PureBackend& backend, PureDoc& doc, uint32_t page,
                                   uint32_t dpi) {
  auto raster = backend.rasterize_page_png(doc, page, dpi);
  if (!raster) return LayoutVerdict::kUnreadable;
  auto words = read_raster(page, raster->png, dpi);
  if (!words) return LayoutVerdict::kUnreadable;
  return ocr::layout_verdict(*words);
}

void OcrFeed::upright_scanned_pages(const PureBackend& backend, PureDoc& doc) {
  using namespace orient_detail;
  // The first probes are made ahead; whatever is left of them ends with the pre-pass, however it
  // ends.
  const AheadScope ahead_end(this);
  const std::vector<uint32_t> pages = scanned_pages();
  bool ahead_started = false;
  for (const uint32_t page : pages) {
    if (!docbudget::check(kBudgetStage)) return;
    const uint32_t dpi = page_dpi(backend, doc, page);

    if (auto* helper = std::get_if<VisionHelper>(&reader_)) {
      // Started once the budget has let the first page through, so a pre-pass the budget stops at
      // once asks nothing.
      if (!std::exchange(ahead_started, true)) start_ahead(backend, doc, pages, AheadKind::kOrient);
      // The first probe sees the page as the pool rendered it (unless an edit since changed it);
      // the later ones see it turned, and are the run's own.
      const ocr::OrientProbe probe =
          [&, first = true]() mutable -> std::expected<OrientAnswer, EngineError> {
        std::optional<AheadTake> ahead;
        if (std::exchange(first, false))
          ahead = take_ahead(backend, doc, page, dpi, AheadKind::kOrient);
        if (ahead && ahead->page && ahead->page->orient) {
          for (const std::string& note : ahead->page->notes) ocr_log_line(note);
          return *ahead->page->orient;
        }
        auto raster = ahead ? std::move(ahead->raster) : backend.rasterize_page_png(doc, page, dpi);
        if (!raster) return std::unexpected(std::move(raster).error());
        return helper->orient(raster->png, dpi, page);
      };
      if (auto rec = ocr::upright_page(backend, doc, page, probe)) orientation_[page] = *rec;
      continue;
    }

    // An external reader has no orientation probe: the shape of its words has to tell.
    const int32_t h = current_rotation(doc, page);
    std::vector<int32_t> candidates;
    switch (read_layout(backend, doc, page, dpi)) {
      case LayoutVerdict::kSidewaysConfident:
        candidates = {turn(int64_t{h} + kThreeQuarterTurn), turn(int64_t{h} + kQuarterTurn)};
        break;
      case LayoutVerdict::kSidewaysUnsure:
        candidates = {turn(int64_t{h} + kQuarterTurn), turn(int64_t{h} + kThreeQuarterTurn)};
        break;
      case LayoutVerdict::kInverted:
        candidates = {turn(int64_t{h} + kHalfTurn)};
        break;
      case LayoutVerdict::kUpright:
      case LayoutVerdict::kUndecided:
      case LayoutVerdict::kUnreadable:
        break;
    }
    for (const int32_t c : candidates) {
      if (!backend.set_page_rotation(doc, page, c)) break;
      if (read_layout(backend, doc, page, dpi) == LayoutVerdict::kUpright) {
        if (!backend.flatten_page_rotation(doc, page)) break;
        const int32_t change = turn(int64_t{c} - h);
        if (change != 0) {
          orientation_[page] = PageOrientation{change, false};
          fmt::print(stderr, "orientation: p{} uprighted via /Rotate {} (external reader, verified)\n",
                     page, c);
        }
        break;
      }
      (void)backend.set_page_rotation(doc, page, h);
    }
  }
}

}  // namespace velmora::engine
