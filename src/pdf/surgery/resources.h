// Page and form resources around a content rewrite: every page to be painted gets resources of
// its own instead of the ones it inherits through the page tree, new XObject bindings are written
// into direct dictionaries of the page or form copy being rewritten (never into a shared one),
// and fresh resource names are chosen. Which bindings a rewrite adds or drops is left to the
// content surgery (bindings.h decides what is still used).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pdf/content/hidden.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::paint {

// One XObject binding a rewrite adds: the resource key of the name
// (pdf::name_key) and the object it is bound to.
struct Binding {
  std::string name;
  ObjectId id;
  friend bool operator==(const Binding&, const Binding&) = default;
};

}  // namespace velmora::pdf::paint

namespace velmora::pdf::paint::resources {

// Nodes the holder search climbs from a page: the page and its ancestors.
inline constexpr size_t kMaxHolderClimb = 64;
// Page-tree nodes one holder's subtree walk visits before it gives up
// proving that every page below now has resources of its own: 2^20, far
// above the node count of any real tree (a 100,000-page file has ~100,000).
inline constexpr size_t kMaxHolderTreeNodes = size_t{1} << 20;

// The nearest ancestor of `page` whose /Resources the page inherits; none
// when the page is missing, is not a dictionary, has a /Resources key of its
// own (whatever its value), or the /Parent chain breaks, loops or passes
// kMaxHolderClimb nodes. References are looked up in the object table, one
// lookup per /Parent. Never fails.
[[nodiscard]] std::optional<ObjectId> resource_holder(const Document& doc, ObjectId page);

// Gives each page of `pages` that inherits /Resources an entry of its own:
// a reference to one dictionary object per holder (a direct dictionary on
// the holder is first stored as a new object). When every page below the
// holder is proven to have its own entry afterwards, the holder loses its
// /Resources. Pages listed twice or not inheriting are left as they are.
// Errors: the PDF layer's, for a holder that vanished, is not a dictionary
// or lost its /Resources; the holders done before keep their changes.
[[nodiscard]] std::expected<void, PdfRsError> materialise_inherited_resources_for(
    Document& doc, std::span<const ObjectId> pages);

// Adds `additions` to the page's XObject bindings (replacing an entry of
// the same name), then removes `removals` (keys as pdf::name_key gives
// them). The page's /Resources and its /XObject become direct dictionaries
// of the page: a shared resources or XObject object is never changed.
// Errors: the object model's not-found or type error for a missing page,
// a page that is not a dictionary, or a /Resources or /XObject reference
// that is dangling or does not lead to a dictionary; the document is then
// unchanged.
[[nodiscard]] std::expected<void, PdfRsError> patch_page_xobject_resources(
    Document& doc, ObjectId page, std::span<const Binding> additions,
    std::span<const std::string> removals);

// The same for the stream dictionary of a form copy or a container being
// rewritten: /Resources and /XObject are read through references, anything
// that does not lead to a dictionary counts as empty, and `form_dict` gets
// direct dictionaries. `form_dict` may live in `doc`. Never fails.
void patch_xobject_dict_resources(const Document& doc, Dictionary& form_dict,
                                  std::span<const Binding> additions,
                                  std::span<const std::string> removals);

// Gives a form copy that has no resources of its own (no /Resources, or one
// that does not lead to a dictionary) the resources it was read with: the
// categories of every resource dictionary on `inherited`'s chain, innermost
// first, the first entry of a name winning. `inherited` is the chain the
// form was walked in (its own node, or its drawer's). Call it before
// patch_xobject_dict_resources, or the copy keeps only its new /XObject
// entries and loses the fonts and images it drew with. Returns whether the
// dictionary was given resources. Never fails.
bool seed_form_copy_resources(const Document& doc, Dictionary& form_dict,
                              const hidden::SharedNode& inherited);

// The base of the names made from `name` (a resource key): the key itself,
// or "Xr" for a key that stands for a name that is not UTF-8.
[[nodiscard]] std::string_view unique_name_base(std::string_view name);
// Per base, the number after the last name unique_resource_name gave with
// these counters.
using NameCounters = std::map<std::string, uint64_t, std::less<>>;

// The first of base + "R1", base + "R2", ... that `in_use` does not hold,
// base as unique_name_base gives it. The caller adds it to the set. A caller
// that names many copies of a stream one after another keeps `counters`: the
// search for a base starts past the last name it gave, so naming n copies
// costs n probes, not n * n / 2. Valid while `in_use` only grows between the
// calls that share `counters` (every name below the counter is then still
// taken).
template <class NameSet>
[[nodiscard]] std::string unique_resource_name(std::string_view name, const NameSet& in_use,
                                               NameCounters& counters) {
  const std::string base(unique_name_base(name));
  auto [at, fresh] = counters.try_emplace(base, 1);
  for (uint64_t n = at->second;; ++n) {
    std::string candidate = base + "R" + std::to_string(n);
    if (!in_use.contains(candidate)) {
      at->second = n + 1;
      return candidate;
    }
  }
}

// The same for a caller that names one copy.
template <class NameSet>
[[nodiscard]] std::string unique_resource_name(std::string_view name, const NameSet& in_use) {
  NameCounters fresh;
  return unique_resource_name(name, in_use, fresh);
}

}  // namespace velmora::pdf::paint::resources
