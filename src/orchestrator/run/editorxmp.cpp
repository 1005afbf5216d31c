#include "orchestrator/run/editorxmp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "orchestrator/backend/query_geometry.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/imagetier/blank_words.h"
#include "orchestrator/imagetier/stamp_read.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine::run::editorxmp {

namespace {

// Page sizes and rotations, looked up once per page for one call. A size that cannot be read is
// not kept, so the next rect of that page asks again.
class EditorPageMeasures {
 public:
  explicit EditorPageMeasures(PipelineCtx& ctx) : ctx_(ctx) {}

  std::optional<MediaDims> size(uint64_t page) {
    if (auto it = sizes_.find(page); it != sizes_.end()) return it->second;
    if (page > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    auto dims = ctx_.backend.page_dims_media(ctx_.doc, static_cast<uint32_t>(page));
    if (!dims) return std::nullopt;
    sizes_.emplace(page, *dims);
    return *dims;
  }

  uint32_t rotation(uint64_t page) {
    if (auto it = rotations_.find(page); it != rotations_.end()) return it->second;
    uint32_t r = 0;
    if (page <= std::numeric_limits<uint32_t>::max()) {
      auto read = ctx_.doc.doc.read();
      if (auto frame = pdf::pagectm::page_frame(*read, static_cast<uint32_t>(page)))
        r = frame->rotation % 360;
    }
    rotations_.emplace(page, r);
    return r;
  }

 private:
  PipelineCtx& ctx_;
  std::map<uint64_t, MediaDims> sizes_;
  std::map<uint64_t, uint32_t> rotations_;
};

// The canonical rectangle (top-left origin, y down, rotation applied) as extents of the stored
// page: X across its width, Y down from its top.
struct EditorExtents {
  float x0 = 0;
  float x1 = 0;
  float y0 = 0;
  float y1 = 0;
};

EditorExtents editor_unrotate(const PaintedRect& r, float w, float h, uint32_t rotation) {
  switch (rotation) {
    case 90:
      return {r.y0, r.y1, h - r.x1, h - r.x0};
    case 180:
      return {w - r.x1, w - r.x0, h - r.y1, h - r.y0};
    case 270:
      return {w - r.y1, w - r.y0, r.x0, r.x1};
    default:
      return {r.x0, r.x1, r.y0, r.y1};
  }
}

// Written as the test for keeping, so that a NaN coordinate drops the rect.
bool editor_on_page(const EditorExtents& e, float w, float h) {
  return w > 0 && h > 0 && e.x0 >= -kPageEdgeSlack && e.y0 >= -kPageEdgeSlack &&
         e.x1 <= w + kPageEdgeSlack && e.y1 <= h + kPageEdgeSlack && e.x1 - e.x0 > kMinBarExtent &&
         e.y1 - e.y0 > kMinBarExtent;
}

// The right edge before widening of the token bar that this painted rect became, if any.
std::optional<float> editor_scrub_x1(const PipelineCtx& ctx, const PaintedRect& r) {
  for (const auto& [before, after] : ctx.token_overlays) {
    if (after.page != r.page) continue;
    if (std::abs(after.x0 - r.x0) <= kTokenBarTolerance &&
        std::abs(after.y0 - r.y0) <= kTokenBarTolerance &&
        std::abs(after.x1 - r.x1) <= kTokenBarTolerance &&
        std::abs(after.y1 - r.y1) <= kTokenBarTolerance)
      return query::round_two_decimals(before.x1);
  }
  return std::nullopt;
}

void editor_coords(PipelineCtx& ctx, std::string_view label, EditorGeometry& out,
                   std::vector<xmp::WordBar>& bars) {
  EditorPageMeasures measures(ctx);
  size_t dropped = 0;
  for (const PaintedRect& r : ctx.painted) {
    const std::optional<MediaDims> size = measures.size(r.page);
    if (!size) continue;
    const float w = size->width;
    const float h = size->height;
    const EditorExtents e = editor_unrotate(r, w, h, measures.rotation(r.page));
    if (!editor_on_page(e, w, h)) {
      ++dropped;
      continue;
    }
    xmp::XmpCoordEntry item;
    item.page = r.page;
    item.rect = {query::round_two_decimals(e.x0), query::round_two_decimals(h - e.y1),
                 query::round_two_decimals(e.x1), query::round_two_decimals(h - e.y0)};
    if (!r.category.empty()) item.entity_type = r.category;
    item.origin = "engine";
    if (r.group) item.group = fmt::format("det-{}", *r.group);
    item.scrub_x1 = editor_scrub_x1(ctx, r);
    bars.push_back(xmp::WordBar{item.page, item.rect});
    out.coords.push_back(std::move(item));
  }
  if (dropped != 0) {
    fmt::print(stderr,
               "[{}] editor-xmp: dropped {} off-page/degenerate painted rect(s) (kept {})\n", label,
               dropped, out.coords.size());
  }
  out.coords_json = xmp::coords_to_json(out.coords);
}

std::vector<xmp::PageWords> editor_words(PipelineCtx& ctx, uint32_t pages,
                                         const wordindex::OcrWordIndex& ocr_words,
                                         std::span<const xmp::WordBar> bars,
                                         std::string_view label) {
  auto extracted = ctx.backend.extract_word_rects(ctx.doc, pages);
  if (!extracted) {
    // The packet still goes out with its bars; the editor then has no words to select.
    fmt::print(stderr, "[{}] editor-xmp: page words unavailable: {}\n", label,
               extracted.error().message());
    return {};
  }
  std::vector<xmp::PageWords> words = std::move(*extracted);
  if (!words.empty() && !ocr_words.empty()) {
    for (xmp::PageWords& page : words)
      if (auto it = ocr_words.find(page.page); it != ocr_words.end()) page.words = it->second;
  }
  std::vector<std::string> literals;
  literals.reserve(ctx.detections.size());
  for (const PipelineDetection& d : ctx.detections) literals.push_back(d.text);
  return xmp::blank_literal_words(xmp::blank_redacted_words(words, bars), literals);
}

std::string editor_underlines(PipelineCtx& ctx, uint32_t pages, std::string_view label) {
  auto lines = ctx.backend.extract_underlines(ctx.doc, pages);
  if (!lines) {
    fmt::print(stderr, "[{}] editor-xmp: underlines unavailable: {}\n", label,
               lines.error().message());
    return "[]";
  }
  return xmp::underlines_to_json(*lines);
}

}  // namespace

EditorGeometry build_editor_geometry(PipelineCtx& ctx, uint64_t page_count,
                                     const wordindex::OcrWordIndex& ocr_words,
                                     std::string_view label) {
  EditorGeometry out;
  std::vector<xmp::WordBar> bars;
  editor_coords(ctx, label, out, bars);
  const auto pages =
      static_cast<uint32_t>(std::min<uint64_t>(page_count, std::numeric_limits<uint32_t>::max()));
  out.words_json = xmp::words_to_json(editor_words(ctx, pages, ocr_words, bars, label));
  out.underlines_json = editor_underlines(ctx, pages, label);
  return out;
}

void write_editor_xmp(PipelineCtx& ctx, uint64_t page_count, bool ocr,
                      const wordindex::OcrWordIndex& ocr_words,
                      const std::map<uint32_t, PageOrientation>& orientation,
                      std::string_view label) {
  const EditorGeometry geometry = build_editor_geometry(ctx, page_count, ocr_words, label);
  const std::optional<std::string> turns = xmp::orientations_to_json(orientation);
  const auto arrivals = stamp::read_arrival_bars(ctx.backend, ctx.doc);
  std::string coords = geometry.coords_json;
  if (arrivals) {
    if (auto merged = stamp::union_coords_json(*arrivals, geometry.coords)) coords = *merged;
  }
  const std::string packet = xmp::build_redact_xmp(kEngineVersion, coords, ocr, geometry.words_json,
                                                   geometry.underlines_json, turns);
  if (auto done = ctx.backend.embed_redaction_xmp(ctx.doc, packet); !done) {
    fmt::print(stderr, "[{}] warning: editor-reload XMP embed failed (bars saved regardless): {}\n",
               label, done.error().message());
  }
}

}  // namespace velmora::engine::run::editorxmp
