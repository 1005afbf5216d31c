// Optional read-only QA checks over the redacted pages: a page almost entirely hidden by bars,
// and a few stray letters left beside a bar. They change nothing; they only tell the user where
// to look.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "orchestrator/backend/query_types.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"
#include "orchestrator/run/run.h"

namespace velmora::engine::qa_warn {

// Fills whose brightest colour component is below this count as dark.
inline constexpr float kDarkLimit = 0.2F;
// Fills this thin or thinner (points) are rules, not bars.
inline constexpr float kMinFillExtent = 0.01F;
// A share of the page this large or larger hidden by bars is flagged.
inline constexpr double kCoveredShare = 0.85;
// A stray candidate closer than this (points) to a bar's side is flagged.
inline constexpr float kOrphanGap = 8.0F;

namespace check {
inline constexpr std::string_view kCatastrophicRevert = "catastrophic_revert";
inline constexpr std::string_view kAreaRatio = "area_ratio";
inline constexpr std::string_view kOrphanedText = "orphaned_text";
}  // namespace check

// A dark fill: brightest component (NaN components ignored) below kDarkLimit, wider and taller
// than kMinFillExtent.
[[nodiscard]] bool is_dark(const FilledRect& fill);

// The finding for a page the autofix pass restored (page counted from 1).
[[nodiscard]] QaFinding catastrophic_revert(uint64_t page_num);

// Runs the checks page by page: per page an area_ratio finding before an orphaned_text one.
// Errors of the fill enumeration and of the page extraction end the checks.
[[nodiscard]] std::expected<std::vector<QaFinding>, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::qa_warn
