#include "pdf/surgery/structtree.h"

#include <algorithm>

#include "pdf/pdf_error.h"

namespace velmora::pdf::paint::structtree {

void track_mcid_stack(McidStack& stack, const ContentOp& op) {
  if (op.op == "BDC") {
    McidEntry entry;
    if (op.operands.size() >= 2) {
      const Object& props = op.operands[1];
      if (const Dictionary* d = props.as_dict()) {
        if (const Object* m = d->get("MCID"); m != nullptr && m->is_int())
          entry.mcid = *m->as_int();
      } else if (const Name* n = props.as_name()) {
        std::string key = name_key(n->bytes);
        auto it = std::find(stack.names.begin(), stack.names.end(), key);
        entry.property = static_cast<uint32_t>(it - stack.names.begin());
        if (it == stack.names.end()) stack.names.push_back(std::move(key));
      }
    }
    stack.open.push_back(entry);
  } else if (op.op == "BMC") {
    stack.open.push_back(McidEntry{});
  } else if (op.op == "EMC") {
    if (!stack.open.empty()) stack.open.pop_back();
    stack.recorded = std::min(stack.recorded, stack.open.size());
  }
}

void record_active_mcids(ScrubbedMcids& scrubbed, McidStack& stack) {
  size_t from = stack.recorded_into == &scrubbed ? stack.recorded : 0;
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

std::vector<std::pair<std::string, int64_t>> property_mcids_for_page(const Document&, ObjectId) {
  return {};
}

// Not built yet: selects nothing.
uint64_t scrub_struct_text_alternates(Document&, ObjectId, const ScrubbedMcids&) { return 0; }

bool elem_references_scrubbed_mcid(const Document&, const Dictionary&, ObjectId,
                                   const std::set<int64_t>&, uint32_t) {
  return false;
}

bool k_references_scrubbed_mcid(const Document&, const Object&, const PageRef&, ObjectId,
                                const std::set<int64_t>&, uint32_t) {
  return false;
}

}  // namespace velmora::pdf::paint::structtree
