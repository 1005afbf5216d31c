// Values broken by a line break: an identifier whose first groups end one line ("529-44-") and
// whose last group opens the next ("7391"), or a given name that ends a line before its surname
// opens the next. The page text keeps the break, so neither part reads as a value alone; this
// module finds such breaks and builds the text that reads the two parts as one. Judging whether
// the joined text holds a value is left to the detector.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"

namespace velmora::engine::detect {

// At most this many breaks of one page are read again, so a page of short lines costs a bounded
// number of small reads.
inline constexpr size_t kLineJoinMaxPerPage = 64;
// Each side of a window holds at most this many words of its line.
inline constexpr size_t kLineJoinWindowWords = 6;

// One line break that may cut a value, and the window of text around it.
struct LineJoin {
  size_t feed = 0;          // the line feed's offset in the page text
  size_t last_start = 0;    // page offset of the line's last word, the part before the break
  size_t first_end = 0;     // page offset just after the next line's first word (no punctuation)
  size_t window_start = 0;  // page offset of the window's first byte (on the line before)
  size_t window_end = 0;    // page offset just after its last byte (on the line after)
  bool glued = false;       // the parts join without a space (digit groups)
  std::string window;       // the window's text with the line feed removed or made a space
};

// The breaks of `text` where a line ends in digit groups with a trailing hyphen ("529-44-") and
// the next opens with a digit, or ends in a capitalised given name of the name lists and the next
// opens with a capitalised word that more text follows on its line (a line of one word is a list
// or a column, not wrapped prose), neither of the two a language or nationality; in text order, at most kLineJoinMaxPerPage. Never fails.
[[nodiscard]] std::vector<LineJoin> line_join_candidates(std::string_view text);

// A detection of `join.window` placed on the page: it must take something of both lines (it
// crosses the break); its text is the joined value and its range runs from its start on the line
// before to its end on the line after. Nothing for a detection on one side only.
[[nodiscard]] std::optional<DetectionTuple> line_join_tuple(const LineJoin& join,
                                                            const DetectionTuple& in_window);

}  // namespace velmora::engine::detect
