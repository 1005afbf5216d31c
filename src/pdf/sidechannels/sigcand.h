// Signature ink: the paths and images a page draws, with the geometry facts
// a judge of handwriting needs (boxes, curve and segment counts, ink
// statistics), and the removal of the ones a judge picked. The scan decides
// nothing; the strip removes what lies inside given rectangles and says what
// it could not remove.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/images/ink.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::sigcand {

// At most this many forms below the page are walked, one inside the other.
inline constexpr size_t kMaxFormDepth = 4;
// Ink statistics decode pixels: only images drawn within this size get them.
inline constexpr double kMaxStatsWidth = 560;
inline constexpr double kMaxStatsHeight = 220;
// Pixels the ink statistics of one page may decode, over every distinct
// image drawn small enough (32 images at images::kMaxInkPixels). Each image
// costs a full decode however small its file: past this the page is refused
// rather than measured for minutes, or left unmeasured.
inline constexpr uint64_t kMaxStatsPixels = uint64_t{1} << 28;
// A segment shorter than this (page units) is short.
inline constexpr double kShortSegment = 4;
// A segment is slanted when each axis' extent exceeds this share of the other's.
inline constexpr double kSlantRatio = 0.18;
// Rectangles are grown by this much on each side for the inside test.
inline constexpr double kRectMargin = 0.75;
// Dictionaries visited along /Parent when looking for the page's resources.
inline constexpr size_t kMaxResourceLevels = 64;

// A rectangle in the page's canonical frame (top-left origin, y down), x0 <= x1, y0 <= y1.
struct Box {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// One painted path. Paths that clip are listed only when they also paint a
// curve or a line segment.
struct SigPath {
  Box bbox;                   // every construction point, control points included
  uint64_t curves = 0;        // c, v, y
  uint64_t lines = 0;         // l
  uint64_t short_lines = 0;   // l shorter than kShortSegment
  uint64_t jagged_lines = 0;  // l short or slanted
  uint64_t rects = 0;         // re
  bool top_level = true;      // false when a form XObject draws it
  // The path also clips ("W S"). Only listed with a curve or a line: such a
  // path paints ink like any other.
  bool clips = false;
  friend bool operator==(const SigPath&, const SigPath&) = default;
};

// One drawn image (an XObject or an inline image).
struct SigImage {
  std::optional<Box> ink_box;             // the ink pixels on the page, when stats found ink
  std::optional<images::InkStats> stats;  // none for inline, large or unreadable images
  Box bbox;                               // the unit square under the matrix in force
  bool top_level = true;
  friend bool operator==(const SigImage&, const SigImage&) = default;
};

// The candidates of one page, in content order (a form's at its "Do").
struct SigScan {
  std::vector<SigPath> paths;
  std::vector<SigImage> images;
};

// The path being built at one content level. Points are kept in user space.
struct PathState {
  std::optional<size_t> first;  // index of the first construction operator
  std::optional<Box> box;
  uint64_t curves = 0;
  uint64_t lines = 0;
  uint64_t short_lines = 0;
  uint64_t jagged_lines = 0;
  uint64_t rects = 0;
  double cur_x = 0;
  double cur_y = 0;
  double start_x = 0;
  double start_y = 0;
  bool clip = false;
};

// A path whose painting operator was met: operations first..last inclusive.
struct FinishedPath {
  size_t first = 0;
  size_t last = 0;
  Box box;
  uint64_t curves = 0;
  uint64_t lines = 0;
  uint64_t short_lines = 0;
  uint64_t jagged_lines = 0;
  uint64_t rects = 0;
  bool top_level = true;
  bool clip = false;
};

// What one strip removed, and what it found inside the rectangles but could
// not remove. A caller that sees `unremovable` must not take the area as
// clean: the boxes are ink a form XObject draws (the page edit never edits
// forms) whose form could not be dropped as a whole.
struct StripReport {
  // Resource keys (name_key form) of XObjects whose draws were removed and
  // that the kept content no longer draws; sorted in byte order, unique.
  std::vector<std::string> names;
  uint64_t paths_removed = 0;
  uint64_t images_removed = 0;  // inline images included
  // Form draws ("Do") removed whole: the form's drawn box lay inside a
  // rectangle and it drew ink there.
  uint64_t forms_removed = 0;
  // Boxes of ink inside the rectangles that is still in the page.
  std::vector<Box> unremovable;

  // True when the strip changed the content.
  [[nodiscard]] bool removed_any() const {
    return paths_removed + images_removed + forms_removed > 0;
  }
};

// The first n operands as doubles, or nothing when there are fewer than n
// or one of them is not a number.
[[nodiscard]] std::optional<std::vector<double>> nums(std::span<const Object> operands, size_t n);

// The transformation matrix as q, Q and cm move it; an unmatched Q leaves it
// as it is.
struct CtmTrack {
  Mat3 m;
  std::vector<Mat3> saved;
  // Applies `op` when it is q, Q or cm, and says whether it was.
  bool step(const ContentOp& op);
};

// The unit square under `m`: the smallest box holding its four mapped corners.
[[nodiscard]] Box unit_square_rect(const Mat3& m);

// True when `box` lies inside `rect` grown by kRectMargin on each side; any
// NaN fails.
[[nodiscard]] bool inside_grown(const Box& box, const Box& rect);
// True when `box` and `rect` overlap with an area (strict comparisons).
[[nodiscard]] bool overlaps(const Box& box, const Box& rect);
// The page box of an image's ink box (fractions, rows from the top) under
// the image's matrix `m`.
[[nodiscard]] Box ink_box_on_page(const images::InkBox& ink, const Mat3& m);
// The resource key a "Do" draws: its last operand, the one viewers use, when
// that is a name; nothing otherwise.
[[nodiscard]] std::optional<std::string> drawn_key(const ContentOp& op);

// One path step at operation `index` under matrix `m`: the finished path
// when `op` paints, nothing otherwise (also for "n", which drops the path).
// Operators with bad operands are ignored.
[[nodiscard]] std::optional<FinishedPath> path_op(PathState& state, size_t index,
                                                  const ContentOp& op, const Mat3& m,
                                                  bool top_level);

// The image XObject that the resource key `key` names in the chain (an
// existing stream whose /Subtype is /Image), or nothing.
[[nodiscard]] std::optional<ObjectId> image_id(const hidden::ScopeNode& scope, const Document& doc,
                                               std::string_view key);

// What one scan or strip has read, kept so that a form or an image drawn
// many times is decoded once, and the operators walked over the page and
// every form draw, counted against kMaxWalkOps (a form drawing a form a
// hundred times, four deep, would otherwise walk without bound).
struct ScanMemo {
  struct Form {
    SharedResolved resolved;  // never null
    // The parsed content; none when it does not parse (the form then draws nothing here).
    std::optional<std::vector<ContentOp>> ops;
  };
  std::map<ObjectId, Form> forms;
  std::map<ObjectId, std::optional<images::InkStats>> stats;
  uint64_t ops_walked = 0;

