// OCR words turned into page text of the same shape as extracted text (one text, one FlatSpan per
// word), and the column order of a page by recursive cuts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orchestrator/ocr/inkmap.h"
#include "orchestrator/ocr/ocr_word.h"
#include "pdf/text/stext.h"

namespace velmora::engine::ocr {

// The page text and spans of the words named by the blocks (each block a list of word indices in
// reading order; rows never reach across a block). Every word takes part in the height bands and
// gets a box, refined against the ink map when one is given. Never fails; every index must be below
// words.size().
[[nodiscard]] pdf::stext::FlatText assemble_pagetext(std::span<const OcrWord> words,
                                                     const InkMap* ink,
                                                     std::span<const std::vector<size_t>> blocks);

// The blocks of the listed words found by recursive horizontal and vertical cuts, upper before
// lower, left before right. Every input index lands in exactly one block.
[[nodiscard]] std::vector<std::vector<size_t>> xy_cut_blocks(std::vector<size_t> indices,
                                                             std::span<const OcrWord> words,
                                                             uint32_t depth);

// The page text in column order, or nothing when the cuts do not change the plain reading order.
[[nodiscard]] std::optional<pdf::stext::FlatText> build_pagetext_column_order(
    std::span<const OcrWord> words, const InkMap* ink);

}  // namespace velmora::engine::ocr
