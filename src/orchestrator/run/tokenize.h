// Replacement tokens on the finished bars: each bar gets a small grey label naming what it hides
// ([NAME_1], [SSN_2], ...), one number per distinct value across the document, the lines of one
// address block under one label. Bars too narrow for their label are widened into free space
// first. Deciding whether a run tokenizes is left to the run driver.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/passes/tokens.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::run::tokenize {

// Grey of the labels: light enough to read as a note on the bar, never as the hidden text.
inline constexpr std::array<float, 3> kLabelColour{0.72F, 0.72F, 0.72F};

// Draws the labels of every painted record. Never fails: a problem with a page or a single label
// is reported on standard error ("tokenize: ...") and that page or label is skipped.
void render_detected_tokens(PipelineCtx& ctx);

// The planning behind render_detected_tokens, without touching the document: the painters of
// every page (single values after the overlay reduction, then the address blocks), page by page
// in ascending order, labels numbered by `registry`.
struct PagePainters {
  uint64_t page = 0;
  std::vector<TokenPainter> painters;
};
[[nodiscard]] std::vector<PagePainters> plan_token_painters(std::span<const PaintedRect> painted,
                                                            TokenRegistry& registry);

// The label entry for one painter: text, x (bar's left + 2), baseline and font size; none when the
// label is empty, the bar empty or not finite, or the label does not fit at the smallest size.
[[nodiscard]] std::optional<DrawToken> label_entry(const TokenPainter& painter);

}  // namespace velmora::engine::run::tokenize
