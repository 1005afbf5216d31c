#include "pdf/surgery/page_content.h"

#include <utility>

#include "pdf/surgery/canonical.h"

namespace velmora::pdf::paint::page_content {

bool contents_reference_matches(const Object&, ObjectId) { return false; }

std::expected<void, PdfRsError> write_page_content(Document&, ObjectId, std::span<const ObjectId>,
                                                   std::string) {
  return std::unexpected(PdfRsError::surgery("NOT_BUILT: write_page_content is not built yet"));
}

}  // namespace velmora::pdf::paint::page_content
