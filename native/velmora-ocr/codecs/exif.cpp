#include "codecs/exif.h"

#include <cstring>

namespace velmora::ocrhelper {
namespace {

constexpr uint16_t kExifOrientationTag = 274;
constexpr uint16_t kExifTypeShort = 3;
constexpr size_t kExifIfdEntryBytes = 12;

// Reads integers of one byte order from a span; every read is checked against its end.
class ExifBytes {
 public:
  ExifBytes(std::span<const uint8_t> d, bool big_endian) : d_(d), big_(big_endian) {}

  [[nodiscard]] std::optional<uint16_t> u16(size_t at) const {
    if (at > d_.size() || d_.size() - at < 2) return std::nullopt;
    return big_ ? static_cast<uint16_t>(d_[at] << 8 | d_[at + 1])
                : static_cast<uint16_t>(d_[at + 1] << 8 | d_[at]);
  }
  [[nodiscard]] std::optional<uint32_t> u32(size_t at) const {
    const auto hi = u16(big_ ? at : at + 2);
    const auto lo = u16(big_ ? at + 2 : at);
    if (!hi || !lo) return std::nullopt;
    return uint32_t{*hi} << 16 | *lo;
  }

 private:
  std::span<const uint8_t> d_;
  bool big_;
};

}  // namespace

std::optional<uint16_t> exif_orientation(std::span<const uint8_t> block) {
  static constexpr uint8_t kApp1Identifier[] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() >= sizeof kApp1Identifier &&
      std::memcmp(block.data(), kApp1Identifier, sizeof kApp1Identifier) == 0) {
    block = block.subspan(sizeof kApp1Identifier);
  }
  if (block.size() < 8) return std::nullopt;
  bool big_endian;
  if (block[0] == 'I' && block[1] == 'I') {
    big_endian = false;
  } else if (block[0] == 'M' && block[1] == 'M') {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  const ExifBytes r(block, big_endian);
  if (r.u16(2) != 42) return std::nullopt;
  const auto ifd = r.u32(4);
  if (!ifd) return std::nullopt;
  const auto count = r.u16(*ifd);
  if (!count) return std::nullopt;
  for (size_t i = 0; i < *count; ++i) {
    const size_t entry = size_t{*ifd} + 2 + i * kExifIfdEntryBytes;
    const auto tag = r.u16(entry);
    if (!tag) return std::nullopt;  // the directory runs past the block
    if (*tag != kExifOrientationTag) continue;
    const auto type = r.u16(entry + 2);
    const auto n = r.u32(entry + 4);
    if (type != kExifTypeShort || n != 1) return std::nullopt;
    // A single SHORT sits left-justified in the value field.
    return r.u16(entry + 8);
  }
  return std::nullopt;
}

}  // namespace velmora::ocrhelper
