// The cells of a name written letter by letter into a row of separate boxes: the form's boxes are
// grouped into rows per page, and a run of evenly sized, evenly spaced boxes around one whose
// printed caption names a person gives each filled box a rectangle of its own. Reading the boxes
// from the field tree is left to the form box harvest (pure_form_boxes.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/labeled/field_classifier.h"
#include "orchestrator/backend/form_types.h"

namespace velmora::engine::pure {

// One field-tree node with a rectangle on a page.
struct GridCell {
  std::string value;  // the node's own /V, trimmed; empty for none or a non-string
  size_t page = 0;
  std::array<float, 4> rect{};  // canonical frame, x0 <= x1 and y0 <= y1 when finite
  bool comb = false;
  core::field_classifier::FieldKind kind = core::field_classifier::FieldKind::kNone;
  // The proximity label's kind when `kind` is kNone, else kNone.
  core::field_classifier::FieldKind prox_kind = core::field_classifier::FieldKind::kNone;
};

// Two boxes share a row when their vertical overlap is at least this share of the smaller height.
inline constexpr float kGridRowOverlap = 0.6F;
// A box continues the run when its width is between these shares of the seed box's width (both
// included; boxes of one printed row differ by a few per cent), and its gap to the previous box of
// the run is at most the seed's width either way.
inline constexpr float kGridMinWidthShare = 0.6F;
inline constexpr float kGridMaxWidthShare = 1.4F;
// The seed's width never counts as less than this (points).
inline constexpr float kGridMinSeedWidth = 1.0F;
// A box is painted only when wider and taller than this (points).
inline constexpr float kGridMinPaintSide = 0.5F;

// The cell records of `cells`, page by page in ascending order, rows top to bottom: the filled,
// non-comb, unclassified cells of each row's run, with the seed's proximity kind. Coordinates that
// are NaN sort after every number and never join a row or a run. Never fails.
[[nodiscard]] std::vector<FormBoxRect> grid_cell_rects(std::span<const GridCell> cells);

}  // namespace velmora::engine::pure
