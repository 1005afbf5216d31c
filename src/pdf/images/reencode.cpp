// A scrubbed image must not point back at what it replaced: its bytes are re-made from the
// raster alone, and every entry that could lead a reader to the old samples (alternates,
// thumbnails, OPI proxies, metadata that may embed a preview) is left behind.
#include "pdf/images/reencode.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/images/codec.h"
#include "pdf/objmodel/filters.h"
#include "types/checked.h"

namespace velmora::pdf::images::codec {

namespace {

// The filter entries of the source, removed in this order.
constexpr std::array<std::string_view, 7> kFilterKeys = {
    "Filter", "F", "DecodeParms", "DP", "FFilter", "FDecodeParms", "Length"};
// Entries that reach other renderings of the old samples, or data that may hold one: /Alternates
// (other versions of the image), /Thumb, /OPI (a proxy for a high-resolution original),
// /Metadata (XMP may embed a thumbnail), /PieceInfo (a producer's private copy), /DL (the old
// decoded length).
constexpr std::array<std::string_view, 6> kOldSampleKeys = {"Alternates", "Thumb",     "OPI",
                                                            "Metadata",   "PieceInfo", "DL"};

// Removes `key`, moving the last entry into its place (the entry order a rewritten image keeps).
void swap_remove(Dictionary& dict, std::string_view key) {
  auto& entries = dict.entries();
  const auto it = std::ranges::find_if(entries, [&](const auto& e) { return e.first == key; });
  if (it == entries.end()) return;
  if (it != entries.end() - 1) *it = std::move(entries.back());
  entries.pop_back();
}

Dictionary new_image_dict(uint64_t width, uint64_t height, std::string_view colorspace,
                          uint64_t bits) {
  Dictionary dict;
  dict.set("Type", Object(Name{"XObject"}));
  dict.set("Subtype", Object(Name{"Image"}));
  dict.set("Width", Object(static_cast<int64_t>(width)));
  dict.set("Height", Object(static_cast<int64_t>(height)));
  dict.set("ColorSpace", Object(Name{std::string(colorspace)}));
  dict.set("BitsPerComponent", Object(static_cast<int64_t>(bits)));
  return dict;
}

Stream flate_image(Dictionary dict, std::string compressed) {
  dict.set("Filter", Object(Name{"FlateDecode"}));
  dict.set("Length", Object(static_cast<int64_t>(compressed.size())));
  return Stream{std::move(dict), std::move(compressed)};
}

// A side of the opaque mask: the full key only, through deref.
std::optional<uint64_t> mask_side(const Document& doc, const Dictionary& dict,
                                  std::string_view key) {
  const std::optional<int64_t> v = dict_number(doc, dict, key, "");
  if (!v || *v < 1 || static_cast<uint64_t>(*v) > kMaxImageSide) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// Ends a z_stream however the compression left it.
struct DeflateGuard {
  z_stream* zs;
  ~DeflateGuard() { deflateEnd(zs); }
};

// True when the stream is an image whose filter, or the last of its filters, is /JBIG2Decode.
bool is_jbig2_image(const Document& doc, const Stream& stream) {
  const Object* subtype = stream.dict.get("Subtype");
  if (subtype == nullptr || !deref(doc, *subtype).is_name("Image")) return false;
  const Object* filter = stream.dict.get("Filter");
  if (filter == nullptr) return false;
  const Object& f = deref(doc, *filter);
  if (f.is_name("JBIG2Decode")) return true;
  const Array* chain = f.as_array();
  return chain != nullptr && !chain->empty() && deref(doc, chain->back()).is_name("JBIG2Decode");
}

}  // namespace

bool has_jbig2_images(const Document& doc) {
  return std::ranges::any_of(doc.objects, [&](const auto& entry) {
    const Stream* stream = entry.second.as_stream();
    return stream != nullptr && is_jbig2_image(doc, *stream);
  });
}

size_t jbig2_images_as_flate(Document& doc) {
  // Decoded first, replaced after: a stream's /JBIG2Globals is read from the document as it was.
  std::vector<std::pair<ObjectId, Stream>> replaced;
  for (const auto& [id, object] : doc.objects) {
    const Stream* stream = object.as_stream();
    if (stream == nullptr || !is_jbig2_image(doc, *stream)) continue;
    auto raster = decode_for_scrub(doc, *stream, false);
    if (!raster) continue;
    replaced.emplace_back(id, reencode_flate(doc, *raster, stream->dict));
  }
  for (auto& [id, stream] : replaced) doc.objects.insert_or_assign(id, Object(std::move(stream)));
  return replaced.size();
}

std::string flate_compress(std::string_view bytes) { return flate_encode(bytes, 6); }

std::string flate_compress_fill(unsigned char byte, uint64_t count) {
  // The same zlib stream flate_compress gives for `count` copies of `byte`: deflate's output
  // does not depend on how its input is split, so one small block is fed again and again.
  constexpr size_t kBlock = 64 * 1024;
  const std::string block(kBlock, static_cast<char>(byte));
  z_stream zs{};
  if (deflateInit(&zs, 6) != Z_OK) throw std::bad_alloc();
  const DeflateGuard guard{&zs};
  std::string out;
  std::array<Bytef, kBlock> buf;
  uint64_t left = count;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && left > 0) {
      const auto slice = static_cast<uInt>(std::min<uint64_t>(left, kBlock));
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
      zs.avail_in = slice;
      left -= slice;
    }
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return {};
  }
  return out;
}

