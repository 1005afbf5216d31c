#include "orchestrator/entry/side_modes.h"

#include <fmt/format.h>

namespace velmora::engine {

EngineError mode_not_available(std::string_view mode) {
  return EngineError::plain(fmt::format("NOT_IMPLEMENTED: {} is not available in this build", mode));
}

namespace similar {
SideModeResult run(const std::string&) { return std::unexpected(mode_not_available("similar")); }
}  // namespace similar

namespace term_index {
SideModeResult run(const std::string&) { return std::unexpected(mode_not_available("term-index")); }
}  // namespace term_index

namespace apply_rects {
SideModeResult run(const std::string&) { return std::unexpected(mode_not_available("apply-rects")); }
}  // namespace apply_rects

namespace imageapply {
SideModeResult run(const std::string&) { return std::unexpected(mode_not_available("apply-rects-image")); }
}  // namespace imageapply

}  // namespace velmora::engine
