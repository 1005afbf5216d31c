#include "pdf/surgery/xobject.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/refusal.h"

namespace velmora::pdf::paint::xobject {

namespace {

// Every rectangle there is: what a form drawn flat (a singular placement) is
// handed, since nothing of it can be told apart from the rest any more.
constexpr Rect kAllEnclosingRect{-1e9, -1e9, 1e9, 1e9};
// Units the /BBox of a flat-drawn form is grown by on every side before it
// is compared with the rectangles.
constexpr double kFlatFormBBoxMargin = 100;
// Placements whose determinant is smaller than this map the form onto a line.
constexpr double kSingularPlacementDet = 1e-12;
// References /PatternType is followed through.
constexpr int kMaxPatternTypeRefs = 16;

// Positive-area overlap; a comparison with NaN is false, so a NaN side
// overlaps everything.
bool xobject_overlaps(const Rect& a, const Rect& r) {
  return !(a.x1 <= r.x0 || r.x1 <= a.x0 || a.y1 <= r.y0 || r.y1 <= a.y0);
}

// Meeting with touching edges counted; a comparison with NaN is no meeting.
bool xobject_meets(const Rect& a, const Rect& r) {
  return a.x0 <= r.x1 && r.x0 <= a.x1 && a.y0 <= r.y1 && r.y0 <= a.y1;
}

}  // namespace

void DoRenames::changed(DoRenames& renames, const DoSite& site, std::string new_name) {
  renames.by_site[site.op_index][site.key] = std::move(new_name);
}

DoRenames::Finished DoRenames::finish(DoRenames renames) {
  Finished out;
  for (const auto& [index, names] : renames.by_site) {
    for (const auto& [old_name, fresh] : names) out.old_names.insert(old_name);
  }
  out.renames = std::move(renames.by_site);
  return out;
}

std::vector<Rect> project_into(const ResolvedXObject& form, const Mat3& site_matrix,
                               std::span<const Rect> rects) {
  const Mat3 m = Mat3::mul(form.matrix, site_matrix);
  std::optional<Rect> bbox;
  if (form.bbox) bbox = Rect{form.bbox->x0, form.bbox->y0, form.bbox->x1, form.bbox->y1};
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::abs(det) >= kSingularPlacementDet)) {
    if (!bbox) return {kAllEnclosingRect};
    Rect grown = geom::transform_rect(*bbox, m);
    grown.x0 -= kFlatFormBBoxMargin;
    grown.y0 -= kFlatFormBBoxMargin;
    grown.x1 += kFlatFormBBoxMargin;
    grown.y1 += kFlatFormBBoxMargin;
    for (const Rect& r : rects) {
      if (xobject_meets(grown, r)) return {kAllEnclosingRect};
    }
    return {};
  }
  if (bbox) {
    const Rect placed = geom::transform_rect(*bbox, m);
    bool any = false;
    for (const Rect& r : rects) any = any || xobject_overlaps(placed, r);
    if (!any) return {};
  }
  const std::optional<Mat3> inverse = Mat3::invert(m);
  if (!inverse) return {kAllEnclosingRect};
  std::vector<Rect> out;
  for (const Rect& r : rects) {
    const Rect mapped = geom::transform_rect(r, *inverse);
    if (!bbox || xobject_overlaps(mapped, *bbox)) out.push_back(mapped);
  }
  return out;
}

std::expected<SharedResolved, PdfRsError> resolve_container_by_id(const Document& doc,
                                                                  ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(id)));
  if (hidden::resolve_value(doc, *obj) == nullptr) {
    return std::unexpected(
        walk_refusal(fmt::format("stream {} {} R cannot be followed", id.num, id.gen)));
  }
  SharedResolved resolved = resolve_stream(doc, id);
  // A stream that draws under a rectangle but cannot be read must stop the
  // page: skipping it would leave whatever it draws in place.
  if (!resolved) {
    return std::unexpected(
        walk_refusal(fmt::format("stream {} {} R does not read", id.num, id.gen)));
  }
  return resolved;
}

std::expected<SharedResolved, PdfRsError> resolve_xobject_by_id(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(id)));
  const Object* target = hidden::resolve_value(doc, *obj);
  if (target == nullptr) {
    return std::unexpected(
        walk_refusal(fmt::format("form {} {} R cannot be followed", id.num, id.gen)));
  }
  const Stream* stream = target->as_stream();
  if (stream == nullptr || !hidden::is_form(doc, stream->dict)) return SharedResolved{};
  SharedResolved resolved = resolve_stream(doc, id);
  if (!resolved) {
    return std::unexpected(walk_refusal(fmt::format("form {} {} R does not read", id.num, id.gen)));
  }
  return resolved;
}

bool is_tiling_pattern_stream(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return false;
  const Object* target = hidden::resolve_value(doc, *obj);
  if (target == nullptr || !target->is_stream()) return false;
  const Dictionary& dict = target->as_stream()->dict;
  const Object* type = dict.get("PatternType");
  for (int i = 0; type != nullptr && type->is_ref(); ++i) {
    if (i == kMaxPatternTypeRefs) {
      type = nullptr;
      break;
    }
    type = doc.find(*type->as_ref());
  }
  if (type != nullptr) {
    if (const int64_t* n = type->as_int(); n != nullptr && *n == 1) return true;
    if (const float* f = type->as_real(); f != nullptr && std::isfinite(*f) && *f == 1.0F)
      return true;
  }
  return dict.contains("XStep") || dict.contains("YStep");
}

fonts::FontMap compose_fonts(const fonts::FontMap& parent, const fonts::FontMap& form_fonts) {
  fonts::FontMap out = parent;
  for (const auto& [name, font] : form_fonts) out.insert_or_assign(name, font);
  return out;
}

PdfRsError over_budget(std::string_view label) {
  return walk_refusal(
      fmt::format("redacting the page's pattern cells and mask groups would take more than the "
                  "engine allows ({})",
                  label));
}

ContentOp repoint_do(const ContentOp& op, const std::map<std::string, std::string>& renames) {
  ContentOp out;
  out.op = op.op;
  out.operands.reserve(op.operands.size());
  for (const Object& operand : op.operands) {
    if (const Name* name = operand.as_name(); name != nullptr) {
      if (auto it = renames.find(name_key(name->bytes)); it != renames.end()) {
        out.operands.emplace_back(Name{name_key_bytes(it->second)});
        continue;
      }
    }
    out.operands.push_back(operand);
  }
  return out;
}

PdfRsError container_encode_error(const PdfRsError& encoder_error) {
  return PdfRsError::surgery(fmt::format("encode (container): {}", encoder_error.text()));
}

std::expected<std::set<std::string>, PdfRsError> reserved_or_refuse(const Document&,
                                                                    bindings::BindingCache&,
                                                                    const hidden::SharedNode&,
                                                                    ObjectId,
                                                                    std::span<const ContentOp>) {
  return std::unexpected(PdfRsError::surgery("NOT_BUILT: reserved_or_refuse is not built yet"));
}

std::expected<RewriteResult, PdfRsError> rewrite_xobject_paint(
    Document&, const ResolvedXObject&, const hidden::SharedNode&, const fonts::FontMap&,
    const TextState&, std::span<const Rect>, uint32_t, std::vector<ObjectId>&, PageRewriteState&) {
  return std::unexpected(PdfRsError::surgery("NOT_BUILT: rewrite_xobject_paint is not built yet"));
}

}  // namespace velmora::pdf::paint::xobject
