// From a detection's byte range to one rectangle per text line it occupies, together with every
// other place on the page that prints the same value. The geometric pieces (clipping a span to a
// byte range, banding pieces into lines, merging a line's segments) are exposed for the passes
// that build rectangles from spans directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/passes/pageindex.h"
#include "orchestrator/passes/textgeom.h"

namespace velmora::engine {

// One rectangle of one text line (canonical frame, points, y downwards). `occurrence` numbers the
// occurrences of the value in mapping order; `rotated` is the line's kind: 0 upright, 1 a column
// of rotated text, 2 a line mixing both (made by the address-block pass) or a value cut out of
// slanted text.
struct LineRect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  uint32_t occurrence = 0;
  uint8_t rotated = 0;
  friend bool operator==(const LineRect&, const LineRect&) = default;
};

// A detection to place: its value, upper-case entity type and byte range in the page flat text
// (both 0 for a literal without a position).
struct DetSpan {
  std::string text;
  std::string entity_type;
  uint64_t start = 0;
  uint64_t end = 0;
};

// How the rectangles were obtained. `Fallback` also covers values placed only by the whole boxes
// of slanted or oversized spans; `Refused` comes with an empty list and means the value lies on
// spans without any finite geometry. Whether a value counts as placed is is_mapped (a non-empty
// list), never the code alone: an empty list is never "handled".
enum class MapVia : uint8_t { Direct = 0, Refound = 1, Fallback = 2, Unmapped = 3, Refused = 4 };

// A clipped piece before banding.
struct ClippedPiece {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  bool rotated = false;
};

namespace detmap {

// Odd spans (slanted, or oversized for a single-token value) up to this extent are painted whole
// at once; larger ones only for values holding a digit, else they are kept back and painted whole
// at the end of the call (a watermark-sized bar rather than a readable copy).
inline constexpr float kOddSpanMaxExtent = 60.0F;
// The whole-span extension loop stops after this many rounds.
inline constexpr int kWholeSpanExtendRounds = 16;
// Rectangles whose four coordinates differ by less than this are the same rectangle.
inline constexpr float kDedupTolerance = 0.1F;
// Segments of one line merge across gaps up to max(1.5 x thickness, this).
inline constexpr float kSegmentMinGap = 24.0F;
// The digit phase needs at least this many digits in the value.
inline constexpr size_t kDigitPhaseMinDigits = 8;
// The white-space phase needs at least this many non-space characters.
inline constexpr uint64_t kWsPhaseMinChars = 10;

// The line rectangles of `det` and of every other acceptable occurrence of its value on the page,
// and how they were found. Never fails; an empty list means the value was not placed.
[[nodiscard]] std::pair<std::vector<LineRect>, MapVia> line_rects_for_detection_in(
    PageIndex& index, const DetSpan& det);
// The rectangles of the byte range [a, b) alone, with `det`'s text and type deciding the mode
// (the mapping of one occurrence; no search for others).
[[nodiscard]] std::vector<LineRect> map_byte_range(PageIndex& index, const DetSpan& det, uint64_t a,
                                                   uint64_t b);
// The part of `span` that lies in [a, b); the whole box when it cannot be narrowed.
[[nodiscard]] SpanBox clip_span(const FlatSpan& span, uint64_t a, uint64_t b);
// Pieces banded into lines (upright bands first, then columns), each band cut into segments.
[[nodiscard]] std::vector<LineRect> group_clipped(std::vector<ClippedPiece> pieces);
// Appends the segments of one band to `out`, each with `rotated` = `kind`.
void band_to_segment_rects(std::vector<SpanBox> band, bool vertical, uint8_t kind,
                           std::vector<LineRect>& out);
// Whole spans grouped into line rectangles.
[[nodiscard]] std::vector<LineRect> group_spans_to_line_rects(
    std::span<const FlatSpan* const> spans);
// True for a span that reads as a column of stacked characters.
[[nodiscard]] bool span_is_rotated(const FlatSpan& span);
// The spans of `spans` whose byte range meets [start, end), in list order.
[[nodiscard]] std::vector<const FlatSpan*> spans_in_byte_range(std::span<const FlatSpan> spans,
                                                               uint64_t start, uint64_t end);
// The number of characters of `text` that are not White_Space.
[[nodiscard]] uint64_t ws_normalized_len(std::string_view text);
// True when [s, e) lies in a token that the leak sweep would paint as an e-mail address.
[[nodiscard]] bool inside_email_token(std::string_view text, uint64_t s, uint64_t e);
// The rectangles in order, without those within 0.1 pt of an earlier one.
[[nodiscard]] std::vector<LineRect> dedup_rects(std::vector<LineRect> rects);
// As above, adding to `probes` the number of kept rectangles a rectangle was compared with.
[[nodiscard]] std::vector<LineRect> dedup_rects(std::vector<LineRect> rects, uint64_t& probes);
// Whether a mapping placed the value: at least one rectangle.
[[nodiscard]] inline bool is_mapped(MapVia /*via*/, size_t n_rects) { return n_rects > 0; }

}  // namespace detmap
}  // namespace velmora::engine
