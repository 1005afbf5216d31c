// The bridge pass: paints one small bar over each thin strip of page left between two
// neighbouring bars of the same value (side by side on a line, or stacked in a column), so that
// the value is hidden by one continuous area. It detects nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::bridge {

using BridgePredicate = std::function<bool(const PaintedRect&, const PaintedRect&)>;
using BridgeKey = std::function<float(const PaintedRect&)>;

// Bars of one row: top and bottom edges each within 3 pt.
[[nodiscard]] bool same_row(const PaintedRect& a, const PaintedRect& b);
// Bars of one column: both taller than wide, left and right edges each within 3 pt.
[[nodiscard]] bool same_col(const PaintedRect& a, const PaintedRect& b);

// The groups of `rects` connected by `pred` (which must imply keys at most 3 pt apart), as lists
// of indexes into `rects`: clusters ordered by their lowest index, indexes ascending. A rectangle
// whose key is not finite is a cluster of its own. Never fails.
[[nodiscard]] std::vector<std::vector<size_t>> cluster_by(std::span<const PaintedRect* const> rects,
                                                          const BridgePredicate& pred,
                                                          const BridgeKey& key);

// The pass: bridges between neighbouring bars of all pages, painted in one call. Bars with a
// coordinate that is not finite take no part. Errors: those of PipelineCtx::paint, unchanged.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::bridge
