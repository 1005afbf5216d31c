// The blind rescan pass: painting changes pages (a bar removes glyphs, text is extracted again,
// OCR reads a page again), and a value that was hidden inside a longer run of text may now stand
// alone. The pass runs the detector again over the pages as they now are, paints every new
// finding not yet under a bar, and repeats until a round paints nothing, at most three rounds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::blindrescan {

// A pass that still paints after this many rounds is reported as not converged.
inline constexpr uint32_t kMaxRounds = 3;
// The pages past the one read whose texts the round hands to the model's read-ahead.
inline constexpr uint64_t kBrTextLookahead = 2;
// A candidate within this many points of a bar of its page on all four coordinates is that bar.
inline constexpr float kDuplicateTolerance = 0.1F;

// What one page scan of one round did.
struct PageLog {
  uint32_t round = 0;  // from 1
  uint64_t page = 0;
  uint64_t findings = 0;  // detections queued for painting
  uint64_t painted = 0;   // bars the page got
  friend bool operator==(const PageLog&, const PageLog&) = default;
};

// run_with(ctx, false), the report alone.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);
// With `all`, every page's cached text is dropped at the start of each round and every page is
// scanned in every round; otherwise a round visits only the pages whose content changed since
// this call last scanned them. Budget exhaustion, cancellation, an extraction or detection
// failure and a painting failure end the pass; what was added before stays in the context.
[[nodiscard]] std::expected<std::pair<PassReport, std::vector<PageLog>>, EngineError> run_with(
    PipelineCtx& ctx, bool all);
// The candidates, in order, that no bar of `page` already covers (all four coordinates within
// kDuplicateTolerance).
[[nodiscard]] std::vector<LineRect> filter_new_rects(std::span<const PaintedRect> bars,
                                                     uint64_t page,
                                                     std::span<const LineRect> candidates);

}  // namespace velmora::engine::blindrescan
