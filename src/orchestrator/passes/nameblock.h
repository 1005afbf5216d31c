// The address-block pass ("nameblock"): finds the mailing-address blocks that earlier passes left
// partly visible, under painted names, under a capitalised name over a street line, around painted
// address lines, and beside painted columns of rotated text, and paints them whole as US_ADDRESS.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/nameblock_lines.h"
#include "orchestrator/run/pipeline.h"
#include "types/pattern.h"

namespace velmora::engine::nameblock {

// A painted line that seeds a signal-fill cluster: its left edge, top, bottom, and whether it is a
// US_ADDRESS bar (an addressee-name bar otherwise).
struct Signal {
  float x0 = 0;
  float y0 = 0;
  float y1 = 0;
  bool is_address = false;
};

// Appends to `items` (page `page`, literal = the line's text, US_ADDRESS) the rectangles of the
// lines absorbed around each vertical cluster of `signals` holding an address signal. A pattern
// limit hit in an absorbability test is the error; items appended before it stay.
[[nodiscard]] std::expected<void, types::PatternError> fill_block_around_signals(
    uint64_t page, std::span<const Line> lines, std::span<const Signal> signals,
    std::vector<PaintItem>& items);

// The pass over every page of the context; paints what it found in one contextual call. The
// summary reads "address blocks: {} name-anchored + {} street-anchored".
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::nameblock
