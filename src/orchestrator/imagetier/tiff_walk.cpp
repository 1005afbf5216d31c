// The walk reads only what it needs of each directory: the entry count, the tag of every entry
// and, for the three tags it cares about, the type and the value field; every read is bounds
// checked against the file, so a hostile offset ends the walk instead of reading past the bytes.
#include "orchestrator/imagetier/tiff_walk.h"

#include <unordered_set>

#include <fmt/format.h>

namespace velmora::engine::imagetier {

namespace {

constexpr std::string_view kTiffUnreadable = "decode image: not a readable TIFF";
constexpr uint16_t kTiffMagic = 42;
constexpr uint16_t kBigTiffMagic = 43;
constexpr uint16_t kTagNewSubfileType = 254;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTypeShort = 3;
// NewSubfileType is a set of bits, so these are masks to test with and not values to compare
// against.
constexpr uint32_t kSubfileReduced = 1U << 0;
constexpr uint32_t kSubfileMask = 1U << 2;
// An entry is a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value field, which puts the
// type at offset 2 and the value at offset 8.
constexpr uint64_t kTiffEntryBytes = 12;

EngineError tiff_unreadable() { return EngineError::plain(std::string(kTiffUnreadable)); }

// Reads of the file's numbers in its byte order; nothing when the read would pass the end.
class TiffReader {
 public:
  TiffReader(std::string_view bytes, bool little_endian) : bytes_(bytes), le_(little_endian) {}

  // The width is at most 4, as the result has 32 bits. The check subtracts instead of adding so
  // that a huge offset cannot wrap around and pass.
  [[nodiscard]] std::optional<uint32_t> read(uint64_t at, unsigned width) const {
    if (at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Bytes are taken from the most significant down, which in a little-endian file means from
      // the last one back. The bytes 2A 00 are read as 00, then 2A, giving 42.
      const auto b = static_cast<uint8_t>(bytes_[at + (le_ ? width - 1 - i : i)]);
      v = (v << 8) | b;
    }
    return v;
  }
  [[nodiscard]] std::optional<uint32_t> u16(uint64_t at) const { return read(at, 2); }
  [[nodiscard]] std::optional<uint32_t> u32(uint64_t at) const { return read(at, 4); }

 private:
  std::string_view bytes_;
  bool le_;
};

// The zero defaults carry meaning: a directory without tag 254 has no bits set and counts as a
// page, and a next offset of 0 ends the chain.
struct TiffDirectory {
  uint32_t subfile = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t next = 0;
};

// The entry count stands at d, the entries from d + 2, and the next directory's offset right after
// them. With d = 8 and three entries, these start at 10, 22 and 34, and the next offset is read at
// 46.
std::optional<TiffDirectory> tiff_read_directory(const TiffReader& r, uint64_t d) {
  const auto count = r.u16(d);
  if (!count) return std::nullopt;
  TiffDirectory dir;
  for (uint64_t i = 0; i < *count; ++i) {
    const uint64_t entry = d + 2 + kTiffEntryBytes * i;
    const auto tag = r.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != kTagNewSubfileType && *tag != kTagImageWidth && *tag != kTagImageLength) continue;
    const auto type = r.u16(entry + 2);
    if (!type) return std::nullopt;
    // A SHORT fills only the first two bytes of the value field. In a big-endian file 00 64 00 00
    // means 100, but read as 32 bits it would give 6553600.
    const auto value = *type == kTypeShort ? r.u16(entry + 8) : r.u32(entry + 8);
    if (!value) return std::nullopt;
    // If a tag is repeated, the last entry wins.
    if (*tag == kTagNewSubfileType) dir.subfile = *value;
    if (*tag == kTagImageWidth) dir.width = *value;
    if (*tag == kTagImageLength) dir.height = *value;
  }
  const auto next = r.u32(d + 2 + kTiffEntryBytes * *count);
  if (!next) return std::nullopt;
  dir.next = *next;
  return dir;
}

}  // namespace

