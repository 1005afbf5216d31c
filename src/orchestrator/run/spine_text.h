// The comparison key the spine and the document passes share for "the same text, however it is
// spaced or punctuated".
#pragma once

#include <string>
#include <string_view>

namespace velmora::engine::spine {

// The text's alphabetic and numeric characters (Unicode, not only ASCII), each lower-cased by the
// full mapping (one character may become several), in order; everything else dropped. Invalid
// UTF-8 bytes are dropped. Never fails.
[[nodiscard]] std::string alnum_lower(std::string_view text);

}  // namespace velmora::engine::spine
