// Tolerant readers shared by the baking code (reference chains, inherited
// field and page attributes, rectangles, PDF text strings), the one number
// format of every content stream that baking writes, and the rebuild of a
// page's /Contents around new streams. Deciding what to bake is left to the
// bakers; none of the readers reports anything or changes the document.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"
#include "pdf/sidechannels/bake_types.h"

namespace velmora::pdf::bake {

// Reference chains the baking code follows before it gives up on a value.
inline constexpr int kMaxRefHops = 32;
// Dictionaries (the given one included) that an inherited lookup examines:
// field trees and page trees are a handful deep; 64 stops a hostile chain
// long before it costs anything.
inline constexpr int kMaxInheritLevels = 64;

// The object reached by following references, at most kMaxRefHops of them.
// A reference naming no object, and the 33rd reference of a longer chain,
// come back as that reference. Returns borrowed (from `o` or the document).
[[nodiscard]] const Object& resolve(const Document& doc, const Object& o);

// The value of `key` on `dict` or its nearest /Parent ancestor that holds
// it, resolved and copied. A value that resolves to null counts as absent
// and the search goes on upwards. Nothing when no dictionary holds it, when
// /Parent is missing, loops, dangles or is not a dictionary, or after
// kMaxInheritLevels dictionaries. Never fails.
[[nodiscard]] std::optional<Object> inherited(const Document& doc, const Dictionary& dict,
                                              std::string_view key);

// The rectangle of a four-number array (the array and each element may be
// references), corners put in order; a NaN corner loses to a number.
// Nothing for any other shape.
[[nodiscard]] std::optional<Rect4f> rect4(const Document& doc, const Object& o);

// A copy of the catalog's /AcroForm when it resolves to a dictionary.
[[nodiscard]] std::optional<Dictionary> acroform_dict(const Document& doc);

// A PDF text string as UTF-8: UTF-16BE after FE FF, UTF-8 after EF BB BF,
// plain ASCII, otherwise ISO 8859-1; invalid sequences become U+FFFD.
[[nodiscard]] std::string decode_pdf_text(std::string_view bytes);

}  // namespace velmora::pdf::bake

namespace velmora::pdf::bake::page {

// A number as baked content writes it: whole values below 1e7 in magnitude
// as integers ("12", "-3", "0" also for -0), others with at most four
// decimals and no trailing zeros ("0.3333", "1.5"). A NaN or an infinity
// is written "0", so no stream the baker writes carries an unparsable token.
[[nodiscard]] std::string fnum(float x);

// The id at the end of the reference chain that starts at `id` (at most
// kMaxRefHops), when that object is a dictionary or a stream.
[[nodiscard]] std::optional<ObjectId> resolve_to_dict_id(const Document& doc, ObjectId id);

}  // namespace velmora::pdf::bake::page

namespace velmora::pdf::bake::plumbing {

// Sets the page's own /Contents to [prefix?, the present content streams...,
// suffix_num 0 R]; a shared contents array is left as it is. Error: the
// missing-page-field case "page object is not a dictionary".
[[nodiscard]] std::expected<void, PdfRsError> rebuild_page_contents(Document& doc, ObjectId page,
                                                                    std::optional<ObjectId> prefix,
                                                                    uint32_t suffix_num);

}  // namespace velmora::pdf::bake::plumbing
