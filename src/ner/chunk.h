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

// Windows of `win` characters starting every `win - overlap` characters (at
// least 1), up to the first that reaches the end. No characters, no windows.
[[nodiscard]] std::vector<Window> chunk_windows(std::string_view text, size_t win, size_t overlap);

// The byte offset of every character of a UTF-8 text, and its length last.
[[nodiscard]] std::vector<size_t> char_starts(std::string_view text);

// The step between window starts: win - overlap, 0 when the overlap is not
// smaller, and then at least 1.
[[nodiscard]] size_t window_step(size_t win, size_t overlap);

}  // namespace velmora::ner::chunk
