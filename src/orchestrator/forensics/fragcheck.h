// The glyph-fragment check: after the bars of a document are painted, re-extracts the text of
// every page that carries a bar and reports the glyphs whose position still lies inside a bar's
// removal core (text a reader would copy out from under a black box). It only judges; repairing
// a violating bar (re-painting, removing the text, rasterizing the region) is left to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::fragcheck {

// x0, y0, x1, y1 in points of the canonical page frame.
using Box4 = std::array<float, 4>;

// The part of a bar in which no glyph may survive: the bar without an outer band, so that a
// neighbouring glyph whose box runs a little under the bar's edge is not a violation.
struct RemovalCore {
  Box4 core{};
  std::string category;
  Box4 rect{};  // the bar itself
};

// One glyph that survived inside a core.
struct Violation {
  std::string category;  // of the bar whose core holds the glyph
  uint64_t page = 0;
  Box4 core{};
  Box4 rect{};
  char32_t glyph = 0;
  float at_x = 0;  // the point that was tested
  float at_y = 0;
  friend bool operator==(const Violation&, const Violation&) = default;
};

struct ViolationScan {
  uint64_t glyphs = 0;  // non-white-space glyphs examined on the pages that carry cores
  std::vector<Violation> violations;
};

// A bar with surviving fragments.
struct ViolatingRect {
  uint64_t page = 0;
  Box4 rect{};
  std::string category;
  friend bool operator==(const ViolatingRect&, const ViolatingRect&) = default;
};

// The core of a bar, or nothing for a bar too thin (or NaN) to leave one: a wide bar
// (w >= 1.2 h) loses a quarter of its height at top and bottom, a tall bar (h >= 1.2 w) a quarter
// of its width at each side, any other bar both; then 0.25 pt more on every side. Never fails.
[[nodiscard]] std::optional<Box4> removal_core(const Box4& bar);

// The core routine: every page that holds a core of `painted` (pages in `skip_pages` left out)
// extracted once, each glyph tested against the cores. A page whose text cannot be read (its
// content does not decode or walk, or the page does not exist) gives one violation per core of
// the page, glyph U+FFFD at the core's centre: what it hides cannot be proven gone. Within a
// page, violations follow the span order; the order across pages is unspecified. Never fails.
[[nodiscard]] ViolationScan painted_violations(const PureBackend& backend, const PureDoc& doc,
                                               std::span<const PaintedRect> painted,
                                               std::span<const uint64_t> skip_pages);

// The verdict: the number of glyphs examined when none survives inside a core, else the
// FragcheckFailed error with the number of violations and their pages (ascending, distinct).
// With REDACT_NER_DEBUG set, each violation and the bars of the violating pages are written to
// standard error first (a bar's literal only by its length).
[[nodiscard]] std::expected<uint64_t, EngineError> check_painted(
    const PureBackend& backend, const PureDoc& doc, std::span<const PaintedRect> painted,
    std::span<const uint64_t> skip_pages);

// The distinct (page, bar) pairs that hold violations, each with the category of its first
// violation; callers must not rely on the order across pages. Never fails.
[[nodiscard]] std::vector<ViolatingRect> violating_rects(const PureBackend& backend,
                                                         const PureDoc& doc,
                                                         std::span<const PaintedRect> painted,
                                                         std::span<const uint64_t> skip_pages);

}  // namespace velmora::engine::fragcheck
