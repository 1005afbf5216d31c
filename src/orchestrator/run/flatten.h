// The run's live-page flattening: a page the user chose leaves the engine as one picture of its
// current, redacted state, every bar of it burned into the pixels. Rendering is the backend's,
// building the picture page is the image tier's (flatten::flatten_page); refusing a page past the
// end is the run driver's.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::run {

// The resolution the page is rendered at before it is flattened.
inline constexpr uint32_t kFlattenDpi = 200;

// Renders page `page` (from 0), hands the picture and the page's painted rectangles (record
// order) to flatten::flatten_page, marks every page's content as changed and writes "[{label}]
// flatten: page {n} rasterized, {k} rect(s) burned in". Errors: "[{label}] flatten page {n}:
// rasterize: {e}" (the document unchanged); the flattener's error as it is.
[[nodiscard]] std::expected<void, EngineError> flatten_live_page(PipelineCtx& ctx, uint32_t page,
                                                                 std::string_view label);

}  // namespace velmora::engine::run
