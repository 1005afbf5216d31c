// The output side of the image lane: finishing a multi-page TIFF (every redacted page rendered,
// joined by the OCR helper, read back page by page and proved free of every detected literal), and
// the refusal of a picture in which a detected literal can still be read. Writing the output is
// left to the lane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/imagetier/kind.h"
#include "orchestrator/imagetier/png_decode.h"
#include "orchestrator/ocr/ocr_word.h"
#include "orchestrator/ocr/verify_ocr.h"
#include "orchestrator/ocr/vision_helper.h"
#include "orchestrator/run/run.h"

namespace velmora::engine::imagetier {

// A literal (by its index in the literal list) still readable in the output, with the boxes of its
// readable copies (points, origin top-left); no boxes when the bars were unknown.
using Survivor = std::pair<size_t, std::vector<OcrRect>>;

// The IMAGE_VERIFY_LEAK refusal for `kind`, counting the survivors (distinct literals), wrapped in
// the unresolved carrier with one item per box ("UNKNOWN" category, page 1, "page", nothing tried),
// or one item without a rectangle for a survivor without boxes. Never fails.
[[nodiscard]] EngineError image_leak_unresolved(std::span<const Survivor> survivors,
                                                ImageKind kind);

// The refusal of a finished picture that shows values the road never detected: the message
// "IMAGE_VERIFY_UNDETECTED: {} value(s) that the run did not detect can still be read in the
// final {} output — no output written" (count, kind word), wrapped in the unresolved carrier with
// one item per value (its category, its page counted from 1, its box when it has one, "page",
// nothing tried). Never fails.
[[nodiscard]] EngineError image_undetected_unresolved(
    std::span<const verify_ocr::VerifyResult> missed, ImageKind kind);

// The detector of the road's run over OCR text: its settings, the model unless the run reads by
// rules alone. A model that does not load is the error.
[[nodiscard]] std::expected<detect::Detector, EngineError> road_detector(const Options& opts);

// One finished page read by the road's own detector (verify_ocr::undetected_values with the
// page's bars and the literal list): a value the road never found is as readable as a literal it
// failed to hide. The page's own text is all the institutional-address verdicts are weighed
// against. The refusal for `kind` when one is found.
[[nodiscard]] std::expected<void, EngineError> check_undetected(
    std::span<const OcrWord> words, uint64_t page, std::span<const OcrRect> bars,
    std::span<const std::string> literals, const detect::Detector& detector, ImageKind kind);

// How many of `literals` occur (white space ignored, case kept) in at least one of `page_texts`;
// a literal found on several pages counts once.
[[nodiscard]] size_t readable_literal_count(std::span<const std::string> page_texts,
                                            std::span<const std::string> literals);

// The finished multi-page TIFF of a redacted wrapped document of `page_count` (two or more) pages.
// Renders every page through `render` at opts.dpi (the helper is stopped once the last page is
// rendered), joins the pages with `ocr`, each saying its resolution in `density` (page i's at
// index i; a page past its end says opts.dpi), walks the result and, when `literals` is not empty,
// reads every page back by OCR. Cancellation is checked with opts.cancel before each page at the
// stages "image page unwrap" and "image page verify". Errors: a render error unchanged; the
// contexts "encode tiff output", "re-read the finished TIFF", "re-read page {k} of the finished
// TIFF", "final verify OCR"; "the finished TIFF reads back as {} page(s), and {} were written; no
// output written"; IMAGE_VERIFY_LEAK with the number of readable literals and "tiff" (no unresolved
// items, as only the pages' texts are compared); then each page read by the road's detector
// (check_undetected, with the page's bars from the redacted PDF's metadata, none when it gives
// none), the first page showing a value the road never found refusing with
// IMAGE_VERIFY_UNDETECTED; a model that does not load is the error.
[[nodiscard]] std::expected<std::string, EngineError> multi_page_tiff_output(
    const Options& opts, std::string_view redacted_pdf, std::string_view document,
    VisionHelper& ocr, PdfKitRasterizer render, uint32_t page_count,
    std::span<const std::string> literals, std::span<const PngDensity> density);

}  // namespace velmora::engine::imagetier
