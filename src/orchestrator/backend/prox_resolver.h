// The proximity label of a form field: the text printed to its left and above it, read from the
// page's text and bounded by the neighbouring widgets, classified when the field's name and
// alternate name say nothing. One resolver serves one harvest; each page's text is read at most
// once, on the first field of the page that needs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/labeled/field_classifier.h"
#include "orchestrator/backend/form_objects.h"
#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/text/stext.h"

namespace velmora::engine::pure {

// A box x0, y0, x1, y1 in a page's canonical frame (origin top-left, y downwards).
using ProxBox = std::array<float, 4>;

// A /Rect in user space mapped through the page frame's matrix into the canonical frame, or nothing
// when a corner does not map to a finite point. The proximity label and the form box harvest both
// place fields with it, so a caption and the box painted over its field agree to the bit.
[[nodiscard]] std::optional<ProxBox> canonical_form_box(const FormRect& user, const pdf::Mat3& ctm);

// What the proximity label reads of one page.
struct PageProxPure {
  std::vector<pdf::stext::PureFlatSpan> spans;  // the page's flat text spans, in span order
  std::vector<ProxBox> widgets;                 // the page's widget rectangles in the frame
  float width = 0;
  float height = 0;
  pdf::Mat3 ctm;  // the page frame's matrix, for the field's own rectangle
};

class ProxResolverPure {
 public:
  // Region A: at most this far to the left of the field.
  static constexpr float kLeftReach = 240.0F;
  // Region A: this much above and below the field.
  static constexpr float kLeftSlack = 4.0F;
  // Region B: at most this far above the field.
  static constexpr float kAboveReach = 36.0F;
  // Region B: this much wider than the field on each side, unless a widget bounds it.
  static constexpr float kAboveSlack = 30.0F;
  // Region B: widgets within this distance beside the field bound the band.
  static constexpr float kAboveNeighbour = 80.0F;
  // A region counts only when wider and taller than this.
  static constexpr float kMinRegionSide = 2.0F;
  // Edges this close count as touching; a widget this close on all sides is the field itself.
  static constexpr float kEdgeTolerance = 0.5F;

  // Gathers the rectangles of every node of the field tree (depth up to kMaxFormFieldDepth) that
  // has a /Rect and a /P on a page of `pages`. Borrows `doc` for the resolver's life.
  ProxResolverPure(const pdf::Document& doc, FormPageMap pages);

  // The caption text of the field: the text left of it and the text above it, each a part, joined
  // by " | " (left first); empty when the field has no page or rectangle, the page has no frame, or
  // neither region holds text.
  [[nodiscard]] std::string label(const pdf::Dictionary& field);

  // The classifier's kind for the field's qualified name with its proximity label and `hints`;
  // kNone when the label is empty (or the classifier fails).
  [[nodiscard]] core::field_classifier::FieldKind resolve(
      const pdf::Dictionary& field, std::string_view qualified_name,
      const core::field_classifier::FieldHints& hints);

  // The same with the hints of field_hints_pure (no run).
  [[nodiscard]] core::field_classifier::FieldKind resolve(const pdf::Dictionary& field,
                                                          std::string_view qualified_name);

  // How many pages have been read so far.
  [[nodiscard]] size_t pages_read() const { return cache_.size(); }

 private:
  const PageProxPure* page(uint32_t index);

  const pdf::Document* doc_;
  FormPageMap pages_;
  std::map<uint32_t, std::vector<FormRect>> widget_rects_;
  std::map<uint32_t, std::optional<PageProxPure>> cache_;
};

}  // namespace velmora::engine::pure
