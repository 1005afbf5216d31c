// The ladder answers the leak gate page by page. A page counts as cleaned by a rung only once none
// of its boxes leaks when checked alone; the rungs after the grown repaint work on the boxes that
// still leak, each step under an edit of its own so that a render or a save after it never sees
// stale bytes. Tokens are planned per page from what the page holds now: its frame for the
// displayed size, its text for the obstacles a widened bar must keep clear of.
#include "orchestrator/imagetier/apply_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/backend/pure_paint.h"
#include "orchestrator/forensics/residue_finalize.h"
#include "orchestrator/run/finish.h"
#include "orchestrator/run/tokenize.h"
#include "pdf/surgery/canonical.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine::apply_rects {

namespace {

using residue::Rect4;
using residue::Repair;
using residue::Unresolved;

// What marks a painting error as the leak gate's refusal rather than a failure to paint.
constexpr std::string_view kApLeakGate = "POST-PAINT LEAK GATE";
constexpr std::string_view kApWhere = "page";
// Painting modes: the user's boxes are painted as drawn, the engine's with the removal band
// narrowed across the line (the box's shrink); the grown repaint never narrows.
constexpr uint8_t kApUserMode = 1;
constexpr uint8_t kApEngineMode = 0;
constexpr uint8_t kApRepaintMode = 1;

Rect4 ap_rect(const PaintRect& box) { return {box.x0, box.y0, box.x1, box.y1}; }

// The boxes by page, pages ascending, each page's boxes in input order.
std::map<uint32_t, std::vector<PaintRect>> ap_by_page(std::span<const PaintRect> boxes) {
  std::map<uint32_t, std::vector<PaintRect>> pages;
  for (const PaintRect& box : boxes) pages[box.page].push_back(box);
  return pages;
}

// Whether text still extracts under `rect` alone on `page`; a page that does not read leaks.
bool ap_leaks(const PureDoc& doc, uint32_t page, const Rect4& rect) {
  const pdf::paint::CanonicalRect one[] = {{rect[0], rect[1], rect[2], rect[3]}};
  const auto read = doc.doc.read();
  return !pure::assert_no_residual_chars(*read, page, one).has_value();
}

// The records of `records` that still leak, in order.
std::vector<Rect4> ap_still_leaking(const PureDoc& doc, uint32_t page,
                                    std::span<const Rect4> records) {
  std::vector<Rect4> left;
  for (const Rect4& r : records)
    if (ap_leaks(doc, page, r)) left.push_back(r);
  return left;
}

// The page's boxes painted again, each grown on every side and never narrowed. The outcome is
// left to the re-check that follows: a refusal here only means some box still leaks.
void ap_repaint_grown(const LadderPaint& paint, PureDoc& doc, std::span<const PaintRect> boxes) {
  constexpr float g = run::kReredactGrow;
  std::vector<PaintRect> grown;
  grown.reserve(boxes.size());
  for (const PaintRect& b : boxes)
    grown.push_back(PaintRect{b.page, b.x0 - g, b.y0 - g, b.x1 + g, b.y1 + g, 0});
  (void)paint(doc, grown, kApRepaintMode, false);
}

void ap_add_tried(std::vector<std::string>& tried, std::string_view word) {
  if (std::find(tried.begin(), tried.end(), word) == tried.end()) tried.emplace_back(word);
}

// One rung step over one record. A failure is written to standard error and, for the raster,
// named in `tried`; the ladder goes on either way.
void ap_rung_step(PureDoc& doc, std::string_view rung, uint32_t page, const Rect4& rect,
                  const residue::PageRender& render, std::vector<std::string>& tried) {
  // begin_edit advances the edit generation and drops the cached bytes before the change.
  auto edit = pure::begin_edit(doc);
  if (rung == residue::action::kRemovedText) {
    const Rect4 one[] = {rect};
    auto removed = residue::remove_text_under(*edit, page, one, std::nullopt);
    if (!removed) fmt::print(stderr, "ladder: {} page {}: {}\n", rung, page + 1, removed.error());
    return;
  }
  auto patched = residue::rasterize_region(*edit, page, rect, render);
  if (patched) return;
  fmt::print(stderr, "ladder: {} page {}: {}\n", rung, page + 1, patched.error().message());
  ap_add_tried(tried, residue::region_failure(patched.error()));
}

// The working document as the redacted output would be saved; none when the save fails.
std::optional<std::string> ap_working_bytes(const PureDoc& doc) {
  auto saved = save::save_redacted_bytes(doc);
  if (!saved) return std::nullopt;
  return std::move(saved->bytes);
}

EngineError ap_unresolved(const PureDoc& doc, uint32_t page, std::span<const Rect4> left,
                          const std::vector<std::string>& tried, PaintError gate) {
  std::vector<Unresolved> items;
  items.reserve(left.size());
  for (const Rect4& r : left)
    items.push_back(Unresolved{uint64_t{page} + 1, std::string(kEditorCategory), r,
                               std::string(kApWhere), tried, std::nullopt});
  EngineError refusal =
      EngineError::with_unresolved(std::move(items), EngineError(std::move(gate)));
  return std::move(refusal).with_working(ap_working_bytes(doc));
}

// The ladder over one page the leak gate refused with `gate`.
std::expected<void, EngineError> ap_ladder(const LadderPaint& paint, PureDoc& doc, uint32_t page,
                                           std::span<const PaintRect> boxes, PaintError gate,
                                           std::vector<Repair>& repairs,
                                           const residue::PageRender& render) {
  std::vector<Rect4> records;
  records.reserve(boxes.size());
  for (const PaintRect& b : boxes) records.push_back(ap_rect(b));

  ap_repaint_grown(paint, doc, boxes);
  std::vector<Rect4> left = ap_still_leaking(doc, page, records);
  const uint64_t shown_page = uint64_t{page} + 1;
  if (left.empty()) {
    repairs.push_back(Repair{std::string(kEditorCategory), shown_page,
                             std::string(residue::action::kReredacted)});
    return {};
  }

  std::vector<std::string> tried = {std::string(residue::action::kReredacted)};
  constexpr std::string_view kRungs[] = {residue::action::kRemovedText,
                                         residue::action::kRasterizedRegion};
  for (std::string_view rung : kRungs) {
    tried.emplace_back(rung);
    for (const Rect4& r : left) ap_rung_step(doc, rung, page, r, render, tried);
    left = ap_still_leaking(doc, page, left);
    if (left.empty()) {
      repairs.push_back(Repair{std::string(kEditorCategory), shown_page, std::string(rung)});
      return {};
    }
  }
  return std::unexpected(ap_unresolved(doc, page, left, tried, std::move(gate)));
}

}  // namespace

