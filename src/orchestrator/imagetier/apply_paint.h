// Painting the boxes of an edits application into the open document, and the replacement tokens
// on them. Painting ends every page with the leak gate; a page it refuses is climbed up the
// redaction ladder (a larger repaint, then the text under each leaking box removed, then the box's
// region replaced by a picture of itself) and recorded as a repair, or, when no rung cleans it,
// ends the call with the places and the working document's bytes. Tokens are drawn on bars already
// painted: duplicate overlays dropped, bars widened to the right where their token does not fit,
// the token's size fitted to its bar. Deciding which boxes and which tokens an application paints,
// and recording the widened bars in the document's coords list, is left to the application.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/backend/paint_types.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/forensics/residue_ladder.h"
#include "orchestrator/paint_error.h"
#include "orchestrator/passes/tokens.h"
#include "orchestrator/run/fragrepair.h"

namespace velmora::engine::apply_rects {

// The category of every ladder record, repair and unresolved place of an edits application.
inline constexpr std::string_view kEditorCategory = "EDITOR";

// One box list painted into the document, the leak gate's refusals climbed up the ladder.
//
// Pages go in ascending order, each page's boxes in input order, one painting per page: with
// `user`, mode 1 and no shrink of the removal boxes; without, mode 0 with each box's shrink. A
// page the leak gate refuses is repainted with every box grown by run::kReredactGrow (mode 1, no
// shrink); the boxes that still leak (each checked alone) then go through removing the text under
// them and, for what still leaks, rasterizing their region with `render`, one render per region.
// The repair {kEditorCategory, page + 1, rung} of the rung that left the page clean is appended to
// `repairs` as the page is finished; on an error `repairs` keeps what was appended before. A
// failing rung step is written to standard error ("ladder: {rung} page {n}: {message}") and the
// ladder goes on. Errors: a painting error other than the leak gate's, in the context "paint"
// (later pages are not painted); for a page no rung cleans, the leak gate's error carrying one
// unresolved place per box that still leaks (page counted from 1, the rungs and failure words
// tried, where "page", the box) and the working document's bytes when they save. The document is
// changed in place and nothing is rolled back.
[[nodiscard]] std::expected<void, EngineError> paint_with_ladder(
    const PureBackend& backend, PureDoc& doc, std::span<const PaintRect> boxes, bool user,
    std::vector<residue::Repair>& repairs,
    const residue::PageRender& render = run::helper_page_render());

// One painting of the ladder: the document, the page's boxes, the painting mode and whether the
// removal boxes are narrowed by their shrink; PureBackend::paint_pages without a callback.
using LadderPaint = std::function<std::expected<std::vector<PagePaintResult>, PaintError>(
    PureDoc&, std::span<const PaintRect>, uint8_t, bool)>;

// paint_with_ladder with every painting (the first one of each page and the grown repaint) done
// by `paint`, so that a caller can stand another painter in for the backend's.
[[nodiscard]] std::expected<void, EngineError> paint_with_ladder_using(
    const LadderPaint& paint, PureDoc& doc, std::span<const PaintRect> boxes, bool user,
    std::vector<residue::Repair>& repairs, const residue::PageRender& render);

// One bar widened for its token: before and after, canonical frame.
struct TokenBacking {
  uint32_t page = 0;
  PaintRect before;
  PaintRect after;
  friend bool operator==(const TokenBacking&, const TokenBacking&) = default;
};

// What draw_tokens did: the widened bars that were painted, and the overlays whose token was drawn
// (page, bar after widening, token text).
struct TokensDrawn {
  std::vector<TokenBacking> backings;
  std::vector<TokenPainter> drawn;
};

// Draws each painter's token on its bar, page by page in ascending order (a page's painters in
// input order), in light grey (run::tokenize::kLabelColour). Per page: duplicate overlays are
// dropped; bars whose token does not fit are widened to the right, up to the page's displayed
// width (its canonical frame) and clear of the page's text, and the widened parts painted black;
// each token's size is fitted to its bar (6.5 pt at most, 4 at least) and a token that does not
// fit at 4 pt is skipped without a message. A painting of widened bars that fails is written to
// standard error; those bars are then neither reported nor used, their tokens being fitted to the
// bars as they were. A token the drawer reports as not drawn or failed is written to standard
// error and left out of `drawn`.
//
// The page's rotation and size come from its canonical frame; `page_rotations` and `page_heights`
// (keyed by page index) only stand in when the frame cannot be read. Errors: a page the drawer
// cannot open, in the context "load_pdf_page {page} (token draw)"; what was painted and drawn on
// earlier pages stays in the document.
[[nodiscard]] std::expected<TokensDrawn, EngineError> draw_tokens(
    const PureBackend& backend, PureDoc& doc, std::vector<TokenPainter> painters,
    const std::map<uint32_t, float>& page_heights,
    const std::map<uint32_t, int32_t>& page_rotations);

}  // namespace velmora::engine::apply_rects
