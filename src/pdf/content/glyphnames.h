// Glyph names and text encodings: PostScript glyph name -> Unicode, the
// standard single-byte encodings (Standard, WinAnsi, MacRoman, Symbol,
// ZapfDingbats, PDFDoc), UTF-16 decoding of ToUnicode destinations, and the
// decoding of PDF text strings. Pure functions over static tables; choosing
// which encoding a font uses is left to font parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pdf::fonts {

// One Unicode character for a glyph name, or nothing when no rule reads it.
// The rules, first match deciding: the name is cut at its first "."; the
// ligature names f_f, f_i, f_l, f_f_i, f_f_l read as ff, fi, fl, ffi, ffl
// and any other name with "_" keeps its part before the first "_"; uniXXXX
// (exactly four hex digits); uXXXX to uXXXXXX; a single ASCII letter; the
// 182 names of the glyph-name table; aNNN (decimal); a decimal number.
// Zero, surrogates and values above U+10FFFF give nothing. Never fails.
[[nodiscard]] std::optional<char32_t> glyph_name_to_unicode(std::string_view name);

// Whose glyph names a font uses. Symbol and ZapfDingbats name their glyphs
// in their own ways: ZapfDingbats' a1 .. a191 are no character codes, and
// Symbol's alpha is no Latin letter.
enum class GlyphNames : uint8_t { kText, kSymbol, kZapfDingbats };

// The glyph names of a font by its /BaseFont: Symbol (also SymbolMT and the
// URW clone's names) or ZapfDingbats (also Dingbats, ZapfDingbatsITC and the
// URW clone), a subset tag ignored; kText for every other font.
[[nodiscard]] GlyphNames glyph_names_of_font(std::string_view base_font);

// A glyph name read in a font whose names are `names`. kText: as
// glyph_name_to_unicode. Symbol and ZapfDingbats: the font's own table
// first; else the general rules without aNNN and plain numbers (which would
// read ZapfDingbats names as letters and controls); a control character or
// a name no rule reads gives U+FFFD, so the result is always a value.
[[nodiscard]] std::optional<char32_t> font_glyph_to_unicode(std::string_view name,
                                                            GlyphNames names);

// Appends c as UTF-8; a value that is not a Unicode scalar value (a
// surrogate, or above U+10FFFF) is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The single-byte encodings whose tables are built in.
enum class BaseEncoding : uint8_t {
  kStandard,      // StandardEncoding (the Type 1 default)
  kWinAnsi,       // WinAnsiEncoding
  kMacRoman,      // MacRomanEncoding
  kSymbol,        // the Symbol font's built-in encoding
  kZapfDingbats,  // the ZapfDingbats font's built-in encoding
  kPdfDoc,        // PDFDocEncoding (text strings)
};

// The glyph name an encoding assigns to a code, or an empty view when the
// code has none. Returns a view of static data.
[[nodiscard]] std::string_view encoding_glyph_name(BaseEncoding encoding, uint8_t code);

// The character a code stands for, or nothing when the encoding leaves the
// code undefined. WinAnsi follows Windows code page 1252 (0x20-0xFF; the
// five codes 1252 leaves undefined and 0x7F give nothing); MacRoman follows
// Mac OS Roman (0x20-0xFF but 0x7F) except 0xCA -> U+0020 and 0xDB -> U+00A4,
// as PDF's MacRomanEncoding names them space and currency; Standard gives
// the glyph-name value of each assigned code; PDFDoc maps 0x00-0x17 to
// themselves and leaves 0x7F, 0x9F and 0xAD undefined. Symbol and
// ZapfDingbats give nothing here: their glyph names are the meaning.
[[nodiscard]] std::optional<char32_t> encoding_char(BaseEncoding encoding, uint8_t code);

}  // namespace velmora::pdf::fonts

namespace velmora::pdf::cmap {

// Bytes read as big-endian UTF-16 units (an odd last byte is dropped);
// surrogate pairs combine and each unpaired surrogate becomes U+FFFD.
// Returns UTF-8; never fails.
[[nodiscard]] std::string decode_utf16be(std::string_view bytes);

}  // namespace velmora::pdf::cmap

namespace velmora::pdf {

// The text of a PDF text string (document information, annotation and field
// strings, outline titles) as UTF-8: bytes after a FE FF mark are UTF-16BE,
// after FF FE UTF-16LE (written by some producers), after EF BB BF UTF-8
// (ill-formed sequences replaced); any other string is PDFDocEncoding, its
// undefined codes giving U+FFFD. In UTF-16 text a language tag (U+001B, a
// language code, U+001B) is dropped. Never fails.
[[nodiscard]] std::string decode_text_string(std::string_view bytes);

}  // namespace velmora::pdf
