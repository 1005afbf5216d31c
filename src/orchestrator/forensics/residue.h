// The residue judge's building blocks: the byte forms ("needles") a redacted value is searched for
// and erased under, the in-place overwriting of those forms, the short-number allowance with its
// whole-token and label test, and the verdict on one copy of a value found in a page's text.
// Finding the copies in a saved document is residue_copies.h's; repairing them is finalize's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/text/textvis.h"

namespace velmora::engine::residue {

// A rectangle x0, y0, x1, y1 in a page's canonical frame (origin top-left, y downwards).
using Rect4 = std::array<float, 4>;

// The reason words of a verdict that this module and the copy locator decide. Callers compare and
// report the words themselves, so each stays exactly as written here.
namespace reason {
inline constexpr std::string_view kVisibleCopy = "visible-copy-of-the-value";
inline constexpr std::string_view kNotWholeToken = "not-a-whole-token";
inline constexpr std::string_view kLabelled = "labelled";
inline constexpr std::string_view kPartlyVisible = "partly-visible";
inline constexpr std::string_view kDrawnByForm = "drawn-by-a-form";
inline constexpr std::string_view kBytesNotDrawn = "bytes-not-drawn-as-the-value";
inline constexpr std::string_view kNotInTextString = "not-in-a-text-string";
inline constexpr std::string_view kPageNotReadable = "page-not-readable";
}  // namespace reason

// The judgement of one copy of a value.
struct Verdict {
  enum class Kind : uint8_t {
    Allowed,     // a visible, whole, unlabelled copy of a short all-digit value: it may stay
    Hidden,      // every glyph drawn invisibly: remove it from the content, it is not readable
    UnderRect,   // touches a painted bar; `rect` is the bar and the copy's box grown by 1 pt
    VisibleBad,  // readable and not allowed; `reason` says why
    Uncertain,   // neither proved hidden nor allowed; `reason` says why
  };
  Kind kind = Kind::Uncertain;
  Rect4 rect{};             // UnderRect only
  std::string_view reason;  // VisibleBad and Uncertain only; a static text

  [[nodiscard]] static Verdict allowed() { return {Kind::Allowed, {}, {}}; }
  [[nodiscard]] static Verdict hidden() { return {Kind::Hidden, {}, {}}; }
  [[nodiscard]] static Verdict under_rect(Rect4 r) { return {Kind::UnderRect, r, {}}; }
  [[nodiscard]] static Verdict visible_bad(std::string_view why) {
    return {Kind::VisibleBad, {}, why};
  }
  [[nodiscard]] static Verdict uncertain(std::string_view why) {
    return {Kind::Uncertain, {}, why};
  }
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The verdict as debug lines print it: "Allowed", "Hidden", "UnderRect([x0, y0, x1, y1])" with
// each number in its shortest 32-bit form, "VisibleBad(\"word\")", "Uncertain(\"word\")".
[[nodiscard]] std::string verdict_debug(const Verdict& v);
// A rectangle as debug lines print it: "[x0, y0, x1, y1]", each number as in verdict_debug.
[[nodiscard]] std::string rect_debug(const Rect4& r);

// The needle list of a value: the value trimmed of white space (Unicode White_Space); then, when
// removing every white-space character gives a different, non-empty run of ASCII digits, that
// run; last the trimmed value in UTF-16BE without a byte-order mark (present even when empty).
// Never fails.
[[nodiscard]] std::vector<std::string> needles(std::string_view value);

// True for a needle that mask() treats as UTF-16BE: first byte 0x00, even length of at least 2.
[[nodiscard]] bool is_utf16_needle(std::string_view needle);

// Overwrites every occurrence of every needle in `haystack`, needles in list order, ASCII letters
// compared without case, occurrences not overlapping; a later needle sees what an earlier one
// wrote. A UTF-16BE needle's window becomes 00 'X' 00 'X' ..., any other window all 'X'. Empty
// needles and needles longer than the haystack are skipped. Returns the number of windows
// overwritten. Never fails.
uint64_t mask(std::span<char> haystack, std::span<const std::string> needles);
inline uint64_t mask(std::string& haystack, std::span<const std::string> needles) {
  return mask(std::span<char>(haystack.data(), haystack.size()), needles);
}

// True when the value without its white space is 4 to 6 bytes, all ASCII digits.
[[nodiscard]] bool allowable_shape(std::string_view value);

// The whole-token and label test of the copy at [start, end) of one text line: no reason when the
// copy is a whole token no label governs, else "not-a-whole-token" or "labelled". Indexes past the
// line are held to its end. Never fails.
[[nodiscard]] std::optional<std::string_view> token_and_label_ok(std::span<const char32_t> line,
                                                                 size_t start, size_t end);

// True for one of the 93 lower-case label words (acct, account, ..., acct#, #).
[[nodiscard]] bool is_label_word(std::string_view lower_word);

// One glyph of a copy: its box in the page's canonical frame and its font size.
struct CopyGlyph {
  pdf::textvis::Rect box;
  double size = 0;
};

// A judged copy: the verdict and the copy's box (the union of its glyph boxes).
struct JudgedCopy {
  Verdict verdict;
  pdf::textvis::Rect box;
};

// The union of the glyph boxes; a NaN coordinate of one glyph gives way to another's number. All
// zero for no glyph. Never fails.
[[nodiscard]] pdf::textvis::Rect copy_box(std::span<const CopyGlyph> glyphs);

// The first bar (in list order) that some glyph touches with 1 pt of tolerance, as the UnderRect
// verdict over the bar and `box` grown by 1 pt; nothing when no bar is touched.
[[nodiscard]] std::optional<Verdict> bar_verdict(std::span<const CopyGlyph> glyphs,
                                                 const pdf::textvis::Rect& box,
                                                 std::span<const Rect4> bars);

// Judges a copy drawn by the page-content text operation `op`: bars first, then every glyph by the
// page's visibility judge; a fully visible copy is Allowed only for a short all-digit value that
// passes token_and_label_ok on `line` at [start, end). Never fails.
[[nodiscard]] JudgedCopy judge_page_copy(std::string_view value, std::span<const CopyGlyph> glyphs,
                                         uint64_t op, std::span<const Rect4> bars,
                                         const pdf::textvis::PageTextVis& vis,
                                         std::span<const char32_t> line, size_t start, size_t end);

// Judges a copy drawn inside a placed form: UnderRect when a bar touches it, else Uncertain with
// "drawn-by-a-form". Never fails.
[[nodiscard]] JudgedCopy judge_form_copy(std::span<const CopyGlyph> glyphs,
                                         std::span<const Rect4> bars);

}  // namespace velmora::engine::residue
