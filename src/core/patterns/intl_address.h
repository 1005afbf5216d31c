// Postal addresses outside the United States that belong to a person: found after an address
// label ("Home address:", "Wohnanschrift", "Dirección particular"), after a residence phrase
// ("lives at", "wohnhaft in", "demeurant à") or next to a person's name, judged by the kinds of the
// parts of the lines that follow, and reported as US_ADDRESS (the type of every postal address the
// rule engine reports). A block with any sign of a US address yields nothing: those are left to
// the US recognizers.
//
// Offsets are bytes of the UTF-8 text, end exclusive, on character boundaries. White space is
// Unicode White_Space; character counts count scalars. A pattern that passes its match or depth
// limit is returned as the error, never taken for "no address" (that would leave the address
// visible).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::intl_address {

// The score of every foreign-address detection.
inline constexpr double kForeignAddressScore = 0.8;

// What one comma- or semicolon-separated part of a block's line is. kEndOfBlock is the classifier's
// verdict that the block ends before this part; it is never stored in a block.
enum class PartKind : uint8_t {
  kStreet,          // a street word and house number, or a Japanese block number
  kNumberedStreet,  // a short first part that begins or ends with a house number
  kLocality,        // a locality with a postal code
  kPostalCode,      // a postal code alone (not all digits), or a bare number judged one
  kBareNumber,      // a postal-code-shaped run of digits alone; rewritten before judging
  kWeakLocality,    // a locality whose only code is a four-digit number; rewritten before judging
  kCountry,         // a country other than the United States
  kRegion,          // a state, province or region
  kUnit,            // a flat, floor, building or unit designation
  kSubLocality,     // a district or neighbourhood designation
  kPlace,           // a capitalised place name
  kUsMarker,        // a sign of a US address (state and ZIP, a US country name)
  kEndOfBlock,
};

// The US_ADDRESS detections (score kForeignAddressScore, text = the span's text) of the foreign
// addresses of persons in `text`. Reads only the PERSON detections of `detections` whose span lies
// in `text` on character boundaries. Each span is reported once, in the order found.
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError>
person_foreign_addresses(std::string_view text, std::span<const labeled::Detection> detections);

// The kind of one part of a block line: `part` is the part's trimmed text, `anchored` whether the
// block was found through a label or residence phrase, `first_in_block` whether the block has no
// part yet.
[[nodiscard]] std::expected<PartKind, types::PatternError> classify(std::string_view part,
                                                                    bool anchored,
                                                                    bool first_in_block);

// `text` with the lower-case Latin-1 letters U+00E0 to U+00FC folded to their base letters ("é" to
// "e", "ñ" to "n"); "æ", "ð", "÷", upper-case letters and every other character stay.
[[nodiscard]] std::string fold(std::string_view text);

// Whether `text`, trimmed, without trailing periods, lower-cased and with its inner white space
// collapsed to single spaces, equals an entry of `list`, directly or with both accent-folded
// ("U.S.A." is "u.s.a", "Mexico" is "méxico").
[[nodiscard]] bool in_list(std::span<const std::string_view> list, std::string_view text);

// Whether `text` is a capitalised place name of one to four words and at most 40 characters: every
// word a place connector ("de", "la") or a capitalised word of letters and ' ( ) - . ’, the first
// word capitalised ("Ciudad de México", "Saint-Étienne"; not "de Gaulle", not "Paris 75008").
[[nodiscard]] bool is_place(std::string_view text);

}  // namespace velmora::core::intl_address
