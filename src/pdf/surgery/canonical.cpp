#include "pdf/surgery/canonical.h"

namespace velmora::pdf::paint::canonical {

std::expected<SplitOutcome, PdfRsError> paint_page_canonical_split(Document&, uint32_t,
                                                                   std::span<const CanonicalRect>,
                                                                   std::span<const CanonicalRect>,
                                                                   uint8_t) {
  return std::unexpected(PdfRsError::surgery(std::string(kSurgeryNotBuilt)));
}

}  // namespace velmora::pdf::paint::canonical