std::expected<void, EngineError> paint_with_ladder(const PureBackend& backend, PureDoc& doc,
                                                   std::span<const PaintRect> boxes, bool user,
                                                   std::vector<residue::Repair>& repairs,
                                                   const residue::PageRender& render) {
  const LadderPaint paint = [&backend](PureDoc& d, std::span<const PaintRect> rects, uint8_t mode,
                                       bool shrink) {
    return backend.paint_pages(d, rects, mode, shrink, {});
  };
  return paint_with_ladder_using(paint, doc, boxes, user, repairs, render);
}

std::expected<void, EngineError> paint_with_ladder_using(const LadderPaint& paint, PureDoc& doc,
                                                         std::span<const PaintRect> boxes,
                                                         bool user,
                                                         std::vector<residue::Repair>& repairs,
                                                         const residue::PageRender& render) {
  const uint8_t mode = user ? kApUserMode : kApEngineMode;
  for (const auto& [page, page_boxes] : ap_by_page(boxes)) {
    auto painted = paint(doc, page_boxes, mode, !user);
    if (painted) continue;
    if (painted.error().text().find(kApLeakGate) == std::string::npos)
      return std::unexpected(EngineError(std::move(painted).error()).context("paint"));
    auto laddered =
        ap_ladder(paint, doc, page, page_boxes, std::move(painted).error(), repairs, render);
    if (!laddered) return laddered;
  }
  return {};
}

