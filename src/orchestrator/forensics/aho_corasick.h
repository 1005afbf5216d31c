// One multi-pattern byte matcher (Aho-Corasick) over many needles at once, ASCII case-insensitive,
// reporting every overlapping occurrence of every pattern, also across the pieces of a stream fed
// piece by piece. What a match means (boundaries, exemptions) is left to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine::aho_corasick {

// One occurrence: the pattern's index in the list the matcher was built from and its byte range
// [start, end) in the input (offsets count over every piece fed to one Cursor).
struct Match {
  uint32_t pattern = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

class Matcher;

// The position of one walk over a stream of pieces: the automaton state and the number of bytes
// seen. A fresh cursor starts at offset 0.
struct Cursor {
  uint32_t state = 0;
  uint64_t offset = 0;
};

// Sum of pattern lengths the matcher accepts: one state per pattern byte at most, so this bounds
// the automaton. 16 MiB is far above any run's redacted values in every byte form.
inline constexpr size_t kMaxPatternBytes = size_t{16} << 20;
// Largest dense transition table (states x byte classes) built; a larger automaton walks its
// failure links instead. 16 Mi entries of 4 bytes = 64 MiB.
inline constexpr size_t kMaxDenseEntries = size_t{16} << 20;

class Matcher {
 public:
  // Builds the automaton. Identical patterns are each reported; empty patterns never match.
  // Patterns past kMaxPatternBytes in total are left out (never matched), as `dropped()` says.
  explicit Matcher(std::span<const std::string> patterns);

  // Calls on_match(const Match&) for every occurrence in `input`, in order of end offset (patterns
  // ending at one offset: longest first). Never fails.
  template <class F>
  void find_all(std::string_view input, F&& on_match) const {
    Cursor cursor;
    feed(cursor, input, on_match);
  }

  // Continues the walk of `cursor` over the next piece; an occurrence that began in an earlier
  // piece is reported with its start there. Never fails.
  template <class F>
  void feed(Cursor& cursor, std::string_view piece, F&& on_match) const {
    uint32_t s = cursor.state;
    for (size_t i = 0; i < piece.size(); ++i) {
      s = step(s, static_cast<unsigned char>(piece[i]));
      const uint64_t end = cursor.offset + i + 1;
      for (uint32_t o = out_head_[s]; o != kNone; o = out_next_[o]) {
        const uint32_t p = out_pattern_[o];
        on_match(Match{p, end - lengths_[p], end});
      }
    }
    cursor.state = s;
    cursor.offset += piece.size();
  }

  // Number of patterns given.
  [[nodiscard]] size_t size() const { return lengths_.size(); }
  // Length of the longest pattern (0 with none).
  [[nodiscard]] size_t max_length() const { return max_length_; }
  // Number of patterns left out for the size bound.
  [[nodiscard]] size_t dropped() const { return dropped_; }
  // Number of automaton states (the root included).
  [[nodiscard]] size_t states() const { return fail_.size(); }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  [[nodiscard]] uint32_t step(uint32_t s, unsigned char byte) const {
    const uint32_t c = class_of_[byte];
    if (!dense_.empty()) return dense_[static_cast<size_t>(s) * classes_ + c];
    while (true) {
      const uint32_t t = child(s, c);
      if (t != kNone) return t;
      if (s == 0) return 0;
      s = fail_[s];
    }
  }
  [[nodiscard]] uint32_t child(uint32_t s, uint32_t c) const;

  // Byte -> class: ASCII letters fold to one class; bytes in no pattern share class 0.
  uint32_t class_of_[256] = {};
  uint32_t classes_ = 1;
  // Trie: sorted (class, target) pairs per state, in one array addressed by edge_begin_.
  std::vector<uint32_t> edge_begin_;
  std::vector<std::pair<uint32_t, uint32_t>> edges_;
  std::vector<uint32_t> fail_;
  // Output lists: per state the head of its list; each node names a pattern and the next node
  // (the state's own patterns, then those of its dictionary-suffix states).
  std::vector<uint32_t> out_head_;
  std::vector<uint32_t> out_next_;
  std::vector<uint32_t> out_pattern_;
  std::vector<uint32_t> dense_;
  std::vector<uint64_t> lengths_;
  size_t max_length_ = 0;
  size_t dropped_ = 0;
};

}  // namespace velmora::engine::aho_corasick
