// The wrapped document of the image tier: an internal PDF with one page per picture, each page one
// RGB image drawn over the whole page at the run's dpi, so that the PDF road can redact a picture
// as it redacts a scanned page. Decoding the pictures and saving the document are left to the lane.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/imagetier/flatten_rgb.h"
#include "pdf/objmodel/document.h"

namespace velmora::engine::imagetier {

// Width and height in pixels of one wrapped page.
using PixelSize = std::pair<uint32_t, uint32_t>;

// The deflate level of the wrapped pictures: the fastest, as the PDF road reads them once.
inline constexpr int kWrapDeflateLevel = 1;

class PagesPdf {
 public:
  // A document of version 1.5 whose page tree node takes the first object id (object 1).
  PagesPdf();

  // Adds `image` (flattened over white) as the next page, W x H points with W = 72 / dpi x width
  // and H = 72 / dpi x height; the page's image, content and page objects take the next three ids.
  // Errors (Message): "image has zero dimension"; "image dpi must be above zero" for a dpi of 0,
  // which would make the page infinitely large. The builder is unchanged on error.
  [[nodiscard]] std::expected<void, EngineError> add_page(const DecodedImage& image, uint32_t dpi);

  struct Finished {
    pdf::Document doc;
    std::vector<PixelSize> sizes;  // in page order
  };
  // Adds the page tree node and the catalog and makes the catalog the trailer's /Root. Error
  // (Message): "image has no pages" when no page was added.
  [[nodiscard]] std::expected<Finished, EngineError> finish() &&;

  [[nodiscard]] size_t page_count() const { return kids_.size(); }

 private:
  pdf::ObjectId take_id();

  pdf::Document doc_;
  pdf::ObjectId pages_id_;
  uint32_t next_num_ = 0;
  std::vector<pdf::Object> kids_;
  std::vector<PixelSize> sizes_;
};

}  // namespace velmora::engine::imagetier
