// The values of the form harvests: the kind of a harvested value and a form box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/labeled/field_classifier.h"
#include "types/field_type.h"

namespace velmora::engine {

// One place on a page where a personal form value needs a box of its own: a widget of a personal
// text field, or one cell of a name written letter by letter into a row of boxes.
struct FormBoxRect {
  // The field's value (inherited along /Parent) for a widget, the cell's own value for a cell.
  std::string value;
  size_t page = 0;  // from 0
  // x0, y0, x1, y1 in the page's canonical frame (origin top-left, y downwards), axis-aligned.
  std::array<float, 4> rect{};
  bool comb = false;  // a comb field (/Ff bit 25, inherited)
  // The kind is address line 2 and came from the caption printed near the field, not its name.
  bool line2_by_proximity = false;
  core::field_classifier::FieldKind kind = core::field_classifier::FieldKind::kNone;
  friend bool operator==(const FormBoxRect&, const FormBoxRect&) = default;
};
using types::FieldType;

}  // namespace velmora::engine
