#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<std::vector<FormBoxRect>> PureBackend::harvest_form_box_rects(const PureDoc&) const {
  return std::unexpected(pure::not_built("harvest_form_box_rects"));
}

}  // namespace velmora::engine
