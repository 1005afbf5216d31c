// The leak sweep: structured personal values (dashed social-security numbers, EINs, North-American
// and international phone numbers, e-mail addresses, vehicle identification numbers) still readable
// in page text after detection and the first propagation pass. The pass paints and records every
// accepted value; sweep_text returns them for a plain text. The pattern set and the per-match
// judgement are shared with the annotation-string and tag-string sweeps and the e-mail test of the
// text-geometry mapping. What the values mean beyond their shape is left to the detectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/forensics/leaksweep_email.h"
#include "types/pattern.h"

namespace velmora::engine {
class PipelineCtx;
struct PassReport;
}  // namespace velmora::engine

namespace velmora::engine::leaksweep {

// Pattern indexes of LeakPatterns. 0 to 4 are the hit patterns (the `kind` classify_hit takes);
// 5 to 8 only steer the e-mail rules.
inline constexpr uint8_t kSsnHitKind = 0;
inline constexpr uint8_t kEinHitKind = 1;
inline constexpr uint8_t kPhoneHitKind = 2;
inline constexpr uint8_t kEmailHitKind = 3;
inline constexpr uint8_t kVinHitKind = 4;
inline constexpr size_t kInstitutionalContextPattern = 5;
inline constexpr size_t kGovDomainPattern = 6;
inline constexpr size_t kPlaceholderDomainPattern = 7;
inline constexpr size_t kContactWordsPattern = 8;
inline constexpr size_t kLeakPatternCount = 9;
inline constexpr size_t kLeakHitPatternCount = 5;

// The entity type of hit pattern `kind` ("US_SSN", "EIN", "PHONE_NUMBER", "EMAIL_ADDRESS",
// "US_VEHICLE_VIN"); nothing for an index past the hit patterns.
[[nodiscard]] std::optional<std::string_view> hit_category(size_t kind);

// The nine compiled patterns in their fixed order. Cheap to copy: copies share one immutable
// compiled set, safe to read from any thread.
class LeakPatterns {
 public:
  using Set = std::array<std::unique_ptr<types::Pattern>, kLeakPatternCount>;

  // The set of leaksweep_patterns.h, compiled on the first call and shared afterwards. A pattern
  // that does not compile gives (on every call) the Context error "leaksweep regex " + the pattern
  // in quoted form, around the regular-expression engine's message; the first failure in index
  // order is the one returned.
  [[nodiscard]] static std::expected<LeakPatterns, EngineError> compile();
  // The same over `specs` (exactly kLeakPatternCount, in the fixed order), compiled anew on each
  // call; tests reach the compile failure through it.
  [[nodiscard]] static std::expected<LeakPatterns, EngineError> compile_specs(
      std::span<const types::PatternSpec> specs);

  // Pattern `index` (0 to 8); throws std::out_of_range past the set, a caller's fault.
  [[nodiscard]] const types::Pattern& pattern(size_t index) const;

 private:
  explicit LeakPatterns(std::shared_ptr<const Set> set) : set_(std::move(set)) {}
  std::shared_ptr<const Set> set_;
};

// One accepted value of a swept text: the matched text (a copy), its entity type and its byte
// range in the text.
struct LeakHit {
  std::string text;
  std::string category;
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const LeakHit&, const LeakHit&) = default;
};

// The judgement of one match [start, end) of hit pattern `kind` (0 to 4) in the whole swept text:
// the matched text when it counts as a leak, nothing when it is dropped (masked with "*",
// placeholder digits, a VIN of one repeated character or without a letter, an institution's or a
// placeholder e-mail address, a wrapped phone without a phone label before it, the tail of a
// decimal number). A range that is reversed, past the text or off a character boundary, and a kind
// past 4, give nothing. A rule whose pattern cannot finish its search (a match limit) does not drop
// the hit: the value is painted rather than left readable. Never fails.
[[nodiscard]] std::optional<std::string> classify_hit(const LeakPatterns& patterns, uint8_t kind,
                                                      std::string_view text, uint64_t start,
                                                      uint64_t end);

// The same, the standalone-domain question answered through `domains`, built over `text` (a sweep
// keeps one per text, so that many addresses cost one lowering of the text).
[[nodiscard]] std::optional<std::string> classify_hit(const LeakPatterns& patterns, uint8_t kind,
                                                      std::string_view text, uint64_t start,
                                                      uint64_t end, StandaloneDomains& domains);

// The matches of the e-mail pattern (pattern 3) over `text`, left to right and non-overlapping as
// a plain search gives them, but searched around each "@" only: a match holds exactly one "@",
// and the search before it is limited to the stretch since the previous "@" (or the previous
// match's end) and to kEmailSearchReachBytes on either side, so a page of one long run of word
// characters and dots costs its length times that reach rather than its length squared. A part
// before the "@" longer than the reach is found cut to it (the value is still painted from there
// on); a host name is read at most that far after the "@", past the 253 bytes a host name can
// have. A search that cannot finish is the error (the pattern's coded message).
inline constexpr size_t kEmailSearchReachBytes = 512;
[[nodiscard]] std::expected<std::vector<types::PatternMatch>, EngineError> find_email_matches(
    const LeakPatterns& patterns, std::string_view text);

// True when the first three ASCII digits of `text` are a North-American toll-free area code (800,
// 833, 844, 855, 866, 877, 888); false with fewer than three ASCII digits.
[[nodiscard]] bool is_toll_free_area_code(std::string_view text);

// The hits of `text`, in sweep order: patterns 0 to 4 in index order, each match left to right
// (phone matches inside an international phone span, or with a toll-free area code, are passed
// over), then the international phone spans that are not masked or placeholder digits, as
// "PHONE_NUMBER". Not merged: a value found by two routes is two hits. A pattern search that does
// not finish is the error (the pattern's coded message), never "no hits".
[[nodiscard]] std::expected<std::vector<LeakHit>, EngineError> sweep_with(
    const LeakPatterns& patterns, std::string_view text);
// The hits of digit groups cut by a line break ("529-44-" ending a line, "7391" opening the next):
// each such break's window is swept with the groups joined, and a hit that takes both sides is
// placed on `text` over both of them. Hits of one side alone are left to sweep_with.
[[nodiscard]] std::expected<std::vector<LeakHit>, EngineError> sweep_line_joins(
    const LeakPatterns& patterns, std::string_view text);
// sweep_with over the process's compiled set; a compile failure is returned.
[[nodiscard]] std::expected<std::vector<LeakHit>, EngineError> sweep_text(std::string_view text);

// The pass "leaksweep": sweeps every page's text (and, on an OCR page, its text layer as well),
// records every hit as a detection and paints every occurrence of each hit's text on its page, all
// pages being swept before anything is painted. An unreadable page is passed over; a compile or
// search failure returns before anything is recorded; a painting failure is returned after the
// detections were recorded. The summary says how many hits were left unpainted.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::leaksweep
