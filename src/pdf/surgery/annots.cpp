#include "pdf/surgery/annots.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/hidden.h"
#include "pdf/text/objview.h"

namespace velmora::pdf::paint::annots {

namespace {

// The id a reference chain ends at, or the reference itself when the chain
// does not end at an object.
std::optional<ObjectId> annot_chain_id(const Document& doc, const Object& o) {
  if (!o.is_ref()) return std::nullopt;
  if (auto end = hidden::resolve_chain(doc, o)) return end->id;
  return *o.as_ref();
}

// The normalised /Rect, or nothing when it cannot be read: not an array,
// fewer than four entries, one that is not a number (references followed)
// or NaN.
std::optional<Rect> annot_rect(const Document& doc, const Dictionary& annot) {
  const Object* rect = annot.get("Rect");
  if (rect == nullptr) return std::nullopt;
  const Array* arr = objview::array_view(objview::deref(doc, *rect));
  if (arr == nullptr || arr->size() < 4) return std::nullopt;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!objview::deref(doc, (*arr)[i]).number(v[i]) || std::isnan(v[i])) return std::nullopt;
  }
  return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
              std::max(v[1], v[3])};
}

// Positive shared area. An annotation box without area (a line or a point)
// meets a rectangle that holds it, edges included: such a box still carries
// its texts, and a viewer still lists it.
bool annot_touches(const Rect& a, const Rect& r) {
  const double x0 = std::max(a.x0, r.x0);
  const double x1 = std::min(a.x1, r.x1);
  const double y0 = std::max(a.y0, r.y0);
  const double y1 = std::min(a.y1, r.y1);
  if (a.x0 < a.x1 && a.y0 < a.y1) return x0 < x1 && y0 < y1;
  return x0 <= x1 && y0 <= y1;
}

// Which deleted annotation an object was, for what is left of it.
struct DeletedAnnot {
  std::optional<ObjectId> object;  // when /Annots named it by reference
  std::optional<ObjectId> action;  // an /A given by reference
  std::optional<ObjectId> popup;   // its /Popup, which shows its /Contents
  bool free_text = false;
};

}  // namespace

void blank_inline_uris(Dictionary& dict, uint32_t depth) {
  if (dict.contains("URI")) dict.set("URI", String{});
  for (auto& entry : dict.entries()) blank_inline_uris_obj(entry.second, depth + 1);
}

void blank_inline_uris_obj(Object& object, uint32_t depth) {
  if (depth > kMaxUriDepth) return;
  if (Array* arr = object.as_array()) {
    for (Object& e : *arr) blank_inline_uris_obj(e, depth + 1);
  } else if (Dictionary* d = object.as_dict()) {
    blank_inline_uris(*d, depth);
  }
}

std::expected<uint64_t, PdfRsError> delete_touching_link_annots(Document& doc, ObjectId page,
                                                                std::span<const Rect> removals) {
  if (removals.empty()) return 0;
  const Object* page_obj = doc.find(page);
  if (page_obj == nullptr) return std::unexpected(PdfRsError(not_found_error(page)));
  const ObjectId page_id = annot_chain_id(doc, *page_obj).value_or(page);
  const Object& page_value = objview::deref(doc, *page_obj);
  const Dictionary* page_dict = page_value.as_dict();
  if (page_dict == nullptr)
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", page_value)));

  const Object* annots = page_dict->get("Annots");
  if (annots == nullptr) return 0;
  const std::optional<ObjectId> annots_id = annot_chain_id(doc, *annots);
  const Array* listed = objview::array_view(objview::deref(doc, *annots));
  if (listed == nullptr) return 0;

  Array kept;
  std::vector<DeletedAnnot> deleted;
  for (const Object& element : *listed) {
    const Dictionary* annot = objview::deref(doc, element).dict_or_stream_dict();
    const Object* subtype = annot != nullptr ? annot->get("Subtype") : nullptr;
    // A subtype given by reference still names what a viewer draws.
    const Object* kind = subtype != nullptr ? &objview::deref(doc, *subtype) : nullptr;
    const bool free_text = kind != nullptr && kind->is_name("FreeText");
    if (kind == nullptr || !(free_text || kind->is_name("Link"))) {
      kept.push_back(element);
      continue;
    }
    // An annotation whose place cannot be read may lie under a rectangle.
    const std::optional<Rect> box = annot_rect(doc, *annot);
    const bool touches = !box || std::any_of(removals.begin(), removals.end(),
                                             [&](const Rect& r) { return annot_touches(*box, r); });
    if (!touches) {
      kept.push_back(element);
      continue;
    }
    DeletedAnnot d;
    d.object = annot_chain_id(doc, element);
    d.free_text = free_text;
    if (const Object* a = annot->get("A")) d.action = annot_chain_id(doc, *a);
    if (const Object* p = annot->get("Popup")) d.popup = annot_chain_id(doc, *p);
    deleted.push_back(d);
  }
  if (deleted.empty()) return 0;

  // A deleted annotation's popup goes with it: left on the page it would
  // show the parent's text, or its own copy of it.
  std::set<ObjectId> popups;
  for (const DeletedAnnot& d : deleted) {
    const Object* popup = d.popup ? doc.find(*d.popup) : nullptr;
    const Dictionary* dict = popup != nullptr ? popup->as_dict() : nullptr;
    const Object* subtype = dict != nullptr ? dict->get("Subtype") : nullptr;
    if (subtype != nullptr && objview::deref(doc, *subtype).is_name("Popup")) {
      popups.insert(*d.popup);
    }
  }
  if (!popups.empty()) {
    std::erase_if(kept, [&](const Object& e) {
      const std::optional<ObjectId> id = annot_chain_id(doc, e);
      return id && popups.contains(*id);
    });
  }

  for (const DeletedAnnot& d : deleted) {
    if (!d.action) continue;
    Object* action = doc.find(*d.action);
    Dictionary* dict = action != nullptr ? action->dict_or_stream_dict() : nullptr;
    if (dict != nullptr && dict->contains("URI")) dict->set("URI", String{});
  }
  for (const DeletedAnnot& d : deleted) {
    Object* object = d.object ? doc.find(*d.object) : nullptr;
    if (object == nullptr) continue;
    // A free-text annotation is nothing but its text (/Contents, /RC, the
    // appearance that draws it); references from elsewhere (a structure
    // element's /OBJR, a reply's /IRT) keep the object alive, so it is
    // emptied whole.
    if (d.free_text) {
      *object = Object();
      continue;
    }
    Dictionary* dict = object->dict_or_stream_dict();
    if (dict == nullptr) continue;
    if (dict->contains("Contents")) dict->set("Contents", String{});
    if (dict->contains("T")) dict->set("T", String{});
    blank_inline_uris(*dict, 0);
  }
  for (ObjectId id : popups) {
    if (Object* popup = doc.find(id)) *popup = Object();
  }

  const auto count = static_cast<uint64_t>(deleted.size());
  if (annots_id) {
    Object* target = doc.find(*annots_id);
    if (target == nullptr) return std::unexpected(PdfRsError(not_found_error(*annots_id)));
    *target = Object(std::move(kept));
    return count;
  }
  Object* page_target = doc.find(page_id);
  Dictionary* writable = page_target != nullptr ? page_target->as_dict() : nullptr;
  if (writable == nullptr) {
    if (page_target == nullptr) return std::unexpected(PdfRsError(not_found_error(page_id)));
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", *page_target)));
  }
  writable->set("Annots", Object(std::move(kept)));
  return count;
}

}  // namespace velmora::pdf::paint::annots
