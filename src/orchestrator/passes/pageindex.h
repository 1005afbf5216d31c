// The per-page lookup the passes build over one page's flat text and spans: spans by byte range,
// exact substring search (with a position index on large pages), the white-space-free and
// digits-only projections with their maps back to page offsets, and the median line height.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/passes/textgeom.h"

namespace velmora::engine {

// Substring search switches to the 4-byte-key position index only on texts at least this long...
inline constexpr uint64_t kHaystackIndexMinBytes = 16384;
// ...once linear scans have read this many times the text's length.
inline constexpr uint64_t kHaystackScansBeforeIndex = 8;
// Span lookup switches from the linear walk to the interval index at this many spans.
inline constexpr size_t kSpanIntervalThreshold = 64;
// Spans this tall or taller do not count toward the median line height.
inline constexpr float kMedianLineMaxHeight = 60.0F;

// A searchable text, borrowed or owned. Movable: the owned text is read through text().
class Haystack {
 public:
  Haystack() = default;
  // Borrows `text`; the caller keeps it alive.
  explicit Haystack(std::string_view text) : borrowed_(text) {}
  // Owns `text`.
  [[nodiscard]] static Haystack owning(std::string text);

  [[nodiscard]] std::string_view text() const {
    return owns_ ? std::string_view(owned_) : borrowed_;
  }
  // Every byte offset at which `needle` occurs, ascending, overlapping ones included. Counts the
  // bytes of eligible linear scans and builds the position index on the ninth eligible search.
  [[nodiscard]] std::vector<uint64_t> occurrences(std::string_view needle);

  // Bytes read so far by linear scans that count toward the index.
  [[nodiscard]] uint64_t scanned() const { return scanned_; }
  [[nodiscard]] bool index_built() const { return index_.has_value(); }
  // Candidates compared against the needle by index lookups (for tests).
  [[nodiscard]] uint64_t verified() const { return verified_; }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool owns_ = false;
  uint64_t scanned_ = 0;
  uint64_t verified_ = 0;
  std::optional<std::vector<uint32_t>> index_;

  void build_index();
  [[nodiscard]] std::vector<uint64_t> lookup(std::string_view needle);
};

// A projection of a text: entry i of `map` is the source offset of the character that produced
// projected byte i (all bytes of one character share it).
struct Projected {
  std::vector<uint64_t> map;
  Haystack hay;
};

// Span positions sorted by (byte_start, index), and the running maximum of byte_end along them.
struct SpanIntervals {
  std::vector<uint64_t> order;
  std::vector<uint64_t> max_end;
};

// Lookup over one page. Borrows the text and spans. Spans that do not match the text (range past
// the text, off a character boundary, text unequal to the slice, character offsets outside the
// span or descending) are left out of every lookup and counted in invalid_spans().
class PageIndex {
 public:
  PageIndex(std::string_view text, std::span<const FlatSpan> spans);
  PageIndex(const PageIndex&) = delete;
  PageIndex& operator=(const PageIndex&) = delete;

  // The valid spans whose byte range meets [start, end), in list order. Linear below 64 valid
  // spans, bisection over the interval index from 64.
  [[nodiscard]] std::vector<const FlatSpan*> spans_in(uint64_t start, uint64_t end);
  // The linear walk, whatever the span count (the indexed path must agree with it).
  [[nodiscard]] std::vector<const FlatSpan*> spans_in_linear(uint64_t start, uint64_t end) const;
  // The interval-index path, whatever the span count.
  [[nodiscard]] std::vector<const FlatSpan*> spans_in_indexed(uint64_t start, uint64_t end);

  // Case-sensitive search over the page text.
  [[nodiscard]] Haystack& hay() { return hay_; }
  // The page text with A-Z lowered (offsets unchanged); built on first use.
  [[nodiscard]] Haystack& lower_haystack();
  // The page text without White_Space; built on first use.
  [[nodiscard]] Projected& ws_projection();
  // The ASCII digits of the page text; built on first use.
  [[nodiscard]] Projected& digit_projection();
  // The page text with every character fully lower-cased (Unicode), mapped back to the source
  // characters; built on first use.
  [[nodiscard]] Projected& folded_projection();
  // The upper median height of the upright, multi-character spans below 60 pt; none with fewer
  // than three. Computed once.
  [[nodiscard]] std::optional<float> median_line_height();

  [[nodiscard]] std::string_view text() const { return text_; }
  // The spans as given (also invalid ones).
  [[nodiscard]] std::span<const FlatSpan> spans() const { return spans_; }
  // The spans that passed validation, in list order.
  [[nodiscard]] std::span<const FlatSpan* const> valid_spans() const { return valid_; }
  [[nodiscard]] size_t invalid_spans() const { return spans_.size() - valid_.size(); }

 private:
  Haystack hay_;
  std::string_view text_;
  std::span<const FlatSpan> spans_;
  std::vector<const FlatSpan*> valid_;
  std::optional<Haystack> lower_;
  std::optional<Projected> ws_;
  std::optional<Projected> digits_;
  std::optional<Projected> folded_;
  std::optional<std::optional<float>> line_height_;
  std::optional<SpanIntervals> intervals_;
};

namespace pageindex {

// The text without its White_Space characters, with the map back to source offsets.
[[nodiscard]] Projected project_ws(std::string_view text);
// The ASCII digits of the text, with the map back to source offsets.
[[nodiscard]] Projected project_digits(std::string_view text);
// The text with each character replaced by its full lower-case form; every projected byte maps to
// the start of the character it came from.
[[nodiscard]] Projected project_folded(std::string_view text);
// The text fully lower-cased character by character, as project_folded folds it.
[[nodiscard]] std::string fold_case(std::string_view text);
// The ascending `starts` that do not overlap an earlier kept one of length `len`.
[[nodiscard]] std::vector<uint64_t> greedy_non_overlapping(std::span<const uint64_t> starts,
                                                           uint64_t len);
// Whether `span` agrees with `text`: its range lies in the text on character boundaries, its text
// equals the slice, and its character offsets ascend inside the range.
[[nodiscard]] bool span_matches_text(std::string_view text, const FlatSpan& span);
// The bytes [a, b) of `text`, or nothing when the range is reversed, runs past the text or does
// not fall on character boundaries. Every slice of page text by an offset that came with the input
// goes through here.
[[nodiscard]] std::optional<std::string_view> checked_slice(std::string_view text, uint64_t a,
                                                            uint64_t b);

// One character decoded at byte `at` (which must be below the text size): its scalar and byte
// length. A byte that starts no valid sequence decodes as U+FFFD of length 1.
struct Utf8Char {
  char32_t cp = 0;
  uint32_t len = 1;
};
[[nodiscard]] Utf8Char decode_at(std::string_view text, size_t at);

}  // namespace pageindex

}  // namespace velmora::engine
