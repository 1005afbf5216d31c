// The needle of the similar-text search: the text a user picked, cleaned of what only frames it on
// the page (white space, rule marks, wrappers), widened to the one form value that holds it, cut
// out of a long form value under a narrow drag, or rebuilt from the pieces of a selection wrapped
// over lines. Searching for the needle is left to matching.h, choosing between the ways to the
// run. Every function is a pure function of its arguments over UTF-8 text (an ill-formed sequence
// reads as U+FFFD); none keeps state or can fail.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/similar/similar_request.h"

namespace velmora::core::similar::needle {

// The number of characters (scalars) of `text`, not of bytes.
[[nodiscard]] size_t char_count(std::string_view text);

// `text` without Unicode white space (line breaks included) at both ends; returns a view of `text`.
[[nodiscard]] std::string_view trim_ws_nl(std::string_view text);

// The comparison form of one character: its full lower-case mapping taken alone, without context
// (U+0130 gives "i" + U+0307), with the final sigma U+03C2 read as U+03C3. Never empty.
[[nodiscard]] std::u32string lower_key_char(char32_t c);

// The comparison form of a text: lower_key_char of each character in turn, so that lower_key(a + b)
// is lower_key(a) + lower_key(b) and a text always holds its own parts. Every case-insensitive
// comparison of the search goes through it.
[[nodiscard]] std::string lower_key(std::string_view text);

// The box of a word as a rectangle [x0, y0, x1, y1].
[[nodiscard]] Rect word_rect(const WireWord& word);

// True when the point (x, y) lies in `rect`: x0 <= x < x1 and y0 <= y < y1.
[[nodiscard]] bool holds_point(const Rect& rect, double x, double y);

// True when `rect` has positive width and height (false for a NaN in it).
[[nodiscard]] bool has_positive_area(const Rect& rect);

// The area of the intersection of `a` and `b` when both its extents are positive, else 0.
[[nodiscard]] double overlap_area(const Rect& a, const Rect& b);

// True when rectangle `a` comes before `b` in reading order: the upper one first when their
// vertical centres lie more than half the larger height apart, else the one with the smaller x0.
// Not transitive on every layout; sort with velmora::types::stable_merge_sort only.
[[nodiscard]] bool reads_before(const Rect& a, const Rect& b);

// The indices of `rects` in reading order (a stable sort: equal rectangles keep their order).
[[nodiscard]] std::vector<size_t> reading_order(std::span<const Rect> rects);

// `text` with white space collapsed, rule marks and edge wrappers stripped; none when what is left
// has at most 2 characters and is no US state code.
[[nodiscard]] std::optional<std::string> normalize_needle(std::string_view text);

// True for a rule mark: three or more of one character among "*", "-", ".", "_", U+2013, U+2014
// and U+00B7, such as "-----" or "___".
[[nodiscard]] bool is_rule(std::string_view token);

// `text` split at U+0020 into non-empty words, the words at both ends dropped while they are rule
// marks (is_rule), the rest joined with one U+0020. Rule marks alone give the empty text; an
// ill-formed sequence reads as U+FFFD. Never fails.
[[nodiscard]] std::string strip_edge_rule_tokens(std::string_view text);

// True when `text` is one of the 56 two-letter US state and territory codes, upper case ("NY",
// never "ny").
[[nodiscard]] bool is_us_state_code(std::string_view text);

// The whole trimmed value of the one form widget (of any page) whose value holds the needle and is
// longer than it, ignoring case; the needle unchanged when no value or several different ones do,
// or when the trimmed needle has fewer than 3 characters.
[[nodiscard]] std::string expand_needle(std::string_view needle, std::span<const Widget> widgets);

// The normalised text of the non-empty words whose centres lie in `rect`, in reading order; when
// none does, of the one word that overlaps `rect` most (the first on ties); none when no word
// overlaps or the text does not normalise.
[[nodiscard]] std::optional<std::string> text_under_words(const Rect& rect,
                                                          std::span<const WireWord> words);

// One advance width per character of the widget's value, in points: its own `advances` when they
// are one per character, else Helvetica widths at the font size (or at max(0.7 x height, 8)).
[[nodiscard]] std::vector<double> char_advances(const Widget& widget);

// The whole words of the widget's value that lie under `rect`, placed by the value's alignment and
// advances, edge commas and semicolons dropped; none when the drag covers 70 % of the field or
// more, hits no character, or the words are under 3 characters or the whole value.
[[nodiscard]] std::optional<std::string> sub_clip_widget_value(const Widget& widget,
                                                               const Rect& rect);

// The normalised text of the widget under `rect`: the clipped part of its value, or the whole
// trimmed value; none when the value is empty or does not normalise.
[[nodiscard]] std::optional<std::string> text_under_widget(const Widget& widget, const Rect& rect);

// The needle candidates of a selection's pieces (in reading order), without repeats: the pieces
// joined keeping a line-end hyphen ("Jo-nathan"), dropping it ("Jonathan"), then with spaces
// ("Jo- nathan"). One to three texts; an empty list gives one empty text.
[[nodiscard]] std::vector<std::string> wrapped_needle_candidates(
    std::span<const std::string> pieces);

}  // namespace velmora::core::similar::needle
