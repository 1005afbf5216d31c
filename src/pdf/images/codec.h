// Image sample decoding for the pixel scrub: turns an image XObject's stored samples into a
// RasterImage through its filter chain (transport filters, then at most one image codec), with
// the reading of image dictionary entries and reference resolution every image module shares.
// Colour spaces and fill values are in colorspace.h, the JPEG, CCITT and JBIG2 steps in
// codec_steps.h, re-encoding in reencode.h. Nothing here changes the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/images/raster.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::images::codec {

// Width and height of a decodable image: 1 to 2^20 pixels per side. A side of more than a million
// pixels is beyond any scan (a metre of paper at 1200 dpi is about 47,000).
inline constexpr uint64_t kMaxImageSide = uint64_t{1} << 20;
// Largest raster (stride * height) the plain path decodes: 1 GiB, a full 2^15-pixel square in
// RGB; the check runs before any byte is decoded.
inline constexpr uint64_t kMaxRasterBytes = uint64_t{1} << 30;
// Transport output allowed past the raster size on the plain path: producers pad the last row
// or leave a few stray bytes, never more than this.
inline constexpr uint64_t kTransportSlack = uint64_t{1} << 20;
// Transport output bound in front of an image codec, whose own size checks come later.
inline constexpr uint64_t kCodecTransportBound = uint64_t{1} << 30;
// Lookups deref makes before it gives up on a chain of references.
inline constexpr int kMaxDerefLookups = 16;

// The object itself when it is not a reference, else the object its chain of references leads
// to, after at most kMaxDerefLookups lookups (the last result, whatever it is). A lookup of a
// missing object returns the reference being looked up, so callers see a value of the wrong
// type. Returns borrowed: `o` or an object of `doc`. Never fails.
[[nodiscard]] const Object& deref(const Document& doc, const Object& o);

// An entry read through deref: the full key whenever it is present, else the abbreviation
// (empty: none). Returns borrowed, or nullptr when neither is present.
[[nodiscard]] const Object* dict_entry(const Document& doc, const Dictionary& dict,
                                       std::string_view full, std::string_view abbrev);
// A number entry: the full key when it holds a number, else the abbreviation; an integer as it
// is, a real truncated toward zero (NaN and out-of-range reals give nothing). nullopt when
// neither key holds a number.
[[nodiscard]] std::optional<int64_t> dict_number(const Document& doc, const Dictionary& dict,
                                                 std::string_view full, std::string_view abbrev);
// True when /ImageMask or /IM holds the boolean true.
[[nodiscard]] bool is_image_mask(const Document& doc, const Dictionary& dict);

// True for exactly FlateDecode, Fl, LZWDecode, LZW, ASCII85Decode, A85, ASCIIHexDecode and AHx,
// compared byte for byte.
[[nodiscard]] bool is_transport_filter(std::string_view name);

// The /Filter (or /F) names in chain order: none when absent, one for a name, one per element of
// an array. Fails with "filter array entry not a name" or "filter entry unsupported".
[[nodiscard]] std::expected<std::vector<std::string>, ImageError> filter_names(
    const Document& doc, const Dictionary& dict);

// The decode-parameter dictionary (/DecodeParms, or /DP) of the filter at `position`: an array's
// element there when it is a dictionary, or one dictionary for every position. Returns borrowed,
// or nullptr.
[[nodiscard]] const Dictionary* parms_for(const Document& doc, const Dictionary& dict,
                                          size_t position);

// Decodes `stored` through the transport filters `names` (the image's chain up to its codec),
// the output bounded by `bound` bytes. ASCIIHex at the front is decoded here; the rest goes
// through the object model's filter decoding. Fails with "image transport data exceeds raster
// bound", "multi-filter transport prefix with DecodeParms", "ASCIIHexDecode in mid-chain",
// "ASCIIHexDecode bad digit" or "transport filter decode failed".
[[nodiscard]] std::expected<std::string, ImageError> transport_decode(
    const Document& doc, const Dictionary& dict, std::string_view stored,
    std::span<const std::string> names, uint64_t bound);

// The image's samples as a raster whose fill is black (for a stencil mask: the value that
// paints) or, with white_fill, white (for a soft mask: fully opaque). Checks the size before it
// decodes anything; hands codec chains to codec_steps.h. Fails with one fixed text: those of
// this module, of colorspace.h and of the codec steps.
[[nodiscard]] std::expected<RasterImage, ImageError> decode_for_scrub(const Document& doc,
                                                                      const Stream& image,
                                                                      bool white_fill);

}  // namespace velmora::pdf::images::codec
