// Flattening to RGB over white. Each pixel goes through 8-bit RGBA first, so every layout shares
// one compositing rule and a picture without alpha simply composites with a = 255 (unchanged).
#include "orchestrator/imagetier/flatten_rgb.h"

#include <array>
#include <cstddef>

namespace velmora::engine::imagetier {

namespace {

bool fr_has_alpha(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgba8:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgba16:
      return true;
    default:
      return false;
  }
}

uint32_t fr_sample(const std::string& samples, size_t at, uint32_t bytes) {
  const auto b0 = static_cast<unsigned char>(samples[at]);
  if (bytes == 1) return b0;
  const auto b1 = static_cast<unsigned char>(samples[at + 1]);
  const uint32_t v16 = (uint32_t{b0} << 8) | b1;
  return (v16 * 255 + 32767) / 65535;
}

}  // namespace

uint32_t layout_channels(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16:
      return 1;
    case PixelLayout::GrayAlpha8:
    case PixelLayout::GrayAlpha16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
      return 4;
  }
  return 3;
}

uint32_t layout_sample_bytes(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2;
    default:
      return 1;
  }
}

RgbImage flatten_to_rgb_over_white(const DecodedImage& image) {
  RgbImage out{image.width, image.height, {}};
  const size_t count = size_t{image.width} * image.height;
  out.pixels.assign(count * 3, static_cast<char>(0xFF));
  const uint32_t channels = layout_channels(image.layout);
  const uint32_t bytes = layout_sample_bytes(image.layout);
  const size_t stride = size_t{channels} * bytes;
  const bool alpha = fr_has_alpha(image.layout);
  const bool gray = channels <= 2;
  const size_t whole = image.samples.size() / stride;
  for (size_t i = 0; i < count && i < whole; ++i) {
    const size_t at = i * stride;
    std::array<uint32_t, 3> rgb{};
    for (uint32_t c = 0; c < 3; ++c)
      rgb[c] = fr_sample(image.samples, at + (gray ? 0 : c) * bytes, bytes);
    const uint32_t a = alpha ? fr_sample(image.samples, at + (channels - 1) * bytes, bytes) : 255;
    for (uint32_t c = 0; c < 3; ++c) {
      out.pixels[i * 3 + c] = static_cast<char>((rgb[c] * a + (255 - a) * 255 + 127) / 255);
    }
  }
  return out;
}

}  // namespace velmora::engine::imagetier
