// The idea: a page that inherits /Resources shares them with every page below the same holder,
// so a rewrite that edited them would reach pages it never painted. Before any rewrite each
// painted page gets a /Resources of its own, a reference to one shared dictionary object per
// holder; the holder gives its entry up only when the walk of its subtree proves that no page is
// left inheriting it. Afterwards a rewrite never edits a dictionary it reached through a
// reference: it copies the page's (or form copy's) resources and XObject dictionaries into direct
// ones and edits those.
#include "pdf/surgery/resources.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/objmodel/pages.h"
#include "pdf/surgery/bindings.h"

namespace velmora::pdf::paint::resources {
namespace {

bool is_dict_object(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  return o != nullptr && o->is_dict();
}

// The kids of a page-tree node as its /Kids holds them (an array, or a
// reference to one); null when there is no /Kids; `bad` when it is another
// kind of value.
const Array* holder_kids(const Document& doc, const Dictionary& node, bool& bad) {
  const Object* kids = node.get("Kids");
  if (kids == nullptr) return nullptr;
  if (const ObjectId* r = kids->as_ref(); r != nullptr) {
    const Object* target = doc.find(*r);
    kids = target;
  }
  if (kids == nullptr || !kids->is_array()) {
    bad = true;
    return nullptr;
  }
  return kids->as_array();
}

// The leaf pages below `holder` that inherit its /Resources (a node with
// resources of its own is not entered), or nothing when the subtree is not
// the tree it claims to be: a node reached twice, a kid that is not a
// dictionary reference or whose /Parent is not its node, a bad /Kids, a
// holder without kids, or more than kMaxHolderTreeNodes nodes.
std::optional<std::set<ObjectId>> pages_inheriting_from(const Document& doc, ObjectId holder) {
  std::set<ObjectId> leaves;
  std::set<ObjectId> visited;
  std::vector<ObjectId> stack{holder};
  while (!stack.empty()) {
    const ObjectId id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second || visited.size() > kMaxHolderTreeNodes) return std::nullopt;
    const Object* node = doc.find(id);
    if (node == nullptr || !node->is_dict()) return std::nullopt;
    const Dictionary& d = *node->as_dict();
    if (id != holder && d.contains("Resources")) continue;
    bool bad = false;
    const Array* kids = holder_kids(doc, d, bad);
    if (bad) return std::nullopt;
    if (kids == nullptr) {
      if (id == holder) return std::nullopt;
      leaves.insert(id);
      continue;
    }
    for (const Object& kid : *kids) {
      const ObjectId* kid_id = kid.as_ref();
      if (kid_id == nullptr) return std::nullopt;
      const Object* k = doc.find(*kid_id);
      if (k == nullptr || !k->is_dict()) return std::nullopt;
      const Object* parent = k->as_dict()->get("Parent");
      if (parent == nullptr || parent->as_ref() == nullptr || *parent->as_ref() != id) {
        return std::nullopt;
      }
      stack.push_back(*kid_id);
    }
  }
  return leaves;
}

// The reference every page of `holder` is to hold: a direct dictionary is
// stored once as a new object, a reference to a dictionary is kept as it
// is. Nothing when the holder's value is neither (the holder is skipped).
struct SharedResources {
  std::optional<ObjectId> ref;
};
std::expected<SharedResources, PdfRsError> share_holder_resources(Document& doc, ObjectId holder) {
  auto found = doc.get(holder);
  if (!found) return std::unexpected(PdfRsError(std::move(found.error())));
  const Dictionary* d = (*found)->as_dict();
  if (d == nullptr) return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", **found)));
  const Object* res = d->get("Resources");
  if (res == nullptr) return std::unexpected(PdfRsError(PdfRsError::MissingPageField{"Resources"}));
  if (const ObjectId* r = res->as_ref(); r != nullptr) {
    if (!is_dict_object(doc, *r)) return SharedResources{};
    return SharedResources{*r};
  }
  if (!res->is_dict()) return SharedResources{};
  Object copy = *res;
  auto id = doc.next_object_id();
  if (!id) return std::unexpected(PdfRsError(std::move(id.error())));
  doc.objects.emplace(*id, std::move(copy));
  return SharedResources{*id};
}

void give_pages_resources(Document& doc, const std::set<ObjectId>& pages, ObjectId ref) {
  for (const ObjectId& page : pages) {
    Object* p = doc.find(page);
    if (p == nullptr || !p->is_dict()) continue;
    p->as_dict()->set("Resources", Object(ref));
  }
}

// A copy of the dictionary `value` stands for when it is one or a reference
// to one; `lenient` makes every other value an empty dictionary, else a
// dangling reference or one to another kind is the object model's error and
// any other value an empty dictionary.
std::expected<Dictionary, ObjError> resources_dict_copy(const Document& doc, const Object* value,
                                                        bool lenient) {
  if (value == nullptr) return Dictionary{};
  if (const Dictionary* d = value->as_dict(); d != nullptr) return *d;
  if (!value->is_ref()) return Dictionary{};
  if (lenient) {
    const Object* target = hidden::resolve_value(doc, *value);
    if (target == nullptr || !target->is_dict()) return Dictionary{};
    return *target->as_dict();
  }
  auto target = doc.get(*value->as_ref());
  if (!target) return std::unexpected(std::move(target.error()));
  if (!(*target)->is_dict()) return std::unexpected(type_mismatch_error("Dictionary", **target));
  return *(*target)->as_dict();
}

void apply_xobject_changes(Dictionary& xobjects, std::span<const Binding> additions,
                           std::span<const std::string> removals) {
  for (const Binding& b : additions) xobjects.set(name_key_bytes(b.name), Object(b.id));
  for (const std::string& name : removals) xobjects.remove(name_key_bytes(name));
}

// The resources `holder` (a page or a stream dictionary) is to hold after
// the changes, read from its current /Resources.
std::expected<Dictionary, ObjError> patched_resources(const Document& doc, const Dictionary& holder,
                                                      std::span<const Binding> additions,
                                                      std::span<const std::string> removals,
                                                      bool lenient) {
  auto res = resources_dict_copy(doc, holder.get("Resources"), lenient);
  if (!res) return std::unexpected(std::move(res.error()));
  auto xobjects = resources_dict_copy(doc, res->get("XObject"), lenient);
  if (!xobjects) return std::unexpected(std::move(xobjects.error()));
  apply_xobject_changes(*xobjects, additions, removals);
  res->set("XObject", Object(std::move(*xobjects)));
  return res;
}

// Adds the entries of `from` (one resource dictionary) that `into` does not
// hold yet: a category dictionary is merged name by name, any other value
// (/ProcSet) is kept from its first holder.
void merge_resource_categories(const Document& doc, Dictionary& into, const Dictionary& from) {
  for (const auto& [category, value] : from) {
    const Object* v = hidden::resolve_value(doc, value);
    const Dictionary* names = v == nullptr ? nullptr : v->as_dict();
    Object* have = into.get(category);
    if (have == nullptr) {
      into.set(category, names != nullptr ? Object(*names) : value);
      continue;
    }
    Dictionary* merged = have->as_dict();
    if (merged == nullptr || names == nullptr) continue;
    for (const auto& [name, entry] : *names) {
      if (!merged->contains(name)) merged->set(name, entry);
    }
  }
}

}  // namespace

