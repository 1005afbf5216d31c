// Vector drawing events: every fill of a page with its boxes and colour, and every stroke as
// straight lines, in the page's canonical frame, through saved states, the CTM, the fill colour and
// nested forms; plus the raw media box and the mapping of a user-space box into the frame. Judging
// what the events mean is left to callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/text/colorspace.h"

namespace velmora::pdf::drawings {

// An axis-aligned box x0, y0, x1, y1.
using Rect = hidden::Rect;

// The graphics state the walk keeps: the nonstroking colour and the matrix
// from the current user space to the canonical frame. Saved and restored whole.
struct VecState {
  FillColor fill;
  Mat3 ctm;
  friend bool operator==(const VecState&, const VecState&) = default;
};

// One segment of the current path, in the user space of the path operators.
struct MoveTo {
  double x = 0;
  double y = 0;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
  double x = 0;
  double y = 0;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct CurveTo {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  double x3 = 0;
  double y3 = 0;
  friend bool operator==(const CurveTo&, const CurveTo&) = default;
};
struct ClosePath {
  friend bool operator==(const ClosePath&, const ClosePath&) = default;
};
using PathSeg = std::variant<MoveTo, LineTo, CurveTo, ClosePath>;

// A straight line from (x0, y0) to (x1, y1).
struct Segment {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// A filled path. `padded_box` is present when the path has a line or a curve
// (it has geometry): the box of its drawn points grown by half a unit for
// axis-aligned or flat shapes and by ten units otherwise, both scaled by the
// CTM. `extent` is the tight box of every point of the path. `max_component`
// is the largest component as the content set it (-inf with none), and
// `no_components` says the colour carries none (its red, green and blue are
// then a guess).
struct FillEvent {
  std::optional<Rect> padded_box;
  Rect extent;
  Rgb rgb;
  double max_component = 0;
  uint64_t glyph_outlines = 0;  // closed subpaths shaped like a glyph (>= 5 curves, glyph-sized)
  bool no_components = false;
  friend bool operator==(const FillEvent&, const FillEvent&) = default;
};

// A stroked path's straight lines, in path order (curves give none).
struct StrokeEvent {
  std::vector<Segment> lines;
  friend bool operator==(const StrokeEvent&, const StrokeEvent&) = default;
};

// Every coordinate of an event is in the canonical frame.
using VectorEvent = std::variant<FillEvent, StrokeEvent>;

// Forms entered inside one another at most: the page content plus four form
// levels covers the nesting real files use (a form placed by a form placed
// by a template), and the list also stops a form that draws itself.
inline constexpr size_t kMaxVectorForms = 4;
// Operations walked over a page and every form it draws, counted once per
// draw: the content walker's page budget. Forms are walked once per Do, so a
// few forms that each draw the next a thousand times would otherwise
// multiply into 10^12 operations and as many events.
inline constexpr uint64_t kMaxVectorOps = kMaxWalkOps;
// Decoded form content walked over one page, counted once per draw: four
// times the per-stream decode limit. A form that decodes to the whole stream
// limit, drawn over and over, would otherwise be decoded without end.
inline constexpr uint64_t kMaxVectorFormBytes = 4 * loadopts::kStreamDecodeLimit;

// The state one page walk shares across its levels: the resource chain of
// the stream being walked (swapped while a form is walked) and the page's
// budgets. Single-thread use; lives for one page_vector_events call.
struct WalkContext {
  hidden::SharedNode scope;
  uint64_t ops_walked = 0;
  uint64_t form_bytes = 0;
  bool over_budget = false;  // set with the budget refusal, so forms pass it up
};

// The drawing events of page `index` (from 0) in drawing order. Errors: the
// page-index error, the frame's and the joined content's errors, the object
// model's not-found and type errors for the page object, the page content's
// decode error, and the "drawing-volume" CONTENT_UNREADABLE refusal when the
// page passes kMaxVectorOps or kMaxVectorFormBytes. An empty content gives
// an empty list.
[[nodiscard]] std::expected<std::vector<VectorEvent>, PdfRsError> page_vector_events(
    const Document& doc, uint32_t index);

// The same over the page's operations as already decoded from its joined
// content (the walk's, say), so a check that reads the page with several
// readers parses it once. Errors as above, the content's own excepted.
[[nodiscard]] std::expected<std::vector<VectorEvent>, PdfRsError> page_vector_events(
    const Document& doc, uint32_t index, const std::vector<ContentOp>& page_ops);

// page_vector_events over operations handed in one at a time as a reader
// parses the page (none kept): `step` walks one more, `finish` gives the
// events (errors as the decoded form above; a page handed no operation has
// none). Call finish once, after the last step.
struct VectorEventStream {
  std::function<void(const ContentOp&)> step;
  std::function<std::expected<std::vector<VectorEvent>, PdfRsError>()> finish;
};
[[nodiscard]] VectorEventStream page_vector_event_stream(const Document& doc, uint32_t index);

// Walks one content stream from `state` and appends its events to `events`.
// `forms` holds the forms being walked, outermost first; it is restored on
// return. Errors: the decode error of `content` and the budget refusal (which
// passes up through every form). Any other failure inside a form is dropped:
// the form keeps what it drew before it.
[[nodiscard]] std::expected<void, PdfRsError> walk_vector_ops(
    std::string_view content, const Document& doc, WalkContext& ctx, const ColorSpaceMap& cs_map,
    std::vector<ObjectId>& forms, VecState state, std::vector<VectorEvent>& events);

// Appends the fill event of `path` painted in `state`, unless the colour is
// a pattern or the path has no point. Never fails.
void emit_fill(std::span<const PathSeg> path, const VecState& state,
               std::vector<VectorEvent>& events);

// Appends the stroke event of `path` in `state` when it has a straight line
// or a closing segment. Never fails.
void emit_stroke(std::span<const PathSeg> path, const VecState& state,
                 std::vector<VectorEvent>& events);

// The first /MediaBox of the page or its ancestors (at most
// hidden::kMaxScopeLevels dictionaries) as stored, corners ordered; (0, 0,
// 0, 0) when there is none within reach or it is malformed. Errors: the
// page-index error only.
[[nodiscard]] std::expected<Rect, PdfRsError> raw_mediabox_rect(const Document& doc,
                                                                uint32_t index);

// The box of the rectangle's four corners mapped by the page frame's matrix,
// or nothing when the frame cannot be computed. NaN corners are ignored.
[[nodiscard]] std::optional<Rect> rect_user_to_canonical(const Document& doc, uint32_t index,
                                                         const Rect& user);

}  // namespace velmora::pdf::drawings
