// The similar-text search proper: every whole-word, case-insensitive occurrence of a needle on the
// visual lines of the pages, turned into rectangles; the proposals of the three modes (page words
// and form widgets minus what active redactions hide, or the existing redactions whose text
// matches); and the text a selected place stands for. Building the needle is left to needle.h,
// the order of the steps to the run. Pure functions over the request's records; none keeps state
// or can fail, and every index into a line stays inside it whatever the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/similar/similar_request.h"

namespace velmora::core::similar::matching {

// A place on a page: the page and its rectangle.
struct Box {
  uint64_t page = 0;
  Rect rect{};
};

// The identity of a place: its page and its rectangle rounded to integers, halves away from zero
// (NaN reads as 0, values past the 64-bit range as its ends). Equal keys are the same place.
struct TriggerKey {
  uint64_t page = 0;
  std::array<int64_t, 4> rect{};
  friend bool operator==(const TriggerKey&, const TriggerKey&) = default;
};

// The key of a place on `page` with rectangle `rect`.
[[nodiscard]] TriggerKey trigger_key(uint64_t page, const Rect& rect);

// A hash of TriggerKey, for the run's set of seen places.
struct TriggerKeyHash {
  [[nodiscard]] size_t operator()(const TriggerKey& key) const;
};

// The words of the first list of `pages` that is for `page`, or none; returns borrowed.
[[nodiscard]] std::span<const WireWord> words_of_page(std::span<const PageWords> pages,
                                                      uint64_t page);

// The visual lines of a page's words, top first, each left to right: a word joins the current line
// when its vertical centre lies within half the larger of its and the line's first word's height.
[[nodiscard]] std::vector<std::vector<WireWord>> visual_lines(std::span<const WireWord> words);

// True when [start, end) is a non-empty range of `chars` that splits no run of digits and no run
// of letters at either end.
[[nodiscard]] bool at_word_boundaries(std::span<const char32_t> chars, size_t start, size_t end);

// True when `needle` occurs in `haystack` as a whole word, compared character by character as
// given (callers pass both through needle::lower_key).
[[nodiscard]] bool contains_whole_word(std::string_view haystack, std::string_view needle);

// Every whole-word, case-insensitive occurrence of the trimmed needle on the lines of the pages,
// page list by page list, line by line, left to right: source "word", the union of the words'
// boxes and the matched characters in their own letter case. None for a needle under 3
// characters.
[[nodiscard]] std::vector<Match> raw_matches(std::string_view needle,
                                             std::span<const PageWords> pages);

// `matches` without those whose centre lies in a box of their page that has positive width and
// height (x0 <= cx < x1, y0 <= cy < y1); the order is kept.
[[nodiscard]] std::vector<Match> removing_inside_boxes(std::vector<Match> matches,
                                                       std::span<const Box> boxes);

// Mode "redact": the needle's word matches, then a widget proposal (source "widget", of the
// trigger's size clamped to the widget, aligned like its text) for each widget whose value holds
// the needle and that no match so far lies in; all minus those inside the active boxes.
[[nodiscard]] std::vector<Match> propose_redactions(std::string_view needle,
                                                    std::span<const PageWords> pages,
                                                    std::span<const Widget> widgets,
                                                    std::span<const Box> active_boxes,
                                                    const Rect& trigger_rect);

// Modes "reredact" and "unredact": the candidates (rectangle, optional text, page; in order) other
// than the trigger's own place whose text holds the needle as a whole word or is held by it, as
// source "existing" with the candidate's text and rectangle. None for a needle under 3 characters.
[[nodiscard]] std::vector<Match> propose_among_existing(std::string_view needle,
                                                        const TriggerKey& trigger,
                                                        std::span<const Source> candidates,
                                                        std::span<const Widget> widgets,
                                                        std::span<const PageWords> pages);

// The text a place stands for: the normalised given text (or the whole word under the rectangle
// when the text is a fragment of it), else the text of the widget that overlaps the rectangle
// most, else the words under it; none when nothing there gives a text.
[[nodiscard]] std::optional<std::string> text_of_rect(uint64_t page, const Rect& rect,
                                                      const std::optional<std::string>& text,
                                                      std::span<const Widget> widgets,
                                                      std::span<const PageWords> pages);

}  // namespace velmora::core::similar::matching
