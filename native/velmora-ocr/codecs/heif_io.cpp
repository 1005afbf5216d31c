// HEIF and AVIF in, HEIC out, over libheif. Decoding counts the file's pictures first (stereo
// pairs and alternates count once), judges the primary image's declared size, and only then
// decodes it; libheif applies the file's own rotation and mirroring (irot, imir) as it decodes,
// so no EXIF orientation is ever added on top.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "codecs/heif_groups.h"
#include "codecs/image_decoders.h"
#include "codecs/image_encoders.h"
#include "codecs/raster_ops.h"

namespace velmora::ocrhelper {
namespace {

// Loads libheif's codec plugins once for the life of the process.
void heif_once_init() {
  static const bool initialised = [] {
    (void)heif_init(nullptr);
    return true;
  }();
  (void)initialised;
}

struct HeifContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifEncoderRelease {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
using HeifContextPtr = std::unique_ptr<heif_context, HeifContextFree>;
using HeifHandlePtr = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using HeifImagePtr = std::unique_ptr<heif_image, HeifImageRelease>;
using HeifEncoderPtr = std::unique_ptr<heif_encoder, HeifEncoderRelease>;

bool heif_ok(const heif_error& e) { return e.code == heif_error_Ok; }

uint64_t heif_file_pictures(heif_context* ctx, std::string_view bytes) {
  const int n = heif_context_get_number_of_top_level_images(ctx);
  if (n <= 1) return 1;
  std::vector<heif_item_id> ids(static_cast<size_t>(n));
  const int got = heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), n);
  ids.resize(static_cast<size_t>(std::max(got, 0)));
  const std::vector<EntityGroup> groups = read_entity_groups(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return count_pictures(ids, groups);
}

heif_error heif_append_to_string(heif_context*, const void* data, size_t size, void* userdata) {
  try {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  }
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

DecodeResult decode_heif_image(std::string_view bytes) {
  const DecodeFailure unreadable{DecodeFault::kUnreadable};
  heif_once_init();
  HeifContextPtr ctx(heif_context_alloc());
  if (!ctx) return std::unexpected(unreadable);
  if (!heif_ok(heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(),
                                                          nullptr))) {
    return std::unexpected(unreadable);
  }
  if (const uint64_t pictures = heif_file_pictures(ctx.get(), bytes); pictures != 1) {
    return std::unexpected(DecodeFailure{DecodeFault::kMultiImage, 0, 0, pictures});
  }
  heif_image_handle* raw_handle = nullptr;
  if (!heif_ok(heif_context_get_primary_image_handle(ctx.get(), &raw_handle))) {
    return std::unexpected(unreadable);
  }
  const HeifHandlePtr handle(raw_handle);
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (auto bad = check_declared_size(width, height)) return std::unexpected(*bad);

  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
  heif_image* raw_image = nullptr;
  if (!heif_ok(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 nullptr))) {
    return std::unexpected(unreadable);
  }
  const HeifImagePtr image(raw_image);
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int out_w = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int out_h = heif_image_get_height(image.get(), heif_channel_interleaved);
  const size_t channels = alpha ? 4 : 3;
  if (plane == nullptr || out_w <= 0 || out_h <= 0 ||
      static_cast<size_t>(stride) < static_cast<size_t>(out_w) * channels ||
      check_declared_size(out_w, out_h)) {
    return std::unexpected(unreadable);
  }
  DecodedImage d;
  d.raster.width = static_cast<uint32_t>(out_w);
  d.raster.height = static_cast<uint32_t>(out_h);
  try {
    d.raster.rgb.resize(size_t{d.raster.width} * d.raster.height * 3);
  } catch (const std::bad_alloc&) {
    return std::unexpected(unreadable);
  }
  for (size_t y = 0; y < d.raster.height; ++y) {
    const uint8_t* src = plane + y * static_cast<size_t>(stride);
    uint8_t* dst = &d.raster.rgb[y * d.raster.width * 3];
    for (size_t x = 0; x < d.raster.width; ++x, src += channels, dst += 3) {
      for (size_t c = 0; c < 3; ++c) {
        if (!alpha) {
          dst[c] = src[c];
        } else {
          dst[c] = premultiplied ? premultiplied_over_white(src[c], src[3])
                                 : over_white(src[c], src[3]);
        }
      }
    }
  }
  return d;
}

std::expected<std::string, EncodeFault> encode_heic(const Raster& raster, int quality) {
  heif_once_init();
  HeifContextPtr ctx(heif_context_alloc());
  if (!ctx) return std::unexpected(EncodeFault::kFailed);
  heif_encoder* raw_encoder = nullptr;
  if (!heif_ok(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC,
                                                   &raw_encoder)) ||
      raw_encoder == nullptr) {
    return std::unexpected(EncodeFault::kNoEncoder);
  }
  const HeifEncoderPtr encoder(raw_encoder);
  if (raster.width == 0 || raster.height == 0 || raster.width > INT32_MAX ||
      raster.height > INT32_MAX ||
      raster.rgb.size() != size_t{raster.width} * raster.height * 3) {
    return std::unexpected(EncodeFault::kFailed);
  }
  const int w = static_cast<int>(raster.width);
  const int h = static_cast<int>(raster.height);
  heif_image* raw_image = nullptr;
  if (!heif_ok(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                 &raw_image))) {
    return std::unexpected(EncodeFault::kFailed);
  }
  const HeifImagePtr image(raw_image);
  if (!heif_ok(heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, 8))) {
    return std::unexpected(EncodeFault::kFailed);
  }
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || static_cast<size_t>(stride) < size_t{raster.width} * 3) {
    return std::unexpected(EncodeFault::kFailed);
  }
  const size_t row_bytes = size_t{raster.width} * 3;
  for (size_t y = 0; y < raster.height; ++y) {
    std::copy_n(&raster.rgb[y * row_bytes], row_bytes, plane + y * static_cast<size_t>(stride));
  }
  if (!heif_ok(heif_encoder_set_lossy_quality(encoder.get(), quality)) ||
      !heif_ok(heif_context_encode_image(ctx.get(), image.get(), encoder.get(), nullptr,
                                         nullptr))) {
    return std::unexpected(EncodeFault::kFailed);
  }
  std::string out;
  heif_writer writer{1, heif_append_to_string};
  if (!heif_ok(heif_context_write(ctx.get(), &writer, &out))) {
    return std::unexpected(EncodeFault::kFailed);
  }
  return out;
}

}  // namespace velmora::ocrhelper
