// PNG decoding through libpng's simplified reader, which reports errors in the image record rather
// than through longjmp, so no C++ object lives across a jump.
#include "orchestrator/imagetier/png_decode.h"

#include <png.h>

#include <fmt/format.h>
#include <cstddef>
#include <cstdint>

#include "orchestrator/backend/rasterizer.h"

namespace velmora::engine::imagetier {

namespace {

// Frees libpng's reader state on every way out.
struct PngImageGuard {
  png_image* image;
  ~PngImageGuard() { png_image_free(image); }
};

}  // namespace

std::expected<DecodedImage, std::string> decode_png(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  PngImageGuard guard{&image};
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return std::unexpected(std::string(image.message));
  }
  // The render helper refuses rasters past this size itself; a larger picture is not a page of it.
  const uint64_t pixels = uint64_t{image.width} * image.height;
  if (pixels > rasterizer::kMaxRasterPixels) {
    return std::unexpected(
        fmt::format("png: {} x {} pixels is past the raster limit", image.width, image.height));
  }
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  if (colour) {
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    out.layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  } else {
    image.format = alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;
    out.layout = alpha ? PixelLayout::GrayAlpha8 : PixelLayout::Gray8;
  }
  out.samples.resize(static_cast<size_t>(pixels) * layout_channels(out.layout));
  if (png_image_finish_read(&image, nullptr, out.samples.data(), 0, nullptr) == 0) {
    return std::unexpected(std::string(image.message));
  }
  return out;
}

}  // namespace velmora::engine::imagetier
