#include "orchestrator/backend/pure_backend.h"

#include <fmt/format.h>

namespace velmora::engine {

std::expected<std::vector<PagePaintResult>, PaintError> PureBackend::paint_pages(
    PureDoc&, std::span<const PaintRect>, uint8_t, bool, const PaintCallback&) const {
  return std::unexpected(
      PaintError::plain(fmt::format("{}: paint_pages is not built yet", pure::kNotBuiltCode)));
}

}  // namespace velmora::engine
