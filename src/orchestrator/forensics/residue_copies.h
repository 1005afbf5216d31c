// Locating and judging the copies of one redacted value that a saved document still holds: the
// pages whose content (or a form they place) holds the value's bytes, the value's matches in the
// page's text with their glyphs, one verdict per copy, and the decision whether the value may stay,
// which for kept short numbers is proved by blanking them in a scratch copy and scanning it again.
// Repairing the copies is finalize's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/forensics/forensic.h"
#include "orchestrator/forensics/residue.h"
#include "pdf/objmodel/document.h"
#include "pdf/text/textvis.h"

namespace velmora::engine::residue {

// One bar the run painted: the page (from 0) and its rectangle.
struct PaintedBar {
  uint32_t page = 0;
  Rect4 rect{};
  friend bool operator==(const PaintedBar&, const PaintedBar&) = default;
};

// One judged copy of a value.
struct FoundCopy {
  std::optional<uint64_t> op;  // the text-showing operation that draws it; none for page findings
  Verdict verdict;
  uint32_t page = 0;          // from 0
  std::optional<Rect4> rect;  // the union of its glyph boxes, when known
  friend bool operator==(const FoundCopy&, const FoundCopy&) = default;
};

// A page's decoded content and the text of its content's strings (a text array's pieces joined).
struct PageSyntax {
  std::string content;
  std::string strings;
};

// One value to judge: its index in the literals, and whether every page is read for it (see
// judge_literal's `by_text`).
struct JudgeAsk {
  size_t index = 0;
  bool by_text = false;
};

// What became of one value.
struct LiteralJudgement {
  std::vector<FoundCopy> copies;
  bool left_in_place = false;  // every remaining copy proved harmless; otherwise the value is bad
};

// True when the value is the digit kind of the presence test: without its white space, not empty
// and all ASCII digits.
[[nodiscard]] bool digits_flag(std::string_view value);

// True when some needle occurs in `bytes`: as its bytes with the boundary rule (a plain needle:
// no ASCII letter, and with `digits` no ASCII digit, right before or after; a UTF-16BE needle with
// `digits`: no ASCII digit right before or in the low byte of the unit after), or spelled as
// lower-case hexadecimal anywhere. ASCII letters compare without case. Never fails.
[[nodiscard]] bool needle_present(std::string_view bytes, std::span<const std::string> needles,
                                  bool digits);

// The decoded contents of the Form XObjects the page's resources (its own or the nearest
// ancestor's) name directly; entries that are not references to decodable forms are passed over.
// Never fails.
[[nodiscard]] std::vector<std::string> page_form_contents(const pdf::Document& doc,
                                                          pdf::ObjectId page);

// The objects that belong to the pages in `pages` (from 0) alone: each page object and what it
// reaches by reference without climbing /Parent, less everything the trailer reaches without
// passing through those pages (shared resources, other pages, form fields). Nothing when a walk
// passes a bound on the objects visited. Never fails.
[[nodiscard]] std::set<pdf::ObjectId> page_owned_objects(const pdf::Document& doc,
                                                         const std::set<uint32_t>& pages);

// Overwrites the needles in every string and every decodable stream of `ids` (streams that change
// are stored decoded). Returns the number of occurrences overwritten. Never fails.
uint64_t mask_objects(pdf::Document& doc, const std::set<pdf::ObjectId>& ids,
                      std::span<const std::string> needles);

// Judges the literal at `index` of `literals` in `doc`, a document re-read from saved bytes:
// every copy on a page with the bars of `painted`, then whether it may stay. The pages of
// `exempt_pages` (pages restored unredacted for review) are not judged: their own objects are
// masked in the proof's scratch copy instead, so the value may stay when it lives only there and
// in kept short numbers, and is bad when it lives anywhere else. With `debug`, one "[residue] "
// line per copy names the value. Never fails: an unreadable page is a copy of its own.
// With `by_text`, every page is read, not only those whose content holds the value's bytes:
// for a value whose letters a font may draw as ligatures ("fi" as one glyph), which no byte
// form of it finds; a page that shows no copy then adds none.
[[nodiscard]] LiteralJudgement judge_literal(const pdf::Document& doc,
                                             std::span<const forensic::RedactedLiteral> literals,
                                             size_t index, std::span<const PaintedBar> painted,
                                             bool debug,
                                             const std::set<uint32_t>& exempt_pages = {},
                                             bool by_text = false);

// judge_literal for each of `asks`, in one walk over the pages: a page's content and visibility
// model are built once for all the values and dropped once the page is judged, so what the walk
// holds does not grow with the page count. The walk reads up to pdf::kPageReadersMax pages at
// once, on as many threads; what it finds is the same as one page after another. One judgement
// per ask, in the order of `asks`, each the one judge_literal gives for it; the lines of the
// values are written in that order too.
[[nodiscard]] std::vector<LiteralJudgement> judge_literals(
    const pdf::Document& doc, std::span<const forensic::RedactedLiteral> literals,
    std::span<const JudgeAsk> asks, std::span<const PaintedBar> painted, bool debug,
    const std::set<uint32_t>& exempt_pages = {});

// Whether the value holds letters that fonts commonly join into one ligature glyph (ff, fi, fl),
// so that its bytes need not stand in the content although its text is shown.
[[nodiscard]] bool may_hide_in_ligatures(std::string_view value);

// The value as debug lines quote it: in double quotes, with \" \\ \n \r \t and \u{..} escapes.
[[nodiscard]] std::string debug_quoted(std::string_view value);

}  // namespace velmora::engine::residue
