// The social-security label pass ("ssnlabel"): paints undashed nine-digit social-security and
// taxpayer numbers that a printed SSN/ITIN/TIN caption governs (beside it, below it or in its
// column), nine-digit EIN and routing numbers printed as separate digit spans or comb cells under
// an EIN or routing caption, and bordered combs with six to eight readable digits, drawn out to
// nine cells. Dashed numbers and values without a caption are left to the page recognizers.
#pragma once

#include <expected>
#include <span>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::ssnlabel {

// Whether caption `label` heads the column that holds the value box `value`: the caption ends
// above the value's top (2 pt of tolerance) within 1.8 effective heights of it, the value's
// horizontal centre lies within 100 pt of the caption, and no other non-empty, upright span of
// the caption's row (`label` itself skipped by address) lies strictly nearer to that centre.
// A box with a NaN coordinate is never governed. Never fails.
[[nodiscard]] bool column_header_governs_value(const FlatSpan& label, const SpanBox& value,
                                               std::span<const FlatSpan> spans);

// The pass over every page of the context. Appends one detection per governed value and paints
// all bars in one call at the end; a page whose extraction fails is skipped. Errors: a caption or
// value pattern past its match limit (the page's pattern failure), or the painting's error (the
// detections appended before it stay).
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::ssnlabel
