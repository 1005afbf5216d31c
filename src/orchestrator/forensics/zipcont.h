// The ZIP continuation pass: an address detection that ends with a state ("Springfield, IL")
// often had its ZIP code wrapped onto the next line, where no detector joined it to the address.
// The pass finds a state at a line end followed by a ZIP on the next line, close after an address
// already detected on the page, and records and paints the ZIP as part of the address. Deciding
// what is an address is left to the detectors.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "orchestrator/entry/error.h"

namespace velmora::engine {
class PipelineCtx;
struct PassReport;
}  // namespace velmora::engine

namespace velmora::engine::zipcont {

// A state word may start at most this many bytes after the end of an address detection.
inline constexpr uint64_t kAnchorReachBytes = 220;

// True for one of the 56 two-letter codes of the states, DC and the territories (exact case).
[[nodiscard]] bool is_state_code(std::string_view word);

// Whether the state word at [start, start + word length) of `text` stands clear of a preceding
// word: a full state name always does; a two-byte code when only spaces precede it, after two or
// more spaces, or when the character before its (zero or one) spaces is no letter or digit.
[[nodiscard]] bool state_in_position(std::string_view text, uint64_t start, std::string_view word);

// The pass "zipcont". Reads the pages that hold an address detection ("LOCATION" or
// "US_ADDRESS"); a page that cannot be read ends the pass with its error, as does painting. The
// new detections are appended before painting. With REDACT_ZIPCONT_DEBUG set, one "[zipcont] "
// line per candidate goes to standard error (these name the values: a developer's switch).
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::zipcont
