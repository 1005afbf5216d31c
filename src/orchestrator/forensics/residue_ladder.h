// The two page-level rungs of the repair ladder: removing the text under bars (emptying the text
// operations that lie wholly under them, blanking a named value inside those that only touch
// them), and replacing a bar's neighbourhood by a rendered picture of it with the bar area black.
// Which rung to climb, and recording what was done, is left to the callers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/forensics/residue.h"
#include "pdf/objmodel/document.h"

namespace velmora::engine::residue {

// Renders page `page` (from 0) of the document as it now stands: PNG bytes, or an error. Borrowed
// for the call; the run driver's renders a copy at 200 dpi through the render helper.
using PageRender =
    std::function<std::expected<std::string, EngineError>(const pdf::Document&, uint32_t)>;

// Words of a failed rasterizing, as the tried lists record them.
namespace region_word {
inline constexpr std::string_view kTooLarge = "region_too_large";
inline constexpr std::string_view kRendererUnavailable = "renderer_unavailable";
inline constexpr std::string_view kFailed = "rasterize_failed";
}  // namespace region_word

// Removes the text of page `page` under `rects` (each grown by 2 pt): page-content text operations
// all of whose glyphs lie under the rectangles are emptied; with `literal`, the literal's needles
// are blanked with spaces inside the operations that only touch them. Glyphs drawn by placed forms
// are left alone. Returns the number of changes, or an error word: "page-not-readable" when the
// page's visibility model cannot be built, else the emptying or blanking step's word (nothing is
// rolled back when blanking fails after emptying).
[[nodiscard]] std::expected<uint64_t, std::string_view> remove_text_under(
    pdf::Document& doc, uint32_t page, std::span<const Rect4> rects,
    std::optional<std::string_view> literal);

// Replaces the neighbourhood of `rect` on page `page` by a rendered picture: the region (the
// rectangle grown by 3 pt, widened over every text operation and placed form that draws within
// 1 pt of it, clipped to the page) must be more than nothing and at most 40% of the page; the
// operations that draw there are emptied and the rendered region, with the bar area black, is
// drawn on top as an image. Nothing changes before the emptying step. Errors: the visibility
// model's and the patch's PDF-layer errors as they are; plain messages "rasterize region: a form
// with no bounds", "rasterize region: the region would cover {p}% of page {n} — refusing a page
// flatten", "rasterize region: renderer unavailable: {e}", "rasterize region: decode: {e}",
// "rasterize region: empty", "rasterize region: {word}".
[[nodiscard]] std::expected<void, EngineError> rasterize_region(pdf::Document& doc, uint32_t page,
                                                                Rect4 rect,
                                                                const PageRender& render);

// The word naming a failed rasterize_region: "region_too_large", "renderer_unavailable" or
// "rasterize_failed", from the error's message.
[[nodiscard]] std::string_view region_failure(const EngineError& error);

}  // namespace velmora::engine::residue
