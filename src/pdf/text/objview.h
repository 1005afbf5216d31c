// Two small lenient readers of PDF objects for the vector-drawing and
// colour-space code: a bounded reference follower and an array view. They
// never fail; deciding what a wrong kind means is left to the caller.
#pragma once

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::objview {

// A value reached through a chain of references longer than this is left
// as the reference it stopped at: real files chain at most a few times, and
// the bound (the layer's limit for following values) ends reference cycles.
inline constexpr int kMaxDerefSteps = 15;

// `o` itself when it is not a reference; otherwise follows the chain through
// the document's object table and returns the first object that is not a
// reference, or the last object reached when a target is missing or the
// chain is longer than kMaxDerefSteps. Returns borrowed (from `o` or `doc`);
// never fails.
[[nodiscard]] const Object& deref(const Document& doc, const Object& o);

// The element list of an array, nullptr for any other kind. Borrowed.
[[nodiscard]] const Array* array_view(const Object& o);

}  // namespace velmora::pdf::objview
