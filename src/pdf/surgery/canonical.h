// The redaction of one page's content: removal of what is drawn under rectangles and opaque bars
// over others, both in the page's canonical frame. Choosing the rectangles, shrinking them and
// proving afterwards that nothing reads under them are left to the document backend.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::paint {

// The refusal text of the surgery entries while the content rewrite is not
// wired in: a caller must never read their absence as a page painted.
inline constexpr std::string_view kSurgeryNotBuilt = "NOT_BUILT: content surgery is not built yet";

// x0, y0, x1, y1 in the page's canonical frame: origin top-left, y downwards, points.
struct CanonicalRect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const CanonicalRect&, const CanonicalRect&) = default;
};

}  // namespace velmora::pdf::paint

namespace velmora::pdf::paint::canonical {

// What one page's surgery did: the notes it wants reported and whether the
// page was rewritten (false only when there was nothing to do).
struct SplitOutcome {
  std::vector<std::string> notes;
  bool changed = false;
  // Pattern cells or mask groups were cut in place: any other page that draws them shows less too.
  bool containers_cut = false;
};

// Removes everything drawn under `removals` on page `page` (from 0) and
// paints opaque bars over `bars`; mode 2 paints the bars only and leaves
// the content as it is. Errors: the surgery case of PdfRsError for a page
// it cannot redact or prove, the page layer's errors for a missing page.
[[nodiscard]] std::expected<SplitOutcome, PdfRsError> paint_page_canonical_split(
    Document& doc, uint32_t page, std::span<const CanonicalRect> removals,
    std::span<const CanonicalRect> bars, uint8_t mode);

}  // namespace velmora::pdf::paint::canonical
