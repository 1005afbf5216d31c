// The one door through which every page detector reaches the rule engine: the page text, the
// rule-side settings and the model's person spans in, the page's typed detections out. Running the
// model and merging its spans is the detection driver's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/patterns/detect_pii.h"
#include "types/detection_record.h"
#include "types/pattern.h"
#include "types/presidio_match.h"

namespace velmora::core::detect {

// The types enabled when the settings name none (together with every type the call's model spans
// carry), in this order.
inline constexpr std::array<std::string_view, 12> kDefaultEntities = {
    "PERSON",         "BANK_ACCOUNT",      "US_SSN",     "EIN",
    "ROUTING_NUMBER", "US_ADDRESS",        "LOCATION",   "EMAIL_ADDRESS",
    "PHONE_NUMBER",   "US_DRIVER_LICENSE", "LABELED_ID", "DATE_OF_BIRTH"};

// Offsets of a record are 32-bit; a page text this long or longer is refused.
inline constexpr uint64_t kMaxDetectPageBytes = UINT32_MAX;

// The page's detections, in the rule engine's order: `spans` index the page text,
// `normalized_spans` its financially normalised form. With `config.entities` present only those
// types are enabled and kept; without it the defaults and the spans' own types are enabled and
// every detection is kept, also of types the rule engine adds on its own. A pattern that passes
// its match or depth limit (in the normalisation or the rule engine), or a page text of
// kMaxDetectPageBytes or more, is the error: the caller refuses the page.
[[nodiscard]] std::expected<std::vector<types::DetectionRecord>, types::PatternError>
detect_in_page(const types::PageText& page, const detect_pii::DetectionConfig& config,
               std::vector<types::PresidioMatch> spans,
               std::vector<types::PresidioMatch> normalized_spans);

}  // namespace velmora::core::detect
