// The institutional-address filter: the addresses the detection spine finds include those of the
// bank, employer, court or clinic that printed the document, which are no personal data and stay
// visible. Before the spine's bars are painted, filter_spine drops every address finding whose
// text InstAddrMemo::is_institutional judges an institution's, with its planned bars. The memo
// (instaddr_memo.h) keeps the verdicts for the blind rescan; painting is left to the run driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/labels/instaddr_memo.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/spine_output.h"
#include "types/pattern.h"

namespace velmora::engine::instaddr {

// A finding or bar record is an address when its category is exactly "ADDRESS" or "US_ADDRESS".
[[nodiscard]] bool is_address_category(std::string_view category);

// Enters the spine's non-blank page texts into its memo, then drops every address detection whose
// trimmed text the memo judges institutional, and every planned bar (with its record) whose
// record is an address with that trimmed literal. Everything else keeps its order. Returns how
// many detections it dropped; the memo keeps its new pages and verdicts. A pattern past its
// limit while judging is the error, and the findings are left as they were.
[[nodiscard]] std::expected<uint64_t, EngineError> filter_spine(SpineOutput& out);

// Whether the address block around byte `offset` of the page text has a one-word header line with
// an organisation's name or an institution word printed left of it on its line.
[[nodiscard]] std::expected<bool, types::PatternError> one_word_header(
    std::string_view text, std::span<const FlatSpan> spans, size_t offset);

// The run driver's line after the filter: "[{document}] instaddr: {count} institution address
// record(s) left visible" (no line feed).
[[nodiscard]] std::string left_visible_message(std::string_view document, uint64_t count);

}  // namespace velmora::engine::instaddr
