// The two steps between the detection spine's painting and the pass table: building the pipeline
// context from what the spine found and painted, and the bars over labeled form boxes that the
// form harvest found before the run. Which boxes the harvest reports is the backend's business.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/backend/form_types.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/cancel.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"
#include "orchestrator/run/spine_output.h"
#include "types/field_type.h"

namespace velmora::engine::run::ctxinit {

// The context the later steps share. `requests` and `records` are the spine's bars after
// deduplication, already painted by the caller: each pair becomes a recorded bar (a longer list's
// tail is ignored), and every request marks its page's cached text as outdated. The spine's page
// texts seed the cache; its detections, regions, institutional-address memo and next free group
// move in. Never fails.
[[nodiscard]] PipelineCtx build_ctx(PureBackend& backend, PureDoc& doc, uint64_t page_count,
                                    detect::Detector detector, std::unique_ptr<OcrPageSource> ocr,
                                    std::string_view source_path,
                                    std::vector<std::pair<std::string, types::FieldType>> form_pii,
                                    SpineOutput spine, std::span<const BarRequest> requests,
                                    std::span<const BarRecord> records,
                                    std::shared_ptr<const JobCancelState> cancel,
                                    uint64_t job_generation);
// The same with the run's cancellation token.
[[nodiscard]] PipelineCtx build_ctx(PureBackend& backend, PureDoc& doc, uint64_t page_count,
                                    detect::Detector detector, std::unique_ptr<OcrPageSource> ocr,
                                    std::string_view source_path,
                                    std::vector<std::pair<std::string, types::FieldType>> form_pii,
                                    SpineOutput spine, std::span<const BarRequest> requests,
                                    std::span<const BarRecord> records, const CancelToken& cancel);

// The category a form box's bars carry, by its kind code (0 to 33): PERSON, US_ADDRESS, the
// numeric and contact types, and FORM_FIELD for the kinds that name no entity type.
[[nodiscard]] std::string_view box_category(uint8_t kind_code);
// The kind's text name by code ("first_name", ..., "form_code", "unknown").
[[nodiscard]] std::string_view box_kind_name(uint8_t kind_code);
// The text's letters and digits (Unicode), lower-cased by the full mapping and sorted by code
// point: equal for texts holding the same letters and digits in any order, case, spacing or
// punctuation.
[[nodiscard]] std::u32string char_signature(std::string_view text);

// Whether the cell is barred at the height of the text drawn in it, and the line rectangles of
// that text; empty when the cell needs a full-cell bar (its text leaves the cell, runs rotated or
// diagonally, does not read as the harvested value, or there is none). `spans` are the cached
// page's spans.
[[nodiscard]] std::vector<LineRect> visible_bar_for_cell(const FormBoxRect& box,
                                                         std::span<const FlatSpan> spans);

// Bars over the labeled form boxes, one painting call for all of them (bars without a literal):
// at text height where the cached page text allows it, else over the whole cell; address-row
// boxes only beside a painted US_ADDRESS bar. Records the barred cells in form_box_bars and their
// values in form_box_values. Writes its summary line (and, with REDACT_NER_DEBUG, one line per
// box) under `label`. Errors: the painting's, inside the context "form box-rect paint".
[[nodiscard]] std::expected<void, EngineError> paint_form_box_rects(
    PipelineCtx& ctx, std::span<const FormBoxRect> boxes, std::string_view label);

}  // namespace velmora::engine::run::ctxinit
