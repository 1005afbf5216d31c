#include "pdf/surgery/annots.h"

#include <fmt/format.h>

namespace velmora::pdf::paint::annots {

std::expected<uint64_t, PdfRsError> delete_touching_link_annots(Document&, ObjectId,
                                                                std::span<const Rect>) {
  return std::unexpected(
      PdfRsError::surgery("NOT_BUILT: delete_touching_link_annots is not built yet"));
}

void blank_inline_uris(Dictionary&, uint32_t) {}
void blank_inline_uris_obj(Object&, uint32_t) {}

}  // namespace velmora::pdf::paint::annots
