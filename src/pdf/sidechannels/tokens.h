// Replacement tokens drawn over redaction bars: a Helvetica font resource
// for the page and one appended content stream per token, placed in the
// page's displayed frame. Which token goes where, and at what size, is the
// token planner's.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::bake::tokens {

// Adds a new Helvetica (WinAnsi) font object and enters it in the page's
// font resources under the first free name RdTk0, RdTk1, ...; a page that
// inherits its /Resources gets its own copy first, so the ancestor is not
// changed. Returns the resource name. Errors: the missing-page-field case
// with "page object is not a dictionary", "page /Resources not a
// dictionary", "/Font reference dangling", "/Font object missing", "/Font
// not a dictionary", "resources object missing", "page /Resources
// vanished"; the object model's kLimit when no object number is left.
[[nodiscard]] std::expected<std::string, PdfRsError> ensure_token_font(Document& doc,
                                                                       ObjectId page);

// Appends a stream that shows `text` (UTF-8, drawn in WinAnsi with "?" for
// what it lacks) in the font resource `font` at `size`, filled with `rgb`.
// (x, y) is the text origin in the page's canonical frame (top left of the
// page as displayed, y down, points) and `rotation` the page's /Rotate in
// degrees; the placement goes through the page's frame, so crop boxes,
// media boxes off the origin and /UserUnit are honoured. page_w and page_h
// are accepted for the caller's convenience and not used. Returns false,
// changing nothing, for empty text, a size that is not above 0, a
// non-finite x, y or size, or a page whose frame cannot be inverted.
// Errors: the missing-page-field case with "page object is not a
// dictionary", "/Contents reference dangling" or "/Contents reference
// invalid" (told before anything is added); the surgery case for a page
// outside the page tree; the frame's page lookup errors; kLimit for object
// numbers. Old content that could reach the token (an open q, a Q below its
// start, any operator outside a q ... Q) is first sealed between a prefix
// stream of q and the token's leading Q, once per page.
[[nodiscard]] std::expected<bool, PdfRsError> append_token_text(
    Document& doc, ObjectId page, std::string_view font, int32_t rotation, std::array<float, 3> rgb,
    std::string_view text, float page_w, float page_h, float x, float y, float size);

}  // namespace velmora::pdf::bake::tokens
