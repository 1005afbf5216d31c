// One pass over the operations with a write cursor: a path's operations are kept as they come, and
// when its painting operator shows that the whole painted area lies inside one rectangle, the
// cursor goes back to where the path began (or, for a clip, only the painting is replaced by `n`).
// The bounds are those of the path's points as the CTM places them, grown by how far the stroke can
// reach; a curve lies inside the hull of its control points, so the bounds never fall short.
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

// True when the painted area lies inside one rectangle (edges included).
bool painted_area_under_one_rect(const PathBounds& b, double reach,
                                 const rectindex::RectYIndex& index, std::span<const Rect> rects) {
  if (!b.readable || !(b.x0 <= b.x1) || !(b.y0 <= b.y1) || !std::isfinite(reach)) return false;
  const double x0 = b.x0 - reach, x1 = b.x1 + reach, y0 = b.y0 - reach, y1 = b.y1 + reach;
  for (const size_t k : index.band_candidates(y0, y1)) {
    const Rect& r = rects[k];
    if (r.x0 <= x0 && x1 <= r.x1 && r.y0 <= y0 && y1 <= r.y1) return true;
  }
  return false;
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
  // Operations [0, kept) are the result so far; the path being built began
  // at path_start.
  size_t kept = 0;
  size_t path_start = 0;
  bool in_path = false;
  bool path_clips = false;
  PathBounds bounds;
  for (size_t i = 0; i < ops.size(); ++i) {
    ContentOp& op = ops[i];
    structtree::track_mcid_stack(mcids, op);
    tracker.step(op);
    const auto keep = [&] {
      if (kept != i) ops[kept] = std::move(op);
      ++kept;
    };
    if (is_path_construction(op.op)) {
      if (!in_path) {
        in_path = true;
        path_start = kept;
        bounds = PathBounds{};
        path_clips = false;
      }
      bounds.add_op(tracker.state().ctm, op);
      keep();
      continue;
    }
    if (in_path && is_path_clip(op.op)) {
      path_clips = true;
      keep();
      continue;
    }
    if (in_path && is_path_painting(op.op)) {
      in_path = false;
      const std::optional<double> reach =
          path_op_strokes(op.op) ? stroke_reach(tracker.state()) : std::optional<double>(0);
      if (op.op != "n" && reach && painted_area_under_one_rect(bounds, *reach, index, rects)) {
        changed = true;
        if (scrubbed != nullptr) structtree::record_active_mcids(*scrubbed, mcids);
        if (path_clips) {
          // The clip stays for what follows; only the painting goes.
          ops[kept++] = ContentOp{"n", {}};
        } else {
          kept = path_start;
        }
        continue;
      }
      keep();
      continue;
    }
    // Anything else ends a path being built: it is kept as it stands.
    in_path = false;
    keep();
  }
  ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(kept), ops.end());
  return changed;
}

}  // namespace velmora::pdf::paint::path_removal
