// Glyph surgery: cuts single glyphs out of one text-showing operation (Tj, TJ, ' and ") and puts
// their advance back as TJ adjustments, so the glyphs kept stay where they were drawn up to a
// fixed quantisation of the gap. Choosing the operations and re-walking the result are left to
// the operation rewrite and the residual check.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/walker.h"
#include "pdf/surgery/geom.h"
#include "pdf/text/rectindex.h"

namespace velmora::pdf::paint::glyph_surgery {

// A borrowed reference to the caller's test of one glyph box: true when the glyph drawn in that
// box must go. Holds no copy of the callable, so it must only be built in the argument list of
// the call that uses it (or from a callable that outlives it).
class GlyphTest {
 public:
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, GlyphTest> &&
           std::is_invocable_r_v<bool, F&, const Rect&>) GlyphTest(F&& f)
  noexcept  // NOLINT(google-explicit-constructor): a lambda passes as is
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_(&call_as<std::remove_reference_t<F>>) {}

  [[nodiscard]] bool operator()(const Rect& box) const { return call_(obj_, box); }

 private:
  template <class F>
  static bool call_as(void* obj, const Rect& box) {
    return std::invoke(*static_cast<F*>(obj), box);
  }

  void* obj_;
  bool (*call_)(void*, const Rect&);
};

// The replacement operations of one show and how many character codes it lost.
struct StripOutcome {
  std::vector<ContentOp> ops;
  uint64_t removed = 0;
};

// The replacement operations of one show and whether any code was removed.
struct GlyphOutcome {
  std::vector<ContentOp> ops;
  bool changed = false;
};

// Removes the glyphs of `op` (walked as `item`) whose box, shrunk by a tenth of its size on each
// side, meets one of `rects` (shared edges count), all in the walk's coordinate space. `index`,
// when given, is a RectYIndex over the same `rects` and only narrows the search. Horizontal runs
// are cut along the baseline, any other run on per-code boxes; a run without them (see
// rotated_per_code_boxes), and a composite-font run of one-byte codes, loses every glyph. Never
// fails.
[[nodiscard]] GlyphOutcome rewrite_text_op_per_glyph_ex(const ContentOp& op, const TextItem& item,
                                                        std::span<const Rect> rects,
                                                        const rectindex::RectYIndex* index);

// The general form: removes every code of `op` when `strip_all`, else each code whose box
// `test` accepts. The boxes are `per_code_boxes` (one per code in show order; a code past the
// end counts as removed) when given, else the code's stretch of the baseline across the height
// of the item's box. Without a removal the result is the (canonical) operation unchanged.
// Never fails.
[[nodiscard]] StripOutcome rewrite_text_op_strip_where(
    const ContentOp& op, const TextItem& item, bool strip_all, GlyphTest test,
    std::optional<std::span<const Rect>> per_code_boxes);

// One box per character code, for a run that is not horizontal. A glyph set along an axis (a
// quarter turn, or upright inside a turned run) gets the bounds of its baseline stretch between
// its lower and upper edge. A glyph set at any other angle gets the point at the centre of that
// stretch: the bounds of a slanted glyph reach far into its neighbours' space, so the glyph goes
// when its centre lies under a removal rectangle, as an upright glyph goes with its middle. Nothing
// for a composite font outside the vertical writing mode, a run without shown glyphs, or one
// whose shown glyphs and codes differ in number. Never fails.
[[nodiscard]] std::optional<std::vector<Rect>> rotated_per_code_boxes(const TextItem& item);

// The form of a text-showing operation that shows nothing but keeps its operator's side effects
// (the line move of ' and ", the spacing of "): TJ [], ' (), a" b" ... (), otherwise Tj ().
// Never fails.
[[nodiscard]] ContentOp empty_carryover_then_tj(const ContentOp& op);

}  // namespace velmora::pdf::paint::glyph_surgery
