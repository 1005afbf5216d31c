// Appearance stamping: one annotation's normal appearance becomes a form XObject of its page,
// placed by the matrix that maps the appearance's box onto the annotation's /Rect (NoRotate undone
// against the page's /Rotate), after its off-clip text is scrubbed. Appending the snippets to the
// page's content and choosing which annotations to stamp are left to the page baker.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/sidechannels/bake_types.h"

namespace velmora::pdf::bake::page {

// Makes the normal appearance of `annot` (its dictionary as read just
// before: `annot_dict`) a form XObject of `page` under the first free name
// "Annot{num}", "Annot{num}_1", ... and returns the snippet that draws it
// ("q\n a b c d e f cm\n/{name} Do\nQ\n"). The page gets its own inline
// /Resources and /XObject, so shared resource dictionaries stay unchanged.
// The off-clip scrub's count and notes go to `report`. Fails with a text
// ("no appearance stream", "annot has no /Rect", "AP target not a stream",
// "AP target is an image", an object-model error or a page-field error);
// changes made before a failure stay.
[[nodiscard]] std::expected<std::string, std::string> stamp_annot(Document& doc, ObjectId page,
                                                                  ObjectId annot,
                                                                  const Dictionary& annot_dict,
                                                                  BakeReport& report);

// The normal appearance stream the annotation shows in its current state:
// /AP /N as a stream, or the stream its /AS selects in a state dictionary.
// Never fails.
[[nodiscard]] std::optional<ObjectId> appearance_stream_id(const Document& doc,
                                                           const Dictionary& annot_dict);

// The stream the annotation's /AS (a name) selects in `states`, whose value
// must be a reference chain ending at a stream. No fallback without /AS.
[[nodiscard]] std::optional<ObjectId> state_stream_id(const Document& doc,
                                                      const Dictionary& annot_dict,
                                                      const Dictionary& states);

// The bounds of the rectangle's corners mapped by `m` (a NaN coordinate is
// ignored when the other operand is a number).
[[nodiscard]] Rect4f transform_rect(const Mat6f& m, const Rect4f& r);

// m1 x m2: m1 applied first.
[[nodiscard]] Mat6f concat(const Mat6f& m1, const Mat6f& m2);

}  // namespace velmora::pdf::bake::page
