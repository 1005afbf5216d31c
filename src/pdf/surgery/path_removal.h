// Paths painted under the bars, taken out of one stream's operations: outlined text and drawn
// signatures are paths, and one left under a bar reads again the moment the bar is deleted. The
// judgement is per subpath, so a page of text drawn as outlines loses the glyphs under a bar and
// keeps the rest; a subpath that crosses a bar and lies mostly outside it (a rule, a border)
// stays, and a clipping path keeps clipping whole. Glyphs, form draws and images are left to the
// callers (rewrite.h, xobject.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/surgery/geom.h"
#include "pdf/surgery/structtree.h"

namespace velmora::pdf::paint::path_removal {

// Line join 0 is the miter join, the default and the one that reaches farthest.
inline constexpr int64_t kMiterJoin = 0;

// The line state a stream starts from.
enum class LineStart {
  // A page: the defaults of a fresh graphics state (width 1, miter limit 10,
  // miter join).
  kDefaults,
  // A form, pattern cell or group: whatever its drawer left in force, which
  // the stream's own operations do not tell until they set it.
  kInherited,
};

// The painting state that decides how far a path's paint reaches. An empty
// field is not known: a stroke painted while it is empty is never taken as
// lying under a rectangle.
struct PathPaintState {
  Mat3 ctm;
  std::optional<double> line_width = 1;
  std::optional<double> miter_limit = 10;
  // Empty after a gs (the summary of graphics states does not carry /LJ),
  // read as a miter join.
  std::optional<int64_t> line_join = kMiterJoin;

  [[nodiscard]] static PathPaintState at_start(LineStart start);
};

// Follows q, Q, cm, w, M, j and gs over one stream's operations, from the
// identity matrix; gs names are looked up in `node`'s chain (none without a
// node).
class PaintTracker {
 public:
  explicit PaintTracker(hidden::SharedNode node, LineStart start = LineStart::kDefaults);

  void step(const ContentOp& op);
  [[nodiscard]] const PathPaintState& state() const { return st_; }

 private:
  hidden::SharedNode node_;
  PathPaintState st_;
  std::vector<PathPaintState> saved_;
};

// Drops from `ops` (a stream's operations in the space of `rects`) every
// subpath whose painted area, stroke reach included (a stroke of a line
// width not known stays), lies more than half inside one of `rects`
// (all of it, edges included, counts too), and every subpath lying within the
// bounds of one dropped; a path left with no subpath goes with its painting
// operator. A clipping path stays whole, its painting becomes `n`, and the
// subpaths left are painted again after it. `node` resolves the stream's gs names.
// When `scrubbed` is given, the marked content open around a dropped path is
// added to it. Returns whether anything was dropped. Never fails.
[[nodiscard]] bool remove_paths_under(std::vector<ContentOp>& ops, const hidden::SharedNode& node,
                                      std::span<const Rect> rects, LineStart start,
                                      structtree::ScrubbedMcids* scrubbed);

}  // namespace velmora::pdf::paint::path_removal