std::optional<ObjectId> resource_holder(const Document& doc, ObjectId page) {
  const Object* p = doc.find(page);
  if (p == nullptr || !p->is_dict() || p->as_dict()->contains("Resources")) return std::nullopt;
  std::set<ObjectId> visited;
  ObjectId cur = page;
  for (;;) {
    if (!visited.insert(cur).second || visited.size() > kMaxHolderClimb) return std::nullopt;
    const Object* node = doc.find(cur);
    if (node == nullptr || !node->is_dict()) return std::nullopt;
    const Dictionary& d = *node->as_dict();
    if (cur != page && d.contains("Resources")) return cur;
    const Object* parent = d.get("Parent");
    if (parent == nullptr || !parent->is_ref()) return std::nullopt;
    cur = *parent->as_ref();
  }
}

std::expected<void, PdfRsError> materialise_inherited_resources_for(
    Document& doc, std::span<const ObjectId> pages) {
  std::map<ObjectId, std::set<ObjectId>> targets;
  for (const ObjectId& page : pages) {
    if (const auto holder = resource_holder(doc, page); holder) targets[*holder].insert(page);
  }
  if (targets.empty()) return {};
  // A page tree the object model cannot list leaves no holder provably
  // free of inheritors: only the targets are then given resources.
  std::map<ObjectId, std::set<ObjectId>> inheritors;
  if (const auto all = page_list(doc); all) {
    for (const ObjectId& page : *all) {
      const auto holder = resource_holder(doc, page);
      if (holder && targets.contains(*holder)) inheritors[*holder].insert(page);
    }
  }
  for (const auto& [holder, wanted] : targets) {
    auto shared = share_holder_resources(doc, holder);
    if (!shared) return std::unexpected(std::move(shared.error()));
    if (!shared->ref) continue;
    const auto below = pages_inheriting_from(doc, holder);
    const std::set<ObjectId>& heirs = inheritors[holder];
    const bool safe = below && *below == heirs &&
                      std::includes(below->begin(), below->end(), wanted.begin(), wanted.end());
    if (!safe) {
      give_pages_resources(doc, wanted, *shared->ref);
      continue;
    }
    give_pages_resources(doc, heirs, *shared->ref);
    if (Object* h = doc.find(holder); h != nullptr && h->is_dict())
      h->as_dict()->remove("Resources");
  }
  return {};
}

