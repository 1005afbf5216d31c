// The labeled-value step that reads an account holder's, owner's, payer's, recipient's or
// investor's name from the line above or below a caption that fills its own line ("Account
// Holder", "Recipient's name", "FBO", "Name on file"). Names printed beside an account number in a
// statement's header are account_holder_header's.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::holder_name_lines {

// For every caption line, the line above and then the line below it, each at most once per
// caption: PERSON 0.8 for the name words of a neighbouring line of 4 to 60 characters (trimmed)
// that holds no lower-case word of four letters or more and is no caption itself, when at least
// two words of letters and periods outside the statement stop words remain and one of them is
// longer than two bytes. The value is those words joined by single spaces and its span is where
// that joined text stands on the candidate line; when it does not stand there the value and span
// are the trimmed line's. Every line the rule accepts is reported at its own place, so a name
// printed twice beside two captions gives two detections.
//
// A pattern limit hit is returned as the error and nothing of this step is appended; entries
// already in `out` stay.
[[nodiscard]] std::expected<void, types::PatternError> append_holder_name_lines(
    std::string_view text, std::vector<labeled::Detection>& out);

}  // namespace velmora::core::holder_name_lines
