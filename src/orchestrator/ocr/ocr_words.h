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
// when it cannot be decoded (also for dpi 0 or an empty picture). On a faint page the lines are
// also counted with the cut halfway between its ink and paper, and the larger count is the answer.
[[nodiscard]] std::optional<uint64_t> measure_png(std::string_view png, uint32_t dpi);

// The number of text lines of a grey raster (one byte a pixel, rows from the top; a pixel is dark
// below `dark_below`, 128 unless the page is faint).
inline constexpr uint8_t kInkDarkBelow = 128;
[[nodiscard]] uint64_t text_bands(std::span<const uint8_t> gray, size_t width, size_t height,
                                  uint32_t dpi, uint8_t dark_below = kInkDarkBelow);

// The ink and paper levels of a faint page (grey print, or print on grey paper), read off the
// grey histogram: the paper is the median level, the ink the lightest clear peak of the levels
// darker than the paper by more than its noise. Nothing when the ink is darker than grey 64 or no
// such peak exists (a blank page, however noisy). The OCR helper applies the same rule before it
// reads, so that a faint page the recognizer reads is also one the ink test sees.
struct FaintInk {
  uint8_t ink = 0;
  uint8_t paper = 255;
  friend bool operator==(const FaintInk&, const FaintInk&) = default;
};
[[nodiscard]] std::optional<FaintInk> faint_ink_levels(std::span<const uint8_t> gray);

// The effective resolution of a scan from its OCR word heights in pixels: the lower quartile of
// 12 or more heights, the median of 3 to 11, nothing with fewer than 3.
[[nodiscard]] std::optional<float> effective_ppi_from_heights(std::span<const float> heights);

}  // namespace velmora::engine::ocr
