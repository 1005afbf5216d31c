/*
 * Reads a document page by page and turns failures into refusal messages. page_walk_refusals lists
 * the pages and supplies a reader giving two character counts per page; page_walk_refusals_over
 * runs the loop, keeps both running sums and words the page errors. An unreadable page adds its
 * message and the loop goes on, while a sum past its limit ends it.
 */
#include "pdf/text/page_refusals.h"

#include <fmt/format.h>

#include "pdf/content/refusal.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/stext_page.h"
#include "types/checked.h"
#include "types/utf8.h"

namespace velmora::pdf {
namespace {

std::string volume_message(uint64_t page_number) {
  return fmt::format(
      "{}: page {}: {}: the document's text is more than {} characters, or more than {} characters of it are "
      "copies of pattern cells; refusing to redact",
      kContentUnreadable, page_number, "text-volume", kMaxDocumentTextChars, kMaxDocumentCopyChars);
}

}  // namespace

std::vector<std::string> page_walk_refusals(const Document& doc) {
  auto pages = page_list(doc);
  // A page tree that cannot be listed hides which pages a viewer shows: the
  // document does not pass with nothing walked.
  if (!pages) {
    // With no page list there is no index to report, so the message names page 1.
    return {fmt::format("{}: page {}: the page's content does not read ({}); refusing to redact", kContentUnreadable,
                        1, PdfRsError(std::move(pages.error())).text())};
  }
  const size_t count = pages->size();
  return page_walk_refusals_over(count, [&doc](uint32_t index)
                                            -> std::expected<std::pair<uint64_t, uint64_t>, PdfRsError> {
    // Only the counts are needed: the operations are walked and dropped, so a page near the
    // operator budget is never held whole.
    auto read = stext::read_page_items_observed(doc, index, drop_page_ops());
    if (!read) return std::unexpected(std::move(read.error()));
    return std::pair{read->text_chars, read->copy_chars};
  });
}

std::vector<std::string> page_walk_refusals_over(size_t count, const PageCountsReader& read_page) {
  std::vector<std::string> out;
  uint64_t text_sum = 0;
  uint64_t copy_sum = 0;
  for (size_t i = 0; i < count && i < UINT32_MAX; ++i) {
    const uint64_t number = uint64_t{i} + 1;
    auto read = read_page(static_cast<uint32_t>(i));
    if (read) {
      // Saturating, so a huge count cannot wrap the sum back under the limit.
      text_sum = types::saturating_add(text_sum, read->first);
      // A sum equal to the limit still passes: 6000000 goes on, 6000001 refuses. The page named is
      // the one that crossed it, not necessarily a large one.
      if (text_sum > kMaxDocumentTextChars) {
        out.push_back(volume_message(number));
        break;
      }
      copy_sum = types::saturating_add(copy_sum, read->second);
      if (copy_sum > kMaxDocumentCopyChars) {
        out.push_back(volume_message(number));
        break;
      }
      continue;
    }
    const std::string text = read.error().text();
    // An error that already carries the marker is cut down to what follows it, so the marker
    // appears once and the page number can go in after it: on the third page, marker plus ": bad
    // operator" becomes marker plus ": page 3: bad operator".
    const size_t at = text.find(kContentUnreadable);
    if (at != std::string::npos) {
      std::string_view rest = std::string_view(text).substr(at + kContentUnreadable.size());
      while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
      rest = types::trim_unicode_space(rest);
      out.push_back(fmt::format("{}: page {}: {}", kContentUnreadable, number, rest));
    } else {
      out.push_back(fmt::format("{}: page {}: the page's content does not read ({}); refusing to redact",
                                kContentUnreadable, number, text));
    }
  }
  return out;
}

}  // namespace velmora::pdf
