// The copy is recursive but bounded: a value's level grows by one per
// container and per reference followed, and the copy stops at
// kMaxCopyDepth. An id is entered in the map before its target is copied,
// so a cycle reaches the map entry instead of looping.
#include "pdf/doc/graft.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pdf/doc/detail/chain.h"
#include "pdf/sidechannels/bake_helpers.h"

namespace velmora::pdf::graft {
namespace {

std::string id_text(ObjectId id) { return fmt::format("({}, {})", id.num, id.gen); }

// Returns a reference valid in `dst`. The first visit to `ref` takes a new number there and copies
// the target through deep_copy_into, which comes back here for nested references. Later visits get
// the number from `ids`, so an object shared by several values is copied once.
std::expected<Object, PdfRsError> copy_reference(Document& dst, const Document& src, ObjectId ref, IdMap& ids,
                                                 size_t depth) {
  if (auto it = ids.find(ref); it != ids.end()) return Object(it->second);
  auto fresh = dst.next_object_id();
  if (!fresh) return std::unexpected(PdfRsError(std::move(fresh.error())));
  ObjectId target = *fresh;
  ids.emplace(ref, target);
  // Reserve the number now, so that copies made below take higher ones.
  dst.objects[target] = Object(Null{});
  // A reference that does not resolve is copied as null, so its new number still names an object
  // in `dst`.
  static const Object kNull;
  const Object* found = &kNull;
  if (auto end = detail::resolve_id(src, ref)) found = end->value;
  auto copy = deep_copy_into(dst, src, *found, ids, depth + 1);
  if (!copy) return std::unexpected(copy.error());
  // Replaces the null placeholder. When the copy above fails, the placeholder and the objects
  // already copied stay in `dst`.
  dst.objects[target] = std::move(*copy);
  return Object(target);
}

// Appends the entries in source order. Each value sits one level below the dictionary that holds
// it.
std::expected<Dictionary, PdfRsError> copy_dict(Document& dst, const Document& src, const Dictionary& dict,
                                                IdMap& ids, size_t depth) {
  Dictionary out;
  for (const auto& [key, value] : dict) {
    auto copy = deep_copy_into(dst, src, value, ids, depth + 1);
    if (!copy) return std::unexpected(copy.error());
    out.entries().emplace_back(key, std::move(*copy));
  }
  return out;
}

}  // namespace

std::expected<Object, PdfRsError> deep_copy_into(Document& dst, const Document& src, const Object& object,
                                                 IdMap& ids, size_t depth) {
  // A value exactly at the cap is still copied. For a page entry /Resources 5 0 R, the reference
  // is level 0, the dictionary it names level 1 and that dictionary's values level 2.
  if (depth > kMaxCopyDepth) return std::unexpected(PdfRsError::surgery("graft: object nesting exceeds depth cap"));
  switch (object.kind()) {
    case ObjectKind::kDictionary: {
      auto d = copy_dict(dst, src, *object.as_dict(), ids, depth);
      if (!d) return std::unexpected(d.error());
      return Object(std::move(*d));
    }
    case ObjectKind::kArray: {
      Array out;
      out.reserve(object.as_array()->size());
      for (const Object& e : *object.as_array()) {
        auto copy = deep_copy_into(dst, src, e, ids, depth + 1);
        if (!copy) return std::unexpected(copy.error());
        out.push_back(std::move(*copy));
      }
      return Object(std::move(out));
    }
    case ObjectKind::kStream: {
      const Stream& s = *object.as_stream();
      // The stream's dictionary counts as the same level as the stream. Its data is taken over as
      // stored, so the copied filter entries still describe it.
      auto d = copy_dict(dst, src, s.dict, ids, depth);
      if (!d) return std::unexpected(d.error());
      Stream copy{std::move(*d), s.data};
      // The source /Length may be a reference or differ from the data held; the copy states the
      // actual byte count directly.
      copy.dict.set("Length", Object(static_cast<int64_t>(copy.data.size())));
      return Object(std::move(copy));
    }
    case ObjectKind::kReference:
      return copy_reference(dst, src, *object.as_ref(), ids, depth);
    // The remaining kinds hold no references, so a plain copy needs no renumbering.
    default:
      return object;
  }
}

// Builds the new page completely before storing it under `dst_page`. On an error the old page is
// still in place, though objects copied so far remain in `dst`.
std::expected<void, PdfRsError> graft_page_into(Document& dst, const Document& src, ObjectId src_page,
                                                ObjectId dst_page) {
  auto src_end = detail::resolve_id(src, src_page);
  const Dictionary* source = src_end ? src_end->value->as_dict() : nullptr;
  if (source == nullptr) {
    return std::unexpected(PdfRsError::surgery(fmt::format("graft: source page {} is not a dictionary", id_text(src_page))));
  }
  auto dst_end = detail::resolve_id(dst, dst_page);
  const Dictionary* old_page = dst_end ? dst_end->value->as_dict() : nullptr;
  const Object* old_parent = old_page == nullptr ? nullptr : old_page->get("Parent");
  if (old_parent == nullptr) {
    return std::unexpected(
        PdfRsError::surgery(fmt::format("graft: destination page {} has no /Parent", id_text(dst_page))));
  }
  // Taken by value, because `old_parent` points into the document that the copying below changes.
  Object parent = *old_parent;

  // Seeding the map turns references back to the source page, such as an annotation's /P, into
  // references to `dst_page` instead of a second copy of the page.
  IdMap ids{{src_page, dst_page}};
  Dictionary page;
  page.set("Type", Object(Name{"Page"}));
  for (const auto& [key, value] : *source) {
    // /Type is already set, and following /Parent would pull in the source's page tree.
    if (key == "Type" || key == "Parent") continue;
    auto copy = deep_copy_into(dst, src, value, ids, 0);
    if (!copy) return std::unexpected(copy.error());
    page.entries().emplace_back(key, std::move(*copy));
  }
  // Attributes the source page inherits are written on the copy; an
  // ancestor's null value counts as not set, as viewers read it.
  constexpr std::array<std::string_view, 4> kInherited = {"Resources", "MediaBox", "CropBox", "Rotate"};
  for (std::string_view key : kInherited) {
    if (page.contains(key)) continue;
    std::optional<Object> value = bake::inherited(src, *source, key);
    if (!value) continue;
    // Using the same `ids` lets an inherited value share objects that the page's own entries
    // already brought over.
    auto copy = deep_copy_into(dst, src, *value, ids, 0);
    if (!copy) return std::unexpected(copy.error());
    page.entries().emplace_back(std::string(key), std::move(*copy));
  }
  // Stored without remapping, since its reference already uses the numbering of `dst`.
  page.entries().emplace_back("Parent", std::move(parent));
  dst.objects[dst_page] = Object(std::move(page));
  return {};
}

}  // namespace velmora::pdf::graft
