// Two walks over the same field tree, one reading and one writing, with one body: the first
// counts signature nodes and lists the separate objects among them, the second reaches the inline
// ones, which only their container can change. Both enter every object at most once, so a /Kids
// array that lists a node twice at each level costs one visit per node, not one per path.
#include "orchestrator/backend/form_sig_fields.h"

#include <deque>
#include <optional>
#include <utility>

#include "orchestrator/backend/form_objects.h"

namespace velmora::engine::pure {

namespace {

// `slot` itself when it is not a reference; otherwise the object its chain ends in, entered once
// per walk (nullptr on a second entry or when the chain does not end), its id put in `held`.
// Returns borrowed. One body for the reading and the writing walk.
template <class Doc, class Obj>
Obj* sig_enter(Doc& doc, Obj& slot, std::set<pdf::ObjectId>& visited,
               std::optional<pdf::ObjectId>* held = nullptr) {
  const pdf::ObjectId* ref = slot.as_ref();
  if (ref == nullptr) return &slot;
  const std::optional<pdf::ObjectId> end = ref_chain_end(doc, *ref);
  if (!end || !visited.insert(*end).second) return nullptr;
  if (held != nullptr) *held = end;
  return doc.find(*end);
}

// A field node waiting in a walk, at its depth below the top-level fields.
template <class Obj>
struct SigQueued {
  Obj* node = nullptr;
  int depth = 0;
};

// One walk over the field tree, breadth first: an object is entered once, and breadth first makes
// that the shallowest depth it can be reached at, so a node listed both deep in one branch and
// near the top of another is not cut off below the depth bound. `visit` sees each node's
// dictionary, whether the node was a reference, and the id of the object holding it; it runs
// before the node's /Kids are queued, so a writing walk never changes a dictionary whose
// children are still waiting.
template <class Doc, class Obj, class Visit>
void sig_walk_breadth_first(Doc& doc, std::deque<SigQueued<Obj>> queue,
                            std::set<pdf::ObjectId>& visited, Visit&& visit) {
  while (!queue.empty()) {
    const SigQueued<Obj> next = queue.front();
    queue.pop_front();
    if (next.depth > kMaxFormFieldDepth) continue;
    std::optional<pdf::ObjectId> held;
    Obj* value = sig_enter(doc, *next.node, visited, &held);
    auto* field = value == nullptr ? nullptr : value->as_dict();
    if (field == nullptr) continue;
    visit(*field, held);
    Obj* kids_slot = field->get("Kids");
    Obj* kids = kids_slot == nullptr ? nullptr : sig_enter(doc, *kids_slot, visited);
    auto* array = kids == nullptr ? nullptr : kids->as_array();
    if (array == nullptr) continue;
    for (Obj& kid : *array) queue.push_back({&kid, next.depth + 1});
  }
}

void sig_collect_queued(const pdf::Document& doc, std::deque<SigQueued<const pdf::Object>> queue,
                        SigFieldTally& tally) {
  sig_walk_breadth_first(doc, std::move(queue), tally.visited,
                         [&](const pdf::Dictionary& field, std::optional<pdf::ObjectId> held) {
                           if (!is_sig_field_pure(doc, field)) return;
                           tally.count += 1;
                           // The object that holds the dictionary, not the first link of a
                           // chain, so that clearing by id reaches the field itself.
                           if (held) tally.ids.push_back(*held);
                         });
}

}  // namespace

bool is_sig_field_pure(const pdf::Document& doc, const pdf::Dictionary& field) {
  const pdf::Dictionary* current = &field;
  for (int level = 0; current != nullptr; ++level) {
    if (const pdf::Object* type = current->get("FT")) return resolve(doc, *type).is_name("Sig");
    if (level == kMaxFormParentLevels) return false;
    const pdf::Object* parent = current->get("Parent");
    current = parent == nullptr ? nullptr : resolve_dict(doc, *parent);
  }
  return false;
}

void collect_sig_fields_pure(const pdf::Document& doc, const pdf::Object& node, int depth,
                             SigFieldTally& tally) {
  sig_collect_queued(doc, {{&node, depth}}, tally);
}

SigFieldTally collect_sig_fields_of_form(const pdf::Document& doc) {
  SigFieldTally tally;
  const std::optional<std::vector<pdf::Object>> fields = acroform_fields(doc);
  if (!fields) return tally;
  // All top-level fields start at depth 0 together, so that depths are the shallowest over the
  // whole form.
  std::deque<SigQueued<const pdf::Object>> queue;
  for (const pdf::Object& field : *fields) queue.push_back({&field, 0});
  sig_collect_queued(doc, std::move(queue), tally);
  return tally;
}

void clear_sig_value(pdf::Dictionary& field) {
  field.set("V", pdf::Object(pdf::Null{}));
  field.set("AP", pdf::Object(pdf::Null{}));
}

uint64_t clear_direct_sig_fields(pdf::Document& doc) {
  // The way to /Fields is entered apart from the tree, as acroform_fields() reads it, so that
  // both walks see the same nodes.
  std::set<pdf::ObjectId> path;
  pdf::Object* root_slot = doc.trailer.get("Root");
  pdf::Object* root = root_slot == nullptr ? nullptr : sig_enter(doc, *root_slot, path);
  pdf::Dictionary* catalog = root == nullptr ? nullptr : root->as_dict();
  pdf::Object* form_slot = catalog == nullptr ? nullptr : catalog->get("AcroForm");
  pdf::Object* form = form_slot == nullptr ? nullptr : sig_enter(doc, *form_slot, path);
  pdf::Dictionary* form_dict = form == nullptr ? nullptr : form->as_dict();
  pdf::Object* fields_slot = form_dict == nullptr ? nullptr : form_dict->get("Fields");
  pdf::Object* fields = fields_slot == nullptr ? nullptr : sig_enter(doc, *fields_slot, path);
  pdf::Array* array = fields == nullptr ? nullptr : fields->as_array();
  if (array == nullptr) return 0;
  std::deque<SigQueued<pdf::Object>> queue;
  for (pdf::Object& field : *array) queue.push_back({&field, 0});
  std::set<pdf::ObjectId> visited;
  uint64_t cleared = 0;
  sig_walk_breadth_first(doc, std::move(queue), visited,
                         [&](pdf::Dictionary& field, std::optional<pdf::ObjectId> held) {
                           // A node held by an object of its own is a listed id, cleared by
                           // the caller.
                           if (held || !is_sig_field_pure(doc, field)) return;
                           clear_sig_value(field);
                           cleared += 1;
                         });
  return cleared;
}

}  // namespace velmora::engine::pure
