// Resource scopes and hidden containers: which names a stream's resources bind to forms, tiling
// patterns and soft-mask groups, whether such a stream can draw text, and where painted pattern
// cells and mask groups land. Walking what they draw is the content walker's; deciding what to
// refuse is the walker's and the checks'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::hidden {

// Hash of an object id for the maps of this module and its users.
struct IdHash {
  size_t operator()(const ObjectId& id) const noexcept {
    return std::hash<uint64_t>{}((uint64_t{id.num} << 16) | id.gen);
  }
};

// Hash of a stream id and the ids of the streams above it, in order (FNV-1a style mixing), for
// the memo keys of the walks that answer per stream and chain.
[[nodiscard]] size_t hash_id_chain(ObjectId id, std::span<const ObjectId> ancestors) noexcept;

// An axis-aligned box x0, y0, x1, y1.
struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// References followed to reach a value (resources, their dictionaries and entries, /LW, /BBox ...).
inline constexpr int kMaxValueRefs = 15;
// Lookups along a chain that must end at a referenced object (/Pattern and
// /XObject entries, a soft mask's /G, /Parent).
inline constexpr int kMaxChainLookups = 16;
// Page-tree dictionaries whose resources a page scope merges: the page and 63 ancestors.
inline constexpr int kMaxScopeLevels = 64;

// Value resolution: `v` itself when not a reference; else the object the
// references lead to, at most kMaxValueRefs of them. Null when a target is
// missing or the chain is longer. Borrowed from the document.
[[nodiscard]] const Object* resolve_value(const Document& doc, const Object& v);

// Reference-chain resolution: `v` must be a reference; at most
// kMaxChainLookups lookups. The first object on the chain that is not a
// reference, with the id under which it was looked up. Nothing when `v` is
// not a reference, a target is missing or the chain does not end.
struct ChainEnd {
  ObjectId id;
  const Object* object = nullptr;  // borrowed, never null
};
[[nodiscard]] std::optional<ChainEnd> resolve_chain(const Document& doc, const Object& v);

// The facts of one ExtGState.
struct GsEntry {
  std::optional<double> line_width;     // /LW
  std::optional<double> miter_limit;    // /ML
  std::optional<ObjectId> smask_group;  // /SMask << /G ref >> ending at a non-image stream
  friend bool operator==(const GsEntry&, const GsEntry&) = default;
};

// The facts of one resource dictionary (or of a page's merged ones) that
// following text into nested streams needs. Keys are name_key of the names.
struct HiddenScope {
  // Some(id): a pattern stream that is not an image and not /PatternType 2.
  // None: a pattern resource with no content stream (still a definition).
  std::unordered_map<std::string, std::optional<ObjectId>> patterns;
  std::unordered_map<std::string, GsEntry> gstates;
  // The object that finally holds the XObject (form or image).
  std::unordered_map<std::string, ObjectId> xobjects;
  std::optional<ObjectId> owner;
  bool has_resources = false;  // a resource dictionary with an entry was absorbed

  // Adds the /Pattern, /ExtGState and /XObject entries of `resources` that
  // the scope does not hold yet (the first definition of a name stays).
  void absorb(const Document& doc, const Dictionary& resources);
};

// The page's scope: its /Resources, then each /Parent's, at most
// kMaxScopeLevels dictionaries; owner = page.
[[nodiscard]] HiddenScope page_scope(const Document& doc, ObjectId page);
// A stream's own scope from its /Resources; owner = id. Nothing inherited.
[[nodiscard]] HiddenScope stream_scope(const Document& doc, ObjectId id, const Dictionary& dict);

struct ScopeNode;
using SharedScope = std::shared_ptr<const HiddenScope>;
using SharedNode = std::shared_ptr<const ScopeNode>;

// One link of a scope chain, innermost first. Immutable once made; shared by
// many children. Single-thread use only.
struct ScopeNode {
  // Owners of the chain's scopes that have resources, nearest first, each once.
  std::vector<ObjectId> ancestors;
  SharedScope scope;
  SharedNode parent;

