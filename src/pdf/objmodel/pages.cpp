#include "pdf/objmodel/pages.h"

#include <set>
#include <utility>

#include <fmt/format.h>

namespace velmora::pdf {
namespace {

std::string id_text(ObjectId id) { return fmt::format("{} {}", id.num, id.gen); }

// The catalog's /Pages reference, or the error that says why there is none.
std::expected<ObjectId, ObjError> pages_root(const Document& doc) {
  const Object* root = doc.trailer.get("Root");
  if (root == nullptr || !root->is_ref()) {
    return std::unexpected(make_error(ObjErrorKind::kCorrupt, "trailer has no /Root reference"));
  }
  const Object* catalog = doc.find(*root->as_ref());
  if (catalog == nullptr) return std::unexpected(not_found_error(*root->as_ref()));
  const Dictionary* cat = catalog->as_dict();
  if (cat == nullptr) {
    return std::unexpected(make_error(ObjErrorKind::kCorrupt, "/Root is not a dictionary"));
  }
  const Object* pages = cat->get("Pages");
  if (pages == nullptr || !pages->is_ref()) {
    return std::unexpected(make_error(ObjErrorKind::kCorrupt, "catalog has no /Pages reference"));
  }
  return *pages->as_ref();
}

bool is_leaf(const Dictionary& node) {
  std::string_view type = node.get_name("Type");
  if (type == "Page") return true;
  if (type == "Pages") return false;
  return !node.contains("Kids");
}

std::string_view key_name(InheritedKey key) {
  switch (key) {
    case InheritedKey::kResources:
      return "Resources";
    case InheritedKey::kMediaBox:
      return "MediaBox";
    case InheritedKey::kCropBox:
      return "CropBox";
    case InheritedKey::kRotate:
      return "Rotate";
  }
  return "";
}

}  // namespace

namespace {

// One leaf of the page tree in page order, with the node whose /Kids lists
// it and its position there.
struct LeafSlot {
  ObjectId page;
  ObjectId parent;
  size_t kid_index = 0;
};

// The bounded walk shared by page_list and make_repeated_pages_distinct.
// Only /Pages nodes must be unique: one that is its own ancestor is a loop,
// one reached again elsewhere is a shared subtree, and both are refused (a
// shared subtree could multiply the leaves beyond any bound). A leaf may be
// listed more than once; each listing is a page.
std::expected<std::vector<LeafSlot>, ObjError> leaf_slots(const Document& doc) {
  auto top = pages_root(doc);
  if (!top) return std::unexpected(top.error());
  std::vector<LeafSlot> leaves;
  std::set<ObjectId> expanded;
  std::set<ObjectId> on_path;
  struct Frame {
    ObjectId id;
    size_t depth = 0;
    ObjectId parent;
    size_t kid_index = 0;
    bool leave = false;  // the walk is done below `id`: it leaves the path
  };
  // Kids are pushed in reverse so that they pop in page order.
  std::vector<Frame> stack{{*top, 0, {}, 0, false}};
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.leave) {
      on_path.erase(f.id);
      continue;
    }
    const ObjectId id = f.id;
    if (f.depth > kMaxPageTreeDepth) {
      return std::unexpected(make_error(
          ObjErrorKind::kLimit, fmt::format("limit:page-tree-depth: page tree deeper than {} at {}",
                                            kMaxPageTreeDepth, id_text(id))));
    }
    if (on_path.contains(id)) {
      return std::unexpected(make_error(
          ObjErrorKind::kCorrupt, fmt::format("page tree loops back to object {}", id_text(id))));
    }
    const Object* obj = doc.find(id);
    if (obj == nullptr) return std::unexpected(not_found_error(id));
    const Dictionary* node = obj->as_dict();
    if (node == nullptr) {
      return std::unexpected(
          make_error(ObjErrorKind::kCorrupt,
                     fmt::format("page tree node {} is not a dictionary", id_text(id))));
    }
    if (is_leaf(*node)) {
      leaves.push_back({id, f.parent, f.kid_index});
      continue;
    }
    if (!expanded.insert(id).second) {
      return std::unexpected(make_error(
          ObjErrorKind::kCorrupt, fmt::format("page tree reaches object {} twice", id_text(id))));
    }
    const Object* kids_obj = node->get("Kids");
    const Object* kids_val = kids_obj == nullptr ? nullptr : &doc.resolve(*kids_obj);
    const Array* kids = kids_val == nullptr ? nullptr : kids_val->as_array();
    if (kids == nullptr) {
      return std::unexpected(
          make_error(ObjErrorKind::kCorrupt,
                     fmt::format("page tree node {} has no /Kids array", id_text(id))));
    }
    on_path.insert(id);
    stack.push_back({id, f.depth, {}, 0, true});
    for (size_t i = kids->size(); i-- > 0;) {
      const ObjectId* kid = (*kids)[i].as_ref();
      if (kid == nullptr) {
        return std::unexpected(make_error(
            ObjErrorKind::kCorrupt,
            fmt::format("page tree node {} has a kid that is not a reference", id_text(id))));
      }
      stack.push_back({*kid, f.depth + 1, id, i, false});
    }
  }
  return leaves;
}

