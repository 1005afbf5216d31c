// A page's text items in its canonical frame: the page's fonts, joined content and frame put through the
// content walker. Assembling lines and spans from the items is left to the structured-text assembler.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "pdf/content/walker.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::stext {

struct PageItems {
  std::vector<TextItem> items;
  uint64_t text_chars = 0;  // the page's text with every form and copy, as the walker counts it
  uint64_t copy_chars = 0;  // characters emitted as copies of pattern-cell text
  // The page's own operations as the walk decoded its joined content, so
  // callers that need them too do not parse the page again.
  std::vector<ContentOp> ops;
};

// The text items of page `index` (from 0), positioned in the page frame.
// Errors: the page-index error, and those of the frame, the font map, the
// joined content and the walk, unchanged.
[[nodiscard]] std::expected<PageItems, PdfRsError> read_page_items_counted(const Document& doc, uint32_t index);
// The same, handing the page's operations to `observer` as the walk reads
// them instead of keeping them (`ops` stays empty): for readers that only
// count or accumulate, so a page near the operator budget is never held.
[[nodiscard]] std::expected<PageItems, PdfRsError> read_page_items_observed(const Document& doc, uint32_t index,
                                                                           const PageOpObserver& observer);
// Both for a page already found: `page` is its object and `frame` its frame
// (pagectm::page_frame_of), with `observer` as above or null to keep the
// operations. The errors of the font map, the joined content and the walk.
[[nodiscard]] std::expected<PageItems, PdfRsError> read_page_items_at(const Document& doc, ObjectId page,
                                                                     const pagectm::PageFrame& frame,
                                                                     const PageOpObserver* observer);

}  // namespace velmora::pdf::stext
