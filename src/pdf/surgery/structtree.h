// Marked content of a page that the surgery changed, and the structure-tree texts about it: while a
// page's operations are rewritten, the open marked-content sequences around every removed or
// changed operation are recorded; afterwards the structure elements that point at them lose their
// alternate texts. Deciding which operations are removed is left to the operation rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::paint::structtree {

// The marked content of one page that encloses removed or changed
// operations. A sequence opened with an inline property list carries its
// MCID here; one opened with a property-list name (`/Span /P1 BDC`) is kept
// by the name's resource key, because only the page's /Properties knows its
// MCID. scrub_struct_text_alternates resolves the names.
struct ScrubbedMcids {
  std::set<int64_t> mcids;
  std::set<std::string> property_keys;  // name_key of the property-list names

  [[nodiscard]] bool empty() const { return mcids.empty() && property_keys.empty(); }
};

// One open marked-content sequence: its MCID when the BDC gave one inline,
// or the index of its property-list name in McidStack::names.
struct McidEntry {
  std::optional<int64_t> mcid;
  std::optional<uint32_t> property;
};

// The open marked-content sequences of one pass over one operation list,
// innermost last.
struct McidStack {
  std::vector<McidEntry> open;
  // Property-list names seen by this pass (name_key), each once.
  std::vector<std::string> names;
  // Entries [0, recorded) are already in `recorded_into`: recording again
  // with the same set only adds what was pushed since, so a deep stack costs
  // its depth once rather than once per removed operation.
  size_t recorded = 0;
  const ScrubbedMcids* recorded_into = nullptr;
};

// Updates the stack for one operation: BDC pushes its inline /MCID or its
// property-list name, BMC pushes an entry without either, EMC pops (ignored
// on an empty stack); every other operator leaves the stack as it is.
void track_mcid_stack(McidStack& stack, const ContentOp& op);

// Adds every MCID and property-list name open on the stack to `scrubbed`.
void record_active_mcids(ScrubbedMcids& scrubbed, McidStack& stack);

// Replays a fresh stack over `ops` and records what is open at each index
// of `indices` (after tracking that operation). Indexes past the list are
// ignored.
void record_mcids_at_indices(ScrubbedMcids& scrubbed, std::span<const ContentOp> ops,
                             std::span<const size_t> indices);

// Page of a structure element or marked-content reference: its /Pg when
// that is an indirect reference.
using PageRef = std::optional<ObjectId>;

// Descent through /K values, one level per array, reference and nested
// element.
inline constexpr uint32_t kMaxStructDepth = 32;
// /K values examined in one scrub, all candidates together. A tree shared
// as a graph (one element reached through many parents) repeats its
// subtrees for every path; past this budget every remaining candidate is
// scrubbed, which costs accessibility text but never keeps a removed value.
inline constexpr uint64_t kMaxStructSteps = 1u << 20;

// The MCIDs of the page's named property lists: name_key -> /MCID, for each
// entry of the page's (or the nearest ancestor's) /Resources /Properties
// whose dictionary holds an integer /MCID.
[[nodiscard]] std::vector<std::pair<std::string, int64_t>> property_mcids_for_page(
    const Document& doc, ObjectId page);

// Removes /ActualText, /Alt, /E and /T from every structure element that
// refers to a scrubbed MCID of page `page`: indirect objects and elements
// written directly inside other objects (a /K array of dictionaries) alike.
// Returns the number of elements changed. Never fails.
uint64_t scrub_struct_text_alternates(Document& doc, ObjectId page, const ScrubbedMcids& scrubbed);

// True when the element's /K (with the element's own /Pg) refers to a
// scrubbed MCID of `page`. `mcids` are resolved MCIDs (names already
// looked up).
[[nodiscard]] bool elem_references_scrubbed_mcid(const Document& doc, const Dictionary& elem,
                                                 ObjectId page, const std::set<int64_t>& mcids,
                                                 uint32_t depth);

// True when the /K value refers to a scrubbed MCID of `page`; `inherited`
// is the page of the element the value belongs to.
[[nodiscard]] bool k_references_scrubbed_mcid(const Document& doc, const Object& k,
                                              const PageRef& inherited, ObjectId page,
                                              const std::set<int64_t>& mcids, uint32_t depth);

}  // namespace velmora::pdf::paint::structtree
