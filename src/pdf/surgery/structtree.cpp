/*
 * Collects the marked-content ids that surround changed operations of a page and strips the
 * alternate texts of the structure elements pointing at them. During a pass over the operations,
 * the stack tracker and the recorder fill a ScrubbedMcids; the scrub runs afterwards, because it
 * first turns the recorded property-list names into ids through the page's resources. It then goes
 * through the document's dictionary and array objects, deciding for each object before changing
 * it. One McidReach serves the whole scrub, so its candidates share a single step budget.
 */
#include "pdf/surgery/structtree.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "pdf/content/hidden.h"
#include "pdf/objmodel/limits.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::paint::structtree {

namespace {

// The same list picks the candidates, names what is removed and marks the values that neither walk
// enters, which keeps the two walks in step.
constexpr std::array<std::string_view, 4> kStructAlternateKeys = {"ActualText", "Alt", "E", "T"};

bool is_struct_alternate_key(std::string_view key) {
  return std::find(kStructAlternateKeys.begin(), kStructAlternateKeys.end(), key) !=
         kStructAlternateKeys.end();
}

bool holds_struct_alternate(const Dictionary& d) {
  return std::any_of(kStructAlternateKeys.begin(), kStructAlternateKeys.end(),
                     [&](std::string_view key) { return d.contains(key); });
}

// A /Pg that is an indirect reference, as the id of the object its chain
// ends at (a page reached through a second reference is still that page).
PageRef struct_page_of(const Document& doc, const Dictionary& d) {
  const Object* pg = d.get("Pg");
  // A /Pg written as a direct value has no object id to compare with the page, so it counts as
  // absent.
  if (pg == nullptr || !pg->is_ref()) return std::nullopt;
  if (auto end = hidden::resolve_chain(doc, *pg)) return end->id;
  return *pg->as_ref();
}

// The /K test of one scrub, under one step budget for all its candidates.
class McidReach {
 public:
  McidReach(const Document& doc, ObjectId page, const std::set<int64_t>& mcids)
      : doc_(doc), page_(page), mcids_(mcids) {}

  // The page handed down comes from this element's own /Pg, not from its parent's. An element
  // without one passes no page on, so a bare integer in its /K matches nothing.
  bool elem(const Dictionary& elem, uint32_t depth) {
    if (depth > kMaxStructDepth) return false;
    const Object* k = elem.get("K");
    return k != nullptr && this->k(*k, struct_page_of(doc_, elem), depth);
  }

  // Each array, reference and nested element costs one level, so a /K that loops back to itself
  // ends at the depth limit. With id 5 scrubbed, an element whose /K is [5] goes from the array at
  // depth 0 to the integer at depth 1 and answers true if its /Pg is the page.
  bool k(const Object& value, const PageRef& inherited, uint32_t depth) {
    if (depth > kMaxStructDepth) return false;
    // Spent: the remaining candidates count as referring, so their texts go.
    if (steps_left_ == 0) return true;
    --steps_left_;
    if (const int64_t* mcid = value.as_int()) return on_page(inherited) && mcids_.contains(*mcid);
    if (const Array* arr = value.as_array()) {
      return std::any_of(arr->begin(), arr->end(),
                         [&](const Object& e) { return k(e, inherited, depth + 1); });
    }
    if (const Dictionary* d = value.as_dict()) {
      const Object* type = d->get("Type");
      const bool typed = type != nullptr && type->is_name();
      // An object reference points at a whole object, not at marked content, so it carries no id
      // to compare.
      if (typed && type->is_name("OBJR")) return false;
      // A marked-content reference; one written without its /Type is still
      // told apart from an element by its /MCID and the missing /K.
      if ((typed && type->is_name("MCR")) || (!typed && d->contains("MCID") && !d->contains("K"))) {
        const Object* mcid = d->get("MCID");
        if (mcid == nullptr || !mcid->is_int()) return false;
        // The reference's own /Pg wins over the element's, since one element may gather content
        // from several pages.
        PageRef own = struct_page_of(doc_, *d);
        return on_page(own ? own : inherited) && mcids_.contains(*mcid->as_int());
      }
      return elem(*d, depth + 1);
    }
    if (const ObjectId* id = value.as_ref()) {
      const Object* target = doc_.find(*id);
      return target != nullptr && k(*target, inherited, depth + 1);
    }
    return false;
  }

