// Which resource names a content stream uses, with everything it draws (forms, tiling patterns,
// soft-mask groups, the glyph procedures of Type 3 fonts), and which old XObject bindings may be
// dropped after a rewrite. Writing the bindings is left to resources.h; choosing new names and
// refusing a page is left to the rewrites that ask.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/surgery/resources.h"

namespace velmora::pdf::paint::bindings {

// The names one stream's operations use; each operation adds its distinct
// name operands (resource keys) in operation order.
struct Names {
  std::vector<std::string> xobjects;  // Do
  std::vector<std::string> gstates;   // gs
  std::vector<std::string> patterns;  // sc SC scn SCN
  std::vector<std::string> fonts;     // Tf
  bool shows_text = false;            // some Tj TJ ' "
  bool text_before_font = false;      // a show before the first Tf

  // Operators are matched by their bytes; any other operator adds nothing.
  [[nodiscard]] static Names of(std::span<const ContentOp> ops);
};

// What one stream object is, for the name walk.
struct Facts {
  Names names;
  hidden::SharedScope scope;  // the stream's own, owned by its id
  bool unreadable = false;    // its content could not be decoded or parsed
};
using SharedFacts = std::shared_ptr<const Facts>;

// One Type 3 font met in some resources: its scope and glyph procedures.
struct Type3Entry {
  hidden::SharedScope scope;
  std::vector<ObjectId> procs;
};
// The Type 3 fonts of one origin object's resources.
struct Type3Set {
  std::vector<Type3Entry> entries;
  // A direct Type 3 font with non-empty /Resources: its procedures read
  // names no object owns, so a walk through it cannot be complete.
  bool opaque = false;
};
using SharedType3Set = std::shared_ptr<const Type3Set>;

// Content bytes one stream is decoded to for its facts (128 MiB, the
// per-stream decode limit).
inline constexpr uint64_t kMaxFactsDecodeBytes = uint64_t{1} << 27;
// References followed to reach a font, its /CharProcs, a glyph procedure
// or a resource dictionary.
inline constexpr int kMaxBindingRefs = 16;
// Page-tree nodes whose /Resources origin_resources lists.
inline constexpr size_t kMaxOriginNodes = 64;
// Nested streams one name walk takes from its queue before it gives up
// (the walk is then incomplete).
inline constexpr size_t kMaxNameWalkStreams = 16384;

// Facts and Type 3 sets memoised per object id for one page's rewrites.
// Single-thread use only.
class BindingCache {
 public:
  // The facts of stream `id`; null when the id names no object, the object
  // is not a stream, or it is an image XObject. Absent answers are kept too.
  [[nodiscard]] SharedFacts facts(const Document& doc, ObjectId id);
  // The Type 3 fonts of `origin`'s resources (origin_resources), built once.
  [[nodiscard]] SharedType3Set type3(const Document& doc, ObjectId origin);

 private:
  std::map<ObjectId, SharedFacts> facts_;
  std::map<ObjectId, SharedType3Set> type3_;
};

// The resource dictionaries that apply to object `id`, innermost first: a
// page-tree node's own and its ancestors' (kMaxOriginNodes at most), any
// other dictionary's or stream's own. Borrowed from `doc`. Never fails.
[[nodiscard]] std::vector<const Dictionary*> origin_resources(const Document& doc, ObjectId id);
// `dict`'s own /Resources, through at most kMaxBindingRefs references (a
// stream's dictionary counts); null when absent or not reaching one.
[[nodiscard]] const Dictionary* own_resources(const Document& doc, const Dictionary& dict);

// Appends the Type 3 font `font` (a /Font value) to `set`, or sets its
// opaque flag; anything that is not a Type 3 font is ignored.
void type3_entry(const Document& doc, const Object& font, Type3Set& set);

// What a name walk found.
struct NameUse {
  // XObject names drawn in the walk whose binding the stream under test's
  // own resources hold.
  std::unordered_set<std::string> own_bound;
  // Every XObject name drawn in the walk.
  std::unordered_set<std::string> drawn;
  // False when something could not be followed (unreadable stream, spent
  // budget, opaque Type 3 font; in strict mode also an unbound name or text
  // shown before a font or in a font no scope defines).
  bool complete = true;
};

// Walks `ops` (stream `stream_id`'s operations, read in `node`) and every
// stream they draw, breadth first. Never fails.
[[nodiscard]] NameUse name_use(const Document& doc, BindingCache& cache,
                               const hidden::SharedNode& node, ObjectId stream_id,
                               std::span<const ContentOp> ops, bool strict);

// The candidates that neither the walk binds in the stream's own resources
// nor the stream's own Do operations draw, in byte order; empty after an
// incomplete walk. Never fails.
[[nodiscard]] std::vector<std::string> prunable(const Document& doc, BindingCache& cache,
                                                const hidden::SharedNode& node, ObjectId stream_id,
                                                const std::set<std::string>& candidates,
                                                std::span<const ContentOp> ops, bool strict);

// A copy of `scope` that also binds each of `added` and counts as holding
// resources of its own. Never fails.
[[nodiscard]] hidden::HiddenScope scope_with(const hidden::HiddenScope& scope,
                                             std::span<const Binding> added);

}  // namespace velmora::pdf::paint::bindings

namespace velmora::pdf::paint::xobject {

// The names of `candidates` that the page's new operations `ops` no longer
// use, read in the page's scope with `added` bound (relaxed walk). Never
// fails.
[[nodiscard]] std::vector<std::string> prune_page_bindings(const Document& doc, ObjectId page,
                                                           std::span<const Binding> added,
                                                           const std::set<std::string>& candidates,
                                                           std::span<const ContentOp> ops);

}  // namespace velmora::pdf::paint::xobject
