// The last step of the PDF road: the document is saved to bytes with the garbage-collected save,
// the bytes are scanned for every removed value and repaired until the scan passes, proved to be
// one revision, and only then written over the output path atomically. A refusal therefore never
// touches the destination: the only file there after an error is one this step did not write.
// The scan and its repair cycles are residue::finalize_impl's; the review copy is the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/backend/engine_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/forensics/forensic.h"
#include "orchestrator/forensics/residue_copies.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine {

namespace save {

// The saved bytes and what the save says about them (`saved_bytes` holds the unencrypted
// serialization when `bytes` is encrypted).
struct SavedBytes {
  std::string bytes;
  SaveOutcome outcome;
};

// The document as the garbage-collected save writes it, in memory; the document is only read.
// Writes "[save] WARN: output saved without encryption: {}" when re-encryption failed. Errors:
// the PDF layer's save error, as it is.
[[nodiscard]] std::expected<SavedBytes, EngineError> save_redacted_bytes(const PureDoc& doc);

}  // namespace save

namespace run::finish {

// The code every refusal to rewrite a multi-revision output carries.
inline constexpr std::string_view kLockedCode = "LOCKED_PDF";
// The code of the refusal to write a document whose restored pages still show detected values.
inline constexpr std::string_view kCatastrophicRevertCode = "CATASTROPHIC_REVERT";
// What the unresolved items of that refusal name as tried on their page.
inline constexpr std::string_view kCatastrophicRevertStep = "catastrophic_revert";
// The resolution of the page renders the repair ladder's rasterizing rung asks for.
inline constexpr uint32_t kRepairRenderDpi = 200;

// Saves, scans, repairs and writes the document (see the file comment); returns the repairs of the
// save, each also written to standard error as "[{label}] repair: [{category}] page {Some(n) |
// None}: {action}". On error the output path is as it was before the call and no temporary file
// is left. Errors: Context "save {output}" around the save's or the write's error; "[{label}]
// {message}" around a refusal of the scan (WithUnresolved with the working bytes when the scan
// left values unresolved); "[{label}] write repaired output: {e}"; "[{label}] LOCKED_PDF: ..." when
// the output keeps an earlier revision that cannot be rewritten away, saying why;
// "[{label}] CATASTROPHIC_REVERT: ..." (WithUnresolved, one item per value and place, with the
// saved bytes as the working bytes) when a page the autofix pass restored to the original holds a
// detection or shows a value of the run: such a page would go out unredacted; the extraction's
// error in the context "restored page {n}" when such a page cannot be read.
[[nodiscard]] std::expected<std::vector<residue::Repair>, EngineError> save_and_assert(
    PipelineCtx& ctx, std::string_view output, std::string_view label);

// One (text, category) per distinct non-empty detection text, in detection order; the first
// detection of a text gives its category. Values on pages restored for review are searched for
// too: the scan leaves those pages' own copies alone and repairs every other copy (a restored
// page that holds a value never gets that far: save_and_assert refuses it first).
[[nodiscard]] std::vector<forensic::RedactedLiteral> collect_needles(
    std::span<const PipelineDetection> detections);

// The painted-rect records as the scan takes them: page and rectangle, in record order.
[[nodiscard]] std::vector<residue::PaintedBar> collect_painted(
    std::span<const PaintedRect> painted);

// The reverted pages as a set of page indexes (pages past the 32-bit range are dropped).
[[nodiscard]] std::set<uint32_t> restored_page_set(std::span<const uint64_t> pages);

// `bytes` when they hold one revision; otherwise the document re-read from them and saved once
// more as a single revision, checked again. Errors: "[{label}] LOCKED_PDF: ..." naming what stood
// in the way (the file is encrypted, it does not parse, the save failed, or the rewrite still
// keeps an earlier revision). Never writes anything.
[[nodiscard]] std::expected<std::string, EngineError> single_revision_bytes(std::string bytes,
                                                                            std::string_view label);

}  // namespace run::finish

}  // namespace velmora::engine
