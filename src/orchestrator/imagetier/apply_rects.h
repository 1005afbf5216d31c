// Applying the editor's box list to a PDF held in memory: the source is opened and baked, brought
// into the turn of the earlier output the editor showed, every box is moved into the page's
// canonical frame and painted through the redaction ladder, the glyph-fragment check and a check of
// the text under every requested box prove the boxes empty, tokens are drawn, the editor packet is
// written, the hidden channels scrubbed, and the saved bytes are scanned for what lay under the
// boxes. Nothing is written to disk here: the command modes write the returned bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/imagetier/edits_file.h"

namespace velmora::engine::apply_rects {

// What one application is told besides the boxes.
struct CallContext {
  std::string name;                         // the source's path as given, for messages and checks
  std::optional<std::string> prior_output;  // what the output path holds now (an earlier output)
  bool image_mode = false;                  // set by the picture mode
};

// An entry of the edits file that painted nothing, and why.
struct SkippedEntry {
  size_t index = 0;  // its place in the file's list, from 0
  uint64_t page = 0;
  std::string reason;
  friend bool operator==(const SkippedEntry&, const SkippedEntry&) = default;
};

struct AppliedBytes {
  std::string bytes;
  std::vector<residue::Repair> repairs;
  uint64_t applied = 0;  // boxes painted: entries that reached the page, and review copies
  std::vector<SkippedEntry> skipped;
};

// A text under a box is searched for elsewhere (review copies, the byte scan) only from this many
// characters that are not white space; shorter texts match too much ordinary print.
inline constexpr size_t kMinSearchedChars = 4;
// A copy of a value counts as already covered when it lies inside a box within this margin.
inline constexpr float kCopyInsideTolerance = 0.5F;
// A review copy's bar is its glyphs' box grown by this on every side.
inline constexpr float kCopyGrow = 0.5F;
// A caption is cut to this many characters.
inline constexpr size_t kMaxLabelChars = 40;
// An engine box taller than this many times its width holds vertical text.
inline constexpr float kVerticalTextRatio = 1.5F;

// Applies `core`'s boxes to the PDF `bytes` (see the file comment) and returns the finished
// document. Standard error carries the review count, the fragment-check count, the skipped entries,
// a failed packet embedding and the repairs. Errors: the open's (coded, "open {name}"), the content
// gates', "bake_document", the orientation re-bake's, the unpaintable engine box
// (CONTENT_UNREADABLE), the painting ladder's (with the working bytes), "paint(reassert)",
// "fragcheck", the check of the text under the boxes (FORENSIC_RESIDUE with the places),
// the token drawing's, "info-dict scrub", "catalog scrub", "save", and the byte scan's.
[[nodiscard]] std::expected<AppliedBytes, EngineError> apply_rects_bytes_with(
    std::string_view bytes, const edits::EditsCore& core, const CallContext& call);

// The caption a box keeps: NFC, trimmed, at most kMaxLabelChars characters; none when nothing is
// left or it looks like personal data. Never fails.
[[nodiscard]] std::optional<std::string> clean_label(std::string_view label);

// The box's right edge as the entry narrows it: `scrub_x1` when it lies strictly between x0 + 0.5
// and x1, else x1.
[[nodiscard]] float narrowed_x1(const edits::RedactionEntry& entry);

}  // namespace velmora::engine::apply_rects