 private:
  [[nodiscard]] bool on_page(const PageRef& p) const { return p && *p == page_; }

  const Document& doc_;
  ObjectId page_;
  const std::set<int64_t>& mcids_;
  // Not refilled between candidates: what one element spends is gone for the next.
  uint64_t steps_left_ = kMaxStructSteps;
};

// The decision for every dictionary holding an alternate key inside one
// object, in pre-order, the values of the alternate keys not entered.
// Nesting is held to what the parser admits.
void struct_alternate_decisions(McidReach& reach, const Object& o, std::vector<bool>& out,
                                size_t nesting) {
  if (nesting > limits::kMaxNestingDepth) return;
  if (const Dictionary* d = o.as_dict()) {
    // Pushed before the children are visited, one entry for each holder of an alternate key,
    // whether it is selected or not. The applying walk relies on this order and count.
    if (holds_struct_alternate(*d)) out.push_back(reach.elem(*d, 0));
    for (const auto& [key, value] : d->entries()) {
      if (!is_struct_alternate_key(key)) struct_alternate_decisions(reach, value, out, nesting + 1);
    }
  } else if (const Array* arr = o.as_array()) {
    for (const Object& e : *arr) struct_alternate_decisions(reach, e, out, nesting + 1);
  }
}

// The same walk over the same object, removing the alternates of the
// dictionaries selected.
void apply_struct_alternate_decisions(Object& o, const std::vector<bool>& decisions, size_t& next,
                                      size_t nesting) {
  if (nesting > limits::kMaxNestingDepth) return;
  if (Dictionary* d = o.as_dict()) {
    // The index moves on for every holder, also for one that is kept. With decisions {false, true}
    // the first holder keeps its texts and the second loses them.
    if (holds_struct_alternate(*d) && next < decisions.size() && decisions[next++]) {
      for (std::string_view key : kStructAlternateKeys) d->remove(key);
    }
    for (auto& [key, value] : d->entries()) {
      if (!is_struct_alternate_key(key))
        apply_struct_alternate_decisions(value, decisions, next, nesting + 1);
    }
  } else if (Array* arr = o.as_array()) {
    for (Object& e : *arr) apply_struct_alternate_decisions(e, decisions, next, nesting + 1);
  }
}

}  // namespace

void track_mcid_stack(McidStack& stack, const ContentOp& op) {
  if (op.op == "BDC") {
    // The entry is pushed even when the operands are missing or of another type, so that the
    // matching EMC pops this sequence and not an outer one.
    McidEntry entry;
    if (op.operands.size() >= 2) {
      const Object& props = op.operands[1];
      if (const Dictionary* d = props.as_dict()) {
        if (const Object* m = d->get("MCID"); m != nullptr && m->is_int())
          entry.mcid = *m->as_int();
      } else if (const Name* n = props.as_name()) {
        std::string key = name_key(n->bytes);
        auto it = std::find(stack.names.begin(), stack.names.end(), key);
        // Taken before the push: for a new name the distance equals the old size, which is the
        // index it is about to get. With names {P1}, P2 gets 1.
        entry.property = static_cast<uint32_t>(it - stack.names.begin());
        if (it == stack.names.end()) stack.names.push_back(std::move(key));
      }
    }
    stack.open.push_back(entry);
  } else if (op.op == "BMC") {
    stack.open.push_back(McidEntry{});
  } else if (op.op == "EMC") {
    if (!stack.open.empty()) stack.open.pop_back();
    // A sequence opened later reuses the freed position and must be recorded anew. With three
    // entries recorded, an EMC lowers the mark to 2, and the next BDC at index 2 lies past it.
    stack.recorded = std::min(stack.recorded, stack.open.size());
  }
}

void record_active_mcids(ScrubbedMcids& scrubbed, McidStack& stack) {
  // The mark holds for one target set, told by its address; another set starts from the outermost
  // entry.
  const size_t from = stack.recorded_into == &scrubbed ? stack.recorded : 0;
  for (size_t i = from; i < stack.open.size(); ++i) {
    const McidEntry& e = stack.open[i];
    if (e.mcid) scrubbed.mcids.insert(*e.mcid);
    if (e.property) scrubbed.property_keys.insert(stack.names[*e.property]);
  }
  stack.recorded = stack.open.size();
  stack.recorded_into = &scrubbed;
}

