// The residual check reads a rewritten list the way a viewer does: the list is encoded and walked
// again, so whatever the rewrite produced (a TJ whose adjustments moved a kept glyph under a
// rectangle, a font whose codes are wider than the walk that cut them thought) is judged by
// where it lands now and not by what the rewrite meant to do.
#include "pdf/surgery/residual.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "pdf/content/encode.h"
#include "pdf/surgery/glyph_surgery.h"
#include "pdf/surgery/structtree.h"
#include "pdf/text/rectindex.h"

namespace velmora::pdf::paint::residual {
namespace {

// A run is read along its baseline when every glyph's direction has cosine
// above this and |sine| below kResidualAxisSin.
constexpr double kResidualAxisCos = 0.99;
constexpr double kResidualAxisSin = 0.02;
// Share of a glyph's span (and of a line's height) given up on each side
// before the test, so a glyph that only grazes a neighbour's rectangle is
// not taken for a leak.
constexpr double kResidualInset = 0.1;

// The closed overlap of [a0, a1] x [b0, b1] with `r`. NaN bounds make the
// comparisons false, which the caller's band query has already widened for.
bool residual_closed_hit(double a0, double a1, double b0, double b1, const Rect& r) {
  return std::max(a0, r.x0) <= std::min(a1, r.x1) && std::max(b0, r.y0) <= std::min(b1, r.y1);
}

bool item_shows_bytes(const TextItem& item) {
  return std::ranges::any_of(item.segments, [](const TextSegment& seg) {
    const auto* s = std::get_if<ShowSegment>(&seg);
    return s != nullptr && !s->bytes.empty();
  });
}

bool item_is_horizontal(const TextItem& item) {
  if (item.glyphs.empty()) return false;
  return std::ranges::all_of(item.glyphs, [](const GlyphPos& g) {
    return g.dir.x > kResidualAxisCos && std::fabs(g.dir.y) < kResidualAxisSin;
  });
}

// The horizontal run's codes placed along the baseline from its start, each
// span tested against the rectangles that may meet the line's inset band.
bool horizontal_item_hits(const TextItem& item, const rectindex::RectYIndex& index,
                          std::span<const Rect> rects) {
  const double h = item.y1 - item.y0;
  const double lo = item.y0 + h * kResidualInset;
  const double hi = item.y1 - h * kResidualInset;
  const std::vector<size_t> candidates = index.band_candidates(lo, hi);
  if (candidates.empty()) return false;
  double x = item.origin_x;
  for (const TextSegment& seg : item.segments) {
    if (const auto* adj = std::get_if<AdjustSegment>(&seg)) {
      x += item.advance_scale * (-adj->value / 1000.0);
      continue;
    }
    const auto& show = std::get<ShowSegment>(seg);
    for (const double w : show.advances) {
      const double next = x + item.advance_scale * (w / 1000.0);
      double s0 = std::min(x, next);
      double s1 = std::max(x, next);
      const double inset = (s1 - s0) * kResidualInset;
      s0 += inset;
      s1 -= inset;
      for (const size_t k : candidates) {
        if (residual_closed_hit(s0, s1, lo, hi, rects[k])) return true;
      }
      x = next;
    }
  }
  return false;
}

// Rotated, vertical or glyphless runs: the per-code boxes of glyph surgery
// when it has them, else the item's whole box by strict overlap.
bool other_item_hits(const TextItem& item, const rectindex::RectYIndex& index,
                     std::span<const Rect> rects) {
  if (const auto boxes = glyph_surgery::rotated_per_code_boxes(item)) {
    for (const Rect& b : *boxes) {
      const double dx = (b.x1 - b.x0) * kResidualInset;
      const double dy = (b.y1 - b.y0) * kResidualInset;
      const double x0 = b.x0 + dx, x1 = b.x1 - dx, y0 = b.y0 + dy, y1 = b.y1 - dy;
      for (const size_t k : index.band_candidates(y0, y1)) {
        if (residual_closed_hit(x0, x1, y0, y1, rects[k])) return true;
      }
    }
    return false;
  }
  for (const size_t k : index.band_candidates(item.y0, item.y1)) {
    const Rect& r = rects[k];
    if (r.x0 < item.x1 && item.x0 < r.x1 && r.y0 < item.y1 && item.y0 < r.y1) return true;
  }
  return false;
}

// The list encoded and walked again: its text items, their operation
// indices positions in `ops`. Empty bytes walk to nothing.
std::expected<std::vector<TextItem>, PdfRsError> rewalk_items(std::span<const ContentOp> ops,
                                                              const fonts::FontMap& fonts,
                                                              const TextState* inherited) {
  auto bytes = encode_ops_bi_safe(ops);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->empty()) return std::vector<TextItem>{};
  // Only the items are wanted: the operations are `ops` again.
  auto walked = walk_content_from(*bytes, fonts, inherited, &drop_page_ops());
  if (!walked) return std::unexpected(std::move(walked.error()));
  return std::move(walked->items);
}

}  // namespace