void preserve_entries(const Document& doc, Dictionary& out, const Dictionary& source) {
  if (const Object* smask = source.get("SMask")) out.set("SMask", *smask);
  // A stencil mask still cuts the new image to the same shape; the pixel scrub points it at the
  // scrubbed copy of the mask when the mask lies under a rectangle too.
  if (const Object* mask = source.get("Mask"); mask != nullptr && deref(doc, *mask).is_stream()) {
    out.set("Mask", *mask);
  }
  if (const Object* interpolate = source.get("Interpolate")) out.set("Interpolate", *interpolate);
}

Stream reencode_flate(const Document& doc, const RasterImage& raster, const Dictionary& source) {
  // Only the image data goes back: bytes after the last row were never examined by the scrub.
  const size_t image_bytes =
      static_cast<size_t>(std::min<uint64_t>(raster.raster_bytes(), raster.samples.size()));
  std::string compressed = flate_compress(std::string_view(raster.samples).substr(0, image_bytes));
  Dictionary dict;
  switch (raster.kind) {
    case RasterKind::kKeep:
      dict = source;
      for (const std::string_view key : kFilterKeys) swap_remove(dict, key);
      break;
    case RasterKind::kGray:
      dict = new_image_dict(raster.width, raster.height, "DeviceGray", raster.bits_per_component);
      preserve_entries(doc, dict, source);
      break;
    case RasterKind::kRgb8:
      dict = new_image_dict(raster.width, raster.height, "DeviceRGB", 8);
      preserve_entries(doc, dict, source);
      break;
  }
  drop_old_sample_entries(dict);
  return flate_image(std::move(dict), std::move(compressed));
}

void drop_old_sample_entries(Dictionary& dict) {
  for (const std::string_view key : kOldSampleKeys) swap_remove(dict, key);
}

std::optional<Stream> opaque_smask_like(const Document& doc, const Dictionary& smask) {
  const std::optional<uint64_t> width = mask_side(doc, smask, "Width");
  const std::optional<uint64_t> height = mask_side(doc, smask, "Height");
  if (!width || !height) return std::nullopt;
  const std::optional<uint64_t> area = types::checked_mul(*width, *height);
  if (!area || *area > kMaxRasterBytes) return std::nullopt;
  return flate_image(new_image_dict(*width, *height, "DeviceGray", 8),
                     flate_compress_fill(0xFF, *area));
}

}  // namespace velmora::pdf::images::codec