void record_mcids_at_indices(ScrubbedMcids& scrubbed, std::span<const ContentOp> ops,
                             std::span<const size_t> indices) {
  // Flags by position let the indexes come unsorted or repeated while the operations are replayed
  // once.
  std::vector<bool> wanted(ops.size(), false);
  for (size_t i : indices) {
    if (i < ops.size()) wanted[i] = true;
  }
  McidStack stack;
  for (size_t i = 0; i < ops.size(); ++i) {
    track_mcid_stack(stack, ops[i]);
    if (wanted[i]) record_active_mcids(scrubbed, stack);
  }
}

std::vector<std::pair<std::string, int64_t>> property_mcids_for_page(const Document& doc,
                                                                     ObjectId page) {
  std::vector<std::pair<std::string, int64_t>> out;
  // Resources are inherited whole: the nearest page-tree node holding
  // /Resources answers.
  const Dictionary* node = hidden::as_dict(doc, Object(page));
  const Dictionary* resources = nullptr;
  // The level limit also ends a /Parent chain that runs in a circle.
  for (int level = 0; node != nullptr && level < hidden::kMaxScopeLevels; ++level) {
    if (const Object* r = node->get("Resources")) {
      resources = hidden::as_dict(doc, *r);
      // The search stops here even if the value does not resolve to a dictionary; an ancestor's
      // resources do not fill in for it.
      break;
    }
    const Object* parent = node->get("Parent");
    node = parent != nullptr ? hidden::as_dict(doc, *parent) : nullptr;
  }
  const Object* props = resources != nullptr ? resources->get("Properties") : nullptr;
  const Dictionary* names = props != nullptr ? hidden::as_dict(doc, *props) : nullptr;
  if (names == nullptr) return out;
  for (const auto& [key, value] : names->entries()) {
    const Dictionary* list = hidden::as_dict(doc, value);
    const Object* mcid = list != nullptr ? list->get("MCID") : nullptr;
    const Object* resolved = mcid != nullptr ? hidden::resolve_value(doc, *mcid) : nullptr;
    if (resolved != nullptr && resolved->is_int())
      out.emplace_back(name_key(key), *resolved->as_int());
  }
  return out;
}

uint64_t scrub_struct_text_alternates(Document& doc, ObjectId page, const ScrubbedMcids& scrubbed) {
  // Works on a copy, so the caller's record stays as it was collected.
  std::set<int64_t> mcids = scrubbed.mcids;
  if (!scrubbed.property_keys.empty()) {
    for (const auto& [key, mcid] : property_mcids_for_page(doc, page)) {
      if (scrubbed.property_keys.contains(key)) mcids.insert(mcid);
    }
  }
  if (mcids.empty()) return 0;
  McidReach reach(doc, page, mcids);
  uint64_t changed = 0;
  std::vector<bool> decisions;
  for (auto& [id, object] : doc.objects) {
    // Elements are dictionaries, written as objects of their own or inside
    // another object's /K; streams hold none.
    if (!object.is_dict() && !object.is_array()) continue;
    decisions.clear();
    struct_alternate_decisions(reach, object, decisions, 0);
    // Counts dictionaries, not keys: an element losing both /Alt and /T adds one.
    const auto selected =
        static_cast<uint64_t>(std::count(decisions.begin(), decisions.end(), true));
    if (selected == 0) continue;
    size_t next = 0;
    apply_struct_alternate_decisions(object, decisions, next, 0);
    changed += selected;
  }
  return changed;
}

bool elem_references_scrubbed_mcid(const Document& doc, const Dictionary& elem, ObjectId page,
                                   const std::set<int64_t>& mcids, uint32_t depth) {
  // Each call starts with a full step budget, unlike the scrub, which spends one budget across its
  // candidates.
  McidReach reach(doc, page, mcids);
  return reach.elem(elem, depth);
}

bool k_references_scrubbed_mcid(const Document& doc, const Object& k, const PageRef& inherited,
                                ObjectId page, const std::set<int64_t>& mcids, uint32_t depth) {
  McidReach reach(doc, page, mcids);
  return reach.k(k, inherited, depth);
}

}  // namespace velmora::pdf::paint::structtree