  [[nodiscard]] static SharedNode root(HiddenScope scope);
  [[nodiscard]] static SharedNode push(const SharedNode& parent, SharedScope scope);

  // Chain lookups: the nearest scope that holds the key answers.
  [[nodiscard]] std::optional<ObjectId> xobject(std::string_view key) const;
  [[nodiscard]] std::optional<GsEntry> gstate(std::string_view key) const;
  // Nothing when no scope defines the name; else the stored entry (which
  // may itself be none: a pattern without a cell).
  [[nodiscard]] std::optional<std::optional<ObjectId>> pattern(std::string_view key) const;
  // Owner of the nearest scope that defines the XObject name.
  [[nodiscard]] std::optional<ObjectId> xobject_origin(std::string_view key) const;
};

// A tiling pattern selected for painting: its base matrix (the pattern
// space of the stream that selected it) and its object.
struct PatternRef {
  Mat3 matrix;
  ObjectId id;
};

// Painting state a nested stream is drawn under.
struct Inherit {
  std::vector<PatternRef> fill_patterns;
  std::vector<PatternRef> stroke_patterns;
  double line_width = 1;
  double miter_limit = 10;
  int64_t text_render = 0;

  // Words for cache keys: bit patterns of line width and miter limit, the
  // mode, then 1, num, gen and the six matrix entries per fill pattern and
  // the same with 2 per stroke pattern.
  [[nodiscard]] std::vector<uint64_t> key() const;
};

// Dictionary readers; values resolved with resolve_value.
[[nodiscard]] const Dictionary* as_dict(const Document& doc, const Object& v);
[[nodiscard]] std::optional<Rect> bbox_of(const Document& doc, const Dictionary& d);
[[nodiscard]] Mat3 matrix_of(const Document& doc, const Dictionary& d);
[[nodiscard]] bool is_form(const Document& doc, const Dictionary& d);
[[nodiscard]] bool is_image(const Document& doc, const Dictionary& d);
// The box of the four mapped corners; NaN coordinates ignored (all-NaN
// input gives +inf, +inf, -inf, -inf).
[[nodiscard]] Rect map_rect(const Rect& r, const Mat3& m);
// The distinct name_key of every name operand, in order of first occurrence.
[[nodiscard]] std::vector<std::string> name_operands(std::span<const Object> operands);

// What the oracle keeps of one stream.
struct StreamFacts {
  std::vector<std::string> xobject_names;
  std::vector<std::string> gs_names;
  std::vector<std::string> pattern_names;
  SharedScope scope;
  bool shows_text = false;
  bool unreadable = false;
};

// Streams one oracle examines before it answers every new question "yes".
inline constexpr uint64_t kOracleVisitBudget = 16384;

// Whether a stream can draw text, itself or through the forms, soft-mask
// groups and tiling patterns it uses, each name resolved in the chain of
// the stream that uses it. "Yes" when it cannot tell (unreadable content,
// spent budget). Memoised per (stream, chain ancestors); one per page walk.
class TextOracle {
 public:
  // `node` is the chain of the stream that draws `id`; the oracle pushes
  // the queried stream's own scope itself.
  [[nodiscard]] bool draws_text(const Document& doc, ObjectId id, const SharedNode& node);

  // Operations parsed in every stream examined; counts toward the walk's
  // operation budget.
  [[nodiscard]] uint64_t ops_read() const { return ops_read_; }
  // Operations the owner of the oracle has parsed itself. The oracle never
  // parses past kMaxWalkOps of both together: a stream that would take it
  // past is read one operation beyond the budget and no further (so
  // ops_read tells the owner the budget is spent) and is unreadable.
  void set_ops_spent_elsewhere(uint64_t ops) { ops_elsewhere_ = ops; }
  [[nodiscard]] uint64_t visits() const { return visits_; }

