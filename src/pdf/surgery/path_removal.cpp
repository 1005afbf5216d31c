// One pass over the operations: a path's operations are kept as they come, split into subpaths
// (each m or re starts one), and when its painting operator comes, the subpaths whose paint lies
// mostly under one rectangle leave the path, with the ones inside their bounds. A path left with
// no subpath goes with its painting; a clipping path keeps clipping whole, its painting becomes
// `n` and the subpaths left are painted again after it. The bounds are those of a subpath's points
// as the CTM places them, grown by how far the stroke can reach; a curve lies inside the hull of
// its control points, so the bounds never fall short.
#include "pdf/surgery/path_removal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::pdf::paint::path_removal {
namespace {

// How far a stroke can reach past its path, in units of its line width:
// half the width beside a segment, half a diagonal at a square cap's
// corner, and up to half the miter limit times the width at a miter join.
constexpr double kCapReach = 0.70710678118654752;  // sqrt(2) / 2
// The round and bevel joins; any other value is read as the miter join.
constexpr int64_t kRoundJoin = 1;
constexpr int64_t kBevelJoin = 2;
// The share of a subpath's painted bounds under one rectangle above which it goes: a glyph
// contour under a bar lies there nearly whole, while a rule or border that crosses the bar lies
// mostly outside it and carries no text.
constexpr double kMostlyInside = 0.5;

bool path_op_number(const ContentOp& op, size_t k, double& out) {
  return k < op.operands.size() && op.operands[k].number(out) && std::isfinite(out);
}

bool is_path_construction(std::string_view op) {
  return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h" || op == "re";
}

bool is_path_clip(std::string_view op) { return op == "W" || op == "W*"; }

bool is_path_painting(std::string_view op) {
  return op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" ||
         op == "B*" || op == "b" || op == "b*" || op == "n";
}

bool path_op_strokes(std::string_view op) {
  return op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*";
}

// The bounds of one path being built, in the space of the rectangles.
struct PathBounds {
  double x0 = std::numeric_limits<double>::infinity();
  double y0 = std::numeric_limits<double>::infinity();
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = -std::numeric_limits<double>::infinity();
  bool readable = true;

  void add(const Mat3& ctm, double x, double y) {
    const auto [px, py] = ctm.apply(x, y);
    if (!std::isfinite(px) || !std::isfinite(py)) {
      readable = false;
      return;
    }
    x0 = std::min(x0, px);
    x1 = std::max(x1, px);
    y0 = std::min(y0, py);
    y1 = std::max(y1, py);
  }

  // Adds the points of one construction operation; an operand that is not
  // a finite number makes the path unreadable.
  void add_op(const Mat3& ctm, const ContentOp& op) {
    if (op.op == "h") return;
    if (op.op == "re") {
      double x = 0, y = 0, w = 0, h = 0;
      if (!path_op_number(op, 0, x) || !path_op_number(op, 1, y) || !path_op_number(op, 2, w) ||
          !path_op_number(op, 3, h)) {
        readable = false;
        return;
      }
      add(ctm, x, y);
      add(ctm, x + w, y);
      add(ctm, x, y + h);
      add(ctm, x + w, y + h);
      return;
    }
    const size_t need = op.op == "c" ? 6 : (op.op == "v" || op.op == "y") ? 4 : 2;
    if (op.operands.size() < need) {
      readable = false;
      return;
    }
    for (size_t k = 0; k < need; k += 2) {
      double x = 0, y = 0;
      if (!path_op_number(op, k, x) || !path_op_number(op, k + 1, y)) {
        readable = false;
        return;
      }
      add(ctm, x, y);
    }
  }
};

// How far, in the rectangles' space, the stroke of a path painted in `st`
// reaches past the path's points; nothing when the line state is not known.
// The line width is in user space, so it is scaled by a bound of the CTM's
// largest stretch (its Frobenius norm).
std::optional<double> stroke_reach(const PathPaintState& st) {
  const bool miter = !st.line_join || *st.line_join == kMiterJoin;
  if (!st.line_width || (miter && !st.miter_limit)) return std::nullopt;
  const Mat3& m = st.ctm;
  const double stretch = std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d);
  const double factor = miter ? std::max(kCapReach, *st.miter_limit / 2) : kCapReach;
  return *st.line_width * factor * stretch;
}

