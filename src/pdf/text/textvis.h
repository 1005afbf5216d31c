// Text visibility of a page: text-operation states, paint over and under text, annotation boxes,
// and the verdict on one glyph. Blanking text and patching regions are left to others.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"
#include "pdf/text/stext.h"

namespace velmora::pdf::textvis {

// A rectangle x0, y0, x1, y1 in the page's canonical frame (origin top-left,
// y downwards); x0 <= x1 and y0 <= y1 when well formed.
using Rect = hidden::Rect;

// The rectangle that stands for "everywhere": what a painting operation of
// unknown or infinite extent, or an annotation without a usable /Rect, covers.
[[nodiscard]] Rect unbounded_rect();

// Colour-space families whose luminance the model can compute.
enum class ColourFamily : uint8_t { Gray = 0, Rgb = 1, Cmyk = 2, Other = 3 };

// State of optional content around an operation.
enum class OcState : uint8_t { On = 0, Off = 1, Unknown = 2 };

// One painting operation that may lie over or under text.
struct PaintedArea {
  std::optional<double> luminance;  // none when unknown (always for images, forms, shadings)
  uint64_t op = 0;                  // operation index of the painting operation
  Rect box;                         // unbounded_rect() when it paints everywhere / not finite
  bool opaque = false;              // path fills: alpha known and exactly 1; others always true
  // The painted shape when it is known to fill all of a convex quadrilateral
  // (a fill of a single rectangle, through any matrix; corners in order
  // around it); none for any other path, and for images, forms and
  // shadings. Only a known shape covers text or lies under it as its
  // background: a triangle, or a frame filled even-odd, paints much less
  // than its box, and text in the hole shows.
  std::optional<std::array<Point, 4>> quad = std::nullopt;
  friend bool operator==(const PaintedArea&, const PaintedArea&) = default;
};

// One form XObject placed by a page-level `Do`: the operation index and the
// form's bounds on the page (unbounded_rect() when they are not known or not
// finite). Glyphs the walker finds inside the form carry this `op`.
struct PlacedForm {
  uint64_t op = 0;
  Rect box;
  friend bool operator==(const PlacedForm&, const PlacedForm&) = default;
};

// The state in force at one text-showing operation (Tj, TJ, ' or ").
struct TextOpState {
  std::optional<double> fill;        // fill colour luminance; none when unknown
  std::optional<double> stroke;      // stroke colour luminance; none when unknown
  std::optional<double> alpha;       // fill constant alpha; none when unknown
  std::string operator_;             // the operator as it stood in the content
  std::vector<std::string> strings;  // string operands in order (TJ: the array's strings)
  // The rectangular clip: every rectangle applies at once; an empty list is
  // no clip; none means the clip is not a set of rectangles.
  std::optional<std::vector<Rect>> clip;
  uint64_t op = 0;          // operation index
  int64_t render_mode = 0;  // from the last Tr; -1 when that Tr had no number
  bool in_oc = false;       // inside at least one optional-content section
  bool font_flag = false;   // Type 3 font, unresolvable font, or a font set through an ExtGState
  OcState oc = OcState::On;
  friend bool operator==(const TextOpState&, const TextOpState&) = default;
};

// The verdict on one glyph. `reason` is one of the fixed words of the
// judgement (a static text, empty for Visible); callers compare and report it.
struct GlyphVis {
  enum class Kind : uint8_t { Visible, Hidden, Uncertain };
  Kind kind = Kind::Visible;
  std::string_view reason;

  [[nodiscard]] static constexpr GlyphVis visible() { return {Kind::Visible, {}}; }
  [[nodiscard]] static constexpr GlyphVis hidden(std::string_view why) {
    return {Kind::Hidden, why};
  }
  [[nodiscard]] static constexpr GlyphVis uncertain(std::string_view why) {
    return {Kind::Uncertain, why};
  }
  [[nodiscard]] bool is_visible() const { return kind == Kind::Visible; }
  [[nodiscard]] bool is_hidden() const { return kind == Kind::Hidden; }
  [[nodiscard]] bool is_uncertain() const { return kind == Kind::Uncertain; }
  friend bool operator==(const GlyphVis&, const GlyphVis&) = default;
};

// The visibility model of one page. A plain value holding copies of all it
// needs; a caller that changes the page builds a new one.
struct PageTextVis {
  std::vector<PaintedArea> painted;     // operation order
  std::vector<Rect> annots;             // annotations that can draw over text
  std::vector<PlacedForm> forms;        // forms placed by page-level Do, operation order
  stext::StextPage stext;               // the page's structured text
  double width = 0;                     // frame x1 - x0
  double height = 0;                    // frame y1 - y0
  std::map<uint64_t, TextOpState> ops;  // text-showing operations of the page's own content
  uint64_t op_count = 0;                // operations the page's content decoded to
  uint32_t page = 0;                    // page index, from 0

  // Judges one glyph of the text operation `op` with box `glyph` (canonical
  // frame) drawn at font size `size`. Never fails, allocates nothing.
  [[nodiscard]] GlyphVis judge(uint64_t op, const Rect& glyph, double size) const;
};

// Builds the model of page `index` (from 0). Errors, unchanged: the page
// frame's (missing page included), content retrieval and decoding, and the
// structured text's. Nothing inside the walk fails the call. A painted area
// is cut to the rectangular clip in force (left out when nothing of it is
// left) and left out inside optional content that is off; under a clip that
// is not rectangular or in optional content of unknown state its luminance
// is unknown, since how much of it shows is not known.
[[nodiscard]] std::expected<PageTextVis, PdfRsError> page_text_vis(const Document& doc,
                                                                   uint32_t index);

// Luminance in 0..1 of `components` in `family`: Gray 1, Rgb 3 or Cmyk 4
// components (clamped); none for another family or count.
[[nodiscard]] std::optional<double> lum_for(ColourFamily family,
                                            std::span<const double> components);

// Whether the optional-content group `group` names (a BDC properties
// operand or the /Properties entry it names, unresolved) is off in the
// document's default configuration. Reads the catalog afresh on each call.
[[nodiscard]] OcState oc_off(const Document& doc, const Object& group);

// Object-model helpers of this module (also used for region patches).
// `v` resolved through at most hidden::kMaxValueRefs references; the null
// object for a longer chain or a missing target. Borrowed.
[[nodiscard]] const Object& resolve(const Document& doc, const Object& v);
// `v` resolved, then the dictionary of a dictionary or stream; else nullptr.
[[nodiscard]] const Dictionary* as_dict(const Document& doc, const Object& v);
// resources[category][name], each step resolved; nullptr when missing.
[[nodiscard]] const Object* resource(const Document& doc, const Dictionary* resources,
                                     std::string_view category, std::string_view name);
// The page's own or inherited /Resources (the page and at most 31 ancestors
// along /Parent); nullptr when there are none or the chain ends.
[[nodiscard]] const Dictionary* page_resources(const Document& doc, ObjectId page);

// The corners (x,y), (x+w,y), (x,y+h), (x+w,y+h) mapped through `m`.
[[nodiscard]] std::array<Point, 4> rect_pts(const Mat3& m, double x, double y, double w, double h);

}  // namespace velmora::pdf::textvis
