// Synthesised widget appearances: a text or choice widget with a value and no usable appearance
// gets a form XObject that draws its value in its /Rect with the field's default-appearance font,
// size and colour, background, quadding and multiline or comb layout. Stamping it is left to the
// page baker.
#pragma once

#include <optional>
#include <string>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/sidechannels/bake_types.h"

namespace velmora::pdf::bake::appearance {

// Sets the widget's /AP to << /N new-stream >> drawing its value, counting
// `appearances_synthesized` and noting characters outside WinAnsi. Leaves
// the widget unchanged when it is not an eligible text or choice field with
// a value and a usable box (a box too small for its border, or a font size
// that does not come out positive, included). Never fails the bake.
void synthesize_widget_appearance(Document& doc, ObjectId widget, const Dictionary& widget_dict,
                                  BakeReport& report);

// The field's value to show: the inherited /V as a text string (or the
// first string of an array), decoded and trimmed; nothing when there is no
// non-empty value. Never fails.
[[nodiscard]] std::optional<std::string> widget_text_value(const Document& doc,
                                                           const Dictionary& widget_dict);

}  // namespace velmora::pdf::bake::appearance
