#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<std::vector<std::pair<std::string, FieldType>>> PureBackend::harvest_form_pii(
    const PureDoc&) const {
  return std::unexpected(pure::not_built("harvest_form_pii"));
}

}  // namespace velmora::engine