std::expected<std::vector<size_t>, PdfRsError> residual_text_ops(std::span<const ContentOp> ops,
                                                                 const fonts::FontMap& fonts,
                                                                 std::span<const Rect> rects,
                                                                 const TextState* inherited) {
  auto items = rewalk_items(ops, fonts, inherited);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<size_t> hits;
  if (items->empty() || rects.empty()) return hits;
  const rectindex::RectYIndex index(rects);
  for (const TextItem& item : *items) {
    if (!item_shows_bytes(item)) continue;
    const bool hit = item_is_horizontal(item) ? horizontal_item_hits(item, index, rects)
                                              : other_item_hits(item, index, rects);
    if (hit) hits.push_back(item.op_index);
  }
  std::ranges::sort(hits);
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits;
}

std::expected<void, PdfRsError> verify_and_fix_residual_text(
    std::vector<ContentOp>& ops, const fonts::FontMap& fonts, std::span<const Rect> rects,
    structtree::ScrubbedMcids* scrubbed_mcids, const TextState* inherited) {
  if (rects.empty()) return {};
  for (int pass = 0; pass < kResidualFixPasses; ++pass) {
    auto hits = residual_text_ops(ops, fonts, rects, inherited);
    if (!hits) return std::unexpected(std::move(hits.error()));
    if (hits->empty()) return {};
    if (scrubbed_mcids != nullptr) structtree::record_mcids_at_indices(*scrubbed_mcids, ops, *hits);
    auto items = rewalk_items(ops, fonts, inherited);
    if (!items) return std::unexpected(std::move(items.error()));
    std::map<size_t, const TextItem*> by_op;
    for (const TextItem& item : *items) by_op[item.op_index] = &item;
    // Highest index first: a show replaced by several operations moves only
    // the ones after it, which are already fixed.
    for (auto it = hits->rbegin(); it != hits->rend(); ++it) {
      const size_t i = *it;
      const auto found = by_op.find(i);
      if (found == by_op.end() || i >= ops.size()) continue;
      auto fixed =
          glyph_surgery::rewrite_text_op_per_glyph_ex(ops[i], *found->second, rects, nullptr);
      const auto at = ops.begin() + static_cast<std::ptrdiff_t>(i);
      ops.erase(at);
      ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(i),
                 std::make_move_iterator(fixed.ops.begin()),
                 std::make_move_iterator(fixed.ops.end()));
    }
  }
  auto left = residual_text_ops(ops, fonts, rects, inherited);
  if (!left) return std::unexpected(std::move(left.error()));
  if (left->empty()) return {};
  return std::unexpected(
      PdfRsError::surgery(fmt::format("redaction residual self-check failed: {} op(s) still show "
                                      "glyphs inside a removal rect after "
                                      "{} fix passes \u2014 refusing to emit a leaking page",
                                      left->size(), kResidualFixPasses)));
}

}  // namespace velmora::pdf::paint::residual
