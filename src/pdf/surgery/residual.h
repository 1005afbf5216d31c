// The residual check of a rewritten operation list: the list is encoded and read again as a viewer
// reads it, and every text-showing operation still showing a glyph inside a removal rectangle is
// cut again, at most three times before the stream is refused. Producing the first rewrite is left
// to its callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/walker.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/geom.h"
#include "pdf/surgery/structtree.h"

namespace velmora::pdf::paint::residual {

// Fix passes before a list that still shows glyphs under a rectangle is refused.
inline constexpr int kResidualFixPasses = 3;

// The indices of the operations of `ops` that, encoded and walked with
// `fonts` (from `inherited` when given, else a fresh state), still show a
// glyph inside one of `rects` (the stream's own space); ascending, without
// repeats. Errors: the encoder's and the walker's, unchanged.
[[nodiscard]] std::expected<std::vector<size_t>, PdfRsError> residual_text_ops(
    std::span<const ContentOp> ops, const fonts::FontMap& fonts, std::span<const Rect> rects,
    const TextState* inherited);

// Cuts the glyphs of `ops` that still show inside `rects` again, up to
// kResidualFixPasses times, recording the marked-content ids active at the
// fixed operations in `scrubbed_mcids` when given. Errors: the encoder's and
// the walker's unchanged (`ops` then holds the earlier passes' fixes); the
// surgery error "redaction residual self-check failed: ..." when glyphs
// survive every pass.
[[nodiscard]] std::expected<void, PdfRsError> verify_and_fix_residual_text(
    std::vector<ContentOp>& ops, const fonts::FontMap& fonts, std::span<const Rect> rects,
    structtree::ScrubbedMcids* scrubbed_mcids, const TextState* inherited);

}  // namespace velmora::pdf::paint::residual
