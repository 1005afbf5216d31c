// The opaque black bars a redacted page ends with: the graphics-state dictionary that makes them
// opaque whatever the page set, the closing of what the page's content left open, and the bar
// operations themselves. Where the bars go and when they are drawn are left to the page entry.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/geom.h"

namespace velmora::pdf::paint::gstate {

// The resource name the opaque graphics state is bound under; when the page
// already uses it, the first free one of this name followed by 0, 1, 2, ...
inline constexpr std::string_view kOpaqueGsName = "VelmoraOpq";

// The refusal when the matrix the page's content leaves in force cannot be
// undone: bars drawn under it would collapse to a line or vanish.
inline constexpr std::string_view kDegenerateResidualCtm =
    "page leaves a DEGENERATE residual CTM \u2014 cannot place redaction bars safely";

// Adds a new ExtGState object (/ca 1, /CA 1, /BM /Normal, /SMask /None,
// /TR /Identity) and binds it in the page's own inline /Resources /ExtGState
// under a name the page does not use yet; returns that name. The object is added before the
// page is read, so it stays in the document on failure. Errors: the object
// model's not-found error for a missing page, and the type error (expected
// "Dictionary") for a page, /Resources or /ExtGState reference that leads to
// something else.
[[nodiscard]] std::expected<std::string, PdfRsError> ensure_page_opaque_gs(Document& doc,
                                                                           ObjectId page);

// Appends, per bar in order, q [/name gs] 0 0 0 rg x y w h re f Q with the
// rectangle's corners taken in any order. Never fails.
void append_bar_ops(std::vector<ContentOp>& ops, std::span<const Rect> bars,
                    std::optional<std::string_view> gs_name);

// Closes every q that `ops` leaves open, undoes the transformation still in
// force after that (q, cm of its inverse, the bars, Q) and appends the bars.
// Error: the surgery refusal kDegenerateResidualCtm when that transformation
// cannot be inverted; the closing Qs are appended already.
[[nodiscard]] std::expected<void, PdfRsError> rebalance_then_append_bars(
    std::vector<ContentOp>& ops, std::span<const Rect> bars,
    std::optional<std::string_view> gs_name);

}  // namespace velmora::pdf::paint::gstate
