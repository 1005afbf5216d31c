#include "pdf/surgery/pattern_reach.h"

#include <algorithm>

#include "pdf/surgery/xobject.h"

namespace velmora::pdf::paint::pattern_reach {

void collect_page_font_facts(const Document& /*doc*/, ObjectId /*page*/, PageText& /*facts*/) {}

std::optional<std::array<double, 6>> nums6(const Document& /*doc*/,
                                           std::span<const Object> /*operands*/) {
  return std::nullopt;
}

std::optional<std::string> Pass::walk(std::span<const ContentOp> /*operations*/,
                                      const Mat3& /*matrix*/, const hidden::SharedNode& /*node*/,
                                      const hidden::Inherit* /*inherited*/,
                                      const PageText* /*page*/, std::optional<Rect> /*clip*/,
                                      std::vector<ObjectId>& /*chain*/) {
  return std::string(kUnloggedTileTag) + ": NOT_BUILT: Pass::walk is not built yet";
}

std::optional<std::string> Pass::descend(ObjectId /*id*/, std::string_view /*content*/,
                                         std::optional<hidden::Rect> /*box*/,
                                         const Mat3& /*placement*/,
                                         const hidden::SharedNode& /*node*/,
                                         const hidden::Inherit* /*inherited*/,
                                         std::vector<ObjectId>& /*chain*/) {
  return std::string(kUnloggedTileTag) + ": NOT_BUILT: Pass::descend is not built yet";
}

std::expected<std::optional<std::string>, PdfRsError> unlogged_text_pattern_tiles(
    const Document& doc, ObjectId /*page*/, std::string_view /*content*/,
    const fonts::FontMap& /*fonts*/, const HiddenLog& log, std::span<const Rect> /*removals*/) {
  // Without a text-bearing tiling pattern no glyph can uncover an unread tile.
  const bool any_tiling = std::ranges::any_of(
      log, [&](const auto& entry) { return xobject::is_tiling_pattern_stream(doc, entry.first); });
  if (!any_tiling) return std::nullopt;
  return std::unexpected(
      PdfRsError::surgery("NOT_BUILT: unlogged_text_pattern_tiles is not built yet"));
}

}  // namespace velmora::pdf::paint::pattern_reach
