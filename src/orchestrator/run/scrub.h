// The document-level scrub of the run: catalog entries and signature values that can carry or
// point at text, the information dictionary, and object metadata (XMP streams other than the
// catalog's, thumbnails, JPEG metadata segments). The work is the backend's; this step fixes the
// order, the error contexts and the lines on standard error. The catalog's own XMP packet is
// replaced later by the editor packet, and anything that still holds a value is the save's scan's.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orchestrator/backend/hidden_types.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::run::scrub {

// Every channel switched on.
[[nodiscard]] HiddenChannelOptions all_channels();

// Names in the lines' list form: ["a", "b\"c"] (debug-quoted, comma and space between).
[[nodiscard]] std::string name_list(std::span<const std::string> names);

// Runs the three scrubs in order on the context's document, each reporting on standard error
// when it removed something. Errors: Context "catalog scrub" or "info-dict scrub" around the
// backend's error; a failed scrub ends the step before the next one runs.
[[nodiscard]] std::expected<void, EngineError> scrub_hidden_channels(PipelineCtx& ctx,
                                                                     std::string_view label);

}  // namespace velmora::engine::run::scrub
