// Where a content stream draws images: the image XObjects a page can reach
// through its resources (its own and those up the page tree), and every
// image draw of an operation list with the matrix in force and the box the
// image fills. The image actions of the content surgery (image_scrub.h)
// build on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/surgery/geom.h"

namespace velmora::pdf::images {

// Resource key (pdf::name_key) of an image XObject name -> its object.
using ImageMap = std::map<std::string, ObjectId>;

// Page-tree nodes image_xobjects_for_page visits: the page and up to 63
// ancestors. The walk has no other cycle check; a node seen again adds no
// name the nearer one did not.
inline constexpr size_t kMaxImageMapNodes = 64;

// One draw of an image in an operation list.
struct ImageDraw {
  // Resource key of the drawn XObject; none for an inline image (BI).
  std::optional<std::string> name;
  // Index of the Do or BI operation.
  uint64_t draw_index = 0;
  // The transformation in force when the operation runs, in the space the
  // operation list starts in.
  Mat3 matrix;
  // The unit square mapped by `matrix`: where the image lands.
  paint::Rect box;
  friend bool operator==(const ImageDraw&, const ImageDraw&) = default;
};

// False when a coefficient of `m` is NaN or infinite: a draw under such a
// matrix may land anywhere.
[[nodiscard]] bool matrix_is_known(const Mat3& m);

// The image XObjects the page `page` can draw by name: its own /XObject
// entries win over those of its ancestors. Only references to streams with
// /Subtype /Image count. Never fails: what cannot be read is left out.
[[nodiscard]] ImageMap image_xobjects_for_page(const Document& doc, ObjectId page);

// Every Do of a name in `image_names` (resource keys; an empty set records
// no Do) and every BI of `ops`, in operation order, with the matrix q, Q
// and cm leave in force before it. A cm with fewer than six operands or a
// non-number among them is skipped, as viewers skip it; one with more than
// six leaves the matrix unknown (all NaN) until a Q restores a known one,
// since viewers read its last six. Never fails.
[[nodiscard]] std::vector<ImageDraw> locate_image_draws_full(
    std::span<const ContentOp> ops, const std::set<std::string>& image_names);

}  // namespace velmora::pdf::images
