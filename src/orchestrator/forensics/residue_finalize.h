// The post-save finalize: the saved bytes are scanned for every redacted value; what the scan still
// finds is located and judged on a document re-read from the bytes, repaired (hidden copies
// blanked, the file's objects scrubbed, and per page a ladder of re-painting, text removal and
// region rasterizing, one rung a cycle), saved again and scanned again, for at most four repair
// cycles. The output is accepted only when the scan comes out clean or every remaining copy is
// proved harmless; otherwise the refusal carries the unresolved residue and the working bytes.
// Writing the bytes and the single-revision check of the written file are the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/forensics/forensic.h"
#include "orchestrator/forensics/residue_copies.h"
#include "orchestrator/forensics/residue_ladder.h"
#include "pdf/objmodel/object.h"

namespace velmora::engine::residue {

// The repair words, as repairs and tried lists record them.
namespace action {
inline constexpr std::string_view kRemovedHiddenCopy = "removed_hidden_copy";
inline constexpr std::string_view kRemovedText = "removed_text";
inline constexpr std::string_view kRasterizedRegion = "rasterized_region";
inline constexpr std::string_view kReredacted = "reredacted";
inline constexpr std::string_view kRenamedName = "renamed_name";
}  // namespace action

// Repair cycles finalize may run (numbers 0 to 3); the judgement of cycle 4 can only accept or
// refuse.
inline constexpr uint32_t kMaxRepairCycles = 4;

// What an accepted finalize made: its repairs, sorted by category, page (absent first) and action
// without repeats, and the last saved bytes when some cycle saved the document again.
struct FinalizeOutcome {
  std::vector<Repair> repairs;
  std::optional<std::string> bytes;
};

// Scans `saved` for `literals` and repairs what it can (see the file comment). `painted` are the
// run's bars; `may_rewrite` is false when the output stays encrypted (residue is then refused with
// LOCKED_PDF before any repair); `render` renders a page for the rasterizing rung.
// `restored_pages` (from 0) are pages put back unredacted for manual review: the values are still
// searched for everywhere, but those pages' own objects are neither judged nor repaired, and a
// value is accepted when nothing outside them and kept short numbers holds it.
// Errors: the forensic refusals of the scan unchanged; "residue: saved output does not reload";
// LOCKED_PDF; the PDF layer's save error; the WithUnresolved refusal (inner: the scan's refusal or
// "FORENSIC_RESIDUE: unresolved residue") wrapped with the working bytes.
[[nodiscard]] std::expected<FinalizeOutcome, EngineError> finalize_impl(
    std::string_view saved, std::span<const forensic::RedactedLiteral> literals,
    std::span<const PaintedBar> painted, bool may_rewrite, const PageRender& render,
    const std::set<uint32_t>& restored_pages = {});

// finalize_impl on bytes the caller hands over: once a repair cycle has read `saved` and writes
// new bytes, `saved` is emptied (the outcome's bytes are then the result), so that the old and
// the new bytes are not held together. Without a repair, `saved` is left as it was.
[[nodiscard]] std::expected<FinalizeOutcome, EngineError> finalize_handed(
    std::string& saved, std::span<const forensic::RedactedLiteral> literals,
    std::span<const PaintedBar> painted, bool may_rewrite, const PageRender& render,
    const std::set<uint32_t>& restored_pages = {});

// Overwrites the needles in the strings of `obj`: a dictionary through scrub_dict, an array element
// by element, a string in place; references are not followed. Returns the number of changes.
uint64_t scrub_obj(pdf::Object& obj, std::span<const std::string> needles);

// scrub_obj over a dictionary's values, except that a string under Contents, DV, RV, RC or V that
// holds a needle is removed with its key (counting 1). Returns the number of changes.
uint64_t scrub_dict(pdf::Dictionary& dict, std::span<const std::string> needles);

}  // namespace velmora::engine::residue
