// The cross-reference pass: every value found so far in the document (numbers, names, addresses,
// ZIPs, birth dates and the other spellings of the addresses) is searched on every page and every
// occurrence not painted yet is painted, with one detection recorded per page and value.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/crossref_literals.h"

namespace velmora::engine {
class PipelineCtx;
struct PipelineDetection;
struct PassReport;
class PageIndex;
}  // namespace velmora::engine

namespace velmora::engine::crossref {

// The literal lists of the context as it is now: its detections, then its harvested form values.
// A pattern limit hit while judging a name or an address is the page's coded detection failure.
[[nodiscard]] std::expected<Literals, EngineError> gather_literals(const PipelineCtx& ctx);
[[nodiscard]] std::vector<NumberLiteral> gather_numbers(const PipelineCtx& ctx);

// Stages one detection of `literal` on `page` unless (page, literal) was staged before; its byte
// range is that of the literal's first whole-word exact occurrence in the view (else its first
// exact occurrence, else 0..0 when only a projection found it).
void stage_record(std::vector<PipelineDetection>& staged,
                  std::set<std::pair<uint64_t, std::string>>& keys, uint64_t page,
                  std::string_view literal, std::string_view entity_type, PageIndex& index);

// Runs the pass over every page of the context's document (report name "crossref"). The staged
// detections join the context only once the whole batch is painted; a paint refusal or failure
// is returned unchanged and leaves the context's detections as they were.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::crossref
