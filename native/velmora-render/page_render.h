// One RENDER request: a page of a whole PDF document to a PNG raster over
// Poppler, with a one-document cache keyed by the SHA-256 of its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/framing.h"

namespace poppler {
class document;
}

namespace velmora::render {

// Largest raster width or height, in pixels.
inline constexpr int64_t kMaxRasterAxis = 40000;
// Largest raster area, in pixels (352 Mpx).
inline constexpr int64_t kMaxRasterPixels = int64_t{352} * 1048576;
// A page is drawn in horizontal bands of at most this many pixels, each
// encoded before the next is drawn, so the bitmap held at once stays small
// however large the raster; a page under it is drawn in one pass.
inline constexpr int64_t kMaxBandPixels = int64_t{16} * 1048576;
// dpi accepted by a request.
inline constexpr int64_t kMinDpi = 1;
inline constexpr int64_t kMaxDpi = 2400;

class PageRenderer {
 public:
  PageRenderer();
  ~PageRenderer();
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  // Carries out one request and writes its complete reply, success or
  // error. False only when the reply could not be written.
  [[nodiscard]] bool render_page(std::string pdf_bytes, int64_t page_index, int64_t dpi,
                                 helper::FrameWriter& out);

 private:
  // The parsed document for these bytes, from the cache or freshly parsed
  // (which then replaces the cache and takes the bytes), or null when they
  // do not parse. A failed parse leaves the cache as it was.
  [[nodiscard]] poppler::document* document_for(std::string& pdf_bytes);

  std::array<unsigned char, 32> cached_digest_{};
  // Poppler reads the document's bytes in place, so they live as long as it.
  std::unique_ptr<std::string> cached_bytes_;
  std::unique_ptr<poppler::document> cached_doc_;
};

}  // namespace velmora::render
