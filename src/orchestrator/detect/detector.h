// The page detectors a run holds: the rule-based recognizers alone, or the recognizers with the
// person-name model run over the text variants (and, for OCR page text, over each line). A detector
// is called once per page text and hands back (value, type, start, end) for each detection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/patterns/detect_pii.h"
#include "ner/ner_error.h"
#include "orchestrator/detect/detect_config.h"
#include "orchestrator/detect/detection_tuple.h"
#include "orchestrator/entry/error.h"
#include "types/pattern.h"
#include "types/presidio_match.h"

namespace velmora::ner {
class NerEngine;
}  // namespace velmora::ner

namespace velmora::engine::detect {

// (page text, page number) -> the page's detections, or the page's coded refusal: a model failure
// on any variant or line (model_failure), a pattern past its limit (pattern_failure). Owns its
// state; used by one thread at a time.
using Detector = std::function<std::expected<std::vector<DetectionTuple>, EngineError>(
    std::string_view, uint32_t)>;

// The model's PERSON spans on one text at the minimum score the detectors ask for (0.01).
using PersonSpanFinder =
    std::function<std::expected<std::vector<types::PresidioMatch>, ner::NerError>(
        std::string_view)>;

// The coded error of a page whose rule engine or normalisation passed a pattern's match or depth
// limit: a partial reading would leave values unredacted.
[[nodiscard]] EngineError pattern_failure(const types::PatternError& error, uint32_t page);

// The rule-based recognizers alone: no model, no digit-group extension.
[[nodiscard]] Detector make_regex_detector(const DetectConfig& settings);

// Recognizers plus the model; with `ocr_lines` the model also reads each distinct line.
[[nodiscard]] Detector make_full_detector_inner(std::shared_ptr<const ner::NerEngine> engine,
                                                const DetectConfig& settings, bool ocr_lines);

// Hands the model's windows of a page text (every variant the full detector reads) to a reader
// in the background, so that they are read while the caller detects an earlier page; what it
// read, the detector then finds read (see ner::WindowReader). Its threads end when the last copy
// of the function goes. Empty (no function) without an engine, or on one processor.
using PageReadAhead = std::function<void(std::string_view)>;
[[nodiscard]] PageReadAhead make_page_read_ahead(std::shared_ptr<const ner::NerEngine> engine);

// The body of a full detector with the model given as a finder (tests count or fail its runs).
// An empty text gives nothing and runs nothing.
[[nodiscard]] std::expected<std::vector<DetectionTuple>, EngineError> detect_page_full(
    const PersonSpanFinder& find, const core::detect_pii::DetectionConfig& settings, bool ocr_lines,
    std::string_view text, uint32_t page);

// The line pass: the model's spans on each distinct line holding two adjacent letters (and on its
// title-cased form when that differs), as PERSON spans of the page text. A line seen before reuses
// its spans. The first model failure is the error.
[[nodiscard]] std::expected<std::vector<types::PresidioMatch>, ner::NerError> ocr_line_person_spans(
    const PersonSpanFinder& find, std::string_view text);

}  // namespace velmora::engine::detect
