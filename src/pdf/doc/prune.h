// Dead XObject pruning: removes from each page /XObject dictionary the entries whose names nothing the
// pages using it can draw mentions, only when every such page was read in full and no foreign object shares it.
// The resource scrub around it is reshygiene's; sweeping what becomes unreachable is gc's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/doc/reshygiene.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::reshygiene {

// Items one page's orbit walk may take before the page counts as unread: a
// page with a few hundred annotations and nested forms stays far below; a
// crafted web of references does not get to run unbounded.
inline constexpr size_t kOrbitBudget = 50000;

// Where an /XObject dictionary lives.
struct XoSlot {
  enum class Kind {
    kIndirect,           // an object of its own (the last id of the chain that leads to it)
    kInSharedResources,  // inline in a resources dictionary that is an object (that object's id)
    kInPage,             // inline in the page's own inline /Resources (the page's id)
  };
  Kind kind = Kind::kIndirect;
  ObjectId id;
  friend auto operator<=>(const XoSlot&, const XoSlot&) = default;
};

using NameSet = std::set<std::string, std::less<>>;

// The pages that use one slot and every name token read from them.
struct XoGroup {
  std::vector<ObjectId> pages;  // in page-walk order
  NameSet names;
  bool prunable = true;
};
// Object id -> ids of the objects holding a reference to it (the trailer is
// object 0, generation 0; an owner is listed once per reference it holds).
using Referrers = std::map<ObjectId, std::vector<ObjectId>>;

// Prunes dead entries of page /XObject dictionaries, adding to
// report.xobjects_removed and report.pages_not_pruned. Never fails: a page
// that cannot be read in full keeps its group unchanged.
void prune_dead_page_xobjects(Document& doc, HygieneReport& report);

// Adds every name token of `bytes` to `names`: after each solidus, the bytes
// up to the next white space or delimiter, with #XX decoded. The bytes are
// not parsed, so a solidus inside a string also starts a token.
void collect_name_tokens(std::string_view bytes, NameSet& names);

// Appends `owner` to referrers[t] for every reference to a target t inside
// `object` (dictionary values, array elements, stream dictionaries; not
// stream data). Works through an explicit list, never recursion.
void collect_referrers(const Object& object, ObjectId owner, const std::set<ObjectId>& targets,
                       Referrers& referrers);

// The name tokens of stream objects already decoded, by id (nothing for a
// stream that does not decode), kept across the pages of one pruning pass:
// the pages of a document share fonts, forms and patterns, and a font
// program of a few MiB decoded again for every page is what made a save of
// a long document cost seconds and hundreds of MB. `decodes` counts the
// decodes made.
struct StreamNameCache {
  std::map<ObjectId, std::optional<NameSet>> names;
  size_t decodes = 0;
};

// The names one page can draw: its content streams and the orbit of its
// /Resources and /Annots (forms, patterns, appearances; never image data),
// decoded strictly. Nothing when any of it cannot be read within
// kOrbitBudget items. Stream objects found in `cache` are not decoded
// again; the ones decoded are added to it.
[[nodiscard]] std::optional<NameSet> page_orbit_names(const Document& doc, ObjectId page,
                                                      StreamNameCache& cache);
// The same with a cache of its own.
[[nodiscard]] std::optional<NameSet> page_orbit_names(const Document& doc, ObjectId page);

}  // namespace velmora::pdf::reshygiene
