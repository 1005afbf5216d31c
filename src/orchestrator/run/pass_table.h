// The document-level passes that run after the detection spine, in their fixed order, and the
// loop that walks them: a cancellation and budget checkpoint before each pass, one log line and
// one progress step after it, and the paint-record diagnostics once all have run. What each pass
// finds and paints is the pass's own business; saving is left to the run driver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"
#include "orchestrator/run/progress.h"

namespace velmora::engine::run {

// A pass works on the context, paints through it and reports what it added.
using PassFn = std::expected<PassReport, EngineError> (*)(PipelineCtx&);

// One row: the name the loop logs and checks under (static text) and the pass.
struct PassRow {
  std::string_view name;
  PassFn run = nullptr;
};

inline constexpr size_t kPassCount = 18;
using PassTable = std::array<PassRow, kPassCount>;

// The rows in running order. Later passes see what earlier ones painted; the cross-reference
// pass stands twice, the second time as "crossref2". Returns borrowed, static storage.
[[nodiscard]] const PassTable& pass_table();

// The progress step that follows row `row` (counted from 0): row + 2, so 2 to 19.
[[nodiscard]] constexpr uint32_t pass_progress_step(size_t row) {
  return static_cast<uint32_t>(row) + 2;
}

// Walks `table` over the context. For each row: the cancellation checkpoint "before pass {name}",
// the budget check "pass:{name}", the pass itself, the line "[{doc}] pass {name}: +{} detections,
// +{} painted ({summary})" on `log`, and progress step row + 2 through `progress`. The first
// cancellation, budget or pass error ends the loop and is returned (a pass's error under the
// context "pass {name}"); what earlier passes painted stays in the context, nothing is saved.
// After the last row the diagnostics below are written. The run passes pass_table() and stderr.
[[nodiscard]] std::expected<void, EngineError> run_pass_loop(PipelineCtx& ctx, std::string_view doc,
                                                             ProgressSender& progress,
                                                             std::span<const PassRow> table,
                                                             std::FILE* log);
// The run's loop: the whole table, logging to standard error.
[[nodiscard]] std::expected<void, EngineError> run_pass_loop(PipelineCtx& ctx, std::string_view doc,
                                                             ProgressSender& progress);

// The diagnostics after the loop, on `log`; reads the context and changes nothing:
// the paint-record parity line when some bar hides a literal no detection holds; the detection
// memo's counts when REDACT_DETECT_MEMO_DEBUG is set; one line per painted record (geometry,
// category and length, never its text) when REDACT_PAINT_DEBUG is set.
void log_pass_diagnostics(const PipelineCtx& ctx, std::string_view doc, std::FILE* log);

}  // namespace velmora::engine::run
