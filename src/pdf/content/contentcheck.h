// Whether every stream a viewer draws (pages, forms, patterns, masks, glyphs, appearances) reads.
// Refusing a document on the records is the run driver's; reading page text is the walker's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"

namespace velmora::pdf::contentcheck {

// The whole check may take this many steps (a page, an annotation, a
// resource entry, a glyph procedure, 1 KiB decoded, one Type 3 binding...).
// Fifty million keeps the largest genuine documents seen (thousands of
// pages with shared forms) far below it while a file built to repeat or
// nest streams runs out in seconds.
inline constexpr uint64_t kStepLimit = 50'000'000;
// Streams nested deeper than this (page content at 0, its resources at 1)
// are refused rather than followed; the content walker stops at the same depth.
inline constexpr uint32_t kMaxDepth = 64;
// References followed to reach one object; a chain needing one more counts
// as unresolved. Genuine files use one or two.
inline constexpr int kMaxRefHops = 31;
// Page-tree dictionaries searched for a page's /Resources (the page and 63
// ancestors), matching the inheritance bound of the resource scopes.
inline constexpr int kMaxParentLevels = 64;
// Widget /Parent levels climbed for /DR (the widget and 63 ancestors).
inline constexpr int kMaxWidgetParents = 63;
// Records named in the refusal message; the count covers all of them.
inline constexpr size_t kListedRecords = 8;

// The kinds of stream or limit a record names.
inline constexpr std::string_view kPageContent = "page-content";
inline constexpr std::string_view kFormXObject = "form-xobject";
inline constexpr std::string_view kPattern = "pattern";
inline constexpr std::string_view kSmaskGroup = "smask-group";
inline constexpr std::string_view kType3CharProc = "type3-charproc";
inline constexpr std::string_view kType3CharProcText = "type3-charproc-text";
inline constexpr std::string_view kAnnotationAppearance = "annotation-appearance";
inline constexpr std::string_view kWalkTooLarge = "walk-too-large";
inline constexpr std::string_view kNestingTooDeep = "nesting-too-deep";

// One drawn stream that cannot be read.
struct Unreadable {
  std::string detail;           // why, in words
  std::string_view class_name;  // one of the static class texts above
  uint32_t object_number = 0;   // the stream's (0 when it has none)
  uint16_t generation = 0;
  uint64_t page = 0;  // page position in page order, from 0
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

// Judges every drawn stream of the document, each once, in page order, and
// returns the records in the order found (empty when everything reads).
// Adds the bytes it decodes to the calling thread's decoded-bytes tally.
// Never fails: unreachable objects are skipped, problems become records.
[[nodiscard]] std::vector<Unreadable> walk(const Document& doc);

// The same walk under a smaller step budget, so tests can run a budget out
// with small files. Never used by the engine itself.
[[nodiscard]] std::vector<Unreadable> walk_with_step_limit_for_testing(const Document& doc,
                                                                       uint64_t step_limit);

// "CONTENT_UNREADABLE: {n} drawn stream(s) {why}; refusing to redact ({first
// eight records}{; ...})". The caller prefixes the document's name. Never fails.
[[nodiscard]] std::string refusal_message(std::span<const Unreadable> records);

}  // namespace velmora::pdf::contentcheck
