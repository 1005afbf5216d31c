// Page flattening: a page's content replaced by one picture of the page, with the painted bars
// burned black into its pixels, so that none of the page's text, drawing or structure is left.
// Rendering the page is left to the caller (the run renders it at 200 dpi through the backend).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "pdf/objmodel/document.h"

namespace velmora::engine::flatten {

// Keys of a page dictionary that keep something of the old page beside its content: annotations,
// the thumbnail, article beads, private data, structure and metadata links, actions.
inline constexpr std::array<std::string_view, 8> kDroppedPageKeys = {
    "Annots", "Thumb", "B", "PieceInfo", "StructParents", "Metadata", "AA", "Group"};

// Replaces page `page` (from 0) of `doc` by `png`, a render of the page as displayed, with every
// rectangle of `rects` (x0, y0, x1, y1 in points, the canonical frame: origin top-left) blacked
// out half a point beyond its edges. The page keeps its boxes and rotation; its content becomes
// one image drawn over the whole frame, its resources that image alone, and the keys of
// kDroppedPageKeys go. Errors: Context "flatten: page frame" around the page lookup's error;
// "flatten: page {n} has no size"; Context "flatten: decode raster" around the PNG decoder's
// message; Context "flatten: compress" around the image patch's error. The page is unchanged on
// error (an unused empty stream may stay behind for the garbage-collected save to drop).
[[nodiscard]] std::expected<void, EngineError> flatten_page(
    pdf::Document& doc, uint32_t page, std::string_view png,
    std::span<const std::array<float, 4>> rects);

}  // namespace velmora::engine::flatten
