// The backend's tag-channel and annotation-string adapters: the harvest reads the document, each
// scrub opens the write frame of an edit, and the layer's values are copied into the backend's.
#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<std::vector<TagChannelString>> PureBackend::harvest_tag_channel(
    const PureDoc&) const {
  return std::unexpected(pure::not_built("harvest_tag_channel"));
}

BackendResult<std::pair<size_t, size_t>> PureBackend::scrub_tag_channel(
    PureDoc&, std::span<const std::string>, std::span<const TagStructKey>) const {
  return std::unexpected(pure::not_built("scrub_tag_channel"));
}

BackendResult<size_t> PureBackend::scrub_annot_strings(PureDoc&,
                                                       std::span<const AnnotStringEntry>) const {
  return std::unexpected(pure::not_built("scrub_annot_strings"));
}

}  // namespace velmora::engine