std::expected<std::vector<ObjectId>, ObjError> list_pages(const Document& doc) {
  auto leaves = leaf_slots(doc);
  if (!leaves) return std::unexpected(leaves.error());
  std::vector<ObjectId> pages;
  pages.reserve(leaves->size());
  for (const LeafSlot& leaf : *leaves) pages.push_back(leaf.page);
  return pages;
}

}  // namespace

std::expected<std::vector<ObjectId>, ObjError> page_list(const Document& doc) {
  PageListMemo* memo = PageListUse::newest(doc);
  if (memo == nullptr) return list_pages(doc);
  if (!memo->listed_) memo->listed_ = list_pages(doc);
  return *memo->listed_;
}

std::expected<std::vector<ObjectId>, ObjError> page_list_afresh(const Document& doc) {
  return list_pages(doc);
}

std::expected<size_t, ObjError> make_repeated_pages_distinct(Document& doc) {
  auto leaves = leaf_slots(doc);
  if (!leaves) return std::unexpected(leaves.error());
  std::set<ObjectId> seen;
  std::set<ObjectId> own_kids;  // nodes whose /Kids is now a direct array of their own
  size_t copies = 0;
  for (const LeafSlot& leaf : *leaves) {
    if (seen.insert(leaf.page).second) continue;
    auto fresh = doc.next_object_id();
    if (!fresh) return std::unexpected(fresh.error());
    Dictionary* parent = doc.find(leaf.parent)->as_dict();
    // An indirect /Kids array may be shared with another node; the parent
    // gets a copy of it before one of its elements changes.
    if (own_kids.insert(leaf.parent).second) {
      Object kids = doc.resolve(*parent->get("Kids"));
      parent->set("Kids", std::move(kids));
    }
    Dictionary copy = *doc.find(leaf.page)->as_dict();
    copy.set("Parent", Object(leaf.parent));
    doc.objects[*fresh] = Object(std::move(copy));
    (*parent->get("Kids")->as_array())[leaf.kid_index] = Object(*fresh);
    ++copies;
  }
  return copies;
}

const Object* inherited_attribute(const Document& doc, ObjectId page, InheritedKey key) {
  std::string_view name = key_name(key);
  std::set<ObjectId> visited;
  ObjectId id = page;
  for (size_t step = 0; step <= kMaxPageTreeDepth; ++step) {
    if (!visited.insert(id).second) return nullptr;
    const Object* obj = doc.find(id);
    const Dictionary* node = obj == nullptr ? nullptr : obj->as_dict();
    if (node == nullptr) return nullptr;
    if (const Object* v = node->get(name)) return &doc.resolve(*v);
    const Object* parent = node->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return nullptr;
    id = *parent->as_ref();
  }
  return nullptr;
}

std::vector<ObjectId> page_contents(const Document& doc, ObjectId page) {
  std::vector<ObjectId> out;
  const Object* obj = doc.find(page);
  const Dictionary* node = obj == nullptr ? nullptr : obj->as_dict();
  const Object* contents = node == nullptr ? nullptr : node->get("Contents");
  if (contents == nullptr) return out;
  const Array* list = contents->as_array();
  if (const ObjectId* ref = contents->as_ref()) {
    const Object* target = doc.find(*ref);
    list = target == nullptr ? nullptr : target->as_array();
    if (list == nullptr) {
      out.push_back(*ref);
      return out;
    }
  }
  if (list == nullptr) return out;
  for (const Object& e : *list) {
    if (const ObjectId* r = e.as_ref()) out.push_back(*r);
  }
  return out;
}

}  // namespace velmora::pdf
