// Page frames (the page as displayed: cropped, turned, top-left origin) and the edits that bake a
// rotation or a mirror into a page's content. Reading what the page draws is left to others.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::pagectm {

// The box used when a page has no readable, non-empty box: US Letter.
inline constexpr double kLetterWidth = 612;
inline constexpr double kLetterHeight = 792;

// One page's canonical frame. x0 and y0 are always 0, so x1 and y1 are the
// displayed width and height in user units times /UserUnit. `ctm` maps the
// page's default user space into the frame. A plain value.
struct PageFrame {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  Mat3 ctm;
  uint32_t rotation = 0;  // 0, 90, 180 or 270 degrees clockwise
  friend bool operator==(const PageFrame&, const PageFrame&) = default;
};

// A rectangle in default user space with x0 <= x1 and y0 <= y1.
struct Rect4 {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const Rect4&, const Rect4&) = default;
};

// The object id of the page at zero-based `index` in page-tree order.
// Errors: the page-index case ("page index {} out of range (page count =
// {})"), or the object model's error when the page tree cannot be listed.
[[nodiscard]] std::expected<ObjectId, PdfRsError> page_id(const Document& doc, uint32_t index);

// The value of `key` on the page dictionary `page` or on its nearest
// ancestor along /Parent that has it, with references resolved (at most
// hidden::kMaxValueRefs of them). Returns borrowed, or nullptr when no
// dictionary among the page and 63 ancestors (hidden::kMaxScopeLevels) sets it,
// a dictionary on the way is missing or not a dictionary, /Parent is not a
// reference, or the value's reference does not resolve. Never fails.
[[nodiscard]] const Object* inheritable(const Document& doc, ObjectId page, std::string_view key);

// The rectangle an array of at least four numbers describes (elements may
// be references to numbers; corners in any order; extra elements ignored).
// `obj` may itself be a reference. Nothing for anything else. Never fails.
[[nodiscard]] std::optional<Rect4> rect_of(const Document& doc, const Object& obj);

// The rotation a /Rotate value means, normalised to 0, 90, 180 or 270: an
// integer as it is, a real truncated towards zero, anything else (or no
// value) 0; then the nearest quarter turn, an exact half going up.
[[nodiscard]] uint32_t normalized_rotation(const Object* rotate);

// The frame of the page at `index`. Fails only with page_id's errors; every
// defect of the page's boxes, /Rotate or /UserUnit falls back to a default.
// Computed afresh on every call (nothing is cached).
[[nodiscard]] std::expected<PageFrame, PdfRsError> page_frame(const Document& doc, uint32_t index);
// The same for the page object `page` (page_id's answer), for callers that
// already hold it: listing the pages is the costly part of page_frame, and
// grows with the document. Never fails.
[[nodiscard]] PageFrame page_frame_of(const Document& doc, ObjectId page);

// Width and height of the inherited /MediaBox alone (no crop, rotation,
// defaults or /UserUnit); (0, 0) without one. Fails with page_id's errors.
[[nodiscard]] std::expected<std::pair<double, double>, PdfRsError> raw_mediabox_dims(
    const Document& doc, uint32_t index);

// The shortest decimal text that reads back as the same double, with no
// exponent and no fractional part for whole values ("612", "612.5", "-1",
// "0"; -0 is "0"). Nothing for NaN or an infinity. Never fails otherwise.
[[nodiscard]] std::optional<std::string> format_number(double value);

// Turns a page with a quarter-turn rotation into an unrotated page that
// displays the same picture: the content is wrapped between a new prefix
// stream ("q a b c d e f cm") and a new suffix stream ("Q"), the page gets
// /MediaBox [0 0 width height] of the displayed box, a /CropBox carried into
// the new space when the page has one (its own or inherited), and /Rotate
// 0. A box off the origin, a real /Rotate and a missing MediaBox (taken as
// Letter, as the frame does) are baked like any other page; a page whose
// rotation is already 0 is left unchanged. Errors (nothing changed): the
// page-index case; the object model's error for a page object that is not a
// dictionary; the page content's decode error; and the surgery-failed case
// for boxes that are not finite numbers or object numbers exhausted.
[[nodiscard]] std::expected<void, PdfRsError> flatten_page_rotation(Document& doc, uint32_t index);

// Flips the page's content left to right about the vertical centre line of
// its displayed (cropped) box, by the same wrapping with the prefix
// "q -1 0 0 1 {x0 + x1} 0 cm". Boxes and /Rotate stay as they are; a second
// call flips back. Errors as flatten_page_rotation.
[[nodiscard]] std::expected<void, PdfRsError> flatten_page_mirror(Document& doc, uint32_t index);

}  // namespace velmora::pdf::pagectm