std::expected<void, PdfRsError> patch_page_xobject_resources(
    Document& doc, ObjectId page, std::span<const Binding> additions,
    std::span<const std::string> removals) {
  auto found = doc.get(page);
  if (!found) return std::unexpected(PdfRsError(std::move(found.error())));
  const Dictionary* d = (*found)->as_dict();
  if (d == nullptr) return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", **found)));
  auto res = patched_resources(doc, *d, additions, removals, /*lenient=*/false);
  if (!res) return std::unexpected(PdfRsError(std::move(res.error())));
  doc.find(page)->as_dict()->set("Resources", Object(std::move(*res)));
  return {};
}

void patch_xobject_dict_resources(const Document& doc, Dictionary& form_dict,
                                  std::span<const Binding> additions,
                                  std::span<const std::string> removals) {
  // Lenient reading cannot fail; the copy is complete before `form_dict`
  // (which may live in `doc`) is touched.
  auto res = patched_resources(doc, form_dict, additions, removals, /*lenient=*/true);
  if (res) form_dict.set("Resources", Object(std::move(*res)));
}

bool seed_form_copy_resources(const Document& doc, Dictionary& form_dict,
                              const hidden::SharedNode& inherited) {
  if (const Object* own = form_dict.get("Resources"); own != nullptr) {
    const Object* v = hidden::resolve_value(doc, *own);
    if (v != nullptr && v->is_dict()) return false;
  }
  Dictionary seeded;
  for (const hidden::ScopeNode* n = inherited.get(); n != nullptr; n = n->parent.get()) {
    if (!n->scope || !n->scope->owner) continue;
    for (const Dictionary* res : bindings::origin_resources(doc, *n->scope->owner)) {
      merge_resource_categories(doc, seeded, *res);
    }
  }
  if (seeded.empty()) return false;
  form_dict.set("Resources", Object(std::move(seeded)));
  return true;
}

std::string_view unique_name_base(std::string_view name) {
  // U+FFFF opens the key of a name that is not UTF-8 (pdf::name_key);
  // its hex digits would make an unreadable, ever longer name.
  constexpr std::string_view kEncodedKeyMark = "\xEF\xBF\xBF";
  if (name.size() > 2 && name.starts_with(kEncodedKeyMark)) return "Xr";
  return name;
}

}  // namespace velmora::pdf::paint::resources
