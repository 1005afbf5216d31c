#include "orchestrator/passes/detmap.h"

namespace velmora::engine::detmap {

std::pair<std::vector<LineRect>, MapVia> line_rects_for_detection_in(PageIndex& /*index*/,
                                                                     const DetSpan& /*det*/) {
  return {{}, MapVia::Unmapped};
}
std::vector<LineRect> map_byte_range(PageIndex& /*index*/, const DetSpan& /*det*/, uint64_t /*a*/,
                                     uint64_t /*b*/) {
  return {};
}
SpanBox clip_span(const FlatSpan& span, uint64_t /*a*/, uint64_t /*b*/) { return span.bbox; }
std::vector<LineRect> group_clipped(std::vector<ClippedPiece> /*pieces*/) { return {}; }
void band_to_segment_rects(std::vector<SpanBox> /*band*/, bool /*vertical*/, uint8_t /*kind*/,
                           std::vector<LineRect>& /*out*/) {}
std::vector<LineRect> group_spans_to_line_rects(std::span<const FlatSpan* const> /*spans*/) {
  return {};
}
bool span_is_rotated(const FlatSpan& /*span*/) { return false; }
std::vector<const FlatSpan*> spans_in_byte_range(std::span<const FlatSpan> /*spans*/,
                                                 uint64_t /*start*/, uint64_t /*end*/) {
  return {};
}
uint64_t ws_normalized_len(std::string_view /*text*/) { return 0; }
bool inside_email_token(std::string_view /*text*/, uint64_t /*s*/, uint64_t /*e*/) { return false; }
std::vector<LineRect> dedup_rects(std::vector<LineRect> rects) { return rects; }

}  // namespace velmora::engine::detmap
