#include "pdf/surgery/bindings.h"

namespace velmora::pdf::paint::bindings {

Names Names::of(std::span<const ContentOp>) { return {}; }

SharedFacts BindingCache::facts(const Document&, ObjectId) { return nullptr; }

SharedType3Set BindingCache::type3(const Document&, ObjectId) {
  auto set = std::make_shared<Type3Set>();
  set->opaque = true;
  return set;
}

std::vector<const Dictionary*> origin_resources(const Document&, ObjectId) { return {}; }

const Dictionary* own_resources(const Document&, const Dictionary&) { return nullptr; }

void type3_entry(const Document&, const Object&, Type3Set& set) { set.opaque = true; }

// Not built yet: an incomplete walk, so nothing is pruned and no name is reserved.
NameUse name_use(const Document&, BindingCache&, const hidden::SharedNode&, ObjectId,
                 std::span<const ContentOp>, bool) {
  NameUse out;
  out.complete = false;
  return out;
}

std::vector<std::string> prunable(const Document&, BindingCache&, const hidden::SharedNode&,
                                  ObjectId, const std::set<std::string>&,
                                  std::span<const ContentOp>, bool) {
  return {};
}

hidden::HiddenScope scope_with(const hidden::HiddenScope& scope, std::span<const Binding>) {
  return scope;
}

}  // namespace velmora::pdf::paint::bindings

namespace velmora::pdf::paint::xobject {

std::vector<std::string> prune_page_bindings(const Document&, ObjectId, std::span<const Binding>,
                                             const std::set<std::string>&,
                                             std::span<const ContentOp>) {
  return {};
}

}  // namespace velmora::pdf::paint::xobject
