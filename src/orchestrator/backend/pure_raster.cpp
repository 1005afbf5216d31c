// rasterize_page_png: the open document's page as a PNG through this thread's render helper. The
// document is serialized once per edit generation (the serialized cache), so rendering several
// pages, or one page at several resolutions, between two edits sends the same bytes each time.
// A document with JBIG2 images is rendered from a copy whose JBIG2 images are re-coded from
// jbig2dec's reading of them: Poppler, behind the render helper, draws some MMR-coded regions
// with the runs of a line carried down through the rows below it, so the page OCR read lines
// joined by those runs and placed a bar over them that missed the samples the scrub clears.
#include "orchestrator/backend/pure_backend.h"

#include <string>
#include <utility>

#include "orchestrator/backend/rasterizer.h"
#include "pdf/doc/serialize.h"
#include "pdf/images/reencode.h"

namespace velmora::engine {

namespace {

// The bytes the render helper draws the document from, cached per edit generation.
std::expected<std::string_view, EngineError> render_bytes(PureDoc& doc) {
  {
    auto cache = doc.render_cache.read();
    if (cache->has_value() && (*cache)->generation == doc.edit_generation) {
      if ((*cache)->bytes.empty()) return pure::serialized_bytes(doc);
      return std::string_view((*cache)->bytes);
    }
  }
  std::string bytes;
  {
    auto read = doc.doc.read();
    if (pdf::images::codec::has_jbig2_images(*read)) {
      pdf::Document copy = *read;
      (void)pdf::images::codec::jbig2_images_as_flate(copy);
      auto serialized = pdf::serialize::serialize_document(copy);
      if (!serialized) {
        return std::unexpected(
            EngineError(std::move(serialized).error()).context("rasterize: serialize doc"));
      }
      bytes = std::move(*serialized);
    }
  }
  const bool own = !bytes.empty();
  {
    auto cache = doc.render_cache.write();
    *cache = SerializedCache{doc.edit_generation, std::move(bytes)};
    if (own) return std::string_view((*cache)->bytes);
  }
  return pure::serialized_bytes(doc);
}

}  // namespace

BackendResult<RasterPng> PureBackend::rasterize_page_png(PureDoc& doc, uint32_t page,
                                                         uint32_t dpi) const {
  {
    auto read = doc.doc.read();
    auto id = pure::page_object_id(*read, page);
    if (!id) return std::unexpected(std::move(id).error());
  }
  auto bytes = render_bytes(doc);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto raster = render_client::rasterize_serialized(*bytes, page, dpi);
  if (!raster) return std::unexpected(std::move(raster).error());
  return RasterPng{std::move(raster->png), raster->width, raster->height};
}

BackendResult<std::string> PureBackend::render_source(PureDoc& doc) const {
  auto bytes = render_bytes(doc);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return std::string(*bytes);
}

}  // namespace velmora::engine
