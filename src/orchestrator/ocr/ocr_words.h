// Small services between the OCR readers and their users: splitting an initial fused with an
// apostrophe surname, keeping the words inside image regions, the empty-page ink test and the
// effective scan resolution from word heights.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine::ocr {

// "JO'Brien" in a box wide enough for its letters becomes "J" and "O'Brien"; every other word is
// kept as it is.
[[nodiscard]] std::vector<OcrWord> split_fused_initials(std::vector<OcrWord> words);

// Copies of the words whose box centre lies in at least one region (edges included), in input
// order. No regions or no words give an empty list.
[[nodiscard]] std::vector<OcrWord> filter_words_in_regions(std::span<const OcrWord> words,
                                                           std::span<const OcrRect> regions);

// The empty-page ink test: the number of text lines the PNG raster shows at that dpi, or nothing
// when it cannot be decoded (also for dpi 0 or an empty picture).
[[nodiscard]] std::optional<uint64_t> measure_png(std::string_view png, uint32_t dpi);

// The number of text lines of a grey raster (one byte a pixel, rows from the top; dark < 128).
[[nodiscard]] uint64_t text_bands(std::span<const uint8_t> gray, size_t width, size_t height,
                                  uint32_t dpi);

// The effective resolution of a scan from its OCR word heights in pixels, or nothing with fewer
// than 12 heights.
[[nodiscard]] std::optional<float> effective_ppi_from_heights(std::span<const float> heights);

}  // namespace velmora::engine::ocr
