// The directory chain of a classic TIFF, read without decoding any pixels: which directories are
// pages (thumbnails and masks are not) and how large each page is, plus the ceilings a multi-page
// file must stay under before any page is decoded. Decoding pages is left to the OCR helper, which
// is handed one page at a time through a header copy (tiff_page_copy).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"

namespace velmora::engine::imagetier {

// One page directory: its byte offset and the image width (tag 256) and length (tag 257), each 0
// when the directory lacks the tag.
struct TiffPage {
  uint32_t ifd_offset = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const TiffPage&, const TiffPage&) = default;
};

struct TiffWalk {
  std::vector<TiffPage> pages;  // in the order of the directory chain
  uint32_t first_ifd = 0;       // from the header
  bool little_endian = true;    // "II"; "MM" is big-endian
};

// At most this many directories are followed; a longer chain is not a picture file anyone scans.
inline constexpr size_t kTiffMaxDirectories = 4096;
// Ceilings of a multi-page TIFF (two or more pages), checked before any page is decoded, since the
// wrapped document holds every page's pixels at once; 1 Mpx is 2^20 pixels.
inline constexpr size_t kTiffMaxPages = 100;
inline constexpr uint64_t kTiffMpx = 1'048'576;
inline constexpr uint64_t kTiffMaxPagePixels = 160 * kTiffMpx;
inline constexpr uint64_t kTiffMaxTotalPixels = 320 * kTiffMpx;

// The pages of a classic TIFF. Directories whose NewSubfileType (tag 254) marks a
// reduced-resolution image (bit 0) or a transparency mask (bit 2) are not pages. A first directory
// offset of 0 walks to no pages. Errors (Message): "IMAGE_FORMAT_UNSUPPORTED: BigTIFF images are
// redacted in the Velmora Mac app, not here" for a BigTIFF; "decode image: not a readable TIFF" for
// a bad header, a read past the end, a loop in the chain or more than kTiffMaxDirectories
// directories.
[[nodiscard]] std::expected<TiffWalk, EngineError> tiff_walk(std::string_view bytes);

// Refuses (Message) more than kTiffMaxPages pages (whatever their number), and for two or more
// pages a page over kTiffMaxPagePixels or a total over kTiffMaxTotalPixels; one page passes.
[[nodiscard]] std::expected<void, EngineError> tiff_check_ceilings(const TiffWalk& walk);

// A copy of `bytes` whose header (bytes 4 to 7) points at `ifd_offset`, written in the walk's byte
// order, so that a reader of the first directory reads that page. Nothing when `bytes` is shorter
// than the 8-byte header.
[[nodiscard]] std::optional<std::string> tiff_page_copy(std::string_view bytes, uint32_t ifd_offset,
                                                        bool little_endian);

}  // namespace velmora::engine::imagetier
