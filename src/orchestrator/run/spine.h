// The first detection step of a PDF run: page by page, choose the text source (the text layer, or
// OCR for a scanned page), read the page's extra channels (the column-order OCR text and the text
// layer of a scanned page; the OCR of image regions on a text page), detect on every channel, map
// each detection to line rectangles and prepare one bar request per rectangle. Nothing is painted
// here; the run paints the requests after filtering and deduplicating them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/detect/voice.h"
#include "orchestrator/entry/cancel.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/ocr_word.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/spine_output.h"

namespace velmora::engine::run::spine {

// The spine's share of the run's progress bar.
inline constexpr float kSpineProgressShare = 0.8F;
// No progress value of a run goes past this before the save is done.
inline constexpr float kProgressCeiling = 0.98F;
// Ticks an OCR read adds to the page's count once it has returned (render 1, recognition 2).
inline constexpr float kOcrReadTicks = 3.0F;
// The text pages whose text the spine reads before their turn, past the page it detects, so
// that the model reads their windows in the background meanwhile (SpineInputs::read_ahead).
inline constexpr uint64_t kSpineTextLookahead = 2;
// Values whose comparison key is shorter than this are never taken as already readable in the
// text layer: two letters match far too much by chance.
inline constexpr size_t kSkipKeyMinBytes = 3;

// Image regions to read by OCR on text pages: page index -> rectangles in the OCR word frame.
using RegionTargets = std::map<uint32_t, std::vector<OcrRect>>;

// What is already readable in a page's text layer, for dropping OCR finds of image regions that
// repeat it: the comparison keys of the text layer's white-space separated words, in order (words
// without letters or digits left out). A value counts as readable only when its key is the
// joined keys of a run of whole words, so "John" in a picture is not taken for the "Johnson" of
// the text.
class SkipKey {
 public:
  [[nodiscard]] static SkipKey of_text(std::string_view text_layer);
  // Whether the value's key (at least kSkipKeyMinBytes long) is the concatenation of the keys of
  // consecutive words of the text layer.
  [[nodiscard]] bool holds(std::string_view value) const;
  [[nodiscard]] const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
};

// Runs one text channel of page `page` through the detector and appends every detection kept,
// its bar requests and their records to `out`. With a skip key, values already readable in the
// text layer are dropped. A detector failure is returned: a channel that was not read must never
// pass as a channel without findings.
[[nodiscard]] std::expected<void, EngineError> detect_channel(SpineOutput& out, uint64_t page,
                                                              std::string_view text,
                                                              std::span<const FlatSpan> spans,
                                                              const detect::Detector& detector,
                                                              const SkipKey* skip);

// The inputs of one spine run. `ocr_detector` reads OCR text (the main detector when empty);
// `progress` receives the run's progress values (0 to 0.8 here), the caller throttling them;
// `total_ticks` is the run's total page weight (1 per page, 4 per scanned or region page).
struct SpineInputs {
  const PureBackend& backend;
  PureDoc& doc;
  const std::set<uint32_t>& scanned;
  const RegionTargets& regions;
  OcrFeed* feed = nullptr;
  const detect::Detector& detector;
  const detect::Detector* ocr_detector = nullptr;
  std::function<void(float)> progress;
  voice::Voice& voice;
  std::string_view label;
  uint64_t page_count = 0;
  CancelToken cancel;
  float total_ticks = 0;
  // When given, every channel's text is handed to it before it is detected, and the texts of the
  // next text pages (up to kSpineTextLookahead, up to the next scanned page) are read when a text
  // page is and handed over then. A text read early is taken off the decoded-bytes tally until its
  // page's turn, and its failure is that page's, so the budget checks and errors are those of one
  // page after another.
  detect::PageReadAhead read_ahead;
};

// The spine over every page, in order. Errors: cancellation ("spine page {}" with the 1-based
// page), the budget ("spine page {}" with the 0-based index), an unreadable primary text, a
// detector failure, and region OCR failing with OCR_UNREADABLE as its root cause (any other
// region OCR failure is logged and the page keeps no region text). A scanned page or a region
// target without a feed is a broken invariant (a panic).
[[nodiscard]] std::expected<SpineOutput, EngineError> run_spine(const SpineInputs& in);

// The spine's progress value for `ticks` of `total_ticks`: the fraction clamped to 0..1 times
// 0.8, never past 0.98; 0 when the total is not positive.
[[nodiscard]] float spine_progress(float ticks, float total_ticks);

}  // namespace velmora::engine::run::spine
