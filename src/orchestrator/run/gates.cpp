#include "orchestrator/run/gates.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pdf/content/contentcheck.h"
#include "pdf/text/page_refusals.h"

namespace velmora::engine {

namespace run {

namespace {

EngineError gates_refusal(std::string_view label, std::string_view text) {
  return EngineError::plain(fmt::format("[{}] {} {}", label, text, kContentUnreadableHint));
}

}  // namespace

std::expected<void, EngineError> refuse_unreadable_drawn_streams(const PureDoc& doc,
                                                                std::string_view label) {
  std::vector<pdf::contentcheck::Unreadable> records;
  {
    const auto read = doc.doc.read();
    records = pdf::contentcheck::walk(*read);
  }
  if (records.empty()) return {};
  return std::unexpected(gates_refusal(label, pdf::contentcheck::refusal_message(records)));
}

std::expected<void, EngineError> refuse_walk_bounds(const PureDoc& doc, std::string_view label) {
  std::vector<std::string> refusals;
  {
    const auto read = doc.doc.read();
    refusals = pdf::page_walk_refusals(*read);
  }
  if (refusals.empty()) return {};
  return std::unexpected(gates_refusal(label, fmt::format("{}", fmt::join(refusals, "; "))));
}

EngineError labelled_paint_refusal(std::string_view label, const PaintError& error) {
  return gates_refusal(label, error.text());
}

}  // namespace run

namespace paint {

namespace {

// Both extents over the threshold; a NaN extent compares false and refuses. An infinite edge
// refuses too: a bar cannot be drawn out to infinity, and the width of such a request (infinite,
// or NaN from two infinities) says nothing about where the value really is.
bool gates_request_paintable(const BarRequest& r, float width, float height) {
  const bool finite =
      std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
  return finite && width > kMinDetectionExtent && height > kMinDetectionExtent;
}

}  // namespace

std::expected<void, PaintError> refuse_unpaintable_detections(std::span<const BarRequest> requests) {
  for (const BarRequest& r : requests) {
    const float width = r.x1 - r.x0;
    const float height = r.y1 - r.y0;
    if (gates_request_paintable(r, width, height)) continue;
    return std::unexpected(PaintError::plain(fmt::format(
        "{}: page {}: {}: a detected value is drawn at a size or angle no redaction can cover "
        "({:.4f} x {:.4f} pt); refusing to redact",
        "CONTENT_UNREADABLE", static_cast<uint64_t>(r.page) + 1, "unpaintable-detection", width,
        height)));
  }
  return {};
}

}  // namespace paint

}  // namespace velmora::engine
