// Proof that a glyph filled with a text-bearing tiling pattern cannot show, under a removal
// rectangle, a tile the page walk never read: a glyph's outline reaches past its measured text box,
// and the tiles it uncovers there would keep their text through the in-place container rewrite.
// Walks the page and every pattern cell, mask group and text form below it with a small state.
// Never changes the document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/geom.h"

namespace velmora::pdf::paint::pattern_reach {

// Tag every refusal text of the check opens with.
inline constexpr std::string_view kUnloggedTileTag = "pattern-unlogged-tile";
// Streams walked in one check, the page included.
inline constexpr uint64_t kMaxReachStreamWalks = 4096;
// Operations walked in one check, all streams together.
inline constexpr uint64_t kMaxReachOps = 4194304;
// Ancestor ids (the page and the streams above) past which a descent refuses.
inline constexpr size_t kMaxReachNesting = 64;
// Placements of one tiling-pattern draw the check follows; more refuse.
inline constexpr size_t kMaxReachTilePlacements = 63;
// Page-tree dictionaries read for fonts and graphics states, the page included.
inline constexpr int kMaxReachTreeLevels = 64;

// The painted extent of one font's glyphs in text space per unit of size.
struct FontGeom {
  uint64_t kind = 1;  // 0 measured, 1 unmeasured
  double x_min = -0.5;
  double y_min = -1;
  double x_max = 1.5;
  double y_max = 1;
  friend bool operator==(const FontGeom&, const FontGeom&) = default;
};

// The page-level facts of one check.
struct PageText {
  std::map<int64_t, std::vector<TextItem>> items_by_op;
  std::unordered_map<std::string, FontGeom> font_geom;
  std::unordered_set<std::string> font_gstates;
};

// The font geometry and font-setting graphics states of the page `page`:
// its resources, then its ancestors', the nearest definition winning.
void collect_page_font_facts(const Document& doc, ObjectId page, PageText& facts);

// The six numeric operands of an operation with exactly six operands, all
// numeric (references followed); nothing otherwise.
[[nodiscard]] std::optional<std::array<double, 6>> nums6(const Document& doc,
                                                         std::span<const Object> operands);

// The state of one check, shared by every stream it walks.
struct Pass {
  using DescentKey = std::tuple<ObjectId, std::array<uint64_t, 6>,
                                std::optional<std::vector<uint64_t>>, std::vector<ObjectId>>;

  const Document* doc = nullptr;
  std::vector<Rect> removals;  // never empty
  Rect removal_bounds;         // their union grown by 1 unit a side
  std::map<ObjectId, std::vector<Mat3>> logged;
  hidden::TextOracle oracle;
  std::set<DescentKey> visited;
  uint64_t stream_walks = 0;
  uint64_t ops = 0;
  // Nested streams resolved (absence too) and decoded once per check: a page
  // paints the same cell at every operator and placement.
  std::unordered_map<ObjectId, SharedResolved, hidden::IdHash> resolved;
  std::unordered_map<ObjectId, std::shared_ptr<const std::vector<ContentOp>>, hidden::IdHash>
      decoded;

  // Nothing, or the refusal text that ends the check.
  [[nodiscard]] std::optional<std::string> walk(std::span<const ContentOp> operations,
                                                const Mat3& matrix, const hidden::SharedNode& node,
                                                const hidden::Inherit* inherited,
                                                const PageText* page, std::optional<Rect> clip,
                                                std::vector<ObjectId>& chain);
  [[nodiscard]] std::optional<std::string> descend(ObjectId id, std::string_view content,
                                                   std::optional<hidden::Rect> box,
                                                   const Mat3& placement,
                                                   const hidden::SharedNode& node,
                                                   const hidden::Inherit* inherited,
                                                   std::vector<ObjectId>& chain);
};

// Nothing when no removal rectangle lies over an unread tile of a text-bearing
// tiling pattern where pattern-filled glyphs of the page may paint; else the
// refusal text. `removals` (page user space) must not be empty. Errors: the
// page walk's.
[[nodiscard]] std::expected<std::optional<std::string>, PdfRsError> unlogged_text_pattern_tiles(
    const Document& doc, ObjectId page, std::string_view content, const fonts::FontMap& fonts,
    const HiddenLog& log, std::span<const Rect> removals);

}  // namespace velmora::pdf::paint::pattern_reach
