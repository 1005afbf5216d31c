// What the identifier pass's files share about one page: the labels found, the compiled patterns
// of the pass and the small box measures. Private to idlabel*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/labels/idlabel.h"
#include "orchestrator/passes/textgeom.h"
#include "types/pattern.h"

namespace velmora::engine::idlabel::detail {

// The patterns the pass itself runs (value_ok keeps its own).
struct PassPatterns {
  types::Pattern number_word;
  types::Pattern value_shape;
  types::Pattern id_token;
  types::Pattern regulator;
  types::Pattern generic_exclude;
};
// Compiled on first use, shared read-only; returns borrowed.
[[nodiscard]] const PassPatterns& pass_patterns();

// A caption candidate that classification kept, with its kind.
struct Label {
  const LabelCandidate* candidate = nullptr;
  IdKind kind = IdKind::Case;
};

// The caption candidates of a page in classification order (page spans, label units, stacked
// units); the labels point into it.
struct PageCandidates {
  std::vector<LabelCandidate> all;
};

// The candidates of a page: each span alone, the label units (6 spans, 48 bytes, plain mode)
// with the spans inside them, then the stacked units.
[[nodiscard]] std::expected<PageCandidates, types::PatternError> page_candidates(
    std::span<const FlatSpan> spans);

// The labels among the candidates, in candidate order (see classify in idlabel_captions.cpp).
[[nodiscard]] std::expected<std::vector<Label>, types::PatternError> classify(
    const PageCandidates& candidates);

[[nodiscard]] inline float box_height(const SpanBox& b) { return b.y1 - b.y0; }
[[nodiscard]] inline float box_width(const SpanBox& b) { return b.x1 - b.x0; }
[[nodiscard]] inline float box_center_y(const SpanBox& b) { return (b.y0 + b.y1) / 2; }

}  // namespace velmora::engine::idlabel::detail
