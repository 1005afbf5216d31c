// The "--apply-rects-image <edits.json>" mode: the editor's boxes applied to a picture the image
// lane redacted earlier. The boxes go onto the picture's wrapped PDF through the PDF edits
// application (which writes the redacted wrapped PDF), the redacted pages are rendered back and
// re-encoded in the asked format, and the finished file is read by OCR: a word that can be read
// inside an applied box refuses the image. The image is written last, atomically; the redacted
// wrapped PDF stays on disk whatever happens after it was written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/imagetier/edits_file.h"
#include "orchestrator/imagetier/imageapply_coords.h"
#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine::imageapply {

// A word must lie this much (share of its own area) inside a box to count as under it.
inline constexpr float kInsideShare = 0.6F;

// The number of characters of `text` that are letters or digits (Unicode). Never fails.
[[nodiscard]] size_t alnum_len(std::string_view text);

// The letters and digits of `text`, each lower-cased (full mapping), run together. Never fails.
[[nodiscard]] std::string folded(std::string_view text);

// The words read inside a box of page `page` (at least kInsideShare of the word's area). `rects`
// are in the page's PDF user space (origin bottom-left), `page_height` the page's height in points.
// A word under a box without a token counts; under a box with a token it is excused only when its
// folded form is part of the token's (the token itself, or a piece of it OCR read apart). Each
// counted word is written to standard error once. Never fails.
[[nodiscard]] size_t count_survivors_on_page(std::span<const OcrWord> words,
                                             std::span<const VerifyRect> rects, uint64_t page,
                                             float page_height);

// Whether the picture shows nothing but ink in a region (left, top, right, bottom in points of the
// page): what OCR makes of a solid bar ("ii", "—") is no text of the page.
using SolidInk = std::function<bool(const std::array<float, 4>&)>;

// The same rule, a word read where the picture shows only ink under its box being excused.
[[nodiscard]] size_t count_survivors_on_page(std::span<const OcrWord> words,
                                             std::span<const VerifyRect> rects, uint64_t page,
                                             float page_height, const SolidInk& solid_ink);

// The solid-ink test over a PNG page raster rendered at `dpi`: at least kSolidInkShare of the
// region's pixels have no channel above kInkLevel. Nothing when the PNG does not decode.
inline constexpr double kSolidInkShare = 0.99;
inline constexpr int kInkLevel = 64;
[[nodiscard]] std::optional<SolidInk> solid_ink_of_png(std::string_view png, uint32_t dpi);

// The boxes a finished picture is checked under: the packet's bars, then every requested box (the
// edits file's, without token) that no packet bar of its page already holds. With no packet list,
// the requested boxes alone. Never fails.
[[nodiscard]] std::vector<VerifyRect> verification_rects(
    const std::optional<std::vector<VerifyRect>>& packet,
    std::span<const edits::RedactionEntry> entries);

// The bars of the packet of the PDF at `path`; nothing when it does not load or has no packet.
[[nodiscard]] std::optional<std::vector<VerifyRect>> coords_with_tokens(const std::string& path);

// The mode: 0 on success ("applied N rects to OUTPUT_IMAGE" on `out`); 2 when the edits file does
// not read or its source does not exist; 1 for every other failure ("apply-rects-image failed:
// ..." on `err`).
[[nodiscard]] int run_mode(const std::string& edits_path, std::FILE* out, std::FILE* err);

}  // namespace velmora::engine::imageapply
