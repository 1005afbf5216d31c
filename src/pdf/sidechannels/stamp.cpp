// Appearance stamping. The appearance stream itself becomes the page's form XObject (no copy), and
// the placement matrix maps its /BBox, as its own /Matrix transforms it, onto the
// annotation's /Rect the way viewers draw annotations; the form's /Matrix stays the Do operator's
// to apply. The page always gets its own inline /Resources and /XObject first, so a resource
// dictionary other pages share never learns the new names.
#include "pdf/sidechannels/stamp.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/hidden.h"
#include "pdf/pdf_error.h"
#include "pdf/sidechannels/bake_helpers.h"
#include "pdf/sidechannels/clip.h"
#include "pdf/sidechannels/visibility.h"

namespace velmora::pdf::bake::page {
namespace {

// A box side at most this wide (the 32-bit float epsilon) is not scaled.
constexpr float kMinScaledExtent = std::numeric_limits<float>::epsilon();

constexpr std::string_view kStampNotAStream = "AP target not a stream";

std::string stamp_field_error(std::string_view field) {
  return PdfRsError(PdfRsError::MissingPageField{field}).text();
}

// The stream at the end of a reference chain (kMaxRefHops), if it ends at one.
std::optional<ObjectId> stamp_stream_at_chain_end(const Document& doc, const ObjectId& start) {
  ObjectId id = start;
  for (int hop = 0; hop < kMaxRefHops; ++hop) {
    const Object* o = doc.find(id);
    if (o == nullptr) return std::nullopt;
    if (o->is_stream()) return id;
    const ObjectId* next = o->as_ref();
    if (next == nullptr) return std::nullopt;
    id = *next;
  }
  return std::nullopt;
}

// The final id and object of a reference chain (kMaxRefHops), if it ends at
// an object that is not a reference.
std::optional<std::pair<ObjectId, const Object*>> stamp_chain_end(const Document& doc,
                                                                  const ObjectId& start) {
  ObjectId id = start;
  for (int hop = 0; hop < kMaxRefHops; ++hop) {
    const Object* o = doc.find(id);
    if (o == nullptr) return std::nullopt;
    const ObjectId* next = o->as_ref();
    if (next == nullptr) return std::pair{id, o};
    id = *next;
  }
  return std::nullopt;
}

// The stream's /Matrix when it is six numbers, else the identity.
Mat6f stamp_form_matrix(const Document& doc, const Dictionary& form) {
  const Object* m = form.get("Matrix");
  if (m == nullptr) return kIdentity6f;
  const Array* arr = resolve(doc, *m).as_array();
  if (arr == nullptr || arr->size() != 6) return kIdentity6f;
  Mat6f out{};
  for (size_t i = 0; i < 6; ++i) {
    double v = 0;
    if (!resolve(doc, (*arr)[i]).number(v)) return kIdentity6f;
    out[i] = static_cast<float>(v);
  }
  return out;
}

float stamp_scale_for(float target, float extent) {
  return std::isfinite(extent) && std::fabs(extent) > kMinScaledExtent ? target / extent : 1.0F;
}

Mat6f stamp_placement(const Rect4f& r, const std::optional<Rect4f>& bbox, const Mat6f& m) {
  if (!bbox) return {1, 0, 0, 1, r.x0, r.y0};
  const Rect4f t = transform_rect(m, *bbox);
  const float sx = stamp_scale_for(r.x1 - r.x0, t.x1 - t.x0);
  const float sy = stamp_scale_for(r.y1 - r.y0, t.y1 - t.y0);
  return {sx, 0, 0, sy, r.x0 - t.x0 * sx, r.y0 - t.y0 * sy};
}

// The turn about the rectangle's upper-left corner that undoes a page
// rotation of `r` degrees (0..359) for a NoRotate annotation.
std::optional<Mat6f> stamp_no_rotate_turn(int64_t r, const Rect4f& rect) {
  const float x0 = rect.x0;
  const float y1 = rect.y1;
  switch (r) {
    case 90:
      return Mat6f{0, 1, -1, 0, x0 + y1, y1 - x0};
    case 180:
      return Mat6f{-1, 0, 0, -1, 2 * x0, 2 * y1};
    case 270:
      return Mat6f{0, -1, 1, 0, x0 - y1, y1 + x0};
    default:
      return std::nullopt;
  }
}

Mat6f stamp_with_no_rotate(const Document& doc, const Dictionary& page, const Dictionary& annot,
                           const Rect4f& rect, const Mat6f& a) {
  if ((annot_flags(doc, annot) & kFlagNoRotate) == 0) return a;
  const std::optional<Object> rotate = inherited(doc, page, "Rotate");
  const int64_t* r = rotate ? rotate->as_int() : nullptr;
  if (r == nullptr) return a;
  const std::optional<Mat6f> turn = stamp_no_rotate_turn(((*r % 360) + 360) % 360, rect);
  return turn ? concat(a, *turn) : a;
}

void stamp_scrub_into_report(Document& doc, ObjectId annot, ObjectId ap, const Rect4f& bbox,
                             BakeReport& report) {
  auto scrubbed = clip::scrub_offclip_appearance(doc, ap, bbox);
  if (!scrubbed) {
    report.notes.push_back(
        fmt::format("annot {}: off-clip scrub skipped: {}", fmt_id(annot), scrubbed.error()));
    return;
  }
  report.offclip_glyphs_removed += scrubbed->removed;
  if (scrubbed->skipped) {
    report.notes.push_back(
        fmt::format("annot {}: off-clip scrub skipped: {}", fmt_id(annot), *scrubbed->skipped));
  }
}

// The page's own inline /Resources, made from a referenced or inherited
// dictionary when the page has none of its own.
std::expected<Dictionary*, std::string> stamp_own_resources(Document& doc, ObjectId page) {
  Object* page_obj = doc.find(page);
  if (page_obj == nullptr || !page_obj->is_dict())
    return std::unexpected(stamp_field_error("page object is not a dictionary"));
  const Dictionary& pd = *page_obj->as_dict();
  const Object* res = pd.get("Resources");
  if (res == nullptr || !res->is_dict()) {
    Dictionary copy;
    if (res != nullptr && res->is_ref()) {
      if (const Dictionary* d = resolve(doc, *res).as_dict()) copy = *d;
    } else if (std::optional<Object> found = inherited(doc, pd, "Resources");
               found && found->is_dict()) {
      copy = *found->as_dict();
    }
    page_obj->as_dict()->set("Resources", Object(std::move(copy)));
  }
  Object* now = page_obj->as_dict()->get("Resources");
  if (now == nullptr || !now->is_dict())
    return std::unexpected(stamp_field_error("page /Resources vanished"));
  return now->as_dict();
}

std::expected<Dictionary*, std::string> stamp_own_xobjects(const Document& doc,
                                                           Dictionary& resources) {
  const Object* xo = resources.get("XObject");
  if (xo == nullptr || !xo->is_dict()) {
    Dictionary copy;
    if (xo != nullptr && xo->is_ref()) {
      const Dictionary* d = resolve(doc, *xo).as_dict();
      if (d == nullptr) return std::unexpected(stamp_field_error("/XObject reference dangling"));
      copy = *d;
    }
    resources.set("XObject", Object(std::move(copy)));
  }
  Object* now = resources.get("XObject");
  if (now == nullptr || !now->is_dict())
    return std::unexpected(stamp_field_error("page /XObject vanished"));
  return now->as_dict();
}

// "Annot{num}", or the first of "Annot{num}_1", "Annot{num}_2", ... that
// the page does not use yet: a name the page's own content draws must keep
// drawing what it drew. An entry that already names this appearance is
// reused. Among n entries at most n names can be taken, so n + 1 tries
// always find one; the keys are gathered once so a hostile dictionary costs
// linear time.
std::string stamp_free_xobject_name(const Dictionary& xobjects, ObjectId annot, ObjectId ap) {
  std::unordered_map<std::string_view, const Object*> taken;
  taken.reserve(xobjects.size());
  for (const auto& [key, value] : xobjects) taken.emplace(key, &value);
  const std::string base = fmt::format("Annot{}", annot.num);
  std::string candidate = base;
  for (size_t k = 1;; ++k) {
    const auto it = taken.find(candidate);
    if (it == taken.end()) return candidate;
    if (const ObjectId* r = it->second->as_ref(); r != nullptr && *r == ap) return candidate;
    candidate = fmt::format("{}_{}", base, k);
  }
}

}  // namespace

Rect4f transform_rect(const Mat6f& m, const Rect4f& r) {
  const std::array<std::pair<float, float>, 4> corners{
      {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}};
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  Rect4f out{kNan, kNan, kNan, kNan};
  for (const auto& [x, y] : corners) {
    const float tx = m[0] * x + m[2] * y + m[4];
    const float ty = m[1] * x + m[3] * y + m[5];
    out.x0 = std::fmin(out.x0, tx);
    out.y0 = std::fmin(out.y0, ty);
    out.x1 = std::fmax(out.x1, tx);
    out.y1 = std::fmax(out.y1, ty);
  }
  return out;
}

Mat6f concat(const Mat6f& m1, const Mat6f& m2) {
  return {m1[0] * m2[0] + m1[1] * m2[2],         m1[0] * m2[1] + m1[1] * m2[3],
          m1[2] * m2[0] + m1[3] * m2[2],         m1[2] * m2[1] + m1[3] * m2[3],
          m1[4] * m2[0] + m1[5] * m2[2] + m2[4], m1[4] * m2[1] + m1[5] * m2[3] + m2[5]};
}

std::optional<ObjectId> state_stream_id(const Document& doc, const Dictionary& annot_dict,
                                        const Dictionary& states) {
  const Object* as = annot_dict.get("AS");
  if (as == nullptr) return std::nullopt;
  const Name* state = resolve(doc, *as).as_name();
  if (state == nullptr) return std::nullopt;
  const Object* entry = states.get(state->bytes);
  const ObjectId* r = entry != nullptr ? entry->as_ref() : nullptr;
  if (r == nullptr) return std::nullopt;
  return stamp_stream_at_chain_end(doc, *r);
}

std::optional<ObjectId> appearance_stream_id(const Document& doc, const Dictionary& annot_dict) {
  const Object* ap = annot_dict.get("AP");
  if (ap == nullptr) return std::nullopt;
  const Dictionary* apd = resolve(doc, *ap).as_dict();
  if (apd == nullptr) return std::nullopt;
  const Object* n = apd->get("N");
  if (n == nullptr) return std::nullopt;
  if (const ObjectId* r = n->as_ref()) {
    const auto end = stamp_chain_end(doc, *r);
    if (!end) return std::nullopt;
    if (end->second->is_stream()) return end->first;
    if (const Dictionary* states = end->second->as_dict())
      return state_stream_id(doc, annot_dict, *states);
    return std::nullopt;
  }
  if (const Dictionary* states = n->as_dict()) return state_stream_id(doc, annot_dict, *states);
  return std::nullopt;
}

std::expected<std::string, std::string> stamp_annot(Document& doc, ObjectId page, ObjectId annot,
                                                    const Dictionary& annot_dict,
                                                    BakeReport& report) {
  const std::optional<ObjectId> ap = appearance_stream_id(doc, annot_dict);
  if (!ap) return std::unexpected(std::string("no appearance stream"));
  const Object* rect_obj = annot_dict.get("Rect");
  const std::optional<Rect4f> rect = rect_obj != nullptr ? rect4(doc, *rect_obj) : std::nullopt;
  if (!rect) return std::unexpected(std::string("annot has no /Rect"));

  Object* target = doc.find(*ap);
  if (target == nullptr) return std::unexpected(not_found_error(*ap).text());
  Stream* form = target->as_stream();
  if (form == nullptr) return std::unexpected(std::string(kStampNotAStream));
  // An image named as an appearance would become a form of raw samples, and
  // every draw of that image on the pages would draw them as operators.
  if (hidden::is_image(doc, form->dict))
    return std::unexpected(std::string("AP target is an image"));
  form->dict.set("Type", Object(Name{"XObject"}));
  form->dict.set("Subtype", Object(Name{"Form"}));
  const Object* bbox_obj = form->dict.get("BBox");
  const std::optional<Rect4f> bbox = bbox_obj != nullptr ? rect4(doc, *bbox_obj) : std::nullopt;
  Mat6f a = stamp_placement(*rect, bbox, stamp_form_matrix(doc, form->dict));

  // A page that is not a dictionary fails below, after the scrub, as the
  // resources are made.
  if (const Object* page_obj = doc.find(page); page_obj != nullptr && page_obj->is_dict()) {
    a = stamp_with_no_rotate(doc, *page_obj->as_dict(), annot_dict, *rect, a);
  }
  if (bbox) stamp_scrub_into_report(doc, annot, *ap, *bbox, report);

  auto resources = stamp_own_resources(doc, page);
  if (!resources) return std::unexpected(std::move(resources.error()));
  auto xobjects = stamp_own_xobjects(doc, **resources);
  if (!xobjects) return std::unexpected(std::move(xobjects.error()));
  const std::string xname = stamp_free_xobject_name(**xobjects, annot, *ap);
  (*xobjects)->set(xname, Object(*ap));
  return fmt::format("q\n{} {} {} {} {} {} cm\n/{} Do\nQ\n", fnum(a[0]), fnum(a[1]), fnum(a[2]),
                     fnum(a[3]), fnum(a[4]), fnum(a[5]), xname);
}

}  // namespace velmora::pdf::bake::page
