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

WindowWalk::WindowWalk(std::string_view text, size_t win, size_t overlap)
    : text_(text),
      starts_(char_starts(text)),
      chars_(starts_.size() - 1),
      win_(win),
      overlap_(overlap),
      step_(window_step(win, overlap)),
      done_(chars_ == 0) {}

Window WindowWalk::window() const {
  const size_t end = begin_ + std::min(win_, chars_ - begin_);
  return {text_.substr(starts_[begin_], starts_[end] - starts_[begin_]), starts_[begin_]};
}

void WindowWalk::next() { move_to(begin_ + step_, false); }

bool WindowWalk::next_after_cut(size_t stop) {
  // The first character that starts at or after the stop.
  const auto at = std::lower_bound(starts_.begin(), starts_.end(), stop);
  const size_t stop_char = static_cast<size_t>(at - starts_.begin());
  if (stop_char <= begin_) return false;
  // Step back by the overlap so a name cut at the stop is read whole, but
  // always move on by at least half of what was read.
  const size_t back = std::min(overlap_, (stop_char - begin_) / 2);
  move_to(std::min(begin_ + step_, std::max(begin_ + 1, stop_char - back)), true);
  return true;
}

void WindowWalk::move_to(size_t next, bool cut) {
  // A window read whole that reaches the end is the last; one cut short is
  // followed by the rest of the text even when it reached the end.
  if ((!cut && win_ >= chars_ - begin_) || next >= chars_) {
    done_ = true;
    return;
  }
  begin_ = next;
}

std::vector<Window> chunk_windows(std::string_view text, size_t win, size_t overlap) {
  std::vector<Window> windows;
  for (WindowWalk walk(text, win, overlap); !walk.done(); walk.next())
    windows.push_back(walk.window());
  return windows;
}

}  // namespace velmora::ner::chunk
