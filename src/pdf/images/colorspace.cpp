// Only component counts and the meaning of the extreme sample values are read: the scrub needs
// to know which stored value shows black (or, for a soft mask, opaque), never how a colour looks.
#include "pdf/images/colorspace.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pdf/doc/decode.h"
#include "pdf/images/codec.h"
#include "types/checked.h"

namespace velmora::pdf::images::codec {

namespace {

// These three builders leave the palette empty; parse_indexed is the one place that fills it. The
// CMYK count is fixed at 4, while the other two take theirs from the caller.
CsFamily additive_family(uint64_t n) { return CsFamily{CsKind::kAdditive, n, {}}; }
CsFamily cmyk_family() { return CsFamily{CsKind::kCmyk, 4, {}}; }
CsFamily subtractive_family(uint64_t n) { return CsFamily{CsKind::kSubtractive, n, {}}; }

std::expected<CsFamily, ImageError> family_of_name(std::string_view name) {
  if (name == "G" || name == "DeviceGray" || name == "CalGray") return additive_family(1);
  if (name == "RGB" || name == "DeviceRGB" || name == "CalRGB") return additive_family(3);
  if (name == "CMYK" || name == "DeviceCMYK") return cmyk_family();
  return std::unexpected("colorspace name unsupported");
}

// Only the length of the names array counts, so [/DeviceN [/A /B] ...] gives 2 components whatever
// the elements are. Refusing an empty array keeps the component count at 1 or more, which
// parse_indexed relies on when it divides by it.
std::expected<CsFamily, ImageError> device_n_family(const Document& doc, const Array& cs) {
  const Array* names = cs.size() < 2 ? nullptr : deref(doc, cs[1]).as_array();
  if (names == nullptr) return std::unexpected("DeviceN names array missing");
  if (names->empty() || names->size() > kMaxDeviceNComponents) {
    return std::unexpected("DeviceN component count unsupported");
  }
  return subtractive_family(names->size());
}

// The count comes from /N in the profile stream's dictionary. A missing profile, a missing /N and
// an unusable /N all reach the final error, because an empty optional equals none of 1, 3 and 4.
std::expected<CsFamily, ImageError> icc_family(const Document& doc, const Array& cs) {
  const Stream* profile = cs.size() < 2 ? nullptr : deref(doc, cs[1]).as_stream();
  const std::optional<int64_t> n = profile == nullptr ? std::nullopt : dict_i64(doc, profile->dict);
  if (n == 1) return additive_family(1);
  if (n == 3) return additive_family(3);
  if (n == 4) return cmyk_family();
  return std::unexpected("ICCBased /N unsupported");
}

// The depth passes through unchanged; parse_indexed adds one when it goes back into
// parse_colorspace for its base.
std::expected<CsFamily, ImageError> family_of_array(const Document& doc, const Array& cs,
                                                    uint64_t depth) {
  if (cs.empty()) return std::unexpected("empty colorspace array");
  const Name* head = deref(doc, cs.front()).as_name();
  if (head == nullptr) return std::unexpected("colorspace array head not a name");
  const std::string_view h = head->bytes;
  if (h == "Indexed" || h == "I") return parse_indexed(doc, cs, depth);
  if (h == "CalRGB") return additive_family(3);
  if (h == "CalGray") return additive_family(1);
  if (h == "Separation") return subtractive_family(1);
  if (h == "DeviceN") return device_n_family(doc, cs);
  if (h == "ICCBased") return icc_family(doc, cs);
  return std::unexpected("colorspace family unsupported");
}

// Returns the raw lookup bytes, still in the base space's components. A stream without /Filter is
// taken as stored, and parse_indexed checks the length afterwards.
std::expected<std::string, ImageError> palette_bytes(const Object& lookup) {
  if (const String* s = lookup.as_string()) return s->bytes;
  const Stream* stream = lookup.as_stream();
  if (stream == nullptr) return std::unexpected("indexed lookup unsupported");
  if (!stream->dict.contains("Filter")) return stream->data;
  auto decoded = loadopts::decompressed_content_bounded(*stream);
  if (!decoded) return std::unexpected("indexed lookup stream undecodable");
  return std::move(*decoded);
}

// The cast matters where char is signed: byte 0xFF must read as 255, not -1. The index is not
// checked, so callers must stay inside the view.
uint8_t byte_at(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// One channel of the naive CMYK to RGB conversion.
uint8_t cmyk_channel(uint8_t ink, uint8_t black) {
  // The light left by the ink is scaled by the light left by black, then rounded down: ink 100 and
  // black 100 give 155 * 155 / 255 = 94.2, so 94.
  const double v = (1.0 - ink / 255.0) * 255.0 * (1.0 - black / 255.0);
  return static_cast<uint8_t>(std::clamp(std::floor(v), 0.0, 255.0));
}

// Here `at` is a byte offset, not an entry number, and the caller guarantees that a full entry of
// base.components bytes starts there.
Rgb palette_entry(const CsFamily& base, std::string_view bytes, size_t at) {
  switch (base.kind) {
    case CsKind::kCmyk: {
      const uint8_t k = byte_at(bytes, at + 3);
      return Rgb{cmyk_channel(byte_at(bytes, at), k), cmyk_channel(byte_at(bytes, at + 1), k),
                 cmyk_channel(byte_at(bytes, at + 2), k)};
    }
    case CsKind::kSubtractive: {
      // A tint of 0 is no colorant and so white, the reverse of grey: a first byte of 200 becomes
      // grey 55.
      const auto v = static_cast<uint8_t>(255 - byte_at(bytes, at));
      return Rgb{v, v, v};
    }
    case CsKind::kAdditive:
    // Not reached through parse_indexed, which refuses an indexed base before it builds any entry.
    case CsKind::kIndexed:
      break;
  }
  if (base.components == 3) {
    return Rgb{byte_at(bytes, at), byte_at(bytes, at + 1), byte_at(bytes, at + 2)};
  }
  const uint8_t g = byte_at(bytes, at);
  return Rgb{g, g, g};
}

// The weights add up to 1, so the result stays on the 0 to 255 scale that kBlackPaletteLuma uses;
// pure blue comes to about 29.
double luma(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// The palette index of pixel x in a row of packed samples.
uint64_t packed_index(std::string_view row, uint64_t x, uint64_t bits) {
  if (bits == 8) return byte_at(row, x);
  if (bits == 16) {
    // Samples of 16 bits are stored high byte first: bytes 1 and 2 make 258, which the clamp
    // brings down to 255.
    const uint64_t v = uint64_t{byte_at(row, 2 * x)} << 8 | byte_at(row, 2 * x + 1);
    return std::min<uint64_t>(v, 255);
  }
  const uint64_t bit = x * bits;
  // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, the bit offset is 10, so
  // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3. This needs widths of 1, 2 or 4
  // bits, since another width could straddle two bytes.
  const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
  return (byte_at(row, bit / 8) >> shift) & ((1u << bits) - 1u);
}

}  // namespace

std::expected<CsFamily, ImageError> parse_colorspace(const Document& doc, const Object& cs,
                                                     uint64_t depth) {
  // Ends the recursion through parse_indexed, even for an Indexed space whose base refers back to
  // itself.
  if (depth > kMaxColorspaceDepth) return std::unexpected("colorspace nesting too deep");
  const Object& o = deref(doc, cs);
  if (const Name* n = o.as_name()) return family_of_name(n->bytes);
  if (const Array* a = o.as_array()) return family_of_array(doc, *a, depth);
  return std::unexpected("colorspace entry unsupported");
}

std::expected<CsFamily, ImageError> parse_indexed(const Document& doc, const Array& cs,
                                                  uint64_t depth) {
  if (cs.size() < 4) return std::unexpected("indexed colorspace too short");
  auto base = parse_colorspace(doc, cs[1], depth + 1);
  if (!base) return std::unexpected(std::move(base.error()));
  // The lookup bytes of such a base would be indices instead of colour components, which
  // palette_entry cannot turn into RGB.
  if (base->kind == CsKind::kIndexed) return std::unexpected("nested indexed colorspace");
  const int64_t* hival = deref(doc, cs[2]).as_int();
  if (hival == nullptr || *hival < 0 || *hival > kMaxIndexedHival) {
    return std::unexpected("indexed hival unsupported");
  }
  auto bytes = palette_bytes(deref(doc, cs[3]));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // hival is the highest index, not a count, so 255 means 256 entries.
  const auto entries = static_cast<size_t>(*hival) + 1;
  const size_t k = static_cast<size_t>(base->components);
  // Surplus bytes are accepted, missing ones are not: hival 3 over RGB needs 4 entries, and 11
  // bytes hold only 11 / 3 = 3.
  if (bytes->size() / k < entries) return std::unexpected("indexed lookup too short");
  CsFamily family{CsKind::kIndexed, 1, {}};
  family.palette.reserve(entries);
  for (size_t i = 0; i < entries; ++i)
    family.palette.push_back(palette_entry(*base, *bytes, i * k));
  return family;
}

std::optional<PaletteEntry> darkest_entry(std::span<const Rgb> palette) {
  std::optional<PaletteEntry> best;
  for (size_t i = 0; i < palette.size(); ++i) {
    if (!best || luma(palette[i]) < luma(best->rgb)) best = PaletteEntry{i, palette[i]};
  }
  return best;
}

std::optional<int64_t> dict_i64(const Document& doc, const Dictionary& dict) {
  const Object* n = dict.get("N");
  if (n == nullptr) return std::nullopt;
  const Object& v = deref(doc, *n);
  if (const int64_t* i = v.as_int()) return *i;
  if (const float* r = v.as_real()) {
    // Converting a float outside the int64_t range is undefined, so the limit sits a little below
    // 2^63, which is about 9.22e18.
    if (!std::isfinite(*r) || std::fabs(*r) >= 9.0e18F) return std::nullopt;
    return static_cast<int64_t>(std::trunc(*r));
  }
  return std::nullopt;
}

// Width and height must be at least 1, and bits_per_component one of 1, 2, 4, 8 or 16, the widths
// packed_index can read.
std::expected<RasterImage, ImageError> expand_indexed(const Document& doc, const Stream& image,
                                                      uint64_t width, uint64_t height,
                                                      std::span<const std::string> names,
                                                      uint64_t bits_per_component,
                                                      std::span<const Rgb> palette) {
  const auto row_bits = types::checked_mul(width, bits_per_component);
  // Each row is padded to a whole byte: 5 pixels of 4 bits take 20 bits, so 3 bytes.
  const auto raster_bytes = row_bits.and_then(
      [&](uint64_t b) { return types::checked_mul(b / 8 + (b % 8 != 0 ? 1 : 0), height); });
  const auto rgb_bytes = types::checked_mul(width, uint64_t{3}).and_then([&](uint64_t n) {
    return types::checked_mul(n, height);
  });
  // Both sizes are checked before decoding because expansion can outgrow the input: a 1-bit image
  // becomes 24 times larger as RGB.
  if (!raster_bytes || !rgb_bytes || *raster_bytes > kMaxRasterBytes ||
      *rgb_bytes > kMaxRasterBytes) {
    return std::unexpected("raster too large");
  }
  auto indices =
      transport_decode(doc, image.dict, image.data, names, *raster_bytes + kTransportSlack);
  if (!indices) return std::unexpected(std::move(indices.error()));
  // Short data is padded with zeros, so the missing pixels take palette entry 0 and every row view
  // below stays inside the buffer.
  if (indices->size() < *raster_bytes) indices->resize(static_cast<size_t>(*raster_bytes), '\0');
  // The division is exact, since raster_bytes was computed as the row size times height.
  const uint64_t stride = *raster_bytes / height;
  RasterImage raster;
  raster.kind = RasterKind::kRgb8;
  raster.samples.resize(static_cast<size_t>(*rgb_bytes));
  char* out = raster.samples.data();
  for (uint64_t y = 0; y < height; ++y) {
    const std::string_view row = std::string_view(*indices).substr(y * stride, stride);
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t index = packed_index(row, x, bits_per_component);
      const Rgb c = index < palette.size() ? palette[index] : Rgb{};
      *out++ = static_cast<char>(c.r);
      *out++ = static_cast<char>(c.g);
      *out++ = static_cast<char>(c.b);
    }
  }
  raster.fill = {0, 0, 0};
  raster.width = width;
  raster.height = height;
  raster.components = 3;
  raster.bits_per_component = 8;
  return raster;
}

// CMYK black is full K with no other ink, and CMYK white is no ink at all. The result has one
// value per component, in the order fill_samples pairs with /Decode.
std::vector<double> decoded_targets(const CsFamily& family, uint64_t components, bool white_fill) {
  switch (family.kind) {
    case CsKind::kCmyk:
      return white_fill ? std::vector<double>{0.0, 0.0, 0.0, 0.0}
                        : std::vector<double>{0.0, 0.0, 0.0, 1.0};
    case CsKind::kSubtractive:
      return std::vector<double>(components, 1.0);
    case CsKind::kAdditive:
    case CsKind::kIndexed:
      break;
  }
  return std::vector<double>(components, white_fill ? 1.0 : 0.0);
}

// Runs the /Decode mapping backwards, from the wanted colour to the stored sample. An entry that
// is not an array counts as absent, which leaves the default mapping of target times maximum.
std::expected<std::vector<uint16_t>, ImageError> fill_samples(const Document& doc,
                                                              const Dictionary& dict,
                                                              uint64_t components,
                                                              uint64_t bits_per_component,
                                                              std::span<const double> targets) {
  const double max = bits_per_component >= 16
                         ? 65535.0
                         : static_cast<double>((uint64_t{1} << bits_per_component) - 1);
  std::vector<double> decode;
  const Object* d = dict_entry(doc, dict, "Decode", "D");
  const Array* arr = d == nullptr ? nullptr : d->as_array();
  if (arr != nullptr) {
    for (const Object& e : *arr) {
      double v = 0;
      if (deref(doc, e).number(v)) decode.push_back(v);
    }
    // Elements that are not numbers were skipped above, so they shorten the list and can cause
    // this failure.
    if (decode.size() / 2 < components) return std::unexpected("decode array malformed");
  }
  std::vector<uint16_t> fill;
  fill.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    double v = max * targets[i];
    if (arr != nullptr) {
      // The earlier check covers `components`, while this loop runs over `targets`, which may be
      // longer.
      if (2 * i + 1 >= decode.size()) return std::unexpected("decode array malformed");
      const double dmin = decode[2 * i];
      const double dmax = decode[2 * i + 1];
      // Equal ends map every sample to one colour, so there is no inverse and the division below
      // would be by zero.
      if (std::fabs(dmax - dmin) < 1e-9) return std::unexpected("decode array degenerate");
      // With /Decode [1 0] at 8 bits, target 0 gives 255 * (0 - 1) / (0 - 1) = 255, so black is
      // stored as the maximum.
      v = max * (targets[i] - dmin) / (dmax - dmin);
    }
    // NaN (an infinite /Decode end) falls to 0 with the clamp's lower bound.
    const double stored = std::isnan(v) ? 0.0 : std::clamp(std::round(v), 0.0, max);
    // The clamp keeps the value within 0 to 65535, so the cast fits. A target outside the /Decode
    // range takes the nearest end: [0.2 1] with target 0 gives -63.75 at 8 bits, stored as 0.
    fill.push_back(static_cast<uint16_t>(stored));
  }
  return fill;
}

}  // namespace velmora::pdf::images::codec
