// The value types that document baking, page baking, stamping and token drawing share: the bake's
// report and follow-up lists, the on-screen verdict of an annotation, rectangles and matrices in
// the 32-bit floats the baked content is written from. Computing any of them is left to the bakers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/objmodel/object.h"

namespace velmora::pdf::bake {

// A rectangle x0, y0, x1, y1 in user space; the readers put x0 <= x1 and y0 <= y1.
struct Rect4f {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  friend bool operator==(const Rect4f&, const Rect4f&) = default;
};

// An affine matrix a b c d e f in the PDF convention (a point (x, y) goes to
// (a*x + c*y + e, b*x + d*y + f)). Single precision on purpose: the numbers
// written into baked content are formatted from these floats.
using Mat6f = std::array<float, 6>;

inline constexpr Mat6f kIdentity6f{1, 0, 0, 1, 0, 0};

// Whether an annotation is drawn on screen. The values are stored as one byte.
enum class ScreenVisibility : uint8_t {
  kShown = 0,                    // drawn, or nothing says otherwise
  kHiddenByFlags = 1,            // /F has Invisible, Hidden or NoView
  kHiddenByOptionalContent = 2,  // /OC is off in the default configuration
};

// Notes and counters of one bake. Filled by the document baker, the page
// baker, the stamper and the appearance synthesiser; a plain value.
struct BakeReport {
  std::vector<std::string> notes;  // warnings, in the order they arose
  uint64_t pages_changed = 0;
  uint64_t widgets_stamped = 0;
  uint64_t appearances_synthesized = 0;
  uint64_t hidden_widgets_removed = 0;
  uint64_t widgets_without_appearance_removed = 0;
  uint64_t annots_stamped = 0;
  uint64_t annots_removed = 0;
  uint64_t links_seen = 0;
  uint64_t links_stamped = 0;
  uint64_t links_finished = 0;
  uint64_t annots_stripped = 0;
  uint64_t fields_stripped = 0;
  uint64_t objects_swept = 0;
  uint64_t offclip_glyphs_removed = 0;
};

// What the page baker hands the document-level steps.
struct BakeFollowups {
  // One per link annotation that stays in a page's /Annots, with its verdict.
  std::vector<std::pair<ObjectId, ScreenVisibility>> kept_links;
  // Non-widget annotations stamped or removed that may still be referenced
  // from elsewhere (/Popup, /Parent, /IRT, the structure tree).
  std::vector<ObjectId> strip_ids;
};

// An object id as the bake's texts show it: "(12, 0)". Never fails.
[[nodiscard]] inline std::string fmt_id(ObjectId id) {
  return fmt::format("({}, {})", id.num, id.gen);
}

}  // namespace velmora::pdf::bake