 private:
  struct MemoKey {
    ObjectId id;
    std::vector<ObjectId> ancestors;
    friend bool operator==(const MemoKey&, const MemoKey&) = default;
  };
  struct MemoKeyHash {
    size_t operator()(const MemoKey& k) const noexcept;
  };
  [[nodiscard]] const StreamFacts* facts_of(const Document& doc, ObjectId id);

  std::unordered_map<MemoKey, bool, MemoKeyHash> memo_;
  std::unordered_map<ObjectId, std::shared_ptr<const StreamFacts>, IdHash> facts_;
  uint64_t visits_ = 0;
  uint64_t ops_read_ = 0;
  uint64_t ops_elsewhere_ = 0;
};

// One pattern cell or soft-mask group that can show text and is painted.
struct HiddenDraw {
  std::vector<Mat3> placements;  // container space -> walk frame; never empty
  ObjectId id;
  bool inherit = false;  // mask groups: walk under the painting state at the draw
};

// The tracker's graphics state.
struct Gs {
  std::vector<PatternRef> fill_patterns;
  std::vector<PatternRef> stroke_patterns;
  double line_width = 1;
  double miter_limit = 10;
  int64_t text_render = 0;
  Mat3 ctm;
};

// Placements kept per pattern record, and tile indices per axis.
inline constexpr size_t kMaxPlacements = 64;
inline constexpr size_t kMaxAxisTiles = 64;
// Candidate tile indices examined per axis.
inline constexpr int64_t kMaxAxisCandidates = 4096;

// Tile indices along one axis for the cell [c0, c1] over the painted area
// [a0, a1], with the step used (0 when the step is unusable).
struct AxisTiles {
  std::vector<int64_t> indices;
  double step = 0;
};
[[nodiscard]] AxisTiles axis_tiles(std::optional<double> step, double c0, double c1, double a0,
                                   double a1);

// Follows the painting operations of one walked stream and reports the text
// containers they paint. One per stream; single-thread use only.
class HiddenTracker {
 public:
  // `inherit` absent: no patterns, line width 1, miter limit 10, mode 0.
  HiddenTracker(const Document& doc, SharedNode scope, const Inherit* inherit, const Mat3& initial);

  // The records one operation produces. `text_area` is the walk-frame box
  // of the text a show operation produced, when it produced some.
  [[nodiscard]] std::vector<HiddenDraw> step(const ContentOp& op, std::optional<Rect> text_area,
                                             TextOracle& oracle);

  // True when a pattern of the fill or stroke list draws text in `node`.
  [[nodiscard]] bool text_pattern_in(TextOracle& oracle, const SharedNode& node) const;

  void paint_area(Rect area, bool fill, bool stroke, TextOracle& oracle,
                  std::vector<HiddenDraw>& out) const;

  [[nodiscard]] static std::optional<HiddenDraw> pattern_draw(const Document& doc,
                                                              const SharedNode& node,
                                                              const PatternRef& pattern, Rect area,
                                                              TextOracle& oracle);

  void add_point(double x, double y);

  [[nodiscard]] const Gs& gs() const { return gs_; }
  [[nodiscard]] const std::optional<Rect>& path_box() const { return path_box_; }
  // The current painting state as handed to a nested stream.
  [[nodiscard]] Inherit inherit_now() const;
  // True when a fill or stroke pattern is selected.
  [[nodiscard]] bool has_patterns() const {
    return !gs_.fill_patterns.empty() || !gs_.stroke_patterns.empty();
  }

 private:
  std::optional<Rect> path_box_;
  Gs gs_;
  std::vector<Gs> saved_;
  const Document* doc_;
  SharedNode scope_;
  Mat3 pattern_base_;
};

namespace doc_may_draw_containers {
// Whether `object` (a dictionary, stream or array of the document) names a
// soft mask with a group or a non-empty /Pattern, looking into direct
// sub-objects down to depth 8 (arrays to 7); references are not followed.
[[nodiscard]] bool hit(const Document& doc, const Object& object, uint32_t depth);
}  // namespace doc_may_draw_containers

}  // namespace velmora::pdf::hidden
