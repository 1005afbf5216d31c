// Whether a person candidate is only credentials, name suffixes and courtesy titles ("MD, PhD",
// "Jr.", "Dr."), with no name among them. Vetoing such candidates is left to the callers.
#pragma once

#include <expected>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::person_honorific_extensions {

// True when `text`, trimmed and cut at White_Space and commas into pieces stripped of commas,
// bullets (U+2022) and middle dots (U+00B7) at both ends, has at least one piece and every piece
// is a credential or suffix of PERSON_CREDENTIAL_RE ("MD", "Ph.D.", "Jr.", "III") or a courtesy
// title of PERSON_COURTESY_TITLE_RE ("Dr.", "Mrs"). "Dr. Smith" is not; neither is a text with no
// piece left. A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<bool, types::PatternError> is_bare_professional_credential(
    std::string_view text);

}  // namespace velmora::core::person_honorific_extensions
