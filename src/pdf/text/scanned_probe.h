// The measures of the scanned-page test for one page (text, undecodable text, images without a text layer,
// invisible text, dark vector glyphs) and the images and runs of outlined text to read by OCR.
// Deciding which pages are scanned is the OCR feed's.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/text/imageprobe.h"
#include "types/scanned_probe.h"

namespace velmora::pdf::stext {

// Side of the grid cells that decide whether text covers an image, in frame units.
inline constexpr double kTextLayerCell = 24;
// Grid cells per axis at most.
inline constexpr uint64_t kMaxTextLayerCells = 64;
// Marked-cell share and character count from which an image carries a text layer.
inline constexpr double kTextLayerDensity = 0.18;
inline constexpr uint64_t kTextLayerMinChars = 10;
// Share of invisible text operators past which a text layer does not count.
inline constexpr double kInvisibleTextShare = 0.9;
// Characters a font needs before its U+FFFD share counts.
inline constexpr uint64_t kFontReplacementMinChars = 8;
// Smallest box, in frame units, of a picture without a text layer that is read by OCR: a short
// word of 10-point type is about 48 wide and 12 high.
inline constexpr double kPictureTextMinWidth = 48;
inline constexpr double kPictureTextMinHeight = 12;
// A fill colour whose red, green and blue are all below this is dark.
inline constexpr double kDarkComponent = 0.45;

// Outlined text on a text page: dark fills are joined into one run across a gap of
// kOutlineJoinAcross of a letter's height (at least kOutlineJoinMin) and kOutlineJoinUp of it up
// and down, which joins the letters and words of a line and not the lines of a paragraph set
// solid. A fill with no glyph-shaped subpath joins only while its box is at most
// kOutlineGlyphMaxSide on each side (a letter of straight strokes); a run is read when it holds
// kOutlineRunMinGlyphs glyph-shaped subpaths (a short word), in its box grown by kOutlineRegionPad.
// Past kMaxOutlineFills taking fills the page is vector art and no run is read.
inline constexpr double kOutlineJoinAcross = 0.8;
inline constexpr double kOutlineJoinMin = 1.5;
inline constexpr double kOutlineJoinUp = 0.25;
inline constexpr double kOutlineGlyphMaxSide = 60;
// The smallest glyph box the outline count takes (a full stop, a hyphen).
inline constexpr double kOutlineGlyphMinWidth = 0.5;
inline constexpr double kOutlineGlyphMinHeight = 1.5;
inline constexpr uint64_t kOutlineRunMinGlyphs = 3;
inline constexpr double kOutlineRegionPad = 2;
inline constexpr size_t kMaxOutlineFills = 4000;

// One image to read by OCR: its box in the canonical frame, the page's
// character count and the image's share of the media box. A run of text
// drawn as outlines (`outlines`) is read the same way; its share is its
// box's.
struct ImageOcrRegion {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  uint64_t page_chars = 0;
  float area_fraction = 0;
  bool outlines = false;
  // A picture that no text layer covers: its words are in its pixels alone.
  bool bare = false;
  friend bool operator==(const ImageOcrRegion&, const ImageOcrRegion&) = default;
};

// The page's probe. Errors: the page-index error, the joined content's
// errors and the operator-budget refusal when the page with the forms it
// draws holds more than kMaxProbeOps operations.
[[nodiscard]] std::expected<types::ScannedProbe, PdfRsError> scanned_probe_counts(const Document& doc,
                                                                                   uint32_t index);

// The page's images with a text layer over them (at least 10 character
// centres), in drawing order, with where each comes from. Empty when the
// frame fails or the media box is missing. Errors: the joined content's.
[[nodiscard]] std::expected<std::vector<std::pair<ImageOcrRegion, RegionSource>>, PdfRsError>
image_ocr_region_sources(const Document& doc, uint32_t index);
[[nodiscard]] std::expected<std::vector<ImageOcrRegion>, PdfRsError> image_ocr_regions(const Document& doc,
                                                                                        uint32_t index);

// Every region of the page that the OCR feed reads on a text page, in drawing order: the images
// with a text layer over them, as image_ocr_regions gives them, and the pictures no text layer
// covers whose box is at least kPictureTextMinWidth by kPictureTextMinHeight (their text is in
// the pixels alone); then the runs of text drawn as dark filled outlines that no text layer
// covers (`outlines` set). Empty on a page without text, which the scanned-page road reads whole.
// Errors: the joined content's.
[[nodiscard]] std::expected<std::vector<ImageOcrRegion>, PdfRsError> page_ocr_regions(const Document& doc,
                                                                                       uint32_t index);

}  // namespace velmora::pdf::stext
