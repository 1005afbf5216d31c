// The page-space arithmetic of the word and underline queries: cutting a line of structured text
// into words, mapping a canonical-frame box back onto the unrotated page, and the fixed rounding of
// every coordinate those queries hand out. Reading the page is the backend's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/backend/query_types.h"
#include "pdf/text/boxframe.h"
#include "pdf/text/drawings_events.h"
#include "pdf/text/stext.h"

namespace velmora::engine::query {

// A word of one line with its box in the canonical frame (origin top-left, y downwards).
struct CanonicalWord {
  std::string text;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

// The page's box frame: coordinates handed out are box coordinates, measured from the media
// box's lower-left corner on the page as stored (pdf/text/boxframe.h).
using PageSpace = pdf::boxframe::BoxFrame;

// Strokes shorter than this are rules between table cells or glyph strokes, not underlines.
inline constexpr float kMinUnderlineLength = 10;
// A stroke whose ends differ more than this in y is not horizontal.
inline constexpr float kMaxUnderlineSlope = 0.5F;
// A filled bar is an underline when its grown box is at least this wide and below this high
// (the 32-bit values just under 10 and 1.5, so a bar of exactly those sizes after the 32-bit
// rounding of the drawing layer counts), and its colour's largest component is below the limit.
inline constexpr double kMinUnderlineBarWidth = 9.999999523162842;
inline constexpr double kMaxUnderlineBarHeight = 1.4999999403953552;
inline constexpr double kMaxUnderlineBarComponent = 0.5;
// Words no wider or higher than this are stray marks, not text a reader can select.
inline constexpr float kMinWordExtent = 0.5F;

// `v` to two decimals: times 100 in 64-bit, to the nearest integer with ties to even, divided by
// 100. 0.125 gives 0.12, 0.375 gives 0.38. NaN and infinities pass unchanged.
[[nodiscard]] float round_two_decimals(float v);

// The words of a line: White_Space separates words and belongs to none; an em dash (U+2014) or
// horizontal bar (U+2015) is always a word of its own; a run of U+FFFD is cut from the ordinary
// characters beside it. Each box holds all four corners of its characters (NaN corners ignored).
[[nodiscard]] std::vector<CanonicalWord> split_line_words(const pdf::stext::StLine& line);

// The word in box coordinates, rounded, or nothing when it lies wholly outside the media box
// (0, 0, width, height) or is no wider or higher than kMinWordExtent there.
[[nodiscard]] std::optional<WordEntry> word_in_page_space(CanonicalWord word,
                                                          const PageSpace& space);

// The underline candidates among drawing events, in the canonical frame, in event order.
[[nodiscard]] std::vector<UnderlineSegment> underline_candidates(
    std::span<const pdf::drawings::VectorEvent> events);

// The candidates in box coordinates, rounded; none on a page turned by a quarter (the editor
// draws underlines along page rows only).
[[nodiscard]] std::vector<UnderlineSegment> underlines_in_page_space(
    std::vector<UnderlineSegment> segments, const PageSpace& space);

}  // namespace velmora::engine::query
