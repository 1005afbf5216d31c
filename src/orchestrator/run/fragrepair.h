// Repairing a failed glyph-fragment check: the violating bars are painted again a little larger
// with full content removal; what that leaves is climbed up the redaction ladder (the text under
// the bar removed, then the region replaced by a picture of itself). What no rung fixes fails the
// run with the unresolved places and the working document's bytes, for a review copy.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/forensics/fragcheck.h"
#include "orchestrator/forensics/residue_ladder.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::run {

// Pages are rendered at this resolution for the region-rasterizing rung.
inline constexpr uint32_t kLadderRenderDpi = 200;
// The re-redaction grows each violating bar by this much on every side.
inline constexpr float kReredactGrow = 1.5F;

// The glyph-fragment verdict (fragcheck::check_painted's shape).
using FragCheck = std::function<std::expected<uint64_t, EngineError>(
    const PureBackend&, const PureDoc&, std::span<const PaintedRect>, std::span<const uint64_t>)>;

// What the repair renders and checks with; an empty member takes the default (the render helper
// at kLadderRenderDpi, fragcheck::check_painted).
struct FragRepairTools {
  residue::PageRender render;
  FragCheck check;
};

// A page render through this thread's render helper: the document serialized as it stands, the
// page rendered at `dpi`.
[[nodiscard]] residue::PageRender helper_page_render(uint32_t dpi = kLadderRenderDpi);

// Repairs what the failed check `error` found in ctx.painted (the context's reverted pages left
// out) and returns the count of the check that then passes. Appends the repairs made to
// `repairs`. Every page's cached text is outdated afterwards. Errors: `error` itself, carrying
// the unresolved places (page counted from 1, with the rungs tried and the failures met) and the
// working bytes, when violations survive the ladder or the final check still fails.
[[nodiscard]] std::expected<uint64_t, EngineError> repair_fragcheck(
    PipelineCtx& ctx, std::string_view label, EngineError error,
    std::vector<residue::Repair>& repairs);
[[nodiscard]] std::expected<uint64_t, EngineError> repair_fragcheck(
    PipelineCtx& ctx, std::string_view label, EngineError error,
    std::vector<residue::Repair>& repairs, const FragRepairTools& tools);

// The ladder without the re-redaction rung, over `violations` of `painted` (no page skipped):
// the repairs, sorted by category, page and action without repeats, when no violation remains
// (none for no violations); otherwise one unresolved place per remaining violation. `tried` is
// the caller's and gets the rung words and failure words appended.
[[nodiscard]] std::expected<std::vector<residue::Repair>, std::vector<residue::Unresolved>>
redaction_ladder_cd(PureBackend& backend, PureDoc& doc,
                    std::span<const fragcheck::ViolatingRect> violations,
                    std::span<const PaintedRect> painted, std::vector<std::string>& tried,
                    const residue::PageRender& render = helper_page_render());

}  // namespace velmora::engine::run
