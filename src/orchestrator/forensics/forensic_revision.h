// The single-revision check of a written file: a byte-level search for the traces an earlier
// revision leaves (a second %%EOF, a /Prev back-pointer) outside strings and stream bodies. Parsing
// the file and deciding what to do with a refusal are the callers'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"

namespace velmora::engine::forensic {

// One trace of an earlier revision.
struct RevisionFinding {
  enum class Kind : uint8_t {
    EofMarkers,   // `count` end-of-file markers (2 or more)
    PrevPointer,  // a trailer or xref stream's /Prev offset
  };
  Kind kind = Kind::EofMarkers;
  size_t count = 0;  // EofMarkers only

  // The text a refusal quotes: "{} %%EOF revision terminators (expected 1)"
  // or "a trailer/xref-stream /Prev chain pointer to an earlier revision".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const RevisionFinding&, const RevisionFinding&) = default;
};

// [start, end) byte offsets, end exclusive.
using RevisionRange = std::pair<size_t, size_t>;

// The byte ranges a revision trace cannot lie in, sorted and disjoint: the
// data of every stream (after "stream" and its line end, up to the next
// "endstream") and every literal string outside them. A "(" whose string
// never closes hides nothing, and no later "(" is taken as a string either,
// so a stray bracket cannot hide a real marker. Never fails.
[[nodiscard]] std::vector<RevisionRange> revision_opaque_ranges(std::string_view bytes);

// How many "%%EOF" markers lie outside strings and stream bodies; a single
// revision has exactly one. Never fails.
[[nodiscard]] size_t count_eof_markers(std::string_view bytes);

// The traces of earlier revisions: empty for a single revision, otherwise at
// most one EofMarkers finding, first, and at most one PrevPointer after it.
// Never fails, never reads outside `bytes`.
[[nodiscard]] std::vector<RevisionFinding> analyze_revisions(std::string_view bytes);

// Reads the written file and refuses it when it keeps an earlier revision:
// ForensicMultiRevision with the findings' texts joined by "; ", or a
// Context "single-revision scan: read {path}" around the read's IoError.
// Changes nothing on disk.
[[nodiscard]] std::expected<void, EngineError> assert_saved_single_revision(
    const std::filesystem::path& path);

}  // namespace velmora::engine::forensic
