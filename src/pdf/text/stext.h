// Structured text: a page's walked glyphs as blocks of lines of characters with quads, and its
// flat text with per-font spans. Judging which characters a viewer shows is left to others.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "pdf/content/walker.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::stext {

// The environment variable that switches on one "[stext] c=..." line on
// standard error per placed glyph; only the exact value "1" counts.
inline constexpr const char* kDebugEnvVar = "REDACT_STEXT_DEBUG";

// An axis-aligned box in the canonical frame (x0 <= x1, y0 <= y1 unless a
// coordinate was not finite).
struct CharBox {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const CharBox&, const CharBox&) = default;
};

// Four corner points; for upright text q0 top-left, q1 top-right, q2
// bottom-left, q3 bottom-right.
struct Quad {
  Point q0;
  Point q1;
  Point q2;
  Point q3;
  friend bool operator==(const Quad&, const Quad&) = default;
};

// One character as assembled. Owns a copy of its font name.
struct StChar {
  std::string font;
  Point origin;
  Quad quad;
  double size = 0;        // the glyph's font size, unfloored
  uint64_t op_index = 0;  // the text-showing operation that drew it
  char32_t ch = 0;
  bool synthetic = false;  // a space the assembler inserted for a gap

  // Minima and maxima over the quad's points, NaN coordinates ignored; an
  // all-NaN axis stays at (+inf, -inf). Never fails.
  [[nodiscard]] CharBox bbox() const;
};

struct StLine {
  std::vector<StChar> chars;  // reading order as assembled
  double dir_cos = 1;         // direction of the glyph that opened the line
  double dir_sin = 0;
};

struct StBlock {
  std::vector<StLine> lines;
};

// One page's structured text. A plain value.
struct StextPage {
  std::vector<StBlock> blocks;  // creation order
  double width = 0;             // the frame's x1 - x0
  double height = 0;            // the frame's y1 - y0
  uint32_t rotation = 0;        // 0, 90, 180 or 270
};

// The working state of one page's assembly; built per page, never shared.
struct Assembler {
  std::vector<StBlock> blocks;
  Point pen;                // end point of the last placed glyph
  Point prev_origin;        // origin of the last placed glyph
  char32_t prev_ch = U' ';  // last character appended (placed or continuation)
  bool has_prev = false;
  bool debug = false;  // write one debug line per placed glyph
  // The ligature the last placed glyph was split from, 0 when it was not a
  // ligature: a fake-bold second draw of a ligature is dropped like any
  // other repeated glyph although its letters differ from prev_ch.
  char32_t prev_ligature = 0;

  Assembler() = default;
  explicit Assembler(bool debug_lines) : debug(debug_lines) {}

  // Places one glyph record: joins it to the current line (with a
  // synthetic space for a gap), starts a new line or block, splits a
  // ligature, or drops an overprinted duplicate. Never fails.
  void add_glyph(const GlyphPos& glyph);
  // Appends `c` to the last line of the last block, first creating an empty
  // block when there is none and a line of direction (dir_cos, dir_sin) when
  // the last block has no line.
  void push_char(StChar c, double dir_cos, double dir_sin);

 private:
  // Whether `g` lies within a tenth of an em of the last placed glyph's
  // origin on a line of its direction (thin glyphs never do).
  [[nodiscard]] bool overprints(const GlyphPos& g, const StLine* line) const;
  // Places a glyph that is neither a continuation nor a ligature.
  void place(const GlyphPos& g, const StLine* line);
};

// True when REDACT_STEXT_DEBUG is set to exactly "1". Read on every call.
[[nodiscard]] bool debug_from_env();

// Reads each row of a block (consecutive lines of one direction whose first
// glyphs share a baseline) in position order when its glyphs were drawn out
// of order, unless the row holds right-to-left characters or overlapping
// glyphs, and joins a row's single digits printed one per comb cell (evenly
// spaced, one font and size) into one line without spaces. Never fails.
void order_rows(std::vector<StBlock>& blocks);

// The blocks of the items' glyphs, every glyph of every item in order
// through one fresh assembler, with the rows then put in order (order_rows).
// Never fails.
[[nodiscard]] std::vector<StBlock> assemble_items(std::span<const TextItem> items, bool debug);

// The structured text of page `index` (from 0). Errors: those of the page
// frame and of the page's item read, unchanged.
[[nodiscard]] std::expected<StextPage, PdfRsError> extract_page_stext(const Document& doc,
                                                                      uint32_t index);

// The structured text with the page's own operations, as the walk decoded
// the page's joined content (content_for_page, decode_content_hardened), for
// callers that read both: the page is parsed once. Errors as
// extract_page_stext.
struct StextAndOps {
  StextPage page;
  std::vector<ContentOp> ops;
};
[[nodiscard]] std::expected<StextAndOps, PdfRsError> extract_page_stext_and_ops(const Document& doc,
                                                                              uint32_t index);

// The structured text, the page's operations handed to `observer` as the
// walk reads them and none kept. Errors as extract_page_stext.
[[nodiscard]] std::expected<StextPage, PdfRsError> extract_page_stext_observed(const Document& doc, uint32_t index,
                                                                             const PageOpObserver& observer);

// As extract_page_stext, but a failure gives a page without blocks of the
// frame's size and rotation, or 0 x 0 with rotation 0 when the frame fails
// too. The error is dropped. Never fails.
[[nodiscard]] StextPage extract_page_stext_lenient(const Document& doc, uint32_t index);
// The same for the page object `page` (pagectm::page_id's answer), for
// callers that have found it already.
[[nodiscard]] StextPage extract_page_stext_lenient_at(const Document& doc, ObjectId page);

// A span box: four 32-bit coordinates.
struct SpanBox {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  friend bool operator==(const SpanBox&, const SpanBox&) = default;
};

// One character of a span: its byte offset in the flat text and its box
// (horizontal pair first).
struct FlatChar {
  uint64_t byte_offset = 0;
  float x0 = 0;
  float x1 = 0;
  float y0 = 0;
  float y1 = 0;
};

// One run of characters of one line with the same font name and 32-bit
// size. Ranges are half-open, in scalars and in bytes of the flat text.
struct PureFlatSpan {
  std::string text;  // UTF-8
  std::string font;
  std::vector<FlatChar> chars;  // one per scalar of `text`
  uint64_t char_start = 0;
  uint64_t char_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
  SpanBox bbox;  // union of the characters' boxes
  float size = 0;
};

// A page's flat text (every line ended by a line feed) and its spans in
// reading order.
struct FlatText {
  std::string text;
  std::vector<PureFlatSpan> spans;
};

// The flat text and spans of a page, in one pass. Never fails.
[[nodiscard]] FlatText flatten_stext(const StextPage& page);

// Every line's characters followed by a line feed, and one more line feed
// after each block. Never fails.
[[nodiscard]] std::string page_plain_text(const StextPage& page);

}  // namespace velmora::pdf::stext
