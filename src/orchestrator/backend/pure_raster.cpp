#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<RasterPng> PureBackend::rasterize_page_png(PureDoc& doc, uint32_t page,
                                                         uint32_t) const {
  {
    auto read = doc.doc.read();
    auto id = pure::page_object_id(*read, page);
    if (!id) return std::unexpected(std::move(id).error());
  }
  auto bytes = pure::serialized_bytes(doc);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return std::unexpected(pure::not_built("rasterize_page_png"));
}

}  // namespace velmora::engine
