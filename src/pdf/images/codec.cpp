// The plain path decodes transport filters only, so that every sample it hands out is exactly the
// sample the image draws; codec chains go to codec_steps.h. Every size is checked before the
// first byte is decoded, and the transport output is bounded by the raster size it was checked
// against, so a small stream cannot grow into a large buffer.
#include "pdf/images/codec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "pdf/doc/decode.h"
#include "pdf/images/codec_steps.h"
#include "pdf/images/colorspace.h"
#include "types/checked.h"

namespace velmora::pdf::images::codec {

namespace {

bool is_ascii_hex_name(std::string_view name) { return name == "ASCIIHexDecode" || name == "AHx"; }

// An integer as it is; a real truncated toward zero while it fits.
std::optional<int64_t> number_value(const Object& o) {
  if (const int64_t* i = o.as_int()) return *i;
  if (const float* r = o.as_real()) {
    const double t = std::trunc(static_cast<double>(*r));
    // 2^63 as a double; anything at or past it (and NaN) is no usable number.
    constexpr double kInt64Bound = 9223372036854775808.0;
    if (!(t > -kInt64Bound && t < kInt64Bound)) return std::nullopt;
    return static_cast<int64_t>(t);
  }
  return std::nullopt;
}

int hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex_white(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// ASCIIHex is decoded here rather than by the object model so that a stray byte is refused
// instead of skipped: a sample the scrub cannot place is a sample it cannot prove clean.
std::expected<std::string, ImageError> decode_ascii_hex_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2 + 1);
  int high = -1;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '>') break;
    if (is_hex_white(c)) continue;
    const int v = hex_digit_value(c);
    if (v < 0) return std::unexpected("ASCIIHexDecode bad digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<char>(high << 4));
  return out;
}

// The parameters handed to the object model's decoding, their values resolved: its parameter
// reader does not follow references.
Dictionary resolved_parms(const Document& doc, const Dictionary& parms) {
  Dictionary out;
  for (const auto& [key, value] : parms) out.set(key, deref(doc, value));
  return out;
}

// The object model's decoding of the remaining transport names over `bytes`. The temporary
// stream's own size may pass the bound (a raw stream is already in memory); its output may not.
std::expected<std::string, ImageError> model_transport(std::span<const std::string> names,
                                                       std::string bytes,
                                                       const std::optional<Dictionary>& parms,
                                                       uint64_t bound) {
  Stream temp;
  if (names.size() == 1) {
    temp.dict.set("Filter", Object(Name{names.front()}));
  } else {
    Array arr;
    for (const std::string& n : names) arr.emplace_back(Name{n});
    temp.dict.set("Filter", Object(std::move(arr)));
  }
  if (parms) temp.dict.set("DecodeParms", Object(*parms));
  temp.data = std::move(bytes);
  const uint64_t limit = std::max<uint64_t>(bound, temp.data.size());
  auto out = loadopts::model_decode(temp, limit);
  if (!out || out->size() > bound) return std::unexpected("transport filter decode failed");
  return std::move(*out);
}

// The chain's end is an image codec: every name before it must be a transport filter.
std::expected<RasterImage, ImageError> decode_codec_chain(const Document& doc, const Stream& image,
                                                          uint64_t width, uint64_t height,
                                                          std::span<const std::string> names,
                                                          bool white_fill) {
  const size_t codec_at = names.size() - 1;
  const std::span<const std::string> transport = names.first(codec_at);
  if (!std::ranges::all_of(transport, is_transport_filter)) {
    return std::unexpected("multiple image codecs in chain");
  }
  const std::string& codec = names[codec_at];
  if (codec == "CCITTFaxDecode" || codec == "CCF") {
    return decode_ccitt(doc, image, width, height, transport, codec_at, white_fill);
  }
  if (codec == "DCTDecode" || codec == "DCT") {
    return decode_dct(doc, image, width, height, transport, white_fill);
  }
  if (codec == "JBIG2Decode") return decode_jbig2(doc, image, width, height, transport, white_fill);
  return std::unexpected("terminal codec unsupported (JPX/RunLength/...)");
}

// Components, bits and fill of a plain-path image; an indexed image that cannot be scrubbed in
// its own indices comes back as the finished RGB raster instead.
struct PlainLayout {
  uint64_t components = 1;
  uint64_t bits = 1;
  std::vector<uint16_t> fill;
};
using PlainPlan = std::variant<PlainLayout, RasterImage>;

std::expected<PlainPlan, ImageError> plan_indexed(const Document& doc, const Stream& image,
                                                  uint64_t width, uint64_t height,
                                                  std::span<const std::string> names, uint64_t bits,
                                                  const CsFamily& family, bool white_fill) {
  if (dict_entry(doc, image.dict, "Decode", "D") != nullptr) {
    return std::unexpected("decode array on indexed image");
  }
  const std::optional<PaletteEntry> dark = darkest_entry(family.palette);
  // Staying in indices needs an entry that shows black and an index the sample width can hold:
  // a 4-bit image over a 256-entry palette cannot store index 200, and masking it to 4 bits
  // would fill with another colour.
  const uint64_t max_index = bits >= 16 ? 65535 : (uint64_t{1} << bits) - 1;
  if (!white_fill && dark && dark->index <= max_index &&
      0.299 * dark->rgb.r + 0.587 * dark->rgb.g + 0.114 * dark->rgb.b <= kBlackPaletteLuma) {
    return PlainLayout{1, bits, {static_cast<uint16_t>(dark->index)}};
  }
  auto rgb = expand_indexed(doc, image, width, height, names, bits, family.palette);
  if (!rgb) return std::unexpected(std::move(rgb.error()));
  return PlainPlan{std::move(*rgb)};
}

std::expected<PlainPlan, ImageError> plan_plain(const Document& doc, const Stream& image,
                                                uint64_t width, uint64_t height,
                                                std::span<const std::string> names,
                                                bool white_fill) {
  const Dictionary& dict = image.dict;
  if (is_image_mask(doc, dict)) {
    // The value that decodes to 0 paints; a soft mask is never a stencil, so white fill has no
    // meaning here.
    const double paints[] = {0.0};
    auto fill = fill_samples(doc, dict, 1, 1, paints);
    if (!fill) return std::unexpected(std::move(fill.error()));
    return PlainLayout{1, 1, std::move(*fill)};
  }
  const std::optional<int64_t> bpc = dict_number(doc, dict, "BitsPerComponent", "BPC");
  if (!bpc || (*bpc != 1 && *bpc != 2 && *bpc != 4 && *bpc != 8 && *bpc != 16)) {
    return std::unexpected("bits-per-component unsupported");
  }
  const auto bits = static_cast<uint64_t>(*bpc);
  const Object* cs = dict_entry(doc, dict, "ColorSpace", "CS");
  if (cs == nullptr) return std::unexpected("colorspace missing");
  auto family = parse_colorspace(doc, *cs, 0);
  if (!family) return std::unexpected(std::move(family.error()));
  if (family->kind == CsKind::kIndexed) {
    return plan_indexed(doc, image, width, height, names, bits, *family, white_fill);
  }
  const uint64_t components = family->components;
  if (bits < 8 && components > 1) return std::unexpected("sub-byte multi-component packing");
  const std::vector<double> targets = decoded_targets(*family, components, white_fill);
  auto fill = fill_samples(doc, dict, components, bits, targets);
  if (!fill) return std::unexpected(std::move(fill.error()));
  return PlainLayout{components, bits, std::move(*fill)};
}

// stride * height of a plain raster, or nullopt past kMaxRasterBytes or on overflow.
std::optional<uint64_t> plain_raster_bytes(uint64_t components, uint64_t width, uint64_t bits,
                                           uint64_t height) {
  const auto row_bits = types::checked_mul(components, width).and_then([&](uint64_t n) {
    return types::checked_mul(n, bits);
  });
  if (!row_bits) return std::nullopt;
  const uint64_t stride = *row_bits / 8 + (*row_bits % 8 != 0 ? 1 : 0);
  const auto total = types::checked_mul(stride, height);
  if (!total || *total > kMaxRasterBytes) return std::nullopt;
  return total;
}

std::expected<RasterImage, ImageError> decode_plain(const Document& doc, const Stream& image,
                                                    uint64_t width, uint64_t height,
                                                    std::span<const std::string> names,
                                                    bool white_fill) {
  auto plan = plan_plain(doc, image, width, height, names, white_fill);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (auto* done = std::get_if<RasterImage>(&*plan)) return std::move(*done);
  PlainLayout& layout = std::get<PlainLayout>(*plan);
  const std::optional<uint64_t> raster_bytes =
      plain_raster_bytes(layout.components, width, layout.bits, height);
  if (!raster_bytes) return std::unexpected("raster too large");
  auto bytes =
      transport_decode(doc, image.dict, image.data, names, *raster_bytes + kTransportSlack);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A short stream is drawn with its missing samples as 0; the scrub must see the same.
  if (bytes->size() < *raster_bytes) bytes->resize(static_cast<size_t>(*raster_bytes), '\0');
  RasterImage raster;
  raster.kind = RasterKind::kKeep;
  raster.samples = std::move(*bytes);
  raster.fill = std::move(layout.fill);
  raster.width = width;
  raster.height = height;
  raster.components = layout.components;
  raster.bits_per_component = layout.bits;
  return raster;
}

std::optional<uint64_t> image_side(const Document& doc, const Dictionary& dict,
                                   std::string_view full, std::string_view abbrev) {
  const std::optional<int64_t> v = dict_number(doc, dict, full, abbrev);
  if (!v || *v < 1 || static_cast<uint64_t>(*v) > kMaxImageSide) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

}  // namespace

const Object& deref(const Document& doc, const Object& o) {
  const Object* current = &o;
  for (int lookups = 0; lookups < kMaxDerefLookups && current->is_ref(); ++lookups) {
    const Object* next = doc.find(*current->as_ref());
    if (next == nullptr) return *current;
    current = next;
  }
  return *current;
}

const Object* dict_entry(const Document& doc, const Dictionary& dict, std::string_view full,
                         std::string_view abbrev) {
  const Object* v = dict.get(full);
  if (v == nullptr && !abbrev.empty()) v = dict.get(abbrev);
  return v == nullptr ? nullptr : &deref(doc, *v);
}

std::optional<int64_t> dict_number(const Document& doc, const Dictionary& dict,
                                   std::string_view full, std::string_view abbrev) {
  if (const Object* v = dict.get(full)) {
    if (auto n = number_value(deref(doc, *v))) return n;
  }
  if (abbrev.empty()) return std::nullopt;
  const Object* v = dict.get(abbrev);
  return v == nullptr ? std::nullopt : number_value(deref(doc, *v));
}

bool is_image_mask(const Document& doc, const Dictionary& dict) {
  for (const std::string_view key : {"ImageMask", "IM"}) {
    const Object* v = dict.get(key);
    if (v == nullptr) continue;
    const bool* b = deref(doc, *v).as_bool();
    if (b != nullptr && *b) return true;
  }
  return false;
}

bool is_transport_filter(std::string_view name) {
  return name == "FlateDecode" || name == "Fl" || name == "LZWDecode" || name == "LZW" ||
         name == "ASCII85Decode" || name == "A85" || is_ascii_hex_name(name);
}

std::expected<std::vector<std::string>, ImageError> filter_names(const Document& doc,
                                                                 const Dictionary& dict) {
  std::vector<std::string> names;
  const Object* filter = dict_entry(doc, dict, "Filter", "F");
  if (filter == nullptr) return names;
  if (const Name* n = filter->as_name()) {
    names.push_back(n->bytes);
    return names;
  }
  const Array* arr = filter->as_array();
  if (arr == nullptr) return std::unexpected("filter entry unsupported");
  names.reserve(arr->size());
  for (const Object& e : *arr) {
    const Name* n = deref(doc, e).as_name();
    if (n == nullptr) return std::unexpected("filter array entry not a name");
    names.push_back(n->bytes);
  }
  return names;
}

const Dictionary* parms_for(const Document& doc, const Dictionary& dict, size_t position) {
  const Object* parms = dict_entry(doc, dict, "DecodeParms", "DP");
  if (parms == nullptr) return nullptr;
  if (const Array* arr = parms->as_array()) {
    if (position >= arr->size()) return nullptr;
    return deref(doc, (*arr)[position]).as_dict();
  }
  return parms->as_dict();
}

std::expected<std::string, ImageError> transport_decode(const Document& doc, const Dictionary& dict,
                                                        std::string_view stored,
                                                        std::span<const std::string> names,
                                                        uint64_t bound) {
  constexpr std::string_view kPastBound = "image transport data exceeds raster bound";
  if (names.empty()) {
    if (stored.size() > bound) return std::unexpected(ImageError(kPastBound));
    return std::string(stored);
  }
  std::optional<Dictionary> parms;
  if (names.size() == 1) {
    if (const Dictionary* p = parms_for(doc, dict, 0)) parms = resolved_parms(doc, *p);
  } else {
    for (size_t i = 0; i < names.size(); ++i) {
      if (parms_for(doc, dict, i) != nullptr) {
        return std::unexpected("multi-filter transport prefix with DecodeParms");
      }
    }
  }
  std::string bytes(stored);
  while (!names.empty() && is_ascii_hex_name(names.front())) {
    auto decoded = decode_ascii_hex_strict(bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    bytes = std::move(*decoded);
    names = names.subspan(1);
  }
  if (names.empty()) {
    if (bytes.size() > bound) return std::unexpected(ImageError(kPastBound));
    return bytes;
  }
  if (std::ranges::any_of(names, [](const std::string& n) { return is_ascii_hex_name(n); })) {
    return std::unexpected("ASCIIHexDecode in mid-chain");
  }
  return model_transport(names, std::move(bytes), parms, bound);
}

std::expected<RasterImage, ImageError> decode_for_scrub(const Document& doc, const Stream& image,
                                                        bool white_fill) {
  const Dictionary& dict = image.dict;
  const std::optional<uint64_t> width = image_side(doc, dict, "Width", "W");
  if (!width) return std::unexpected("width missing/out of range");
  const std::optional<uint64_t> height = image_side(doc, dict, "Height", "H");
  if (!height) return std::unexpected("height missing/out of range");
  auto names = filter_names(doc, dict);
  if (!names) return std::unexpected(std::move(names.error()));
  if (!names->empty() && !is_transport_filter(names->back())) {
    return decode_codec_chain(doc, image, *width, *height, *names, white_fill);
  }
  if (!std::ranges::all_of(*names, is_transport_filter)) {
    return std::unexpected("image codec in mid-chain");
  }
  return decode_plain(doc, image, *width, *height, *names, white_fill);
}

}  // namespace velmora::pdf::images::codec
