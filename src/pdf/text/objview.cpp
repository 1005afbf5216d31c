/*
 * Resolves references by table lookup and hands back borrowed objects, not copies.
 */
#include "pdf/text/objview.h"

namespace velmora::pdf::objview {

const Object& deref(const Document& doc, const Object& o) {
  const Object* cur = &o;
  for (int step = 0; step < kMaxDerefSteps; ++step) {
    const ObjectId* id = cur->as_ref();
    if (id == nullptr) return *cur;
    const Object* next = doc.find(*id);
    if (next == nullptr) return *cur;
    cur = next;
  }
  // The fifteenth target is returned unchecked, so it may still be a reference.
  return *cur;
}

const Array* array_view(const Object& o) { return o.as_array(); }

}  // namespace velmora::pdf::objview
