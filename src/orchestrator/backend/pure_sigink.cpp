// The backend's signature-ink adapters: the scan reads one page's paths and images, the strip
// rewrites the page's content without the ink inside the given rectangles and prunes the images
// it no longer draws.
#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<SigScan> PureBackend::signature_scan(const PureDoc&, uint32_t) const {
  return std::unexpected(pure::not_built("signature_scan"));
}

BackendResult<StripReport> PureBackend::strip_signature_ink(PureDoc&, uint32_t,
                                                            std::span<const RemovalRect>) const {
  return std::unexpected(pure::not_built("strip_signature_ink"));
}

}  // namespace velmora::engine
