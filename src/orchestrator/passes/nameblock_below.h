// The address block under an anchor (a painted name, or a virtual line just above a street line):
// which lines below it belong to the block, where it stops, whether it is accepted as an address,
// whether it is refused as an institution's, and which rectangles of it are painted.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/nameblock_lines.h"
#include "types/pattern.h"

namespace velmora::engine::nameblock {

// The left edge, top and bottom of an anchor, canonical page frame.
struct Anchor {
  float x0 = 0;
  float top = 0;
  float bottom = 0;
};

// The line right above `line` among `lines` (aligned left edges, bottom within reach above its
// top), the nearest first in page order; nullptr when there is none.
[[nodiscard]] const Line* line_above(const Line& line, std::span<const Line> lines);

// True when the line above `line` shows a transaction, remittance, service or institution
// context, or the chain of up to four lines above it reads as an organisation's letterhead.
[[nodiscard]] std::expected<bool, types::PatternError> institution_or_txn_context_above(
    const Line& line, std::span<const Line> lines);

// The rectangles of the accepted address block below `anchor`, or an empty list when there is no
// block or it is refused. A pattern limit hit in an acceptance test is the error.
[[nodiscard]] std::expected<std::vector<LineRect>, types::PatternError> address_block_below(
    Anchor anchor, std::span<const Line> lines, bool name_anchored);

}  // namespace velmora::engine::nameblock
