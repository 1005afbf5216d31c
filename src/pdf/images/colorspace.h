// Image colour spaces as the pixel scrub needs them: the colour family and component count of an
// image's /ColorSpace, an indexed palette as RGB, the decoded colour a scrubbed pixel must show
// and the stored sample values that produce it through /Decode. No colour management: profiles,
// calibration and alternate spaces are not read, only component counts. Sample decoding is in
// codec.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/images/raster.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::images::codec {

// Colour spaces nested deeper than this below the image's own entry are refused ("colorspace
// nesting too deep"); a real space nests two levels at most (Indexed over ICCBased).
inline constexpr uint64_t kMaxColorspaceDepth = 8;
// Colorants of a DeviceN space the scrub handles; the format allows 32, producers write up to 8.
inline constexpr uint64_t kMaxDeviceNComponents = 8;
// Highest palette index an Indexed space may declare (the format's own bound).
inline constexpr int64_t kMaxIndexedHival = 255;
// The luma at or below which a palette entry counts as black, so that an indexed image can be
// scrubbed in its own indices.
inline constexpr double kBlackPaletteLuma = 14.0;

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class CsKind : uint8_t {
  kAdditive,     // DeviceGray, CalGray, DeviceRGB, CalRGB, ICCBased /N 1 or 3: 1 or 3 components
  kCmyk,         // DeviceCMYK, ICCBased /N 4: 4 components
  kSubtractive,  // Separation (1), DeviceN (1 to 8 colorants): full tint is 1.0
  kIndexed,      // Indexed over any other family: 1 component, palette as RGB
};

struct CsFamily {
  CsKind kind = CsKind::kAdditive;
  uint64_t components = 1;   // samples per pixel of an image in this space
  std::vector<Rgb> palette;  // kIndexed only: hival + 1 entries
  friend bool operator==(const CsFamily&, const CsFamily&) = default;
};

// A palette entry and its index.
struct PaletteEntry {
  size_t index = 0;
  Rgb rgb;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// Reads a /ColorSpace value (the image's own entry at depth 0). Fails with "colorspace nesting
// too deep", "colorspace name unsupported", "empty colorspace array", "colorspace array head not
// a name", "DeviceN names array missing", "DeviceN component count unsupported", "ICCBased /N
// unsupported", "colorspace family unsupported", "colorspace entry unsupported" or an error of
// parse_indexed.
[[nodiscard]] std::expected<CsFamily, ImageError> parse_colorspace(const Document& doc,
                                                                   const Object& cs,
                                                                   uint64_t depth);

// Reads [/Indexed base hival lookup] into a kIndexed family with its palette in RGB. Fails with
// "indexed colorspace too short", "nested indexed colorspace", "indexed hival unsupported",
// "indexed lookup unsupported", "indexed lookup stream undecodable", "indexed lookup too short"
// or an error of the base.
[[nodiscard]] std::expected<CsFamily, ImageError> parse_indexed(const Document& doc,
                                                                const Array& cs, uint64_t depth);

// The entry of smallest luma (0.299 R + 0.587 G + 0.114 B), the first of equals; nullopt for an
// empty palette.
[[nodiscard]] std::optional<PaletteEntry> darkest_entry(std::span<const Rgb> palette);

// /N of an ICC profile stream's dictionary through deref: an integer, or a real truncated toward
// zero; nullopt otherwise.
[[nodiscard]] std::optional<int64_t> dict_i64(const Document& doc, const Dictionary& dict);

// An indexed image as 8-bit RGB through its palette: indices past the palette show black, the
// fill is black. Decodes through the transport filters `names` under the plain path's bound.
// Fails with "raster too large" or an error of transport_decode.
[[nodiscard]] std::expected<RasterImage, ImageError> expand_indexed(
    const Document& doc, const Stream& image, uint64_t width, uint64_t height,
    std::span<const std::string> names, uint64_t bits_per_component, std::span<const Rgb> palette);

// The decoded colour, one value in [0, 1] per component, that a filled pixel shows: black, or
// white with white_fill (full tint for kSubtractive either way).
[[nodiscard]] std::vector<double> decoded_targets(const CsFamily& family, uint64_t components,
                                                  bool white_fill);

// The stored sample values that decode to `targets` through the image's /Decode (or /D), or
// through the default mapping when it has none. Fails with "decode array malformed" or "decode
// array degenerate".
[[nodiscard]] std::expected<std::vector<uint16_t>, ImageError> fill_samples(
    const Document& doc, const Dictionary& dict, uint64_t components, uint64_t bits_per_component,
    std::span<const double> targets);

}  // namespace velmora::pdf::images::codec
