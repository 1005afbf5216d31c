/*
 * Reads one page's text items by walking its content with its fonts and the frame's matrix. Both
 * entry points that take an index go through read_items, which finds the page object and its
 * frame, then hands them to read_page_items_at. The first step to fail ends the read, and its
 * error is returned unchanged.
 */
#include "pdf/text/stext_page.h"

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::stext {

std::expected<PageItems, PdfRsError> read_page_items_at(const Document& doc, ObjectId page,
                                                      const pagectm::PageFrame& frame,
                                                      const PageOpObserver* observer) {
  // Fonts come before content, so a page where both fail reports the font error.
  auto fonts = fonts::fonts_for_page(doc, page);
  if (!fonts) return std::unexpected(std::move(fonts.error()));
  auto content = content_for_page(doc, page);
  if (!content) return std::unexpected(std::move(content.error()));
  auto walked = walk_content_canonical_counted(content->bytes, *fonts, doc, page, frame.ctm, observer);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return PageItems{std::move(walked->items), walked->text_chars, walked->copy_chars,
                   std::move(walked->ops)};
}

namespace {

std::expected<PageItems, PdfRsError> read_items(const Document& doc, uint32_t index,
                                                const PageOpObserver* observer) {
  auto id = pagectm::page_id(doc, index);
  if (!id) return std::unexpected(std::move(id.error()));
  // The frame is a temporary that lives until this call returns; only its ctm is read.
  return read_page_items_at(doc, *id, pagectm::page_frame_of(doc, *id), observer);
}

}  // namespace

std::expected<PageItems, PdfRsError> read_page_items_counted(const Document& doc, uint32_t index) {
  return read_items(doc, index, nullptr);
}

std::expected<PageItems, PdfRsError> read_page_items_observed(const Document& doc, uint32_t index,
                                                              const PageOpObserver& observer) {
  // Passed by address because null stands for no observer, as in read_page_items_counted.
  return read_items(doc, index, &observer);
}

}  // namespace velmora::pdf::stext
