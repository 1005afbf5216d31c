// The engine's XMP packet: the metadata text every redacted PDF carries so that the desktop editor
// (and later runs on the same file) can reopen it with its bars editable and its text selectable.
// This module writes the packet's wrapper and its JSON payloads (coords, words, underlines, page
// orientation) and reads element values, words and orientations back. Embedding the text in a
// document is the backend's; choosing what goes in is the callers'.
//
// Geometry of every payload: points on the page as stored, before its /Rotate, x to the right
// from the media box's left edge, y upwards from its bottom edge; pages counted from 0.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/backend/query_types.h"
#include "orchestrator/ocr/feed.h"

namespace velmora::engine::xmp {

// The product's namespace of the redact elements. The readers find elements by the literal
// "redact" prefix and never look at this; the editor writes and expects the same URI.
inline constexpr std::string_view kRedactNamespace = "https://velmora.app/ns/";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// One page of the words payload, and one word of it (an empty text marks a blanked word).
using PageWords = engine::PageWords;
using WordEntry = engine::WordEntry;

// Page index -> the turn (degrees) and mirror that the OCR feed applied to a scanned page.
using OrientationMap = std::map<uint32_t, PageOrientation>;

// One bar in the form a redaction run lists it: keys page, rect, entity_type, origin, group,
// scrub_x1 in that order, each optional key left out when absent.
struct XmpCoordEntry {
  uint64_t page = 0;
  std::array<float, 4> rect{};
  std::optional<std::string> entity_type;
  std::optional<std::string> origin;
  std::optional<std::string> group;
  // The bar's right edge before it was widened for its token, in box coordinates like the rect (a
  // canonical-frame x would be the wrong axis on a turned page, and a reader narrowing the box by
  // it could stop the bar short of the value).
  std::optional<float> scrub_x1;
  friend bool operator==(const XmpCoordEntry&, const XmpCoordEntry&) = default;
};

// One bar in the form the edits application lists it: keys page, rect, entity_type, token,
// origin, group, label, scrub_x1 in that order, each optional key left out when absent.
struct CoordEntry {
  uint64_t page = 0;
  std::array<float, 4> rect{};  // box coordinates
  std::optional<std::string> entity_type;
  std::optional<std::string> token;
  std::optional<std::string> origin;
  std::optional<std::string> group;
  std::optional<std::string> label;
  // The bar's right edge before it was widened for its token, written as given; the caller gives it
  // in box coordinates like the rect, as the run form does.
  std::optional<float> scrub_x1;
  friend bool operator==(const CoordEntry&, const CoordEntry&) = default;
};

// The whole packet. `engine_version` goes in as it is; the payloads are escaped. The ocr element
// is written when `ocr` is set; each optional payload's element only when it is given. Never fails.
[[nodiscard]] std::string build_redact_xmp(std::string_view engine_version, std::string_view coords,
                                           bool ocr, std::optional<std::string_view> words,
                                           std::optional<std::string_view> underlines,
                                           std::optional<std::string_view> orientation);

// "&" "<" ">" as entities; everything else (quotes included) as it is.
[[nodiscard]] std::string xml_escape(std::string_view text);

// The unescaped value of the first <redact:tag>...</redact:tag> element of the packet; only
// &amp; &lt; &gt; are decoded, in one pass ("&amp;lt;" reads as "&lt;"). Nothing when the
// opening tag is missing or no closing tag follows it.
[[nodiscard]] std::optional<std::string> redact_tag_value(std::string_view packet,
                                                          std::string_view tag);

// A 32-bit float as the words and underlines payloads write it: its shortest round-trip digits in
// plain notation (never an exponent), ".0" appended to a whole number. A value that is not
// finite is written as null, so that the payload stays JSON and its readers skip the element.
[[nodiscard]] std::string json_float_text(float v);

// One run-form item as the JSON writer holds it.
[[nodiscard]] nlohmann::ordered_json coord_item(const XmpCoordEntry& item);

// The coords payload of run-form items: "[" items joined by "," "]"; "[]" when there are none or
// the JSON writer refuses a text (invalid UTF-8).
[[nodiscard]] std::string coords_to_json(std::span<const XmpCoordEntry> items);

// One edits-form item as the JSON writer holds it; numbers as in the run form.
[[nodiscard]] nlohmann::ordered_json coord_item(const CoordEntry& item);

// The coords payload of edits-form items, under the same rule as coords_to_json.
[[nodiscard]] std::string edits_coords_to_json(std::span<const CoordEntry> items);

// [{"page":n,"words":[[x0,y0,x1,y1,"text"],...]},...]; a text the JSON writer refuses is written
// as "".
[[nodiscard]] std::string words_to_json(std::span<const PageWords> pages);
// The words payload back: an empty list for text that is not a JSON array; pages without a
// non-negative integer "page" (below 2^32) and words that are not [n,n,n,n,"text",...] are skipped;
// a page without a "words" array has no words. Never fails.
[[nodiscard]] std::vector<PageWords> words_from_json(std::string_view text);

// [{"page":n,"lines":[[x0,x1,y],...]},...].
[[nodiscard]] std::string underlines_to_json(std::span<const PageUnderlines> pages);

// [{"page":n,"rotation":r},{"page":n,"rotation":r,"mirror":true},...] by page; nothing for an
// empty map. The rotation is written as given.
[[nodiscard]] std::optional<std::string> orientations_to_json(const OrientationMap& map);
// The payload back: only objects with an integer page and rotation count; a boolean "mirror"
// admits rotations 0/90/180/270 except an unmirrored 0, no boolean admits 90/180/270 unmirrored.
// A later entry for a page replaces an earlier one. Never fails.
[[nodiscard]] OrientationMap orientations_from_json(std::string_view text);

}  // namespace velmora::engine::xmp
