// The autofix pass ("autofix"): looks at the dark fills each page now draws under its painted
// bars and corrects two outcomes. A page blacked out almost entirely (bars over at least 0.85 of
// its area) is restored from the input document, its bars forgotten and the page listed in the
// context's reverted pages, so that the run asks for manual review; a one- or two-character word
// right beside a bar (a fragment the detectors cut off) gets the bar extended over it. Reporting
// the restored pages and leaving them out of the fragment check are the run driver's.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/backend/query_types.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::autofix {

// A page whose bars cover at least this share of its area counts as blacked out.
inline constexpr double kCatastrophicRatio = 0.85;

// A bar to paint over an orphan: the page and the rectangle (canonical frame).
struct OrphanExtension {
  uint64_t page = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  friend bool operator==(const OrphanExtension&, const OrphanExtension&) = default;
};

// A fill dark enough to be a bar: every colour component below 0.2, width and height above
// 0.01 pt. Never fails.
[[nodiscard]] bool is_dark_fill(const FilledRect& fill);

// The fills (of one page) that are redaction bars, in input order: those inside some painted
// rectangle of `painted` (the same page's records) grown by 1.5 pt on every side that also
// overlap it with positive area. The caller passes the page's dark fills. Never fails.
[[nodiscard]] std::vector<FilledRect> redaction_bars(std::span<const FilledRect> fills,
                                                     std::span<const PaintedRect> painted);

// True when the span may be a fragment left beside a bar: one or two characters (trimmed), not
// a lone "A", "I", "X", "a", "x", a common two-letter word or a lone punctuation mark or dash,
// at most 40 pt wide per character and at most 50 pt tall. Never fails.
[[nodiscard]] bool is_orphan_candidate(const FlatSpan& span);

// The extensions for the page's orphan candidates: each takes the nearest bar of its line less
// than 8 pt away, widened over the orphan when the bar has the orphan's height, or a padded box
// around the orphan when the bar is taller (and the box reaches past the bar or is short).
// Never fails.
[[nodiscard]] std::vector<OrphanExtension> plan_orphan_extensions(uint64_t page,
                                                                  std::span<const FlatSpan> spans,
                                                                  std::span<const FilledRect> bars);

// The page's width and height (absolute extents of its frame), or the plain-message error
// "autofix page_dims {inner message}".
[[nodiscard]] std::expected<std::pair<float, float>, EngineError> page_dims(
    const PureBackend& backend, const PureDoc& doc, uint64_t page);

// The share of a W x H page that the bars cover, each clipped to the page (overlaps counted
// twice), at most 1. A bar with a NaN edge covers nothing. Never fails.
[[nodiscard]] double black_ratio(std::span<const FilledRect> bars, float width, float height);

// The pass. Errors of cancellation, fill enumeration, restoring, extraction and painting end it.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::autofix
