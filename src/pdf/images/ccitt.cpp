#include "pdf/images/ccitt.h"

namespace velmora::pdf::images::ccitt {

std::expected<FaxBitmap, FaxError> decode_fax(std::string_view, const FaxParams&, uint32_t) {
  return std::unexpected(FaxError{FaxErrorKind::kCorrupt, "NOT_BUILT: decode_fax is not built yet"});
}

}  // namespace velmora::pdf::images::ccitt
