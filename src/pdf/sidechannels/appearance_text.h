// Text primitives of the appearances that baking writes itself (synthesised
// field appearances, replacement tokens): WinAnsi encoding, literal-string
// escaping, default-appearance parsing, the font a /DA names with its
// widths, text measuring and line wrapping. Laying text out in a box is left
// to the callers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::bake::appearance {

// The UTF-8 text as WinAnsi bytes, one byte per character, and how many
// characters had no WinAnsi code and became "?" (control characters
// included). Invalid UTF-8 counts as U+FFFD. Never fails.
[[nodiscard]] std::pair<std::string, size_t> winansi_encode(std::string_view utf8);

// The bytes to put between "(" and ")" of a PDF literal string. Never fails.
[[nodiscard]] std::string escape_literal(std::string_view bytes);

// The name as a content-stream token: "/" and the bytes, with #xx for
// delimiters, white space, "#" and bytes outside 0x21-0x7E, so that any
// name read from a file is written back as one well-formed name.
[[nodiscard]] std::string name_token(std::string_view name_bytes);

// What a default-appearance string sets.
struct DaInfo {
  // The font resource name's bytes (the key in /Font), without the slash and
  // with #xx escapes decoded; write it with name_token.
  std::string font_name = "Helv";
  // A fill-colour operator with its operands, ready to write: "0 g",
  // "0 0 1 rg" or "c m y k k", its numbers in fnum form.
  std::string color_op = "0 g";
  // Font size; 0 means choose automatically.
  float size = 0;
};

// Reads the Tf, g, rg and k operators of a /DA string (white-space separated
// tokens, a later operator replacing an earlier one). A colour operand that
// is not a finite number makes the colour "0 g"; a size that is not a finite
// number makes it 0. Never fails.
[[nodiscard]] DaInfo parse_da(std::string_view da);

// The font a synthesised appearance shows text with, and its widths.
struct DaFont {
  ObjectId id;
  std::vector<uint16_t> widths;  // thousandths of text space, from first_char; may be empty
  uint16_t missing_width = 500;
  uint8_t first_char = 32;
};

// The width of one code: the table's entry when present and not 0, else
// missing_width.
[[nodiscard]] uint16_t code_width(const DaFont& font, uint8_t code);

// The sum of the codes' widths, in thousandths of text space.
[[nodiscard]] uint64_t text_width(const DaFont& font, std::string_view bytes);

// The font `font_name` names in the widget's /DR (inherited), else in the
// form's /DR; its /Widths, or the standard-14 widths of its /BaseFont. When
// no usable font is there, a standard Type 1 font (chosen by the name:
// Cour, Symb, TiRo, ZaDb, else Helvetica) with /Encoding /WinAnsiEncoding
// is added to the document and returned. Error: the object model's kLimit
// when no object number is left for that font.
[[nodiscard]] std::expected<DaFont, PdfRsError> resolve_da_font(Document& doc,
                                                                const Dictionary& widget,
                                                                std::string_view font_name);

// The text broken into lines that fit `width` at font size `size`: a line
// per paragraph (CR and LF end one; blank paragraphs give none) and more
// where words do not fit; a word wider than the width keeps a line of its
// own. Lines keep the text's characters. At least one (possibly empty) line.
[[nodiscard]] std::vector<std::string> wrap_lines(std::string_view text, const DaFont& font,
                                                  float size, float width);

}  // namespace velmora::pdf::bake::appearance
