// Word boxes evened out against the page raster's ink: one common top and bottom per text line,
// measured from its letters, and left and right edges at each word's outermost ink. The bands and
// their nominal boxes come from the page text assembly (pagetext.h); this module only measures.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "orchestrator/ocr/inkmap.h"
#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine::ocr {

// One text line of the assembly: the union of its words' boxes, its words, its equalised height
// and the nominal box centred on it.
struct TextBand {
  float top = 0;
  float bottom = 0;
  std::vector<size_t> words;
  float eq_height = 0;
  float nominal_top = 0;
  float nominal_bottom = 0;
  float nominal_height = 0;
};

struct WordBox {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  friend bool operator==(const WordBox&, const WordBox&) = default;
};

// One box per word (indexed like `words`; every word must belong to exactly one band). With
// `rowdebug` the measurements go to standard error as "[rowdebug]" lines. Never fails: bands and
// words the raster cannot measure keep their nominal or widened boxes.
[[nodiscard]] std::vector<WordBox> ink_equalised_boxes(std::span<const OcrWord> words,
                                                       std::span<const TextBand> bands, const InkMap& ink,
                                                       bool rowdebug);

}  // namespace velmora::engine::ocr