// A subpath's bounds grown by the reach of its paint; nothing when they hold
// no finite point.
std::optional<Rect> painted_bounds(const PathBounds& b, double reach) {
  if (!b.readable || !(b.x0 <= b.x1) || !(b.y0 <= b.y1) || !std::isfinite(reach)) {
    return std::nullopt;
  }
  return Rect{b.x0 - reach, b.y0 - reach, b.x1 + reach, b.y1 + reach};
}

// How much of `lo`..`hi` lies in `r_lo`..`r_hi`, as a share of its length;
// an extent of no length counts whole when it lies in the range.
double share_inside(double lo, double hi, double r_lo, double r_hi) {
  if (hi <= lo) return r_lo <= lo && lo <= r_hi ? 1.0 : 0.0;
  const double overlap = std::min(hi, r_hi) - std::max(lo, r_lo);
  return overlap > 0 ? overlap / (hi - lo) : 0.0;
}

// True when more than half of the painted bounds lies inside one rectangle
// (all of it, edges included, counts as well).
bool mostly_under_one_rect(const Rect& p, const rectindex::RectYIndex& index,
                           std::span<const Rect> rects) {
  for (const size_t k : index.band_candidates(p.y0, p.y1)) {
    const Rect& r = rects[k];
    if (r.x0 <= p.x0 && p.x1 <= r.x1 && r.y0 <= p.y0 && p.y1 <= r.y1) return true;
    const double share =
        share_inside(p.x0, p.x1, r.x0, r.x1) * share_inside(p.y0, p.y1, r.y0, r.y1);
    if (share > kMostlyInside) return true;
  }
  return false;
}

bool holds(const PathBounds& outer, const PathBounds& inner) {
  return outer.readable && inner.readable && outer.x0 <= inner.x0 && inner.x1 <= outer.x1 &&
         outer.y0 <= inner.y0 && inner.y1 <= outer.y1;
}

// One subpath of the path being built: its operations in the output, [begin, end), and the
// bounds of its points.
struct Subpath {
  size_t begin = 0;
  size_t end = 0;
  PathBounds bounds;
};

// Which subpaths of one painted path go: those whose paint lies mostly under one rectangle
// (glyph contours under a bar), then those lying within the bounds of one that goes (the
// counters of its letters, which drawn alone would fill where the letter's holes were).
std::vector<bool> subpaths_under(std::span<const Subpath> subs, double reach,
                                 const rectindex::RectYIndex& index, std::span<const Rect> rects) {
  std::vector<bool> drop(subs.size(), false);
  std::vector<size_t> dropped;
  for (size_t k = 0; k < subs.size(); ++k) {
    const std::optional<Rect> p = painted_bounds(subs[k].bounds, reach);
    if (p && mostly_under_one_rect(*p, index, rects)) {
      drop[k] = true;
      dropped.push_back(k);
    }
  }
  if (dropped.empty()) return drop;
  for (size_t k = 0; k < subs.size(); ++k) {
    if (drop[k]) continue;
    for (const size_t d : dropped) {
      if (holds(subs[d].bounds, subs[k].bounds)) {
        drop[k] = true;
        break;
      }
    }
  }
  return drop;
}

}  // namespace

PathPaintState PathPaintState::at_start(LineStart start) {
  PathPaintState st;
  if (start == LineStart::kInherited) {
    st.line_width.reset();
    st.miter_limit.reset();
    st.line_join.reset();
  }
  return st;
}

PaintTracker::PaintTracker(hidden::SharedNode node, LineStart start) : node_(std::move(node)) {
  st_ = PathPaintState::at_start(start);
}

