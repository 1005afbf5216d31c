#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<HiddenChannelReport> PureBackend::scrub_hidden_channels(
    PureDoc&, const HiddenChannelOptions&) const {
  return std::unexpected(pure::not_built("scrub_hidden_channels"));
}

}  // namespace velmora::engine
