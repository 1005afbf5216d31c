// Text under normalisation that remembers, for every byte, which bytes of the original input it
// came from, so token offsets can be reported against the caller's text. Which edits to make is
// left to the normalisers and pre-tokenisers that use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ner::hf {

// A byte range of the original input, end exclusive.
using Span = std::pair<size_t, size_t>;

// One output character of an edit and how it relates to the text it replaces:
// 0 replaces the next character, +1 is inserted (it takes the range of the byte before it),
// -n replaces the next character and drops the n characters after it.
struct Change {
  char32_t c = 0;
  int32_t change = 0;
};

// Inputs are limited to this many bytes so that original offsets fit the 32-bit alignment table
// (8 bytes per normalised byte instead of 16 keeps a 1 MB page text cheap to edit).
inline constexpr size_t kMaxInputBytes = size_t{1} << 30;

// Decodes the scalars of text that is known to be valid UTF-8.
[[nodiscard]] std::vector<char32_t> scalars(std::string_view s);
// Byte length of the UTF-8 form of `c`.
[[nodiscard]] size_t utf8_size(char32_t c);
// Byte length of the UTF-8 sequence whose lead byte is `lead` (1 for a stray byte).
[[nodiscard]] size_t utf8_lead_size(unsigned char lead);

class NormalizedText {
 public:
  NormalizedText() = default;
  // The whole input, unchanged: every byte maps to the range of the character it belongs to.
  explicit NormalizedText(std::string_view original);

  [[nodiscard]] const std::string& text() const { return text_; }
  // Where this piece starts in the original input.
  [[nodiscard]] size_t original_shift() const { return shift_; }
  [[nodiscard]] bool empty() const { return text_.empty(); }

  // Rewrites the whole text as `dest`, after dropping its first `initial_offset` characters.
  void transform(std::span<const Change> dest, size_t initial_offset);
  // The piece between normalized byte offsets [begin, end) (character boundaries).
  [[nodiscard]] NormalizedText slice(size_t begin, size_t end) const;
  // The original range of normalized bytes [begin, end): from the first byte's start to the last
  // byte's end, as the reference library reports it.
  [[nodiscard]] Span original_range(size_t begin, size_t end) const;

  // Replaces each listed byte range (sorted, disjoint) with `content`; the new characters take
  // the range of the last byte they replace.
  void replace_ranges(std::span<const std::pair<size_t, size_t>> ranges, std::string_view content);
  // Puts `s` before the first character; `s` takes that character's range. No-op on empty text.
  void prepend(std::string_view s);
  // Keeps the characters for which `keep` is true.
  template <class F>
  void filter(F keep);
  // Maps each character to one character.
  template <class F>
  void map(F f);
  // Maps each character to a sequence (first replaces, the rest are inserted).
  template <class F>
  void map_many(F f);
  // Drops White_Space at the start and/or the end.
  void strip(bool left, bool right);

 private:
  struct Align {
    uint32_t start = 0;
    uint32_t end = 0;
  };
  std::string text_;
  std::vector<Align> align_;
  size_t shift_ = 0;
};

template <class F>
void NormalizedText::filter(F keep) {
  std::vector<Change> out;
  out.reserve(text_.size());
  int32_t removed = 0;
  size_t removed_start = 0;
  bool have_last = false;
  char32_t last = 0;
  for (char32_t c : scalars(text_)) {
    if (keep(c)) {
      if (have_last) {
        out.push_back({last, -removed});
      } else {
        removed_start = static_cast<size_t>(removed);
      }
      last = c;
      have_last = true;
      removed = 0;
    } else {
      ++removed;
    }
  }
  if (have_last) out.push_back({last, -removed});
  transform(out, removed_start);
}

template <class F>
void NormalizedText::map(F f) {
  std::vector<Change> out;
  out.reserve(text_.size());
  for (char32_t c : scalars(text_)) out.push_back({f(c), 0});
  transform(out, 0);
}

template <class F>
void NormalizedText::map_many(F f) {
  std::vector<Change> out;
  out.reserve(text_.size());
  std::vector<char32_t> buf;
  for (char32_t c : scalars(text_)) {
    buf.clear();
    f(c, buf);
    for (size_t i = 0; i < buf.size(); ++i)
      out.push_back({buf[i], i > 0 ? int32_t{1} : int32_t{0}});
  }
  transform(out, 0);
}

}  // namespace velmora::ner::hf
