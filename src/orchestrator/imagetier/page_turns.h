// Pages of a redacted wrapped document turned back as the picture stood. The PDF road turns a
// scanned page upright (and mirrors it) before reading it and bakes the turn into the content; an
// image is written as it came in, so the lane renders and verifies a copy with every recorded turn
// undone and the recorded bars moved with their pages. Reading and recording the turns is the
// road's; rendering the copy is the lane's.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/ocr/feed.h"

namespace velmora::engine::imagetier {

// Where a box of a page that was turned by `turn` (mirrored first when it says so, then turned
// clockwise by turn.change degrees) lies on the page as it stood before: `box` is x0, y0, x1, y1 in
// the turned page's space (origin bottom-left, y upwards, `width` x `height` points); the result is
// in the space of the page before the turn. A turn other than a quarter-turn step is taken as none.
// Never fails.
[[nodiscard]] std::array<float, 4> unturned_box(const std::array<float, 4>& box, float width,
                                                float height, const PageOrientation& turn);

// The redacted wrapped document with every page its packet lists under the page orientation
// turned back (a /Rotate of the inverse turn baked into the content, then the mirror undone), and
// its packet rewritten to hold only the bars (coords), moved with their pages, so that the bar
// readers of verify_ocr find them where the unturned pages show them. The bytes as they are when
// the packet lists no turn. Errors: the document's load, edit and serialisation errors, under the
// context "turn wrapped pages back".
[[nodiscard]] std::expected<std::string, EngineError> unturned_wrapped(std::string_view pdf_bytes);

}  // namespace velmora::engine::imagetier
