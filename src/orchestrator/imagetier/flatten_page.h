// Page flattening: a page's content replaced by one picture of the page, with the painted bars
// burned black into its pixels, so that none of the page's text, drawing, annotations or other
// objects stay reachable from it. Rendering the page is left to the caller (the run renders it at
// 200 dpi through the backend); dropping the objects nothing references any more is the save's.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "pdf/objmodel/document.h"

namespace velmora::engine::flatten {

// The resource name of the page's picture.
inline constexpr std::string_view kFlatImageName = "VelmoraFlat";

// Pixels burned beyond each edge of a bar, at the render's resolution: they take in the
// anti-aliased rim a bar's edge leaves between two pixels.
inline constexpr int64_t kBurnMarginPx = 2;

// The deflate level of the page's picture.
inline constexpr int kFlatDeflateLevel = 6;

// Replaces page `page` (from 0) of `doc` by `raster`, a PNG render of the page as displayed
// (its canonical frame, W x H points), with every rectangle of `rects` (left, top, right, bottom
// in the canonical frame) blacked out kBurnMarginPx pixels beyond its edges. Two objects are
// added, numbered above the document's highest: the picture (8-bit DeviceRGB, Flate at
// kFlatDeflateLevel) and the content that draws it over the whole frame. The page dictionary,
// keeping its object number, is rebuilt from these keys alone: /Type /Page; /MediaBox, /CropBox,
// /Rotate and /UserUnit with the values the page had (inherited ones written on the page), so
// that its frame and its box coordinates stay what they were; /Resources naming only the picture;
// /Contents; /Parent and an integer /StructParents when the page had them.
// Errors: Context "flatten: page frame" around the frame's error; "flatten: page {n} has no size"
// (n from 1) for a frame not above 0 wide and high, not finite, or whose matrix cannot be
// inverted; Context "flatten: decode raster" around the PNG decoder's message; "flatten: empty
// raster"; Context "flatten: page" around the page lookup's error; Context "flatten: page dict"
// around the reader's error or a type mismatch for a page object that is not a dictionary;
// "flatten: no object number is left for the picture". The document is unchanged on error.
[[nodiscard]] std::expected<void, EngineError> flatten_page(
    pdf::Document& doc, uint32_t page, std::string_view raster,
    std::span<const std::array<float, 4>> rects);

}  // namespace velmora::engine::flatten
