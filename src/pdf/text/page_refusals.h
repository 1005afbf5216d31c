// The document check before redaction: every page walked once, each page whose content does not walk named
// with its page number, and the document refused past its total text. Refusing the run is the driver's.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf {

// Characters of text over all pages (each page's count includes its forms and copies).
inline constexpr uint64_t kMaxDocumentTextChars = 6000000;
// Characters emitted as copies of pattern-cell text over all pages.
inline constexpr uint64_t kMaxDocumentCopyChars = 65536;

// One message per page that does not walk, in page order, and the volume
// message last when a document sum passes its limit (the check stops
// there). Empty when the document passes. Never fails.
[[nodiscard]] std::vector<std::string> page_walk_refusals(const Document& doc);

// The same check over `page_count` pages whose walks `read` performs: for a
// page index it gives the page's (text, copy) character counts or the
// walk's error. page_walk_refusals reads with read_page_items_counted.
using PageCountsReader = std::function<std::expected<std::pair<uint64_t, uint64_t>, PdfRsError>(uint32_t)>;
[[nodiscard]] std::vector<std::string> page_walk_refusals_over(size_t page_count, const PageCountsReader& read);

}  // namespace velmora::pdf
