// ENCODE (a PNG to one image file of a named format) and ENCODEPAGES (length-framed PNG pages to
// one multi-page TIFF). Every check runs and the whole file is built before the first reply line,
// so a failure never follows part of a success reply.
#include "codecs/codecs.h"

#include <string>
#include <vector>

#include "codecs/image_encoders.h"
#include "codecs/png_io.h"

namespace velmora::ocrhelper {
namespace {

// The lossy quality of JPEG and HEIC output (0.92 on a 0-1 scale).
constexpr int kLossyQuality = 92;
constexpr size_t kPageLengthBytes = 4;

bool emit_data_reply(helper::FrameWriter& out, const std::string& data, const std::string& tail) {
  return out.emit_line("DATA " + std::to_string(data.size()) + tail) && out.emit_block(data) &&
         out.emit_line("END");
}

}  // namespace

bool encode_from_png(std::string_view png, std::string_view format, helper::FrameWriter& out) {
  const std::optional<Raster> raster = read_png_payload(png);
  if (!raster) {
    return out.emit_error("ENCODE: could not decode PNG payload (" + std::to_string(png.size()) +
                          " bytes)");
  }
  const std::string name(format);
  std::expected<std::string, EncodeFault> encoded = std::unexpected(EncodeFault::kFailed);
  if (format == "png") {
    if (auto bytes = write_png(*raster)) encoded = std::move(*bytes);
  } else if (format == "jpeg" || format == "jpg") {
    if (auto bytes = encode_jpeg(*raster, kLossyQuality)) encoded = std::move(*bytes);
  } else if (format == "heic") {
    encoded = encode_heic(*raster, kLossyQuality);
  } else if (format == "tiff" || format == "tif") {
    const Raster* page = &*raster;
    encoded = encode_tiff(std::span<const Raster* const>(&page, 1));
  } else {
    return out.emit_error("ENCODE: unsupported format " + name);
  }
  if (!encoded) {
    return out.emit_error(encoded.error() == EncodeFault::kNoEncoder
                              ? "ENCODE: no encoder for " + name
                              : "ENCODE: " + name + " encode failed");
  }
  return emit_data_reply(out, *encoded, "");
}

bool encode_pages_from_pngs(std::string_view payload, std::string_view format,
                            helper::FrameWriter& out) {
  if (format != "tiff" && format != "tif") {
    return out.emit_error("ENCODEPAGES: unsupported format " + std::string(format) +
                          " (only tiff holds pages)");
  }
  std::vector<std::string_view> pages;
  size_t pos = 0;
  while (pos < payload.size()) {
    if (payload.size() - pos < kPageLengthBytes) {
      return out.emit_error("ENCODEPAGES: truncated page length");
    }
    const auto u = [&](size_t i) { return static_cast<uint8_t>(payload[pos + i]); };
    const uint64_t len = uint64_t{u(0)} << 24 | uint64_t{u(1)} << 16 | uint64_t{u(2)} << 8 | u(3);
    pos += kPageLengthBytes;
    if (len == 0 || len > payload.size() - pos) {
      return out.emit_error("ENCODEPAGES: page " + std::to_string(pages.size() + 1) +
                            " declares " + std::to_string(len) +
                            " bytes, more than the payload holds");
    }
    pages.push_back(payload.substr(pos, static_cast<size_t>(len)));
    pos += static_cast<size_t>(len);
  }
  if (pages.empty()) return out.emit_error("ENCODEPAGES: no pages");

  // One page is held decoded at a time: many large pages cost no more memory than one.
  TiffPagesEncoder tiff;
  if (!tiff.opened()) return out.emit_error("ENCODEPAGES: no encoder for tiff");
  bool written = true;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::optional<Raster> r = read_png_payload(pages[i]);
    if (!r) {
      return out.emit_error("ENCODEPAGES: could not decode page " + std::to_string(i + 1) + " (" +
                            std::to_string(pages[i].size()) + " bytes)");
    }
    // After a failed write the remaining pages are still decoded: a page that cannot be read
    // is reported before the failure of the file.
    written = written && tiff.add_page(*r);
  }
  const std::expected<std::string, EncodeFault> bytes =
      written ? tiff.finish() : std::unexpected(EncodeFault::kFailed);
  if (!bytes) return out.emit_error("ENCODEPAGES: tiff encode failed");
  return emit_data_reply(out, *bytes, " " + std::to_string(pages.size()));
}

}  // namespace velmora::ocrhelper
