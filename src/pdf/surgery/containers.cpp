#include "pdf/surgery/containers.h"

namespace velmora::pdf::paint::xobject {

std::expected<std::set<size_t>, PdfRsError> rewrite_page_hidden_containers(
    Document& /*doc*/, ObjectId /*page*/, std::string_view /*content*/,
    const fonts::FontMap& /*fonts*/, std::span<const Rect> /*removals*/) {
  return std::unexpected(
      PdfRsError::surgery("NOT_BUILT: rewrite_page_hidden_containers is not built yet"));
}

}  // namespace velmora::pdf::paint::xobject
