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
#include "pdf/text/boxframe.h"

namespace velmora::engine::run::editorxmp {

namespace {

// Each page's box frame, looked up once per page for one call. A page whose frame cannot be
// read is not kept, so the next rect of that page asks again.
class EditorPageFrames {
 public:
  explicit EditorPageFrames(PipelineCtx& ctx) : ctx_(ctx) {}

  std::optional<pdf::boxframe::BoxFrame> frame(uint64_t page) {
    if (auto it = frames_.find(page); it != frames_.end()) return it->second;
    if (page > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    auto read = ctx_.doc.doc.read();
    auto frame = pdf::boxframe::page_box_frame(*read, static_cast<uint32_t>(page));
    if (!frame) return std::nullopt;
    frames_.emplace(page, *frame);
    return *frame;
  }

 private:
  PipelineCtx& ctx_;
  std::map<uint64_t, pdf::boxframe::BoxFrame> frames_;
};

pdf::boxframe::Rect4 editor_to_box(const pdf::boxframe::BoxFrame& frame, const PaintRect& r) {
  return pdf::boxframe::rect_to_box(frame, {r.x0, r.y0, r.x1, r.y1});
}

// The box as the packet keeps it: a box reaching no further than kPageEdgeSlack past an edge
// stays as it is, one reaching further is cut to the page, so that a bar partly off the page
// keeps the part the page shows. Nothing for a box wholly off the page or degenerate (after the
// cut), or with a NaN coordinate: the tests are written for keeping, so NaN fails them. The box
// is measured from the media box's corner, so it is held against the media box's own extent.
std::optional<pdf::boxframe::Rect4> editor_on_page(const pdf::boxframe::Rect4& b,
                                                   const pdf::boxframe::BoxFrame& frame) {
  const auto w = static_cast<float>(frame.width);
  const auto h = static_cast<float>(frame.height);
  if (!(w > 0 && h > 0)) return std::nullopt;
  const auto cut = [](double v, float edge) -> double {
    const auto f = static_cast<float>(v);
    if (f < -kPageEdgeSlack) return 0.0;
    if (f > edge + kPageEdgeSlack) return edge;
    return v;
  };
  const pdf::boxframe::Rect4 out{cut(b.x0, w), cut(b.y0, h), cut(b.x1, w), cut(b.y1, h)};
  const auto extent = [](double lo, double hi) {
    return static_cast<float>(hi) - static_cast<float>(lo);
  };
  if (!(extent(out.x0, out.x1) > kMinBarExtent && extent(out.y0, out.y1) > kMinBarExtent))
    return std::nullopt;
  return out;
}

// The right edge, in box coordinates, of the token bar that this painted rect became, as it was
// before widening, if any. Widening grows the bar along the displayed x axis; on a turned page
// that is not the box's x axis, so the edge before widening is the box's own x1.
std::optional<float> editor_scrub_x1(const PipelineCtx& ctx, const PaintedRect& r,
                                     const pdf::boxframe::BoxFrame& frame) {
  for (const auto& [before, after] : ctx.token_overlays) {
    if (after.page != r.page) continue;
    if (std::abs(after.x0 - r.x0) <= kTokenBarTolerance &&
        std::abs(after.y0 - r.y0) <= kTokenBarTolerance &&
        std::abs(after.x1 - r.x1) <= kTokenBarTolerance &&
        std::abs(after.y1 - r.y1) <= kTokenBarTolerance)
      return query::round_two_decimals(static_cast<float>(editor_to_box(frame, before).x1));
  }
  return std::nullopt;
}

void editor_coords(PipelineCtx& ctx, std::string_view label, EditorGeometry& out,
                   std::vector<xmp::WordBar>& bars) {
  EditorPageFrames frames(ctx);
  size_t dropped = 0;
  size_t clipped = 0;
  for (const PaintedRect& r : ctx.painted) {
    const std::optional<pdf::boxframe::BoxFrame> frame = frames.frame(r.page);
    if (!frame) continue;
    const pdf::boxframe::Rect4 painted =
        pdf::boxframe::rect_to_box(*frame, {r.x0, r.y0, r.x1, r.y1});
    const std::optional<pdf::boxframe::Rect4> kept = editor_on_page(painted, *frame);
    if (!kept) {
      ++dropped;
      continue;
    }
    const pdf::boxframe::Rect4& b = *kept;
    if (!(b == painted)) ++clipped;
    const auto round = [](double v) { return query::round_two_decimals(static_cast<float>(v)); };
    xmp::XmpCoordEntry item;
    item.page = r.page;
    item.rect = {round(b.x0), round(b.y0), round(b.x1), round(b.y1)};
    if (!r.category.empty()) item.entity_type = r.category;
    item.origin = "engine";
    if (r.group) item.group = fmt::format("det-{}", *r.group);
    item.scrub_x1 = editor_scrub_x1(ctx, r, *frame);
    // A cut bar's edge before widening stays within what is left of the bar.
    if (!(b == painted) && item.scrub_x1) item.scrub_x1 = std::min(*item.scrub_x1, item.rect[2]);
    bars.push_back(xmp::WordBar{item.page, item.rect});
    out.coords.push_back(std::move(item));
  }
  if (clipped != 0) {
    fmt::print(stderr,
               "[{}] editor-xmp: cut {} painted rect(s) reaching past the page to its edge\n",
               label, clipped);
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
