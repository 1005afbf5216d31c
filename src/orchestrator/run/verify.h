// The late look at the redacted document before it is saved: the scanned pages are read again by
// OCR, and a value that can still be read is repaired in place (painted over again, then its
// region replaced by a picture) or the run is refused with what stayed readable. Beside it, the
// read-only QA flags the user is shown with the result.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/ocr/verify_ocr.h"
#include "orchestrator/run/pipeline.h"
#include "orchestrator/run/qa_warn.h"
#include "orchestrator/run/run.h"

namespace velmora::engine::run::verify {

// At most this many repair rounds: one repaint, then rasterized regions.
inline constexpr int kRepairAttempts = 4;
// Resolution of the page renders that rasterized regions are cut from.
inline constexpr uint32_t kRegionRenderDpi = 200;

// Serializes the working document for a review copy (the bytes lane of the save). Only the
// bytes are kept; an error means the refusal carries none.
using WorkingSave = std::function<std::expected<std::string, EngineError>(const PureBackend&,
                                                                          const PureDoc&)>;

// Reads the scanned pages of the context's document again by OCR and repairs every value that can
// still be read, up to kRepairAttempts rounds. Nothing when `verify` is off. On success the report
// carries the sorted repairs made (the caller adds them to the run's repairs). Values still
// readable after the last round give the "verify-rasterizer FAILED" refusal, wrapped with the
// unresolved places and the working document's bytes for a review copy. Values the detector
// still reads on the pages that the run never detected (and no repair covered) give the
// "OCR_VERIFY_UNDETECTED" refusal, wrapped the same way: nothing says what they are, so nothing
// is repaired.
[[nodiscard]] std::expected<std::optional<verify_ocr::VerifyReport>, EngineError>
run_verify_rasterizer(PipelineCtx& ctx, bool verify, std::string_view doc_label);

// As above, the working bytes of a refusal taken from `save` (an empty function: the document
// serialized by the garbage-collected save).
[[nodiscard]] std::expected<std::optional<verify_ocr::VerifyReport>, EngineError>
run_verify_rasterizer(PipelineCtx& ctx, bool verify, std::string_view doc_label,
                      const WorkingSave& save);

// The QA flags of the run: the optional checks of qa_warn when REDACT_QA_WARN switches them on,
// then one catastrophic_revert finding per page the autofix pass restored.
[[nodiscard]] std::expected<std::vector<QaFinding>, EngineError> collect_qa_flags(
    PipelineCtx& ctx, std::string_view doc_label);

// Whether REDACT_QA_WARN's value switches the optional checks on: any text but (trimmed,
// lower-cased) "", "0", "no", "off" or "false"; a missing or non-UTF-8 value is off.
[[nodiscard]] bool qa_warn_switch(const char* value);

// Repairs in their reported order (category, page with none first, action) without repeats.
void sort_repairs(std::vector<residue::Repair>& repairs);

}  // namespace velmora::engine::run::verify
