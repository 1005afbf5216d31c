// Region patches: lays a picture of RGB pixels over a rectangle of a page as an image XObject drawn
// on top of everything, with the old content fenced in q/Q. Rendering the region and deciding what
// to black out is left to callers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/text/textvis.h"

namespace velmora::pdf::textvis {

// The resource name of the patch image with object number `image_num`:
// "VelmoraPatch{number}". Never fails.
[[nodiscard]] std::string patch_resource_name(uint32_t image_num);

// The content that draws the patch: "\nQ\nq a b c d e f cm /{name} Do Q\n"
// with each number in fixed point with six decimals. The leading Q closes
// the save that fences the page's old content. Never fails.
[[nodiscard]] std::string patch_drawing_content(const Mat3& placement, std::string_view name);

// The matrix that maps the image's unit square onto `region` (canonical
// frame, first image row at the region's top edge) in the user space of a
// page whose frame matrix is `ctm`, or nothing when `ctm` is singular
// (|det| < 1e-12). Never fails otherwise.
[[nodiscard]] std::optional<Mat3> patch_placement(const Mat3& ctm, const Rect& region);

// Draws `pixels` (8-bit RGB, 3 bytes a pixel, rows top to bottom, taken
// over) over `region` of page `page` (from 0): adds the Flate-compressed
// image N, an opening stream N+1 "q\n" and the drawing stream N+2, sets
// /Contents to [N+1, the old entries, N+2] and gives the page its own copy of
// its resources with /XObject /VelmoraPatch{N}. Shared or inherited resource
// dictionaries are never changed. Errors: page_frame's for a missing page;
// the missing-field case "singular page matrix"; the surgery-failed case
// "patch: ..." for a region that is not finite, a picture without pixels, a
// pixel buffer whose length is not width x height x 3, a compressor failure
// or no object number left; the object model's not-found or type error for
// a /Resources or /XObject reference that does not lead to a dictionary or a
// page object that is not a dictionary. The document is only changed when the
// call succeeds.
[[nodiscard]] std::expected<void, PdfRsError> add_region_patch(Document& doc, uint32_t page,
                                                               const Rect& region,
                                                               std::string pixels, uint32_t width,
                                                               uint32_t height);

}  // namespace velmora::pdf::textvis
