// In-place rewrite of the pattern cells and soft-mask groups a page draws: text they show under the
// removal rectangles (at every placement the page walk logged) is cut out glyph by glyph, images
// under them are scrubbed, and the container's own stream is written back under its own id. Pages
// that draw such containers too often, or too unprovably, are refused instead.
#pragma once

#include <cstddef>
#include <expected>
#include <set>
#include <span>
#include <string_view>

#include "pdf/content/fontmap.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/geom.h"

namespace velmora::pdf::paint::xobject {

// Placements of one variant of a text-bearing tiling pattern from which the
// page is refused: a cell drawn over that many tiles cannot be proven reached.
inline constexpr size_t kMaxTextPatternTiles = 64;
// Text items of the page's counted walk above which a page drawing text
// containers is refused.
inline constexpr size_t kMaxContainerPageTextItems = 2048;
// Removal rectangles times placements examined, page-wide.
inline constexpr uint64_t kMaxContainerRectPlacements = 0x400000;
// Projected rectangles kept for one container, all variants together.
inline constexpr size_t kMaxProjectedRectsPerStream = 0x10000;
// Text items times projected rectangles, page-wide.
inline constexpr uint64_t kMaxContainerItemRectTests = 0x4000000;
// How near a removal rectangle may come to the text of a container drawn
// through a singular matrix before the page is refused.
inline constexpr double kSingularPlacementReach = 100;

// Rewrites in place every pattern cell and mask group the page draws that
// shows text under `removals` or images under `painted` (the page's user
// space; the bars and the removal rectangles, geom::painted_areas); a page
// whose unlogged cells or groups can draw an image is refused first
// (image_containers.h). `content` is the page's decoded content, `fonts`
// the page's font map. Returns the indices of the page operations through
// which a rewritten container is drawn. Errors: CONTENT_UNREADABLE refusals in the surgery case,
// the walker's, decoder's and residual check's errors, "encode (container): {}"; containers written
// before an error stay written.
[[nodiscard]] std::expected<std::set<size_t>, PdfRsError> rewrite_page_hidden_containers(
    Document& doc, ObjectId page, std::string_view content, const fonts::FontMap& fonts,
    std::span<const Rect> removals, std::span<const Rect> painted);

// The same with images scrubbed under `removals` alone.
[[nodiscard]] inline std::expected<std::set<size_t>, PdfRsError> rewrite_page_hidden_containers(
    Document& doc, ObjectId page, std::string_view content, const fonts::FontMap& fonts,
    std::span<const Rect> removals) {
  return rewrite_page_hidden_containers(doc, page, content, fonts, removals, removals);
}

}  // namespace velmora::pdf::paint::xobject