std::expected<TiffWalk, EngineError> tiff_walk(std::string_view bytes) {
  // The length check also covers the two unchecked dereferences below, which read bytes 2 to 3 and
  // 4 to 7.
  if (bytes.size() < 8 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) {
    return std::unexpected(tiff_unreadable());
  }
  TiffWalk walk;
  walk.little_endian = bytes[0] == 'I';
  const TiffReader r(bytes, walk.little_endian);
  const uint32_t magic = *r.u16(2);
  if (magic == kBigTiffMagic) {
    return std::unexpected(EngineError::plain(
        "IMAGE_FORMAT_UNSUPPORTED: BigTIFF images are redacted in the Velmora Mac app, not here"));
  }
  if (magic != kTiffMagic) return std::unexpected(tiff_unreadable());
  walk.first_ifd = *r.u32(4);
  std::unordered_set<uint32_t> visited;
  for (uint32_t d = walk.first_ifd; d != 0;) {
    // The offset is inserted before the size is compared, so 4096 directories pass and the 4097th
    // is refused. Thumbnails and masks count towards this limit too.
    if (!visited.insert(d).second || visited.size() > kTiffMaxDirectories) {
      return std::unexpected(tiff_unreadable());
    }
    const auto dir = tiff_read_directory(r, d);
    if (!dir) return std::unexpected(tiff_unreadable());
    // Either bit alone is enough to drop a directory. A value of 2 sets neither, so that directory
    // stays a page.
    if ((dir->subfile & (kSubfileReduced | kSubfileMask)) == 0) {
      walk.pages.push_back(TiffPage{d, dir->width, dir->height});
    }
    d = dir->next;
  }
  return walk;
}

std::expected<void, EngineError> tiff_check_ceilings(const TiffWalk& walk) {
  const size_t pages = walk.pages.size();
  if (pages > kTiffMaxPages) {
    return std::unexpected(EngineError::plain(fmt::format(
        "IMAGE_TOO_MANY_PAGES: this TIFF has {} pages, and one file may hold at most {}", pages,
        kTiffMaxPages)));
  }
  // A file with one page or none leaves here, before any pixel limit is applied.
  if (pages < 2) return {};
  uint64_t total = 0;
  for (size_t i = 0; i < pages; ++i) {
    const TiffPage& p = walk.pages[i];
    // Widening comes before the multiplication: 65536 x 65536 would wrap to 0 in 32 bits and slip
    // under the ceiling.
    const uint64_t px = uint64_t{p.width} * p.height;
    if (px > kTiffMaxPagePixels) {
      return std::unexpected(EngineError::plain(
          fmt::format("image too large: page {} is {}x{} px, which exceeds the {} Mpx ceiling",
                      i + 1, p.width, p.height, kTiffMaxPagePixels / kTiffMpx)));
    }
    // The sum cannot overflow, as at most 100 pages of at most 160 Mpx each get this far.
    total += px;
  }
  // Two pages of exactly 160 Mpx reach the limit and pass; one more pixel on a further page is
  // refused.
  if (total > kTiffMaxTotalPixels) {
    return std::unexpected(EngineError::plain(
        fmt::format("IMAGE_TOO_MANY_PAGES: this TIFF's {} pages hold {} Mpx in all, and one file "
                    "may hold at most {} Mpx",
                    pages, total / kTiffMpx, kTiffMaxTotalPixels / kTiffMpx)));
  }
  return {};
}

// Offsets in a TIFF count from the start of the file, so the copy keeps every byte in place and
// changes only the header's pointer.
std::optional<std::string> tiff_page_copy(std::string_view bytes, uint32_t ifd_offset,
                                          bool little_endian) {
  if (bytes.size() < 8) return std::nullopt;
  std::string copy(bytes);
  for (unsigned i = 0; i < 4; ++i) {
    // Offset 0x108 is written as 08 01 00 00 in little-endian order and as 00 00 01 08 in
    // big-endian order.
    const unsigned shift = little_endian ? 8 * i : 8 * (3 - i);
    copy[4 + i] = static_cast<char>((ifd_offset >> shift) & 0xFF);
  }
  return copy;
}

}  // namespace velmora::engine::imagetier