namespace {

// Where and how a page's tokens are drawn: the rotation handed to the drawer, the right limit of
// widening and the page size handed to the drawer.
struct ApTokenPage {
  int32_t rotation = 0;
  float right_limit = std::numeric_limits<float>::infinity();
  float width = 0;
  float height = 0;
};

// The page's canonical frame decides: bars and tokens are both placed in it, so its rotation puts
// the token upright where the bar is, and its width (cropped, turned, /UserUnit-scaled) is the
// edge of the page as displayed. Only a page whose frame cannot be read falls back on the
// caller's maps and the raw media box.
ApTokenPage ap_token_page(const PureBackend& backend, const PureDoc& doc, uint32_t page,
                          const std::map<uint32_t, float>& page_heights,
                          const std::map<uint32_t, int32_t>& page_rotations) {
  ApTokenPage out;
  std::optional<pdf::pagectm::PageFrame> frame;
  {
    const auto read = doc.doc.read();
    if (auto f = pdf::pagectm::page_frame(*read, page)) frame = *f;
  }
  float displayed = 0;
  if (frame) {
    out.rotation = static_cast<int32_t>(frame->rotation);
    out.width = static_cast<float>(frame->x1);
    out.height = static_cast<float>(frame->y1);
    displayed = out.width;
  } else {
    if (auto it = page_rotations.find(page); it != page_rotations.end()) out.rotation = it->second;
    if (auto dims = backend.page_dims_media(doc, page)) out.width = dims->width;
    if (auto it = page_heights.find(page); it != page_heights.end()) out.height = it->second;
    const int32_t quarter = ((out.rotation % 360) + 360) % 360;
    displayed = quarter == 90 || quarter == 270 ? out.height : out.width;
  }
  if (displayed > 0) out.right_limit = displayed;
  return out;
}

std::vector<pdf::stext::SpanBox> ap_text_boxes(const PureBackend& backend, const PureDoc& doc,
                                               uint32_t page) {
  std::vector<pdf::stext::SpanBox> boxes;
  auto flat = backend.extract_page_flat(doc, page);
  if (!flat) return boxes;
  boxes.reserve(flat->spans.size());
  for (const auto& span : flat->spans) boxes.push_back(span.bbox);
  return boxes;
}

// Widens the overlays whose token does not fit and paints the widened bars. Returns the backings
// of the bars painted; when the painting fails, the overlays get their bars back as they were and
// nothing is returned, so that no token is fitted to a bar the page does not show.
std::vector<TokenBacking> ap_widen(const PureBackend& backend, PureDoc& doc, uint32_t page,
                                   float right_limit, std::vector<TokenPainter>& overlays) {
  std::vector<PaintRect> before;
  before.reserve(overlays.size());
  for (const TokenPainter& o : overlays) before.push_back(o.rect);
  const auto widened =
      tokens::grow_token_boxes(overlays, ap_text_boxes(backend, doc, page), right_limit);
  if (widened.empty()) return {};
  std::vector<PaintRect> bars;
  bars.reserve(widened.size());
  for (const auto& [was, now] : widened)
    bars.push_back(PaintRect{now.page, now.x0, now.y0, now.x1, now.y1, 0});
  auto painted = backend.paint_pages(doc, bars, pure::kPaintModeBarsOnly, false, {});
  if (!painted) {
    fmt::print(stderr, "warning: token backing on p{} not painted: {}\n", page,
               painted.error().text());
    for (size_t i = 0; i < overlays.size(); ++i) overlays[i].rect = before[i];
    return {};
  }
  std::vector<TokenBacking> out;
  out.reserve(widened.size());
  for (const auto& [was, now] : widened) out.push_back(TokenBacking{page, was, now});
  return out;
}

// Fits and draws the overlays' tokens; the overlays whose token was drawn go to `drawn`.
std::expected<void, EngineError> ap_draw_page(const PureBackend& backend, PureDoc& doc,
                                              uint32_t page, const ApTokenPage& where,
                                              std::span<const TokenPainter> overlays,
                                              std::vector<TokenPainter>& drawn) {
  std::vector<DrawToken> items;
  std::vector<size_t> item_overlay;
  for (size_t i = 0; i < overlays.size(); ++i) {
    if (auto item = run::tokenize::label_entry(overlays[i])) {
      items.push_back(std::move(*item));
      item_overlay.push_back(i);
    }
  }
  auto outcomes =
      with_ctx(backend.draw_tokens_on_page(doc, page, where.rotation, run::tokenize::kLabelColour,
                                           where.width, where.height, items),
               [&] { return fmt::format("load_pdf_page {} (token draw)", page); });
  if (!outcomes) return std::unexpected(std::move(outcomes).error());
  for (size_t k = 0; k < items.size(); ++k) {
    const DrawOutcome* outcome = k < outcomes->size() ? &(*outcomes)[k] : nullptr;
    if (outcome != nullptr && outcome->error) {
      fmt::print(stderr, "warning: token draw '{}' on p{} failed: {}\n", items[k].text, page,
                 outcome->error->message());
    } else if (outcome != nullptr && outcome->drawn) {
      drawn.push_back(overlays[item_overlay[k]]);
    } else {
      fmt::print(stderr, "warning: token '{}' on p{} not drawn (shim unavailable or degenerate)\n",
                 items[k].text, page);
    }
  }
  return {};
}

}  // namespace

std::expected<TokensDrawn, EngineError> draw_tokens(
    const PureBackend& backend, PureDoc& doc, std::vector<TokenPainter> painters,
    const std::map<uint32_t, float>& page_heights,
    const std::map<uint32_t, int32_t>& page_rotations) {
  std::map<uint64_t, std::vector<TokenPainter>> by_page;
  for (TokenPainter& p : painters) by_page[p.page].push_back(std::move(p));
  TokensDrawn out;
  for (auto& [page, list] : by_page) {
    std::vector<TokenPainter> overlays = tokens::dedup_token_overlays(page, std::move(list));
    if (overlays.empty()) continue;
    // No document has a page past 32 bits; drawing it on the page its low bits name would put a
    // token on the wrong page.
    if (page > UINT32_MAX) {
      return std::unexpected(EngineError::plain(fmt::format("page index {} out of range", page))
                                 .context(fmt::format("load_pdf_page {} (token draw)", page)));
    }
    const auto page32 = static_cast<uint32_t>(page);
    const ApTokenPage where = ap_token_page(backend, doc, page32, page_heights, page_rotations);
    std::vector<TokenBacking> backings =
        ap_widen(backend, doc, page32, where.right_limit, overlays);
    out.backings.insert(out.backings.end(), backings.begin(), backings.end());
    auto done = ap_draw_page(backend, doc, page32, where, overlays, out.drawn);
    if (!done) return std::unexpected(std::move(done).error());
  }
  return out;
}

}  // namespace velmora::engine::apply_rects
