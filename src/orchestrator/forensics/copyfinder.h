// The copy finder of the edit review: where else on a page a value is printed, as whole tokens of
// the page's structured text, so that an edit's other copies can be shown or painted. It reads
// only; what to do with the copies is the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"

namespace velmora::engine::residue {

// The boxes (x0, y0, x1, y1 in the canonical frame) of every whole-token copy of `value` on page
// `page` (from 0), line by line in the structured text's order. The value's characters are
// compared exactly (case kept) with white space ignored on both sides, so "123 45" finds
// "12345" and the reverse; overlapping copies are all reported. A copy is a whole token when the
// characters just outside it are not letters (and, for an all-digit value, not digits either).
// An empty or all-space value, and a page whose text cannot be read, give no copies. Never fails.
[[nodiscard]] std::vector<std::array<float, 4>> find_copies(const pdf::Document& doc, uint32_t page,
                                                            std::string_view value);

}  // namespace velmora::engine::residue
