// The verdict on one glyph: an ordered list of rules over the model of the page, the first rule
// that applies decides. Whatever the model holds as unknown ends in an uncertain verdict, so only
// what is known for certain makes a glyph visible or hidden. No allocation: the judge only reads
// the model.
#include "pdf/text/textvis.h"

#include <array>
#include <cmath>
#include <optional>

namespace velmora::pdf::textvis {

namespace {

// Tolerances of the geometric rules, in points of the frame: a glyph box
// thinner than kDegenerate is not a glyph anyone reads; kEdgeSlack absorbs
// the rounding of producers that place text flush with a page or clip edge.
constexpr double kDegenerate = 0.05;
constexpr double kEdgeSlack = 0.5;
// Font sizes, in points: below kTinySize nothing is legible, below
// kSmallSize legibility depends on the viewer's zoom.
constexpr double kTinySize = 1;
constexpr double kSmallSize = 4;
// Luminance differences between text and what lies under it: below
// kHiddenContrast the text cannot be told from its background, below
// kWeakContrast it can only be read with effort.
constexpr double kHiddenContrast = 0.12;
constexpr double kWeakContrast = 0.35;

bool overlaps(const Rect& a, const Rect& g) {
  return a.x0 < g.x1 && g.x0 < a.x1 && a.y0 < g.y1 && g.y0 < a.y1;
}

bool contains(const Rect& b, const Rect& g) {
  return g.x0 >= b.x0 && g.y0 >= b.y0 && g.x1 <= b.x1 && g.y1 <= b.y1;
}

// Whether the convex quadrilateral `q` (corners in order, either way round)
// holds every corner of `g`. A quadrilateral without area holds nothing.
bool quad_holds(const std::array<Point, 4>& q, const Rect& g) {
  double area2 = 0;
  for (size_t k = 0; k < q.size(); ++k) {
    const Point& a = q[k];
    const Point& b = q[(k + 1) % q.size()];
    area2 += a.x * b.y - b.x * a.y;
  }
  if (!std::isfinite(area2) || area2 == 0) return false;
  const double turn = area2 > 0 ? 1.0 : -1.0;
  const std::array<Point, 4> corners{Point{g.x0, g.y0}, Point{g.x1, g.y0}, Point{g.x1, g.y1},
                                     Point{g.x0, g.y1}};
  for (size_t k = 0; k < q.size(); ++k) {
    const Point& a = q[k];
    const Point& b = q[(k + 1) % q.size()];
    for (const Point& c : corners) {
      const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (!(cross * turn >= 0)) return false;
    }
  }
  return true;
}

// Whether the area certainly paints all of the glyph box: inside both its
// (clipped) box and its known shape.
bool paints_all_of(const PaintedArea& p, const Rect& g) {
  return p.quad.has_value() && contains(p.box, g) && quad_holds(*p.quad, g);
}

// Visible before uncertain before hidden.
int visibility_rank(const GlyphVis& v) {
  switch (v.kind) {
    case GlyphVis::Kind::Visible:
      return 2;
    case GlyphVis::Kind::Uncertain:
      return 1;
    case GlyphVis::Kind::Hidden:
      break;
  }
  return 0;
}

// The clip tests: hidden when the glyph misses one rectangle, uncertain when
// one cuts it. A rectangle without area (the clip of an empty path) shows
// nothing at all, whatever the glyph touches.
std::optional<GlyphVis> clip_verdict(const std::vector<Rect>& clip, const Rect& g) {
  for (const Rect& c : clip) {
    const bool empty = !(c.x0 < c.x1 && c.y0 < c.y1);
    if (empty || c.x0 >= g.x1 || g.x0 >= c.x1 || c.y0 >= g.y1 || g.y0 >= c.y1) {
      return GlyphVis::hidden("clipped");
    }
    if (!(g.x0 >= c.x0 - kEdgeSlack && g.y0 >= c.y0 - kEdgeSlack && g.x1 <= c.x1 + kEdgeSlack &&
          g.y1 <= c.y1 + kEdgeSlack)) {
      return GlyphVis::uncertain("partly-clipped");
    }
  }
  return std::nullopt;
}

std::optional<GlyphVis> state_verdict(const TextOpState& st) {
  if (st.render_mode == 3 || st.render_mode == 7) return GlyphVis::hidden("render-mode");
  if (st.render_mode < 0 || st.render_mode > 2) return GlyphVis::uncertain("render-mode");
  if (st.oc == OcState::Off) return GlyphVis::hidden("optional-content-off");
  if (st.oc == OcState::Unknown && st.in_oc) return GlyphVis::uncertain("optional-content");
  return std::nullopt;
}

std::optional<GlyphVis> geometry_verdict(const Rect& g, double size, double width, double height) {
  const bool finite =
      std::isfinite(g.x0) && std::isfinite(g.y0) && std::isfinite(g.x1) && std::isfinite(g.y1);
  if (!finite || g.y1 - g.y0 <= kDegenerate || g.x1 - g.x0 <= kDegenerate) {
    return GlyphVis::uncertain("degenerate-glyph");
  }
  if (g.y0 >= height || g.y1 <= 0 || g.x1 <= 0 || g.x0 >= width)
    return GlyphVis::hidden("off-page");
  if (g.x0 < -kEdgeSlack || g.y0 < -kEdgeSlack || g.x1 > width + kEdgeSlack ||
      g.y1 > height + kEdgeSlack) {
    return GlyphVis::uncertain("partly-off-page");
  }
  if (size < kTinySize) return GlyphVis::hidden("tiny");
  if (size < kSmallSize) return GlyphVis::uncertain("small");
  return std::nullopt;
}

// What lies over and under the glyph, and the contrast against what is under it.
GlyphVis paint_verdict(const PageTextVis& vis, const TextOpState& st, const Rect& g,
                       double text_lum) {
  for (const Rect& a : vis.annots) {
    if (overlaps(a, g)) return GlyphVis::uncertain("annotation-over");
  }
  const PaintedArea* below = nullptr;
  for (const PaintedArea& p : vis.painted) {
    if (!overlaps(p.box, g)) continue;
    if (p.op < st.op) {
      below = &p;
      continue;
    }
    if (p.op == st.op) continue;
    if (!p.opaque) return GlyphVis::uncertain("translucent-over");
    if (p.luminance && paints_all_of(p, g)) return GlyphVis::hidden("covered");
    return GlyphVis::uncertain("drawn-over");
  }
  double background = 1.0;  // white paper
  if (below != nullptr) {
    if (!below->opaque || !paints_all_of(*below, g) || !below->luminance) {
      return GlyphVis::uncertain("background");
    }
    background = *below->luminance;
  }
  const double diff = std::abs(text_lum - background);
  if (diff < kHiddenContrast) return GlyphVis::hidden("low-contrast");
  if (diff < kWeakContrast) return GlyphVis::uncertain("low-contrast");
  return GlyphVis::visible();
}

}  // namespace

GlyphVis PageTextVis::judge(uint64_t op, const Rect& glyph, double size) const {
  const auto it = ops.find(op);
  if (it == ops.end()) return GlyphVis::uncertain("not a page-content text operator");
  const TextOpState& st = it->second;
  if (auto v = state_verdict(st)) return *v;
  if (auto v = geometry_verdict(glyph, size, width, height)) return *v;
  if (!st.clip) return GlyphVis::uncertain("clip-not-rectangular");
  if (auto v = clip_verdict(*st.clip, glyph)) return *v;
  if (st.font_flag) return GlyphVis::uncertain("font");
  if (!st.alpha || *st.alpha != 1.0) return GlyphVis::uncertain("transparency");
  // A glyph that is filled and stroked shows as well as the better of the two
  // (a white fill outlined in black reads as black text).
  const bool fills = st.render_mode != 1 && st.render_mode != 5;
  const bool strokes =
      st.render_mode == 1 || st.render_mode == 2 || st.render_mode == 5 || st.render_mode == 6;
  const auto by_colour = [&](const std::optional<double>& lum) {
    return lum ? paint_verdict(*this, st, glyph, *lum) : GlyphVis::uncertain("colour");
  };
  if (!strokes) return by_colour(st.fill);
  if (!fills) return by_colour(st.stroke);
  const GlyphVis by_fill = by_colour(st.fill);
  const GlyphVis by_stroke = by_colour(st.stroke);
  return visibility_rank(by_stroke) > visibility_rank(by_fill) ? by_stroke : by_fill;
}

}  // namespace velmora::pdf::textvis