  uint64_t stats_pixels = 0;  // pixels of the images (and masks) measured so far

  // images::ink_stats_for_image of `id`, computed once. Errors: the
  // refusal of unreadable content once the images measured hold more than
  // kMaxStatsPixels pixels.
  [[nodiscard]] std::expected<std::optional<images::InkStats>, PdfRsError> ink_stats(
      const Document& doc, ObjectId id);
};

// The form that the resource key `key` names in the chain, resolved and
// parsed once per memo; nullptr when it names no readable form. Errors: the
// operator-budget refusal for a form of more than kMaxWalkOps operators.
[[nodiscard]] std::expected<const ScanMemo::Form*, PdfRsError> form_of(
    const Document& doc, const hidden::SharedNode& scope, std::string_view key, ScanMemo& memo);

// Walks operations `ops` (page content or a form's), appending their
// candidates and those of the forms they draw, at most kMaxFormDepth deep
// and each id once on the stack, to `scan`. Errors: the operator-budget
// refusal (operator_budget_refusal) once the memo has walked more than
// kMaxWalkOps operators; a form that does not parse contributes nothing.
[[nodiscard]] std::expected<void, PdfRsError> walk_ops(const Document& doc,
                                                       std::span<const ContentOp> ops,
                                                       const hidden::SharedNode& scope,
                                                       std::vector<ObjectId>& form_stack,
                                                       const Mat3& ctm, bool top_level,
                                                       SigScan& scan, ScanMemo& memo);

// Walks one content stream with a fresh memo: walk_ops of its parsed
// operations. Errors: `content` does not parse, and walk_ops' refusal.
[[nodiscard]] std::expected<void, PdfRsError> walk(const Document& doc, std::string_view content,
                                                   const hidden::SharedNode& scope,
                                                   std::vector<ObjectId>& form_stack,
                                                   const Mat3& ctm, bool top_level, SigScan& scan);

// Walks `form` drawn under `ctm` in `scope` (its /Matrix applied, its own
// scope chained below), unless `form_stack` already holds it or
// kMaxFormDepth forms; its candidates go to `scan` with top_level false.
// Errors as walk_ops.
[[nodiscard]] std::expected<void, PdfRsError> walk_form(
    const Document& doc, const hidden::SharedNode& scope, const ScanMemo::Form& form,
    std::vector<ObjectId>& form_stack, const Mat3& ctm, SigScan& scan, ScanMemo& memo);

// The candidates of the page at zero-based `index`. Errors: the page-index
// error, page-frame and content errors, a missing or non-dictionary page
// object, top-level content that cannot be parsed, and the operator-budget
// refusal. Only reads.
[[nodiscard]] std::expected<SigScan, PdfRsError> scan_page(const Document& doc, uint32_t index);

// Removes from the page's own content (`content`, the page's bytes) every
// painted path with a curve or line segment and every image draw that lies
// inside one of `rects` grown by kRectMargin; an image also when it overlaps
// a rectangle and its ink box lies inside. Inside a removed path's range only
// path construction, clipping and painting operators go; everything else
// (q, Q, cm, gs, colour, text, Do) stays where it was. A path that also clips
// keeps its construction and clip and loses only its painting (it ends in
// "n"), so what follows is clipped as before. A form draw whose
// drawn box lies inside a rectangle and that draws ink there is removed
// whole; ink a form draws inside a rectangle otherwise is listed in
// `unremovable`.
// Returns nothing when nothing was found inside the rectangles (always for
// empty `content` or `rects`, without reading the page); otherwise the
// content bytes and the report. When the report only holds `unremovable`
// boxes the bytes are `content` unchanged (check removed_any() before
// storing). Does not change the document. Errors: as scan_page, and the
// encoder's error.
[[nodiscard]] std::expected<std::optional<std::pair<std::string, StripReport>>, PdfRsError>
strip_within(const Document& doc, uint32_t index, std::string_view content,
             std::span<const Box> rects);

// Removes the XObject entries `names` (name_key form) from the resources the
// page uses, giving the page private copies of its /Resources and /XObject
// dictionaries (shared or inherited ones are never edited). Returns how many
// entries went; 0 and nothing written when none did, or when the resources
// or XObject entries are of the wrong type or absent. Errors: the page-index
// error, a missing or non-dictionary node on the /Parent chain.
[[nodiscard]] std::expected<size_t, PdfRsError> prune_xobject_names(
    Document& doc, uint32_t index, std::span<const std::string> names);

}  // namespace velmora::pdf::sigcand
