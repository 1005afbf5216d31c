// The removal rewrite of one page's own operations: glyphs under the removal rectangles are cut out
// of the page's text, forms drawn under them are copied and rewritten, paths painted under them are
// dropped, and the result is proven by the residual check. Bars over the rectangles and
// writing the content back are left to the page entry (canonical.h).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/geom.h"
#include "pdf/surgery/structtree.h"

namespace velmora::pdf::paint::canonical {

// The page's new operation list for `content` (the page's decoded content
// bytes) with everything drawn under `removals` (the page's user space)
// removed: the glyphs of the text lines they reach, and the image samples and
// path outlines under `painted` (geom::painted_areas of the removals and the
// bars, which holds every removal rectangle). Appends to `notes`, adds the
// marked-content ids of what it removed to `scrubbed_mcids` and the image
// areas whose samples change to `scrubbed_areas`. Changes the document (form
// copies, containers, images, the page's /XObject resources) but not the
// page's content. Sets `*containers_cut` (when given) to whether pattern
// cells or mask groups were cut in place, which other pages may draw too.
// Errors: the surgery case (CONTENT_UNREADABLE refusals, the residual
// refusal), the object model's for a missing or malformed page; nothing is
// undone.
[[nodiscard]] std::expected<std::vector<ContentOp>, PdfRsError> rewrite_page_ops_for_removal(
    Document& doc, ObjectId page, std::string_view content, std::span<const Rect> removals,
    std::span<const Rect> painted, std::vector<std::string>& notes,
    structtree::ScrubbedMcids& scrubbed_mcids, std::vector<Rect>& scrubbed_areas,
    bool* containers_cut = nullptr);

// The same with the samples and outlines cleared under `removals` alone.
[[nodiscard]] inline std::expected<std::vector<ContentOp>, PdfRsError> rewrite_page_ops_for_removal(
    Document& doc, ObjectId page, std::string_view content, std::span<const Rect> removals,
    std::vector<std::string>& notes, structtree::ScrubbedMcids& scrubbed_mcids,
    std::vector<Rect>& scrubbed_areas) {
  return rewrite_page_ops_for_removal(doc, page, content, removals, removals, notes, scrubbed_mcids,
                                      scrubbed_areas);
}

}  // namespace velmora::pdf::paint::canonical
