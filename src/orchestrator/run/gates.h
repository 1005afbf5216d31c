// The three refusals of the PDF road that fire before anything is painted: a drawn stream that
// does not read, a page whose content does not walk within the walker's bounds, and a bar request
// too thin (or placed where no number reaches) for any bar to cover. Each passes or returns one
// error and never changes the document; ending the run is the driver's.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/paint_error.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine {

namespace run {

// What the user can do about content the engine cannot read, written after every gate's
// refusal (which names the page and object itself).
inline constexpr std::string_view kContentUnreadableHint =
    "Nothing was written. Print the document (or the named pages) to a new PDF, or scan it, and redact "
    "that copy: pages drawn as pictures are read by OCR (unless --no-ocr is given).";

// Every stream a viewer draws must decode and read in full. Refuses with the plain message
// "[{label}] {contentcheck refusal}" naming the unreadable streams.
[[nodiscard]] std::expected<void, EngineError> refuse_unreadable_drawn_streams(const PureDoc& doc,
                                                                              std::string_view label);

// Every page's content must walk within the walker's bounds. Refuses with the plain message
// "[{label}] {page refusals joined by "; "}".
[[nodiscard]] std::expected<void, EngineError> refuse_walk_bounds(const PureDoc& doc,
                                                                  std::string_view label);

// The engine error the road makes of the unpaintable-detection refusal: the plain message
// "[{label}] {paint error text}".
[[nodiscard]] EngineError labelled_paint_refusal(std::string_view label, const PaintError& error);

}  // namespace run

namespace paint {

// A bar request no wider or no taller than this (in points, compared in 32-bit) covers nothing.
inline constexpr float kMinDetectionExtent = 0.01F;

// The first request in list order that is not wider and taller than kMinDetectionExtent, or that
// has an edge that is not a finite number, refuses with the plain PaintError "CONTENT_UNREADABLE:
// page {n}: unpaintable-detection: a detected value is drawn at a size or angle no redaction can
// cover ({w} x {h} pt); refusing to redact" (page counted from 1, sizes with four decimals).
// An empty list passes.
[[nodiscard]] std::expected<void, PaintError> refuse_unpaintable_detections(
    std::span<const BarRequest> requests);

}  // namespace paint

}  // namespace velmora::engine
