// The one regular-expression layer of the engine (PCRE2, JIT-compiled where the platform allows).
//
// Text patterns run over UTF-8 page text with Unicode classes: \d is Nd, (?i) folds Unicode case,
// \p{Alphabetic} and the other properties work, and a code point is written \x{2022}. Where PCRE2
// 10.42's own Unicode classes differ from Unicode's definitions, the layer compiles the definitions
// instead (see pattern_source_for_pcre2): \s and \S are the White_Space property (PCRE2's \s also
// takes U+180E); \w, \W, \b and \B use Unicode's word characters (Alphabetic, marks, Nd, Pc,
// Join_Control; PCRE2 takes \p{L} and \p{N}, so a combining accent ended a word). Only a line feed
// ends a line, and $ without (?m) is the end of the text alone. Byte patterns run over raw bytes
// (file bytes, not text) with ASCII classes and PCRE2's defaults.
//
// Every match runs under a match limit and a depth limit (the JIT's stack is the depth bound when
// JIT is in use). Hitting one is a PatternError that the caller passes up; it is never "no match".
//
// Ownership: a Pattern owns its compiled code and is immutable after construction, so one instance
// is shared by all threads. Callers keep their patterns in function-local statics (compiled once,
// on first use) and list each table's specs in a constexpr array that the all-tables test compiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::types {

// Bounds of every match. The engine's patterns are near-linear, so real text stays orders of
// magnitude below them; a hit means hostile or pathological input.
inline constexpr uint32_t kPatternMatchLimit = 10000000;
inline constexpr uint32_t kPatternDepthLimit = 10000;
// The most stack one thread's JIT matches may grow to (the JIT's depth bound).
inline constexpr size_t kPatternJitStackBytes = size_t{1} << 20;

enum class PatternMode : uint8_t {
  kText,   // PCRE2_UTF | PCRE2_UCP over valid UTF-8; offsets fall on character boundaries
  kBytes,  // no UTF, ASCII classes; offsets are plain byte offsets
};

// One pattern of a table: its name (used in errors), its source and how it reads its subject.
struct PatternSpec {
  std::string_view name;
  std::string_view source;
  PatternMode mode = PatternMode::kText;
};

// A named list of specs, one per module that owns patterns. Each table lives in a header of its own
// that holds only constexpr specs and includes nothing but this header, so the all-tables test
// (tests/types/pattern_test.cpp, kAllPatternTables) lists every layer's tables without linking the
// layers; a module that adds a table adds a row there.
struct PatternTable {
  std::string_view name;
  std::span<const PatternSpec> specs;
};

struct PatternLimits {
  uint32_t match = kPatternMatchLimit;
  uint32_t depth = kPatternDepthLimit;
};

// Why a match did not finish. message() is the coded text callers pass up:
//   "limit:regex-match: {name} passed its match limit at byte {at}"
//   "limit:regex-depth: {name} passed its depth limit at byte {at}"
//   "regex-failed: {name} at byte {at}: {detail}" (text that is not UTF-8, a start inside a
//   character, no memory).
struct PatternError {
  enum class Kind : uint8_t { kMatchLimit, kDepthLimit, kFailed };
  Kind kind = Kind::kFailed;
  std::string name;
  size_t at = 0;  // the offset the failing search started at
  std::string detail;

  [[nodiscard]] std::string message() const;
};

// One match: the whole span and each capture group's span ([begin, end); npos for a group that did
// not take part). Offsets index the subject that was searched.
struct PatternMatch {
  size_t begin = 0;
  size_t end = 0;
  std::vector<std::pair<size_t, size_t>> groups;  // index 0 is the whole match

  [[nodiscard]] bool took_part(size_t i) const {
    return i < groups.size() && groups[i].first != std::string_view::npos;
  }
  [[nodiscard]] size_t group_begin(size_t i) const { return groups.at(i).first; }
  // The group's text in `subject`; empty when it did not take part or does not exist.
  [[nodiscard]] std::string_view group(std::string_view subject, size_t i) const;
};

class Pattern {
 public:
  // Compiles the spec. A pattern that does not compile is a program fault: it throws
  // std::logic_error naming the spec and the offset of the fault. Tests pass smaller limits to
  // reach them.
  explicit Pattern(const PatternSpec& spec, PatternLimits limits = {});
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  [[nodiscard]] std::string_view name() const;

  // The leftmost match at or after `start` (^ and lookbehind see the whole subject, not just the
  // part from `start`), nothing when there is none, or the error. A text pattern needs valid UTF-8
  // and a `start` on a character boundary; either fault is a kFailed error. Safe from any thread.
  [[nodiscard]] std::expected<std::optional<PatternMatch>, PatternError> find(
      std::string_view subject, size_t start = 0) const;

  // All successive non-overlapping matches, left to right. After an empty match the search steps
  // one whole character (one byte for byte patterns); an empty match where the previous match ended
  // is skipped. The first error ends the walk and is returned (matches found before it are
  // dropped).
  [[nodiscard]] std::expected<std::vector<PatternMatch>, PatternError> find_all(
      std::string_view subject) const;

  // Whether the pattern matches anywhere in `subject`.
  [[nodiscard]] std::expected<bool, PatternError> matches(std::string_view subject) const;

  // The index of the named group, nothing when the pattern has no group of that name.
  [[nodiscard]] std::optional<size_t> group_index(std::string_view group_name) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The text PCRE2 compiles for a text pattern's source: \s, \S, \w, \W, \b and \B spelled with
// Unicode properties (inside a character class \s, \S and \w; \b there is a backspace and \W stays
// PCRE2's). Escaped backslashes, \Q...\E quoting and POSIX classes are left as written. It does not
// read (?x) comments, so a "[" in one would be taken for a class. A \b before an item that can only
// start with a word character is spelled as a look at the character before alone, which matches
// the same and lets PCRE2 skip the places where the item cannot start; `word_start_shortcut`
// false keeps the two-sided form everywhere (tests compare the two). Exposed for tests.
[[nodiscard]] std::string pattern_source_for_pcre2(std::string_view source,
                                                   bool word_start_shortcut = true);

}  // namespace velmora::types
