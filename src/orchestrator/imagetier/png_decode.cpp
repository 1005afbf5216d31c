// PNG decoding through libpng's simplified reader, which reports errors in the image record rather
// than through longjmp, so no C++ object lives across a jump.
#include "orchestrator/imagetier/png_decode.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "orchestrator/backend/rasterizer.h"

namespace velmora::engine::imagetier {

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// A chunk's length, type and CRC around its data.
constexpr size_t kPngChunkFraming = 12;
constexpr size_t kPngPhysBytes = 9;
constexpr double kMetresPerInch = 0.0254;

uint32_t density_be32(std::string_view b, size_t at) {
  const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

void density_put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// One chunk of a PNG: where it starts, its type and its data.
struct DensityChunk {
  size_t at = 0;
  std::string_view type;
  std::string_view data;
  [[nodiscard]] size_t end() const { return at + kPngChunkFraming + data.size(); }
};

// The chunk at `at`, when it lies wholly inside the bytes.
std::optional<DensityChunk> density_chunk_at(std::string_view png, size_t at) {
  if (at > png.size() || png.size() - at < kPngChunkFraming) return std::nullopt;
  const uint32_t len = density_be32(png, at);
  if (len > png.size() - at - kPngChunkFraming) return std::nullopt;
  return DensityChunk{at, png.substr(at + 4, 4), png.substr(at + 8, len)};
}

uint32_t density_inch_of_metre(uint32_t per_metre) {
  return static_cast<uint32_t>(std::lround(static_cast<double>(per_metre) * kMetresPerInch));
}

uint32_t density_metre_of_inch(uint32_t per_inch) {
  return static_cast<uint32_t>(std::lround(static_cast<double>(per_inch) / kMetresPerInch));
}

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

std::optional<PngDensity> png_density(std::string_view png) {
  if (!png.starts_with(kPngSignature)) return std::nullopt;
  for (auto chunk = density_chunk_at(png, kPngSignature.size()); chunk;
       chunk = density_chunk_at(png, chunk->end())) {
    if (chunk->type == "IDAT" || chunk->type == "IEND") return std::nullopt;
    if (chunk->type != "pHYs" || chunk->data.size() != kPngPhysBytes) continue;
    if (chunk->data[8] != 1) return std::nullopt;  // unit 1: the metre; 0 is an aspect ratio
    const PngDensity d{density_inch_of_metre(density_be32(chunk->data, 0)),
                       density_inch_of_metre(density_be32(chunk->data, 4))};
    if (d.x == 0 || d.y == 0) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::string png_with_density(std::string_view png, PngDensity density) {
  const auto ihdr =
      png.starts_with(kPngSignature) ? density_chunk_at(png, kPngSignature.size()) : std::nullopt;
  if (!ihdr || ihdr->type != "IHDR" || density.x == 0 || density.y == 0) return std::string(png);
  std::string phys = "pHYs";
  density_put_be32(phys, density_metre_of_inch(density.x));
  density_put_be32(phys, density_metre_of_inch(density.y));
  phys.push_back('\x01');
  std::string out(png.substr(0, ihdr->end()));
  density_put_be32(out, kPngPhysBytes);
  out += phys;
  density_put_be32(out, static_cast<uint32_t>(
                            ::crc32(0, reinterpret_cast<const Bytef*>(phys.data()), phys.size())));
  // The chunks after IHDR, less any earlier pHYs; an unreadable tail is kept as it is.
  size_t at = ihdr->end();
  while (auto chunk = density_chunk_at(png, at)) {
    if (chunk->type != "pHYs") out += png.substr(chunk->at, chunk->end() - chunk->at);
    at = chunk->end();
  }
  out += png.substr(at);
  return out;
}

}  // namespace velmora::engine::imagetier
