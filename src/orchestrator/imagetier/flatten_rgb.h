// Pixel flattening: any decoded picture (grey or colour, with or without alpha, 8 or 16 bits a
// sample) turned into plain 8-bit RGB laid over white. Decoding files into pictures is left to the
// codecs (png_decode.h for PNG).
#pragma once

#include <cstdint>
#include <string>

namespace velmora::engine::imagetier {

// The sample layouts a decoded picture comes in. 16-bit samples are stored big-endian, two bytes
// each, as PNG stores them.
enum class PixelLayout : uint8_t {
  Gray8,
  GrayAlpha8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayAlpha16,
  Rgb16,
  Rgba16
};

// A decoded picture: rows top to bottom, samples interleaved per pixel.
struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  std::string samples;  // width x height x channels x bytes per sample
};

// 8-bit RGB pixels, 3 bytes a pixel, rows top to bottom.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;
};

// Channels and bytes per sample of a layout.
[[nodiscard]] uint32_t layout_channels(PixelLayout layout);
[[nodiscard]] uint32_t layout_sample_bytes(PixelLayout layout);

// The picture as 8-bit RGB: grey is spread to three channels, 16-bit samples are rounded to 8 bits
// ((v x 255 + 32767) / 65535), and a pixel with alpha a becomes
// (c x a + (255 - a) x 255 + 127) / 255 per channel, alpha dropped. Width and height are kept. A
// picture whose samples are short gives white for the missing pixels. Never fails.
[[nodiscard]] RgbImage flatten_to_rgb_over_white(const DecodedImage& image);

}  // namespace velmora::engine::imagetier
