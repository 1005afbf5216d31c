// rasterize_page_png: the open document's page as a PNG through this thread's render helper. The
// document is serialized once per edit generation (the serialized cache), so rendering several
// pages, or one page at several resolutions, between two edits sends the same bytes each time.
#include "orchestrator/backend/pure_backend.h"

#include "orchestrator/backend/rasterizer.h"

namespace velmora::engine {

BackendResult<RasterPng> PureBackend::rasterize_page_png(PureDoc& doc, uint32_t page,
                                                         uint32_t dpi) const {
  {
    auto read = doc.doc.read();
    auto id = pure::page_object_id(*read, page);
    if (!id) return std::unexpected(std::move(id).error());
  }
  auto bytes = pure::serialized_bytes(doc);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto raster = render_client::rasterize_serialized(*bytes, page, dpi);
  if (!raster) return std::unexpected(std::move(raster).error());
  return RasterPng{std::move(raster->png), raster->width, raster->height};
}

}  // namespace velmora::engine
