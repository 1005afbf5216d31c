// The forensic byte scan of a saved output: every byte form of every removed value is looked for in
// the raw file, in the decoded data of every stream, in streams inflated window by window, and in
// whatever prefix of each stream body inflates; the assertion turns the report into acceptance or
// a coded refusal. Judging and repairing the copies found is left to the residue finalize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/forensics/aho_corasick.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/object.h"

namespace velmora::engine::forensic {

// One removed value of the run: the text as recorded and its entity type.
struct RedactedLiteral {
  std::string value;
  std::string category;
  friend bool operator==(const RedactedLiteral&, const RedactedLiteral&) = default;
};

// Which bytes may not stand right before or after a match (its continuation bytes).
enum class BoundaryClass : uint8_t {
  kText = 0,            // ASCII letters
  kDigits = 1,          // ASCII digits and letters
  kHex = 2,             // ASCII digits, A-F, a-f
  kUtf16Digits = 3,     // ASCII digits
  kUtf16Text = 4,       // none: no boundary test
  kWord = 5,            // ASCII letters and digits, and any byte of 0x80 or above (a whole word)
  kUtf16HexDigits = 6,  // the hex spelling of a UTF-16 digit (003x) right before or after
};

// The needle forms. The first four are the classic byte forms; the others cover the single-byte
// encodings a PDF text string or a simple font uses, the hex spellings of those, and short values
// that are searched only where text lives.
inline constexpr std::string_view kFormRaw = "raw";
inline constexpr std::string_view kFormWsStripped = "ws-stripped";
inline constexpr std::string_view kFormHex = "hex";
inline constexpr std::string_view kFormUtf16be = "utf16be";
inline constexpr std::string_view kFormUtf16beHex = "utf16be-hex";
inline constexpr std::string_view kFormPdfDoc = "pdfdoc";
inline constexpr std::string_view kFormPdfDocHex = "pdfdoc-hex";
inline constexpr std::string_view kFormWinAnsi = "winansi";
inline constexpr std::string_view kFormWinAnsiHex = "winansi-hex";
inline constexpr std::string_view kFormWord = "word";
// A PDF name whose whole decoded text is the value.
inline constexpr std::string_view kFormName = "name";

// Where a hit was found.
inline constexpr std::string_view kPlaceRaw = "raw";
inline constexpr std::string_view kPlaceInflated = "inflated";

// One search pattern.
struct Needle {
  std::string bytes;
  std::string_view form;  // one of the kForm* texts
  size_t literal_index = 0;
  BoundaryClass boundary = BoundaryClass::kText;
  // Searched only in the text places (decoded text strings, metadata, content-stream strings):
  // the needle of a value too short to tell from chance bytes anywhere else.
  bool text_only = false;
};

// One finding.
struct ForensicHit {
  std::string literal;   // the value found, copied from the input
  std::string category;  // its category, copied from the input
  std::string place;     // "raw" or "inflated"
  std::string form;      // the needle form that matched
  // The first place it was found in: the object that holds it (absent for bytes outside every
  // object) and the kind of place (a place_kind word; empty when not known).
  std::optional<pdf::ObjectId> object;
  std::string where;
  friend bool operator==(const ForensicHit&, const ForensicHit&) = default;
};

struct ForensicReport {
  // At most one per (literal index, form, place), sorted by literal index, form, place.
  std::vector<ForensicHit> hits;
  // One description per stream the scan cannot see into.
  std::vector<std::string> undecodable;
  // The reader's error text when the saved bytes did not parse.
  std::optional<std::string> parse_error;
  // The structure proof's failure when the file parsed but its structure was not proven.
  std::optional<std::string> structure_error;
  // Streams given to the windowed inflation plus decoded copies searched.
  uint64_t inflated_streams = 0;
  // One line per removed value that could not be searched everywhere (too short): category and
  // length only, never the value. The assertion writes them to standard error.
  std::vector<std::string> unverified;
};

// The found set: (literal index, form, place). Ordered, so the hits come out sorted.
using FoundSet = std::set<std::tuple<size_t, std::string_view, std::string_view>>;
// A sorted, non-overlapping list of structural byte ranges [start, end).
using ByteSpans = std::span<const std::pair<size_t, size_t>>;

// The needles and their one automaton, built once per scan.
struct NeedleSet {
  std::vector<Needle> needles;
  aho_corasick::Matcher matcher;
  size_t max_length = 0;  // the longest needle (L)
  bool any_text_only = false;
  explicit NeedleSet(std::vector<Needle> list);
};

// The scan's limits.
// Re-read sections and every in-memory decode: the same 64 MiB the loader uses for a section.
inline constexpr uint64_t kDecodeLimit = 67108864;
// One window of the windowed inflation.
inline constexpr size_t kWindowBytes = 8388608;
// Total output inflated from one stream or probed by the inventory: 2 GiB, far past any honest
// stream, so only a bomb meets it, and it stops there.
inline constexpr uint64_t kScanBudget = 2147483648ull;

// The needles of every literal, literal by literal (forms in a fixed order). Values whose text
// without white space is 4 bytes or more get the full set; 2-3 bytes get whole-word needles for
// the text places; shorter ones get none. Never fails.
[[nodiscard]] std::vector<Needle> build_needles(std::span<const RedactedLiteral> literals);

// One line per literal that the needles leave partly or wholly unsearched (too short): its
// category and length, never the value. Never fails.
[[nodiscard]] std::vector<std::string> unverified_notes(std::span<const RedactedLiteral> literals);

// One matcher pass over `haystack`: every occurrence lying in [range_start, range_end) that passes
// its boundary test (and, for digit needles, lies in no span of `spans`) is added to `found` under
// `place`. Font-only mode keeps only digit and hex needles; text-only needles are searched only
// when `text_place` is set. Never fails.
void scan_haystack_range(const NeedleSet& needles, std::string_view haystack,
                         std::string_view place, bool font_only, FoundSet& found, ByteSpans spans,
                         size_t range_start, size_t range_end, bool text_place = false);

// What one windowed inflation did.
struct WindowRun {
  uint64_t total = 0;           // bytes inflated
  bool budget_reached = false;  // stopped at the budget rather than at the data's end or an error
};

// Inflates `data` (zlib or raw deflate, as `mode` says) in windows of `window_bytes`, each searched
// together with the last L + 2 bytes of the one before, so that a match across a window edge is
// found once with both of its neighbour bytes; stops at an error (the prefix is searched), at the
// data's end, or once `budget` bytes came out. Place "inflated"; font-only when the first window
// begins like a font program, unless `holds_text` (the stream's class holds text, so its first
// bytes only look like a font's). Never fails.
[[nodiscard]] WindowRun inflate_windows(const NeedleSet& needles, std::string_view data,
                                        pdf::InflateMode mode, FoundSet& found, size_t window_bytes,
                                        uint64_t budget, bool holds_text = false);

// Scans the saved bytes for every literal. Never fails: a failed re-read, a failed proof and
// streams that cannot be decoded become fields of the report.
[[nodiscard]] ForensicReport scan_output_bytes(std::string_view saved,
                                               std::span<const RedactedLiteral> literals);

// Whether the value can be read back from `data`, an attachment's or a stream's decoded bytes:
// searched as they are, inflated once more where they are compressed again, and scanned as a PDF
// where they are one. Never fails.
[[nodiscard]] bool data_holds_literal(std::string_view data, const RedactedLiteral& literal);

// The refusal a report calls for, or success. Writes the undecodable streams and the unverified
// values to standard error ("[forensic] " lines).
[[nodiscard]] std::expected<void, EngineError> refusal_for(const ForensicReport& report);

// Scans, then refuses: residue first (FORENSIC_RESIDUE, with the FORENSIC_UNVERIFIABLE wrapping
// when the structure was not proven), then FORENSIC_UNPARSEABLE, then FORENSIC_UNREADABLE_STREAM.
[[nodiscard]] std::expected<void, EngineError> assert_output_bytes_clean(
    std::string_view saved, std::span<const RedactedLiteral> literals);

}  // namespace velmora::engine::forensic
