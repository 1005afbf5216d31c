// Text removal and region rasterizing. Both steps read the page's glyphs through its visibility
// model, so an operation is judged by where its glyphs land on the page, not by where its operands
// sit in the content stream.
#include "orchestrator/forensics/residue_ladder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/imagetier/flatten_rgb.h"
#include "orchestrator/imagetier/png_decode.h"
#include "pdf/text/patch.h"
#include "pdf/text/textvis_blank.h"

namespace velmora::engine::residue {

namespace {

using pdf::textvis::Rect;

// Assumes the corner order x0, y0, x1, y1. Growing {100, 200, 150, 210} by 2 gives {98, 198, 152,
// 212}.
Rect rl_grow(const Rect4& r, double by) { return Rect{r[0] - by, r[1] - by, r[2] + by, r[3] + by}; }

// Strict comparisons: boxes that merely share an edge do not overlap, and a NaN coordinate makes
// the answer false.
bool rl_overlaps(const Rect& box, const Rect& r) {
  return box.x1 > r.x0 && box.x0 < r.x1 && box.y1 > r.y0 && box.y0 < r.y1;
}

// Inclusive, unlike rl_overlaps: a box flush with the edge of `r` still counts as inside.
bool rl_inside(const Rect& box, const Rect& r) {
  return box.x0 >= r.x0 && box.y0 >= r.y0 && box.x1 <= r.x1 && box.y1 <= r.y1;
}

// fmin and fmax return the other operand when one is NaN, so a NaN edge in `box` leaves that edge
// of the region as it was.
void rl_include(Rect& region, const Rect& box) {
  region.x0 = std::fmin(region.x0, box.x0);
  region.y0 = std::fmin(region.y0, box.y0);
  region.x1 = std::fmax(region.x1, box.x1);
  region.y1 = std::fmax(region.y1, box.y1);
}

bool rl_finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// A pixel index from a coordinate already multiplied by the scale, held to [0, limit].
uint32_t rl_clamp_px(double v, uint32_t limit) {
  // Written as a negation so that NaN also yields 0; converting NaN to an integer is undefined.
  if (!(v > 0)) return 0;
  // Tested before the cast, because a double beyond the uint32_t range, infinity included, cannot
  // be converted.
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<uint32_t>(v);
}

EngineError rl_refuse(std::string text) { return EngineError::plain("rasterize region: " + text); }

// The operations to empty and the region to patch, or the form refusal.
struct RlRegion {
  // Holds page text operations and the operations that place forms alike.
  pdf::textvis::OpSet ops;
  // Not yet clipped to the page; rasterize_region does that.
  Rect region;
};

// Gathers what must go and how far the picture must reach to replace it. The region only ever
// widens from its 3 pt start, while an operation is picked by the tighter 1 pt test: for a bar
// spanning x 100 to 200 the region starts at 97, but a glyph ending at 98.5 does not pick its
// operation.
std::expected<RlRegion, EngineError> rl_collect(const pdf::textvis::PageTextVis& vis,
                                                const Rect4& rect) {
  RlRegion out{{}, rl_grow(rect, 3.0)};
  const Rect test = rl_grow(rect, 1.0);
  for (const auto& [op, boxes] : pdf::textvis::op_glyph_boxes(vis)) {
    const bool hit = std::any_of(boxes.begin(), boxes.end(),
                                 [&](const Rect& b) { return rl_overlaps(b, test); });
    if (!hit) continue;
    out.ops.insert(op);
    // Every glyph of a hit operation widens the region, not just those near the bar, because the
    // whole operation is emptied and the picture has to show the rest of its text.
    for (const Rect& b : boxes) rl_include(out.region, b);
    // An operation outside the page's own set must be a placed form. Its full box is needed, since
    // a form can draw more than the glyphs listed here.
    if (vis.ops.contains(op)) continue;
    auto form = std::find_if(vis.forms.begin(), vis.forms.end(),
                             [op](const pdf::textvis::PlacedForm& f) { return f.op == op; });
    // A non-finite box has to be caught here: rl_include would silently ignore a NaN edge and the
    // region would come out too small.
    if (form == vis.forms.end() || !rl_finite(form->box)) {
      return std::unexpected(rl_refuse("a form with no bounds"));
    }
    rl_include(out.region, form->box);
  }
  return out;
}

// Blacks out the bar (half a point beyond it on every side) in the raster.
void rl_paint_bar(imagetier::RgbImage& img, const Rect4& rect, double sx, double sy) {
  // Rounds outwards so that partly covered pixels turn black too. At 2 pixels per point, x 10.3 to
  // 20.1 becomes 19.6 to 41.2, so columns 19 to 41 are filled.
  const uint32_t c0 = rl_clamp_px(std::floor((rect[0] - 0.5) * sx), img.width);
  const uint32_t c1 = rl_clamp_px(std::ceil((rect[2] + 0.5) * sx), img.width);
  const uint32_t r0 = rl_clamp_px(std::floor((rect[1] - 0.5) * sy), img.height);
  const uint32_t r1 = rl_clamp_px(std::ceil((rect[3] + 0.5) * sy), img.height);
  // A rectangle given right to left (x1 below x0) marks no columns.
  if (c1 <= c0) return;
  for (uint32_t y = r0; y < r1; ++y) {
    const size_t row = size_t{y} * img.width * 3;
    std::fill(img.pixels.begin() + static_cast<std::ptrdiff_t>(row + size_t{c0} * 3),
              img.pixels.begin() + static_cast<std::ptrdiff_t>(row + size_t{c1} * 3), '\0');
  }
}

}  // namespace

// Sorts the operations into two sets from one visibility model, then edits. Blanking runs after
// emptying with operation ids taken before it, so those ids must still name the same operations
// once others have been emptied.
std::expected<uint64_t, std::string_view> remove_text_under(
    pdf::Document& doc, uint32_t page, std::span<const Rect4> rects,
    std::optional<std::string_view> literal) {
  auto vis = pdf::textvis::page_text_vis(doc, page);
  if (!vis) return std::unexpected(reason::kPageNotReadable);
  std::vector<Rect> grown;
  grown.reserve(rects.size());
  for (const Rect4& r : rects) grown.push_back(rl_grow(r, 2.0));
  pdf::textvis::OpSet full;
  pdf::textvis::OpSet partial;
  for (const auto& [op, boxes] : pdf::textvis::op_glyph_boxes(*vis)) {
    if (!vis->ops.contains(op)) continue;
    const bool touched = std::any_of(boxes.begin(), boxes.end(), [&](const Rect& b) {
      return std::any_of(grown.begin(), grown.end(),
                         [&](const Rect& g) { return rl_overlaps(b, g); });
    });
    if (!touched) continue;
    // Each glyph must fit within a single rectangle, though different glyphs may use different
    // ones. Bars 0 to 50 and 50 to 100 grow to -2 to 52 and 48 to 102, so a glyph from 47 to 53
    // fits neither and its operation is partial.
    const bool all_inside = std::all_of(boxes.begin(), boxes.end(), [&](const Rect& b) {
      return std::any_of(grown.begin(), grown.end(),
                         [&](const Rect& g) { return rl_inside(b, g); });
    });
    (all_inside ? full : partial).insert(op);
  }
  uint64_t count = 0;
  if (!full.empty()) {
    auto emptied = pdf::textvis::empty_ops_any(doc, page, full);
    if (!emptied) return std::unexpected(emptied.error());
    count = *emptied;
  }
  if (!literal || partial.empty()) return count;
  const std::vector<std::string> forms = needles(*literal);
  auto blanked = pdf::textvis::blank_in_page_any(doc, page, partial, forms, ' ');
  if (!blanked) return std::unexpected(blanked.error());
  return count + *blanked;
}

// The page is rendered before anything is emptied, because the picture must still show the
// neighbouring text that the emptied operations draw.
std::expected<void, EngineError> rasterize_region(pdf::Document& doc, uint32_t page, Rect4 rect,
                                                  const PageRender& render) {
  auto vis = pdf::textvis::page_text_vis(doc, page);
  if (!vis) return std::unexpected(EngineError(std::move(vis).error()));
  auto collected = rl_collect(*vis, rect);
  if (!collected) return std::unexpected(std::move(collected).error());
  Rect region = collected->region;
  region.x0 = std::fmax(region.x0, 0.0);
  region.y0 = std::fmax(region.y0, 0.0);
  region.x1 = std::fmin(region.x1, vis->width);
  region.y1 = std::fmin(region.y1, vis->height);
  // Each side is held at zero on its own: for a region off the page in both directions, two
  // negative sides would otherwise multiply to a positive area.
  double area = std::fmax(region.x1 - region.x0, 0.0) * std::fmax(region.y1 - region.y0, 0.0);
  // A rectangle that is not a number marks no place on the page: clipping would quietly turn its
  // NaN edge into the page's edge, so it is refused as a region of no area.
  const Rect asked{rect[0], rect[1], rect[2], rect[3]};
  if (!std::isfinite(area) || !rl_finite(asked)) area = 0;
  const double page_area = vis->width * vis->height;
  // More than this share of the page is a page flatten, which is the caller's decision, not a
  // repair of one bar.
  constexpr double kMaxPageShare = 0.4;
  // On a 612 by 792 page, a region of 612 by 300 is about 38% and passes, while 612 by 330 is
  // about 42% and is refused. Zero area is refused with the same message.
  if (!(area > 0 && area <= kMaxPageShare * page_area)) {
    return std::unexpected(
        rl_refuse(fmt::format("the region would cover {:.0f}% of page {} — refusing a page flatten",
                              area * 100.0 / std::fmax(page_area, 1.0), uint64_t{page} + 1)));
  }
  auto png = render(doc, page);
  if (!png) return std::unexpected(rl_refuse("renderer unavailable: " + png.error().message()));
  auto decoded = imagetier::decode_png(*png);
  if (!decoded) return std::unexpected(rl_refuse("decode: " + decoded.error()));
  imagetier::RgbImage img = imagetier::flatten_to_rgb_over_white(*decoded);
  // The scale comes from the actual image size, so no resolution is assumed. The area check has
  // already ruled out a zero page width or height.
  const double sx = img.width / vis->width;
  const double sy = img.height / vis->height;
  // Blackens the requested rectangle, not the widened region, and must precede the crop that
  // copies these pixels.
  rl_paint_bar(img, rect, sx, sy);
  const uint32_t c0 = rl_clamp_px(std::floor(region.x0 * sx), img.width);
  const uint32_t c1 = rl_clamp_px(std::ceil(region.x1 * sx), img.width);
  const uint32_t r0 = rl_clamp_px(std::floor(region.y0 * sy), img.height);
  const uint32_t r1 = rl_clamp_px(std::ceil(region.y1 * sy), img.height);
  if (c1 <= c0 || r1 <= r0) return std::unexpected(rl_refuse("empty"));
  const uint32_t cw = c1 - c0;
  const uint32_t ch = r1 - r0;
  std::string crop;
  crop.reserve(size_t{cw} * ch * 3);
  for (uint32_t y = r0; y < r1; ++y) {
    crop.append(img.pixels, (size_t{y} * img.width + c0) * 3, size_t{cw} * 3);
  }
  // Uses the whole-pixel edges rather than the region's own, so the crop is not stretched or
  // shifted. At scale 2, a left edge of 10.3 gives column 20 and a patch starting at 10.0.
  const Rect patch{c0 / sx, r0 / sy, c1 / sx, r1 / sy};
  if (!collected->ops.empty()) {
    auto emptied = pdf::textvis::empty_ops_any(doc, page, collected->ops);
    if (!emptied) return std::unexpected(rl_refuse(std::string(emptied.error())));
  }
  auto patched = pdf::textvis::add_region_patch(doc, page, patch, std::move(crop), cw, ch);
  if (!patched) return std::unexpected(EngineError(std::move(patched).error()));
  return {};
}

// Matches on wording, so the phrases here must stay in step with the messages built in
// rasterize_region. A zero-area refusal therefore also reads as too large.
std::string_view region_failure(const EngineError& error) {
  const std::string text = error.message();
  if (text.find("refusing a page flatten") != std::string::npos) return region_word::kTooLarge;
  if (text.find("renderer unavailable") != std::string::npos)
    return region_word::kRendererUnavailable;
  return region_word::kFailed;
}

}  // namespace velmora::engine::residue
