// Page words for the similar-text tests, laid out as a reader would find them: each line of text
// is cut at U+0020 into words set left to right on one baseline, 6 points per character with 4
// points between words, lines 20 points apart from the top down, every word 10 points high.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/similar/needle.h"
#include "core/similar/similar_request.h"

namespace velmora::core::similar::test_words {

inline constexpr double kWordCharWidth = 6.0;
inline constexpr double kWordGap = 4.0;
inline constexpr double kWordHeight = 10.0;
inline constexpr double kFirstLineBottom = 700.0;
inline constexpr double kLinePitch = 20.0;

// The words of one line of `text` whose lower edge is `bottom`.
inline std::vector<WireWord> line_words(std::string_view text, double bottom) {
  std::vector<WireWord> out;
  double x = 10.0;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (!word.empty()) {
      const double width = kWordCharWidth * static_cast<double>(needle::char_count(word));
      out.push_back({x, bottom, x + width, bottom + kWordHeight, std::string(word)});
      x += width + kWordGap;
    }
    at = end + 1;
  }
  return out;
}

// One page of `lines`, the first at the top.
inline PageWords page_of_lines(uint64_t page, const std::vector<std::string_view>& lines) {
  PageWords out{page, {}};
  for (size_t k = 0; k < lines.size(); ++k) {
    for (WireWord& w : line_words(lines[k], kFirstLineBottom - kLinePitch * static_cast<double>(k)))
      out.words.push_back(std::move(w));
  }
  return out;
}

}  // namespace velmora::core::similar::test_words
