/*
 * Turns one page into a picture in two phases: the page is rendered from the document as it
 * stands, and only once that succeeds is an edit opened to swap the raster in, along with the bars
 * recorded for that page.
 */
#include "orchestrator/run/flatten.h"

#include <array>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/imagetier/flatten_page.h"

namespace velmora::engine::run {

std::expected<void, EngineError> flatten_live_page(PipelineCtx& ctx, uint32_t page,
                                                   std::string_view label) {
  // Widened before the addition, so page 4294967295 is reported as 4294967296 instead of wrapping
  // to 0.
  const uint64_t shown = uint64_t{page} + 1;
  auto raster = ctx.backend.rasterize_page_png(ctx.doc, page, kFlattenDpi);
  if (!raster) {
    return std::unexpected(EngineError::plain(fmt::format("[{}] flatten page {}: rasterize: {}",
                                                          label, shown, raster.error().message())));
  }
  // Stays empty when no bar was recorded on this page; the page is flattened all the same.
  std::vector<std::array<float, 4>> rects;
  for (const PaintedRect& r : ctx.painted) {
    if (r.page == page) rects.push_back({r.x0, r.y0, r.x1, r.y1});
  }
  {
    // The block ends the edit handle's life before the cached pages are invalidated below.
    auto write = pure::begin_edit(ctx.doc);
    auto flattened = flatten::flatten_page(*write, page, raster->png, rects);
    if (!flattened) return std::unexpected(std::move(flattened).error());
  }
  // The picture replaces what every later reader of this page would extract; no cached page
  // text or geometry is trusted after it.
  for (uint64_t p = 0; p < ctx.stale.size(); ++p) ctx.invalidate(p);
  fmt::print(stderr, "[{}] flatten: page {} rasterized, {} rect(s) burned in\n", label, shown,
             rects.size());
  return {};
}

}  // namespace velmora::engine::run
