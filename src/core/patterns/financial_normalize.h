// The second text of a page that detection reads beside the page text: letter-spaced words closed
// up in pairs ("J O H N" becomes "JO HN") and runs of spaces collapsed, so that a model and the
// label recognizers see spaced-out names and account captions as words. Only U+0020 is joined over
// or collapsed; line feeds stay, one for one and in order, and the result is never longer than the
// input. No offset map is kept: spans found on the result are mapped back to the page text by
// searching for them there.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::financial_normalize {

// `text` line by line: every ASCII letter at a word start followed by one space and an ASCII letter
// is joined to it, repeated until a pass changes nothing, then every run of two or more spaces
// becomes one. A pattern that passes its match or depth limit is returned as the error.
[[nodiscard]] std::expected<std::string, types::PatternError> normalize_financial_text(
    std::string_view text);

}  // namespace velmora::core::financial_normalize
