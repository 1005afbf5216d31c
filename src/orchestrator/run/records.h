// Keeping the bar lists tidy: one request per place before the spine paints, one record per place
// after the pass table, and every recorded bar drawn once more before the hidden-channel scrub.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/run/pipeline.h"

namespace velmora::engine::records {

// Keeps the first (request, record) pair of each (page, coordinates in tenths of a point) key,
// in input order; a longer list's tail is dropped.
[[nodiscard]] std::pair<std::vector<BarRequest>, std::vector<BarRecord>> dedup_rects_with_meta(
    std::vector<BarRequest> requests, std::vector<BarRecord> records);

// Removes each bar whose (page, coordinates in whole points) key an earlier bar holds.
void dedup_painted_by_rectkey(std::vector<PaintedRect>& painted);

// Joins chains of bars that overlap on one line. A chain becomes its bounding rectangle only when
// that rectangle adds no area the members do not cover (within kMergeSlack); otherwise its bars
// stay as they are, so that a record never claims a place that was not painted.
void merge_overlapping_painted(std::vector<PaintedRect>& painted);
// As above, adding to `pairs_tested` the number of bar pairs it compared.
void merge_overlapping_painted(std::vector<PaintedRect>& painted, uint64_t& pairs_tested);

// How far (points) the merged rectangle may reach past the members' own area.
inline constexpr float kMergeSlack = 0.1F;

// Draws every recorded bar again with its kind, bars only (no content removal); a failure is
// written to standard error under the document label and otherwise ignored. Every bar raises
// its page's stale counter.
void reassert_painted_bars(PipelineCtx& ctx, std::string_view label);

}  // namespace velmora::engine::records
