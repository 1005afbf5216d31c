// The backend's form baking and replacement-token drawing: each opens the write frame of an edit
// and hands the page or the document to the side-channel layer.
#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<std::vector<DrawOutcome>> PureBackend::draw_tokens_on_page(
    PureDoc&, uint32_t, int32_t, std::array<float, 3>, float, float,
    std::span<const DrawToken>) const {
  return std::unexpected(pure::not_built("draw_tokens_on_page"));
}

BackendResult<void> PureBackend::bake(PureDoc&) const {
  return std::unexpected(pure::not_built("bake"));
}

}  // namespace velmora::engine
