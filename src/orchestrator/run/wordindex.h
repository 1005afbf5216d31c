// The words OCR read on scanned pages, as the editor's word list and the word dump want them: the
// same coordinate convention as text-layer words (the unrotated media box, origin at its
// lower-left corner, y upwards, values rounded to hundredths).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/backend/query_types.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/spine_output.h"

namespace velmora::engine::run::wordindex {

// Spans no wider or higher than this are stray marks, not words.
inline constexpr float kMinOcrWordExtent = 0.5F;

// What OCR read on one page: its text and flat spans (boxes in the canonical frame). The spine's
// page texts have this shape, so its list is handed over as it is.
using OcrPageResult = SpinePageText;

using OcrWordIndex = std::unordered_map<uint64_t, std::vector<WordEntry>>;

// Page index -> words of every result whose page is scanned, in span order. Blank spans and spans
// of width or height 0.5 or less give no word; a page whose media box cannot be read (or has no
// height) is left out, so callers keep their text-layer words for it. A later result for a page
// replaces an earlier one. Never fails.
[[nodiscard]] OcrWordIndex build_ocr_word_index(const PureBackend& backend, const PureDoc& doc,
                                                const std::set<uint32_t>& scanned,
                                                std::span<const OcrPageResult> results);

}  // namespace velmora::engine::run::wordindex
