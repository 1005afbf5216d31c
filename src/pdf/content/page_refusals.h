// The document check before redaction: every page walked once, each page whose content does not walk named
// with its page number, and the document refused past its total text. Refusing the run is the driver's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/objmodel/document.h"

namespace velmora::pdf {

// Characters of text over all pages (each page's count includes its forms and copies).
inline constexpr uint64_t kMaxDocumentTextChars = 6000000;
// Characters emitted as copies of pattern-cell text over all pages.
inline constexpr uint64_t kMaxDocumentCopyChars = 65536;

// One message per page that does not walk, in page order, and the volume
// message last when a document sum passes its limit (the check stops
// there). Empty when the document passes. Never fails.
[[nodiscard]] std::vector<std::string> page_walk_refusals(const Document& doc);

}  // namespace velmora::pdf
