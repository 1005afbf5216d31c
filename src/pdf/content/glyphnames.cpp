// Glyph-name reading follows the Adobe Glyph List convention cut down to
// what PDF producers write: a table for the names of the Latin encodings
// and the numeric forms (uniXXXX, uXXXX[XX], aNNN, NNN). The tables are
// generated once from the URW base-35 fonts (scripts/gen-font-tables).
#include "pdf/content/glyphnames.h"

#include "types/unicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "types/utf8.h"

namespace velmora::pdf::fonts {
namespace {

struct GlyphListEntry {
  std::string_view name;
  char32_t value;
};

inline constexpr char32_t kNoChar = 0x110000;

#include "pdf/content/data/encodings.inc"
#include "pdf/content/data/glyphlist.inc"

// The glyph names of the Symbol and ZapfDingbats built-in encodings with the
// characters pdftotext gives their codes (poppler's reading of the two fonts),
// ZapfDingbats' 0x80-0x8D (the parenthesis ornaments U+2768-U+2775, which
// poppler's encoding leaves out), space, and Symbol's Euro; Symbol's apple has
// no Unicode character and is left out. Sorted by name.
#include "pdf/content/data/symbolglyphs.inc"

[[nodiscard]] std::optional<char32_t> nonzero_scalar(uint64_t v) {
  if (v == 0 || !types::is_scalar_value(v)) return std::nullopt;
  return static_cast<char32_t>(v);
}

// An unsigned 32-bit number in the given base: one optional leading "+",
// then one or more digits; overflow and any other byte give nothing.
[[nodiscard]] std::optional<uint32_t> read_u32(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

[[nodiscard]] bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

[[nodiscard]] bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The value of `name` in a name-sorted list.
[[nodiscard]] std::optional<char32_t> lookup(std::span<const GlyphListEntry> list,
                                             std::string_view name) {
  const auto it =
      std::lower_bound(list.begin(), list.end(), name,
                       [](const GlyphListEntry& e, std::string_view n) { return e.name < n; });
  if (it == list.end() || it->name != name) return std::nullopt;
  return it->value;
}

[[nodiscard]] std::optional<char32_t> table_value(std::string_view name) {
  return lookup(kGlyphList, name);
}

// Steps 1-2: the part of a glyph name that names the character.
[[nodiscard]] std::string_view base_part(std::string_view name) {
  name = name.substr(0, name.find('.'));
  if (name.find('_') == std::string_view::npos) return name;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLigatures = {{
      {"f_f", "ff"}, {"f_i", "fi"}, {"f_l", "fl"}, {"f_f_i", "ffi"}, {"f_f_l", "ffl"}}};
  for (const auto& [from, to] : kLigatures) {
    if (name == from) return to;
  }
  return name.substr(0, name.find('_'));
}

[[nodiscard]] const std::array<std::string_view, 256>& names_of(BaseEncoding e) {
  switch (e) {
    case BaseEncoding::kStandard: return kStandardNames;
    case BaseEncoding::kWinAnsi: return kWinAnsiNames;
    case BaseEncoding::kMacRoman: return kMacRomanNames;
    case BaseEncoding::kSymbol: return kSymbolNames;
    case BaseEncoding::kZapfDingbats: return kZapfDingbatsNames;
    case BaseEncoding::kPdfDoc: return kPdfDocNames;
  }
  return kStandardNames;
}

[[nodiscard]] const std::array<char32_t, 256>& chars_of(BaseEncoding e) {
  switch (e) {
    case BaseEncoding::kStandard: return kStandardChars;
    case BaseEncoding::kWinAnsi: return kWinAnsiChars;
    case BaseEncoding::kMacRoman: return kMacRomanChars;
    case BaseEncoding::kSymbol: return kSymbolChars;
    case BaseEncoding::kZapfDingbats: return kZapfDingbatsChars;
    case BaseEncoding::kPdfDoc: return kPdfDocChars;
  }
  return kStandardChars;
}

// The rules of glyph_name_to_unicode; `numeric` says whether aNNN and plain
// decimal numbers read as character codes.
std::optional<char32_t> read_glyph_name(std::string_view name, bool numeric) {
  name = base_part(name);
  if (name.empty()) return std::nullopt;
  if (name.size() == 7 && name.starts_with("uni")) {
    if (const auto v = read_u32(name.substr(3), 16)) return nonzero_scalar(*v);
  }
  if (name.size() >= 5 && name.size() <= 7 && name.front() == 'u' &&
      std::all_of(name.begin() + 1, name.end(), is_hex_digit)) {
    // At most six hex digits: the value fits, no overflow check is needed.
    return nonzero_scalar(*read_u32(name.substr(1), 16));
  }
  if (name.size() == 1 && is_ascii_letter(name.front())) return static_cast<char32_t>(name.front());
  if (const auto v = table_value(name)) return v;
  if (!numeric) return std::nullopt;
  if (name.size() >= 3 && name.front() == 'a') {
    const auto v = read_u32(name.substr(1), 10);
    return v ? nonzero_scalar(*v) : std::nullopt;
  }
  if (name == "+" || name == "-") return std::nullopt;
  const auto v = read_u32(name, 10);
  return v ? nonzero_scalar(*v) : std::nullopt;
}

}  // namespace

std::optional<char32_t> glyph_name_to_unicode(std::string_view name) {
  return read_glyph_name(name, true);
}

GlyphNames glyph_names_of_font(std::string_view base_font) {
  constexpr size_t kSubsetTagLength = 6;  // "ABCDEF+"
  if (base_font.find('+') == kSubsetTagLength) base_font.remove_prefix(kSubsetTagLength + 1);
  if (base_font == "Symbol" || base_font == "SymbolMT" || base_font == "StandardSymL" ||
      base_font == "StandardSymbolsPS") {
    return GlyphNames::kSymbol;
  }
  if (base_font == "ZapfDingbats" || base_font == "Dingbats" || base_font == "ZapfDingbatsITC" ||
      base_font == "D050000L") {
    return GlyphNames::kZapfDingbats;
  }
  return GlyphNames::kText;
}

std::optional<char32_t> font_glyph_to_unicode(std::string_view name, GlyphNames names) {
  if (names == GlyphNames::kText) return glyph_name_to_unicode(name);
  const std::string_view base = base_part(name);
  const auto own = names == GlyphNames::kSymbol ? lookup(kSymbolGlyphs, base)
                                                : lookup(kZapfDingbatsGlyphs, base);
  if (own) return own;
  const auto c = read_glyph_name(name, false);
  if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return kReplacementChar;
  return c;
}

void append_utf8(std::string& out, char32_t c) { types::append_utf8(out, c); }

std::string_view encoding_glyph_name(BaseEncoding encoding, uint8_t code) { return names_of(encoding)[code]; }

std::optional<char32_t> encoding_char(BaseEncoding encoding, uint8_t code) {
  const char32_t c = chars_of(encoding)[code];
  if (c == kNoChar) return std::nullopt;
  return c;
}

}  // namespace velmora::pdf::fonts

namespace velmora::pdf {
namespace {

using fonts::append_utf8;
using fonts::kReplacementChar;

// Decodes UTF-16 units; `big_endian` picks the byte order. With
// `drop_language_tags`, a U+001B ... U+001B escape is left out.
[[nodiscard]] std::string decode_utf16(std::string_view bytes, bool big_endian, bool drop_language_tags) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  const auto unit = [&](size_t i) -> char32_t {
    const auto hi = static_cast<uint8_t>(bytes[2 * i + (big_endian ? 0 : 1)]);
    const auto lo = static_cast<uint8_t>(bytes[2 * i + (big_endian ? 1 : 0)]);
    return (char32_t{hi} << 8) | lo;
  };
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (drop_language_tags && u == 0x1B) {
      size_t j = i + 1;
      while (j < units && unit(j) != 0x1B) ++j;
      if (j < units) {  // a closed tag; an unclosed one is kept as text
        i = j;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
  }
  return out;
}

}  // namespace

std::string decode_text_string(std::string_view bytes) {
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true, true);
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false, true);
  if (bytes.starts_with("\xEF\xBB\xBF")) return types::to_utf8_lossy(bytes.substr(3));
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = fonts::encoding_char(fonts::BaseEncoding::kPdfDoc, static_cast<uint8_t>(ch));
    append_utf8(out, c.value_or(kReplacementChar));
  }
  return out;
}

}  // namespace velmora::pdf

namespace velmora::pdf::cmap {

std::string decode_utf16be(std::string_view bytes) { return decode_utf16(bytes, true, false); }

}  // namespace velmora::pdf::cmap
