// The tag-string sweep: the alternate texts a tagged document keeps beside its drawn text (the
// /ActualText of marked-content spans, the /Alt, /ActualText, /E and /T of structure elements)
// are read by text extraction and screen readers even once the glyphs are gone. Each page's
// strings go through the page detector and the leak patterns; a string holding a sensitive value
// is deleted (a span's value wherever it stands, a dictionary entry by object and key), the span's
// box is painted when the value is not already a detection of its page, and the value becomes a
// detection without a position (byte span 0..0) for the later propagation passes.
//
// detect_in_strings is also the annotation-string sweep's detection routine. Which strings to
// harvest and how to delete them is the backend's; painting and caching are the context's.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/forensics/leaksweep.h"

namespace velmora::engine {
class PipelineCtx;
struct PassReport;
}  // namespace velmora::engine

namespace velmora::engine::tagsweep {

// The environment switch of the "tagsweep(debug): " lines (any value, also empty).
inline constexpr const char* kDebugEnv = "REDACT_TAGSWEEP_DEBUG";
// A tag string shorter than this many bytes, after trimming, is not examined.
inline constexpr size_t kMinTagStringBytes = 4;

// One finding in a side-channel string: (value, entity type).
using Hit = std::pair<std::string, std::string>;
// Each examined string that holds at least one finding, with its findings: every pair once, in
// the order first found.
using StringHits = std::map<std::string, std::vector<Hit>>;

// True for the entity types the side-channel sweeps act on: the sensitive number types, "PERSON",
// "US_VEHICLE_VIN" and "EMAIL_ADDRESS" (exact comparison).
[[nodiscard]] bool is_sweep_sensitive(std::string_view entity_type);

// Whether a phone finding's text is a toll-free number: a leading "+" and a country code "1"
// (with the spaces, brackets, hyphens and dots after it) are looked past when a full number
// follows. Never fails.
[[nodiscard]] bool phone_is_toll_free(std::string_view text);

// The findings in `strings` of page `page` (from 0): the strings are joined, each followed by a
// line feed, and the joined text is given to the context's page detector (memoised) and to the
// five hit patterns of `patterns`; a finding counts for every string its byte range meets.
// Masked values ("*") are ignored, e-mail and phone findings must pass the leak sweep's hit test,
// and with `sensitive_only` only sweep-sensitive types are kept. Writes one debug line per call
// while kDebugEnv is set. Fails with the detector's error or a pattern's limit error: a string
// that could not be read must not pass as clean.
[[nodiscard]] std::expected<StringHits, EngineError> detect_in_strings(
    PipelineCtx& ctx, uint64_t page, std::span<const std::string> strings,
    const leaksweep::LeakPatterns& patterns, bool sensitive_only);

// The pass "tagsweep": harvest, detect, delete, mark every page stale when something was deleted,
// append the new detections, paint. Fails with the leak patterns' compile error (nothing changed),
// the detection error (nothing changed), the scrub's error in the context "tag-channel scrub"
// (nothing appended or painted) or the painting's error (deletions and detections stay).
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::tagsweep
