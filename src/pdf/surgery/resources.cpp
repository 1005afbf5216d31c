#include "pdf/surgery/resources.h"

#include <string>

#include "pdf/surgery/canonical.h"

namespace velmora::pdf::paint::resources {

std::expected<void, PdfRsError> materialise_inherited_resources_for(Document&,
                                                                    std::span<const ObjectId>) {
  return std::unexpected(PdfRsError::surgery(std::string(kSurgeryNotBuilt)));
}

}  // namespace velmora::pdf::paint::resources
