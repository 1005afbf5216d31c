#include "ner/chunk.h"

#include <algorithm>

#include "types/utf8.h"

namespace velmora::ner::chunk {

std::vector<size_t> char_starts(std::string_view text) {
  std::vector<size_t> starts;
  starts.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (!types::is_utf8_continuation(static_cast<unsigned char>(text[i]))) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

size_t window_step(size_t win, size_t overlap) {
  size_t step = overlap < win ? win - overlap : 0;
  return std::max<size_t>(step, 1);
}

std::vector<Window> chunk_windows(std::string_view text, size_t win, size_t overlap) {
  std::vector<Window> windows;
  std::vector<size_t> starts = char_starts(text);
  const size_t n = starts.size() - 1;
  if (n == 0) return windows;
  const size_t step = window_step(win, overlap);
  for (size_t begin = 0;; begin += step) {
    size_t end = std::min(n, begin + std::min(win, n - begin));
    windows.push_back({text.substr(starts[begin], starts[end] - starts[begin]), starts[begin]});
    // The first window whose start plus win reaches the end is the last.
    if (win >= n - begin) break;
    if (n - begin <= step) break;  // the next start would be past the text
  }
  return windows;
}

}  // namespace velmora::ner::chunk
