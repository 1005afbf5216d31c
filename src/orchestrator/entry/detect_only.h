// The findings report of a detect-only run: what the run would hide, page by page, as rectangles
// in the top-left coordinates of each page as displayed. The desktop application shows it as a
// preview; stopping the run and printing the report are left to the run driver and the command
// line.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::detect_only {

// A rectangle may reach this far past the displayed page on any side and still be reported.
inline constexpr float kPageSlack = 1.0F;
// A rectangle must be wider and taller than this (the float nearest one hundredth).
inline constexpr float kMinExtent = 0.01F;

struct PageEntry {
  uint64_t page = 0;
  float width = 0;  // media box, unrotated
  float height = 0;
};

struct Finding {
  uint64_t page = 0;
  std::array<float, 4> rect{};             // left, top, right, bottom; two decimals
  std::optional<std::string> entity_type;  // none for an empty category
};

// Field order is the JSON key order; scanned_pages is left out when empty.
struct DetectReport {
  std::string doc;
  uint64_t n_pages = 0;
  std::vector<uint64_t> scanned_pages;  // ascending
  std::vector<PageEntry> pages;
  std::vector<Finding> findings;

  // Compact JSON, one object; floats in their shortest 32-bit form, null when not finite; bytes
  // that are not UTF-8 replaced. An error is the writer's message.
  [[nodiscard]] std::expected<std::string, EngineError> to_json() const;
};

// The report of the context's painted records (as deduplicated and merged when detection ends).
// Records lie in the page's canonical frame, which is already the displayed page with its origin
// at the top-left corner; a record off its page (beyond the slack), too thin, not finite or on a
// page without a readable size is left out. Does not change the context.
[[nodiscard]] DetectReport report_from_ctx(const PipelineCtx& ctx, std::string_view label,
                                           uint64_t page_count);

// A coordinate rounded to two decimals, halves to the even neighbour, in 64-bit arithmetic.
[[nodiscard]] float round_centi(double v);

}  // namespace velmora::engine::detect_only
