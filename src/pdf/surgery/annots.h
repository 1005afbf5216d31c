// Link and FreeText annotations of a page under removal rectangles: they carry texts of their own
// (/Contents, /T, rich text, appearances, URIs) that no content rewrite reaches, so they are taken
// off the page. Annotations of other subtypes are left to the form and side-channel layers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/geom.h"

namespace velmora::pdf::paint::annots {

// Nesting below a deleted annotation that blank_inline_uris reaches.
inline constexpr uint32_t kMaxUriDepth = 8;

// Deletes from the page's /Annots every /Link and /FreeText annotation
// whose /Rect overlaps one of `removals` (the page's default user space) by
// a positive area, or whose place cannot be read; a deleted link's
// indirect action loses its /URI, a deleted indirect link keeps only
// emptied /Contents, /T and inline URIs, and a deleted indirect FreeText
// object is replaced by null, so its rich text and appearance go with it.
// Returns the number deleted. Errors: the PDF layer's, for a page that is
// missing or not a dictionary and an /Annots array object that vanished.
[[nodiscard]] std::expected<uint64_t, PdfRsError> delete_touching_link_annots(
    Document& doc, ObjectId page, std::span<const Rect> removals);

// Sets every /URI of `dict` and of the dictionaries written inside it (to
// kMaxUriDepth levels) to the empty string; references are not followed.
void blank_inline_uris(Dictionary& dict, uint32_t depth);
// The same for any object.
void blank_inline_uris_obj(Object& object, uint32_t depth);

}  // namespace velmora::pdf::paint::annots
