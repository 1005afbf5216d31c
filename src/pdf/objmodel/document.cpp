#include "pdf/objmodel/document.h"

#include <algorithm>

#include "pdf/objmodel/limits.h"
#include "types/checked.h"

namespace velmora::pdf {

uint32_t Document::max_object_number() const {
  uint32_t highest = objects.empty() ? 0 : objects.rbegin()->first.num;
  if (!xref.empty()) highest = std::max(highest, xref.rbegin()->first);
  if (declared_size > 0)
    highest = std::max(highest, std::min(declared_size - 1, limits::kMaxObjectNumber));
  return highest;
}

std::expected<ObjectId, ObjError> Document::next_object_id() const {
  auto num = types::checked_add<uint32_t>(max_object_number(), 1);
  if (!num || *num > limits::kMaxObjectNumber) {
    return std::unexpected(
        make_error(ObjErrorKind::kLimit, "limit:parser-max-object-number: no object number left"));
  }
  return ObjectId{*num, 0};
}

const Object* Document::find(ObjectId id) const {
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : &it->second;
}

Object* Document::find(ObjectId id) {
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : &it->second;
}

std::expected<const Object*, ObjError> Document::get(ObjectId id) const {
  const Object* o = find(id);
  if (o == nullptr) return std::unexpected(not_found_error(id));
  return o;
}

const Object& Document::resolve(const Object& o) const {
  static const Object kNull;
  const ObjectId* r = o.as_ref();
  if (r == nullptr) return o;
  const Object* target = find(*r);
  return target == nullptr ? kNull : *target;
}

}  // namespace velmora::pdf
