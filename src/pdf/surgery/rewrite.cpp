#include "pdf/surgery/rewrite.h"

namespace velmora::pdf::paint::canonical {

std::expected<std::vector<ContentOp>, PdfRsError> rewrite_page_ops_for_removal(
    Document&, ObjectId, std::string_view, std::span<const Rect>, std::vector<std::string>&,
    structtree::ScrubbedMcids&, std::vector<Rect>&) {
  return std::unexpected(
      PdfRsError::surgery("NOT_BUILT: rewrite_page_ops_for_removal is not built yet"));
}

}  // namespace velmora::pdf::paint::canonical
