// Captions of form fields as the address-block pass meets them: numbered box captions ("3 City or
// town, state, and ZIP code"), captions of other fields ("2 Date of birth", "Policy number") and
// the street-name shape that keeps a street line from reading as a caption. Pure functions over
// constant word tables.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine::caption {

// The word tables, lower case, compared byte for byte with caption words.
extern const std::span<const std::string_view> kStreetSuffixes;
extern const std::span<const std::string_view> kAddressWords;
extern const std::span<const std::string_view> kNonAddressWords;
extern const std::span<const std::string_view> kIdentifierWords;
extern const std::span<const std::string_view> kDirectionWords;
extern const std::span<const std::string_view> kUnitWords;
extern const std::span<const std::string_view> kMonthWords;

// The caption words of `text`: pieces between White_Space and ( ) , / : ; trimmed to their
// alphanumeric core, a possessive "'s" / "’s" dropped, lower-cased (full Unicode). Empty pieces go.
[[nodiscard]] std::vector<std::string> words(std::string_view text);

// True when some word equals some entry of `table`.
[[nodiscard]] bool mentions(std::span<const std::string> words,
                            std::span<const std::string_view> table);

// A form box or line number: one or two digits with at most one lower-case letter after them
// ("3", "12a"), or one or two single lower-case letters split by "/" ("b", "a/b"); trailing periods
// ignored.
[[nodiscard]] bool is_box_token(std::string_view token);

// Words that read as a street name and suffix followed only by directions, unit words and unit
// numbers ("oak lane apt 5", "main st north").
[[nodiscard]] bool is_street_with_unit(std::span<const std::string> words);

// True when `line` is the caption of a field other than an address ("2 Date of birth", "Employer
// identification number"); a line with a five-digit run or a digit after its box token never is.
[[nodiscard]] bool is_non_address_caption(std::string_view line);

}  // namespace velmora::engine::caption
