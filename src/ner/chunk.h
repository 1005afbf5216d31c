// Overlapping windows of a text, counted in characters, each reported as a
// byte slice with its byte offset. Encoding the windows is ner_tokenizer.h's.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::ner::chunk {

struct Window {
  std::string_view text;  // a slice of the caller's text
  size_t offset = 0;      // byte offset of its first character
};

// The walk over a text's windows that the model runner reads: windows of
// `win` characters starting every `win - overlap` characters (at least 1),
// up to the first that reaches the end. A window whose reading was cut short
// (its tokens stopped at the tokenizer's max_length) is followed by one that
// starts where the reading stopped, less some overlap, so dense text between
// two windows is never skipped. Holds a view of the text, which must outlive
// the walk.
class WindowWalk {
 public:
  WindowWalk(std::string_view text, size_t win, size_t overlap);

  // True once past the last window; at once for a text without characters.
  [[nodiscard]] bool done() const { return done_; }
  // The current window; only while !done().
  [[nodiscard]] Window window() const;
  // Moves past the current window, read whole.
  void next();
  // Moves past the current window, whose reading stopped at byte `stop` of
  // the text. False, and the walk stays where it is, when the reading did
  // not get past the window's first character: the walk could not move on.
  [[nodiscard]] bool next_after_cut(size_t stop);

 private:
  void move_to(size_t next, bool cut);

  std::string_view text_;
  std::vector<size_t> starts_;  // char_starts(text_)
  size_t chars_ = 0;
  size_t win_ = 0;
  size_t overlap_ = 0;
  size_t step_ = 1;
  size_t begin_ = 0;  // the current window's first character
  bool done_ = false;
};

// Every window of the walk when no window is cut: windows of `win`
// characters starting every `win - overlap` characters (at least 1), up to
// the first that reaches the end. No characters, no windows.
[[nodiscard]] std::vector<Window> chunk_windows(std::string_view text, size_t win, size_t overlap);

// The byte offset of every character of a UTF-8 text, and its length last.
[[nodiscard]] std::vector<size_t> char_starts(std::string_view text);

// The step between window starts: win - overlap, 0 when the overlap is not
// smaller, and then at least 1.
[[nodiscard]] size_t window_step(size_t win, size_t overlap);

}  // namespace velmora::ner::chunk
