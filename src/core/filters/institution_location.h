// Tests with which the address-ownership decision recognises the address of a place of business (a
// store, branch, pharmacy or office location, a bare lockbox) rather than a person's. Pure
// functions over UTF-8 lines; the patterns behind them are built once on first use and shared
// read-only. A pattern limit hit is returned as the PatternError, never taken for "no match".
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::institution_location {

[[nodiscard]] const types::Pattern& location_framing_re();
[[nodiscard]] const types::Pattern& location_head_re();
[[nodiscard]] const types::Pattern& bare_box_re();

// The byte offset of the first street number of `line`: a run of 1 to 6 digits that begins a word,
// is followed by one space and then by at least two letters. A run that ends the line stops the
// scan. Nothing when there is none.
[[nodiscard]] std::optional<size_t> first_street_number(std::string_view line);

// The last piece of `text` (a slice of it): trailing white space and separators come off, then
// only what follows the last of "," ";" "|", en dash, em dash, bullet or middle dot is kept (the
// hyphen does not cut), then only what follows the last double space; trimmed.
[[nodiscard]] std::string_view last_piece(std::string_view text);

// True when the line names a location: a store, branch or office name, possibly with its number
// ("Eastside Store #1234", "Main Branch"). A two-to-four word head made only of listed personal
// names counts only when all but its last word are generic office words.
[[nodiscard]] std::expected<bool, types::PatternError> is_location_qualifier_line(
    std::string_view line);

// True when `words` is not empty and every word, stripped of non-alphanumeric characters at both
// ends and lower-cased, is a generic office word.
[[nodiscard]] bool is_generic_office_head(std::span<const std::string_view> words);

// True when the lower-cased line holds an organisation phrase, a run is an organisation word, or
// there are more than two runs and one is "health" or "medical". `runs` are the line's lower-cased
// alphanumeric runs.
[[nodiscard]] bool extra_org_vocabulary(std::string_view lower_line,
                                        std::span<const std::string> runs);

// True when a person's name stands right before byte `cut` of `line`: the last piece of the text
// after the last recipient marker (" to ", ":", " c/o ", " attn ", " attn. ") and before `cut` is a
// recipient-name line of two or more words that is not an organisation's name. False when `cut`
// is not a character boundary of the line.
[[nodiscard]] bool person_right_before(std::string_view line, size_t cut);

// True when a people-named practice stands right before the first street number of the line
// ("Smith & Jones LLP, 12 Elm St").
[[nodiscard]] bool practice_before_street(std::string_view line);

// True when an organisation's name that is not a people-named practice stands right before the
// first street number of the line ("Acme Insurance Co, 12 Elm St").
[[nodiscard]] bool line_is_org_then_street(std::string_view line);

// True when the address block is an organisation's location: location wording on the anchor line
// or the first two header lines, a location head in `h0`, or an organisation's name right before
// the address on its line or on `h0`. `off` is the address's offset inside `anchor`; `headers`
// come nearest first, `h0` is the first of them (or empty).
[[nodiscard]] std::expected<bool, types::PatternError> block_is_org_location(
    std::string_view anchor, size_t off, std::string_view h0,
    std::span<const std::string_view> headers);

// True when an address under remit-style framing is still a person's: a person's name stands right
// before it, or none of `window` and `anchor` holds strong remit wording, an institution's name,
// entity marker, box or department word, or "us"/"our".
[[nodiscard]] std::expected<bool, types::PatternError> framed_address_is_personal(
    std::span<const std::string_view> window, std::string_view anchor, size_t off,
    std::string_view h0);

// True when the line is only a box number ("Box 4521", "Lockbox 123456, Dept 7").
[[nodiscard]] std::expected<bool, types::PatternError> is_bare_box_line(std::string_view line);

}  // namespace velmora::core::institution_location
