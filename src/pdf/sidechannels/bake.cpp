// Document baking. The pages are baked first (bake_page.cpp); what they hand back is finished
// here: kept links lose their appearances, stamped and removed annotations lose their strings,
// every field and widget the tree walk or the object scan reaches loses its field entries, the
// interactive form leaves the catalog, and the sweep deletes what nothing references any more.
#include "pdf/sidechannels/bake.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/doc/gc.h"
#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/bake_helpers.h"
#include "pdf/sidechannels/bake_page.h"
#include "pdf/sidechannels/visibility.h"

namespace velmora::pdf::bake {
namespace {

Dictionary* bake_doc_dict_at(Document& doc, ObjectId id) {
  Object* o = doc.find(id);
  return o != nullptr ? o->as_dict() : nullptr;
}

// Removes every key of `keys` the dictionary has; whether one was removed.
template <size_t N>
bool bake_doc_strip(Dictionary& d, const std::array<std::string_view, N>& keys) {
  bool removed = false;
  for (const std::string_view key : keys) removed = d.remove(key) || removed;
  return removed;
}

// A document whose trailer still names /Encrypt while no handler decrypted it holds ciphertext:
// nothing in it can be read or baked. The loader keeps /Encrypt after decrypting (the save
// encrypts again with the handler), so its presence alone says nothing.
bool bake_doc_still_encrypted(const Document& doc) {
  const Object* encrypt = doc.trailer.get("Encrypt");
  return encrypt != nullptr && !encrypt->is_null() && doc.security == nullptr;
}

bool bake_doc_need_appearances(const Document& doc) {
  const std::optional<Dictionary> form = acroform_dict(doc);
  const Object* flag = form ? form->get("NeedAppearances") : nullptr;
  if (flag == nullptr) return false;
  const bool* value = resolve(doc, *flag).as_bool();
  return value != nullptr && *value;
}

// Step 6: kept links keep their action and lose their appearance; a hidden one also loses its
// border, and one hidden by optional content becomes hidden by its flags, since the optional
// content that hid it may not survive the bake.
void bake_doc_finish_links(Document& doc, const BakeFollowups& followups,
                           std::set<ObjectId>& handled, BakeReport& report) {
  for (const auto& [id, visibility] : followups.kept_links) {
    if (!handled.insert(id).second) continue;
    Dictionary* d = bake_doc_dict_at(doc, id);
    if (d == nullptr) continue;
    const uint64_t flags = page::annot_flags(doc, *d) | page::kFlagHidden;
    d->remove("AP");
    d->remove("AS");
    if (visibility != ScreenVisibility::kShown) {
      d->remove("BS");
      d->set("Border", Object(Array{Object(0), Object(0), Object(0)}));
    }
    if (visibility == ScreenVisibility::kHiddenByOptionalContent) {
      d->set("F", Object(static_cast<int64_t>(flags)));
    }
    ++report.links_finished;
  }
}

// What a stamped or removed annotation holds besides its strings that no page shows once it has
// left /Annots: attached files, sounds, movies and rich media with their assets, 3D data, a redact
// annotation's overlay text, a screen annotation's captions. A structure tree's /OBJR keeps the
// object, and with it these, in the saved file.
constexpr std::array<std::string_view, 7> kAnnotPayloadKeys = {
    "FS", "Sound", "Movie", "RichMediaContent", "3DD", "OverlayText", "MK"};

void bake_doc_strip_annots(Document& doc, const BakeFollowups& followups,
                           std::set<ObjectId>& handled, BakeReport& report) {
  for (const ObjectId id : followups.strip_ids) {
    if (!handled.insert(id).second) continue;
    Dictionary* d = bake_doc_dict_at(doc, id);
    if (d == nullptr) continue;
    const bool strings = bake_doc_strip(*d, ANNOT_STRIP_KEYS);
    if (bake_doc_strip(*d, kAnnotPayloadKeys) || strings) ++report.annots_stripped;
  }
}

// A reference to a number past the highest object names nothing, and readers take it as null.
// Every object the bake adds takes such a number, so the reference would start naming it: an
// inline annotation's copy (with its strings) kept alive past the sweep, a stamp stream drawn
// a second time, a dictionary in /Contents. Entries holding one go, array elements become null,
// before anything is added; the document reads as it did.
void bake_doc_drop_references_past_end(Document& doc) {
  const uint32_t highest = doc.max_object_number();
  auto past_end = [highest](const Object& o) {
    const ObjectId* r = o.as_ref();
    return r != nullptr && r->num > highest;
  };
  std::vector<Object*> pending;
  auto visit_dict = [&](Dictionary& d) {
    // Removed first: the entries are held in order, and a removal moves the ones after it.
    std::vector<std::string> doomed;
    for (const auto& [key, value] : d.entries()) {
      if (past_end(value)) doomed.push_back(key);
    }
    for (const std::string& key : doomed) (void)d.remove(key);
    for (auto& [key, value] : d.entries()) pending.push_back(&value);
  };
  visit_dict(doc.trailer);
  for (auto& [id, object] : doc.objects) pending.push_back(&object);
  while (!pending.empty()) {
    Object* o = pending.back();
    pending.pop_back();
    if (Array* a = o->as_array()) {
      for (Object& e : *a) {
        if (past_end(e)) {
          e = Object();
        } else {
          pending.push_back(&e);
        }
      }
    } else if (Stream* s = o->as_stream()) {
      visit_dict(s->dict);
    } else if (Dictionary* d = o->as_dict()) {
      visit_dict(*d);
    }
  }
}

// The annotation strings a widget can carry besides its field entries. A stamped or removed
// widget is never on the annotation strip list and has left /Annots, where the annotation-string
// sweep looks; when the structure tree still references it, these would outlive the bake unseen.
constexpr std::array<std::string_view, 2> kWidgetStringKeys = {"Contents", "RC"};

void bake_doc_strip_field(Document& doc, ObjectId id, BakeReport& report) {
  Dictionary* d = bake_doc_dict_at(doc, id);
  if (d == nullptr) return;
  bool removed = bake_doc_strip(*d, FIELD_STRIP_KEYS);
  if (d->get_name("Subtype") == "Widget")
    removed = bake_doc_strip(*d, kWidgetStringKeys) || removed;
  if (removed) ++report.fields_stripped;
}

// Step 8.2: depth first, later siblings first, each node once, at most kMaxFieldTreeNodes.
std::vector<ObjectId> bake_doc_field_tree(const Document& doc, BakeReport& report) {
  std::vector<ObjectId> collected;
  const std::optional<Dictionary> form = acroform_dict(doc);
  const Object* fields = form ? form->get("Fields") : nullptr;
  const Array* roots = fields != nullptr ? resolve(doc, *fields).as_array() : nullptr;
  if (roots == nullptr) return collected;
  std::vector<Object> stack(roots->begin(), roots->end());
  std::set<ObjectId> visited;
  while (!stack.empty()) {
    const Object node = std::move(stack.back());
    stack.pop_back();
    const ObjectId* r = node.as_ref();
    if (r == nullptr) continue;
    const std::optional<ObjectId> id = page::resolve_to_dict_id(doc, *r);
    if (!id || !visited.insert(*id).second) continue;
    if (visited.size() > kMaxFieldTreeNodes) {
      report.notes.emplace_back("field tree > 100k nodes; stopping walk");
      break;
    }
    collected.push_back(*id);
    const Dictionary* d = doc.find(*id)->as_dict();
    const Object* kids = d != nullptr ? d->get("Kids") : nullptr;
    const Array* kid_array = kids != nullptr ? resolve(doc, *kids).as_array() : nullptr;
    if (kid_array != nullptr) stack.insert(stack.end(), kid_array->begin(), kid_array->end());
  }
  return collected;
}

void bake_doc_remove_form(Document& doc) {
  Dictionary* catalog = nullptr;
  if (Object* root = doc.trailer.get("Root")) {
    if (const ObjectId* r = root->as_ref()) {
      catalog = bake_doc_dict_at(doc, *r);
    } else {
      catalog = root->as_dict();
    }
  }
  if (catalog == nullptr) return;
  // A form dictionary of its own may be referenced from elsewhere as well; its XFA packets hold
  // every value of the form and must not outlive the form.
  if (const Object* form = catalog->get("AcroForm"); form != nullptr && form->is_ref()) {
    if (const std::optional<ObjectId> id = page::resolve_to_dict_id(doc, *form->as_ref())) {
      if (Dictionary* d = bake_doc_dict_at(doc, *id)) d->remove("XFA");
    }
  }
  catalog->remove("AcroForm");
  catalog->remove("Perms");
}

// Step 9: fields and widgets the tree walk did not reach. Their /Parent ancestors are stripped
// too: a detached field that carries the value for its widgets need not have /FT itself (that can
// sit on a grandparent), and a widget kept alive by another reference keeps its parents alive. So
// are the nodes below them through /Kids: a kept detached field keeps its kids, which carry values
// without /FT or a widget of their own. Each node once; a page tree node is never a field.
void bake_doc_strip_orphans(Document& doc, BakeReport& report) {
  std::vector<ObjectId> pending;
  for (const auto& [id, object] : doc.objects) {
    const Dictionary* d = object.as_dict();
    if (d != nullptr && (d->get_name("Subtype") == "Widget" || d->contains("FT")))
      pending.push_back(id);
  }
  std::set<ObjectId> stripped;
  auto push_ref = [&](const Object* value) {
    const ObjectId* r = value != nullptr ? value->as_ref() : nullptr;
    const std::optional<ObjectId> next =
        r != nullptr ? page::resolve_to_dict_id(doc, *r) : std::nullopt;
    if (next && !stripped.contains(*next)) pending.push_back(*next);
  };
  while (!pending.empty()) {
    const ObjectId at = pending.back();
    pending.pop_back();
    const Dictionary* d = bake_doc_dict_at(doc, at);
    if (d == nullptr || !stripped.insert(at).second) continue;
    const std::string_view type = d->get_name("Type");
    if (type == "Page" || type == "Pages") continue;
    bake_doc_strip_field(doc, at, report);
    d = bake_doc_dict_at(doc, at);
    push_ref(d->get("Parent"));
    const Object* kids = d->get("Kids");
    const Array* kid_array = kids != nullptr ? resolve(doc, *kids).as_array() : nullptr;
    if (kid_array == nullptr) continue;
    for (const Object& kid : *kid_array) push_ref(&kid);
  }
}

}  // namespace

std::expected<BakeReport, PdfRsError> bake_document(Document& doc, bool bake_annotations,
                                                    bool bake_forms) {
  if (bake_doc_still_encrypted(doc)) {
    return std::unexpected(PdfRsError::surgery("bake: encrypted document (decrypt before baking)"));
  }
  bake_doc_drop_references_past_end(doc);
  BakeReport report;
  BakeFollowups followups;
  const bool need_appearances = bake_doc_need_appearances(doc);
  auto pages = page_list(doc);
  if (!pages) return std::unexpected(PdfRsError(std::move(pages.error())));
  // A page object listed twice in the tree is one object: baking it again would stamp its kept
  // links a second time.
  std::set<ObjectId> baked;
  for (const ObjectId page : *pages) {
    if (!baked.insert(page).second) continue;
    auto done = page::bake_page(doc, page, bake_annotations, bake_forms, need_appearances, report,
                                followups);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  std::set<ObjectId> handled;
  bake_doc_finish_links(doc, followups, handled, report);
  bake_doc_strip_annots(doc, followups, handled, report);
  if (bake_forms) {
    for (const ObjectId id : bake_doc_field_tree(doc, report))
      bake_doc_strip_field(doc, id, report);
    bake_doc_remove_form(doc);
    bake_doc_strip_orphans(doc, report);
  }
  report.objects_swept = gc::sweep_unreachable(doc).deleted;
  return report;
}

}  // namespace velmora::pdf::bake