void PaintTracker::step(const ContentOp& op) {
  if (op.op == "q") {
    saved_.push_back(st_);
  } else if (op.op == "Q") {
    if (!saved_.empty()) {
      st_ = saved_.back();
      saved_.pop_back();
    }
  } else if (op.op == "cm") {
    if (const auto m = read_matrix(op.operands)) {
      st_.ctm = Mat3::mul(Mat3{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}, st_.ctm);
    }
  } else if (op.op == "w") {
    double v = 0;
    if (path_op_number(op, 0, v)) st_.line_width = std::fabs(v);
  } else if (op.op == "M") {
    double v = 0;
    if (path_op_number(op, 0, v)) st_.miter_limit = std::fabs(v);
  } else if (op.op == "j") {
    double v = 0;
    st_.line_join.reset();
    if (path_op_number(op, 0, v)) {
      st_.line_join = v == kRoundJoin ? kRoundJoin : v == kBevelJoin ? kBevelJoin : kMiterJoin;
    }
  } else if (op.op == "gs") {
    st_.line_join.reset();
    if (!node_) return;
    for (const std::string& key : hidden::name_operands(op.operands)) {
      if (const auto gs = node_->gstate(key)) {
        if (gs->line_width) st_.line_width = std::fabs(*gs->line_width);
        if (gs->miter_limit) st_.miter_limit = std::fabs(*gs->miter_limit);
      }
    }
  }
}

bool remove_paths_under(std::vector<ContentOp>& ops, const hidden::SharedNode& node,
                        std::span<const Rect> rects, LineStart start,
                        structtree::ScrubbedMcids* scrubbed) {
  if (rects.empty()) return false;
  const rectindex::RectYIndex index(rects);
  structtree::McidStack mcids;
  PaintTracker tracker(node, start);
  bool changed = false;
  std::vector<ContentOp> out;
  out.reserve(ops.size());
  // The path being built began at out[path_start]; its subpaths in order.
  size_t path_start = 0;
  bool in_path = false;
  bool path_clips = false;
  std::vector<Subpath> subs;
  for (ContentOp& op : ops) {
    structtree::track_mcid_stack(mcids, op);
    tracker.step(op);
    if (is_path_construction(op.op)) {
      if (!in_path) {
        in_path = true;
        path_start = out.size();
        subs.clear();
        path_clips = false;
      }
      // Each m or re starts a subpath; what follows a closed one without an m goes with it.
      if (subs.empty() || op.op == "m" || op.op == "re") subs.push_back(Subpath{out.size(), 0, {}});
      subs.back().bounds.add_op(tracker.state().ctm, op);
      out.push_back(std::move(op));
      subs.back().end = out.size();
      continue;
    }
    if (in_path && is_path_clip(op.op)) {
      path_clips = true;
      out.push_back(std::move(op));
      continue;
    }
    if (in_path && is_path_painting(op.op)) {
      in_path = false;
      if (op.op == "n") {
        out.push_back(std::move(op));
        continue;
      }
      // A stroke whose width is not known cannot be measured: it stays, as a path reaching past
      // the bars does.
      const std::optional<double> reach =
          path_op_strokes(op.op) ? stroke_reach(tracker.state()) : std::optional<double>(0);
      if (!reach) {
        out.push_back(std::move(op));
        continue;
      }
      const std::vector<bool> drop = subpaths_under(subs, *reach, index, rects);
      if (std::ranges::none_of(drop, [](bool d) { return d; })) {
        out.push_back(std::move(op));
        continue;
      }
      changed = true;
      if (scrubbed != nullptr) structtree::record_active_mcids(*scrubbed, mcids);
      std::vector<ContentOp> path(
          std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(path_start)),
          std::make_move_iterator(out.end()));
      out.resize(path_start);
      const auto kept_subpaths = [&] {
        bool any = false;
        for (size_t k = 0; k < subs.size(); ++k) {
          if (drop[k]) continue;
          any = true;
          for (size_t j = subs[k].begin; j < subs[k].end; ++j) out.push_back(path[j - path_start]);
        }
        return any;
      };
      if (path_clips) {
        // The clip stays whole for what follows; only the painting goes, and the subpaths
        // left are painted again inside it, which paints no more than the path did.
        for (ContentOp& kept : path) out.push_back(kept);
        out.push_back(ContentOp{"n", {}});
        if (kept_subpaths()) out.push_back(std::move(op));
      } else if (kept_subpaths()) {
        out.push_back(std::move(op));
      }
      continue;
    }
    // Anything else ends a path being built: it is kept as it stands.
    in_path = false;
    out.push_back(std::move(op));
  }
  ops = std::move(out);
  return changed;
}

}  // namespace velmora::pdf::paint::path_removal
