// The last step of the full detector: an identifier printed in groups ("Acct 123456 7890") whose
// detection stopped at the first gap is lengthened over the digit groups that follow it.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"
#include "types/pattern.h"

namespace velmora::engine::groupext {

// The detections followed by the lengthened LABELED_ID, ACCOUNT_NUMBER and BANK_ACCOUNT values
// (at most three more groups of one to six digits after a space or a hyphen, at most 24 digits in
// all; units, years, percentages, dates and decimals stop it); the shorter detection stays. A
// pattern error is the error.
[[nodiscard]] std::expected<std::vector<detect::DetectionTuple>, types::PatternError>
extend_digit_groups(std::string_view page_text, std::vector<detect::DetectionTuple> detections);

}  // namespace velmora::engine::groupext
