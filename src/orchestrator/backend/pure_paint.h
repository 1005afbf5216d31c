// Page painting over the content surgery, and the proof that follows it: no character can still be
// extracted inside a removal rectangle. The surgery itself (what is removed and how the bars are
// drawn) is the PDF layer's; deciding what to do with a refused page is the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/backend/engine_backend.h"
#include "orchestrator/backend/paint_types.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/paint_error.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/canonical.h"

namespace velmora::engine::pure {

// A rectangle this thin or thinner (x1 - x0 or y1 - y0, compared in 32-bit)
// covers nothing and is dropped.
inline constexpr float kMinPaintExtent = 0.01F;
// The mode that paints bars only: nothing is removed, shrunk or checked.
inline constexpr uint8_t kPaintModeBarsOnly = 2;
// The share of a rectangle's extent that the shrink takes off each side,
// across the text line, so that removal does not reach the lines above and below.
inline constexpr double kPaintShrinkFraction = 0.2;
// A character counts as under a removal rectangle only when its centre lies
// this far inside every edge: a neighbour's glyph box that merely touches the
// bar is not a leak.
inline constexpr double kResidualEdgeMargin = 0.25;

// The two content-surgery operations painting relies on, as values so that
// a caller can stand a double in for them.
struct PageSurgery {
  std::function<std::expected<void, pdf::PdfRsError>(pdf::Document&,
                                                     std::span<const pdf::ObjectId>)>
      materialise;
  std::function<std::expected<pdf::paint::canonical::SplitOutcome, pdf::PdfRsError>(
      pdf::Document&, uint32_t, std::span<const pdf::paint::CanonicalRect>,
      std::span<const pdf::paint::CanonicalRect>, uint8_t)>
      paint_page;
};

// The PDF layer's materialise_inherited_resources_for and paint_page_canonical_split.
[[nodiscard]] PageSurgery content_surgery();

// Paints the valid rectangles (page in range, wider and taller than
// kMinPaintExtent) page by page in ascending page order through `surgery`,
// calls `on_rect` with each painted rectangle in input order, and, unless the
// mode is kPaintModeBarsOnly, proves each page with assert_no_residual_chars.
// Without a valid rectangle nothing is touched and the list is empty;
// otherwise the edit generation goes up once. Errors: the page failure
// "page {}: {}" with the PDF layer's or the check's message (pages painted
// before it stay painted); a plain message when the page tree cannot be
// listed.
[[nodiscard]] std::expected<std::vector<PagePaintResult>, PaintError> paint_pages_with(
    PureDoc& doc, std::span<const PaintRect> rects, uint8_t mode, bool shrink,
    const PaintCallback& on_rect, const PageSurgery& surgery);

// Success when no character of page `page` other than white space has its
// centre more than kResidualEdgeMargin inside one of `removals`. Errors
// (plain messages): "POST-PAINT LEAK GATE: page {} does not read after
// painting ({}) — refusing to continue" when the page's text cannot be
// extracted; "POST-PAINT LEAK GATE: page {} still extracts {} at ({},{})
// inside removal rect ({},{},{},{}) — refusing to continue" for the first
// such character in reading order and the earliest given rectangle holding it.
// Reads only; the caller holds whatever access it already has.
[[nodiscard]] std::expected<void, EngineError> assert_no_residual_chars(
    const pdf::Document& doc, uint32_t page, std::span<const pdf::paint::CanonicalRect> removals);

// The edited rectangles under which text survives: each record is checked
// alone on its page (under a read access of its own) and copied to the result
// when the check fails, whatever the failure. Never fails.
[[nodiscard]] std::vector<EditedRect> edited_rects_with_residual_chars(
    const PureDoc& doc, std::span<const EditedRect> rects);

// `c` between single quotes: \' and \\ escaped, \n \r \t \0 as such, every
// other control character (and a value that is not a Unicode scalar) as
// \u{hex}; anything else as its UTF-8. Never fails.
[[nodiscard]] std::string quote_char(char32_t c);

}  // namespace velmora::engine::pure
