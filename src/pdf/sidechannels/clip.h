// The off-clip scrub of an appearance stream: before an appearance becomes page content, every
// glyph that lies wholly outside the clip in force where it is drawn is cut out of the stream, so
// text nobody saw cannot be extracted from the baked page. Stamping the appearance is left to
// stamp.h.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/objmodel/document.h"
#include "pdf/sidechannels/bake_types.h"

namespace velmora::pdf::bake::clip {

// What one scrub did: the glyphs removed and, when some text could not be
// judged or cut (an inline image, content that does not parse or walk, a
// turned run reaching past the clip), the reason. With a reason the glyphs
// that could be cut are still removed.
struct OffclipOutcome {
  uint64_t removed = 0;
  std::optional<std::string> skipped;
};

// Removes from the appearance stream `stream` every glyph whose box does
// not touch the clip in force (grown by 1.5 units), starting from `bbox`.
// The stream is rewritten (Flate) only when a glyph was removed. Fails with
// a text, leaving the stream unchanged, when it cannot be fetched or is
// not a stream ("AP target not a stream"), does not decode ("AP content:
// ..."), or cannot be encoded again ("re-encode AP: ...").
[[nodiscard]] std::expected<OffclipOutcome, std::string> scrub_offclip_appearance(Document& doc,
                                                                                  ObjectId stream,
                                                                                  Rect4f bbox);

// The same scrub as a count: a reason for skipped text becomes the failure
// text (so "AP has inline image; not scrubbed" is never a silent 0).
[[nodiscard]] std::expected<uint64_t, std::string> scrub_offclip_appearance_text(Document& doc,
                                                                                 ObjectId stream,
                                                                                 Rect4f bbox);

// One rectangle x0, y0, x1, y1 per operation, in operation order: a superset
// of the clip in force just before that operation runs, narrowed only by
// single axis-aligned "re W" clips and restored by Q. Never fails.
[[nodiscard]] std::vector<std::array<double, 4>> clip_supersets_per_op(
    std::span<const ContentOp> ops, std::array<double, 4> start);

}  // namespace velmora::pdf::bake::clip
