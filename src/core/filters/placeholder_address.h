// Sample and template addresses ("123 Main St, Anytown, CA 12345", a form's "Street Address"
// caption): text shaped like an address that belongs to nobody.
#pragma once

#include <expected>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core {

namespace placeholder_zip {

// True when a ZIP code of `text` (five digits between word boundaries, optionally with a four-digit
// extension) is a sample value: 12345, 00000, 99999 or 11111, or any code with the extension 6789.
// A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<bool, types::PatternError> has_placeholder_zip(std::string_view text);

}  // namespace placeholder_zip

namespace placeholder_address {

// True when `text` holds a placeholder ZIP code and either is little more than the code (fewer
// than four characters besides ASCII digits), names a made-up town ("Anytown", or "City" where it
// is no part of a real city's name: "City, ST" is, "Carson City" is not), or holds a template
// caption ("street address", "address line"...). A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<bool, types::PatternError> is_placeholder_address(
    std::string_view text);

}  // namespace placeholder_address

}  // namespace velmora::core
