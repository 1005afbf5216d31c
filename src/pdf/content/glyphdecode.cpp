// Glyph-code decoding. Every byte of a shown string belongs to exactly one decoded code, and a code nothing
// maps reads as U+FFFD, so the walker can place every glyph. Lookups are probes of maps built at parse time.
#include "pdf/content/glyphdecode.h"

#include <algorithm>

#include "pdf/content/glyphnames.h"
#include "pdf/content/std14_widths.h"
#include "types/utf8.h"

namespace velmora::pdf::fonts {
namespace {

constexpr char32_t kFffd = kReplacementChar;

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// The standard width table of the font's base name, without building the
// canonical name unless the name has a ",Bold"/",Italic" style suffix.
const std14_widths::WidthTable* standard_table(std::string_view base_font) {
  std::string_view name = base_font;
  if (name.find('+') == 6) name.remove_prefix(7);
  if (name.find(',') == std::string_view::npos) return std14_widths::standard_widths(name);
  return std14_widths::standard_widths(canonicalize_base_font(base_font));
}

double cid_width(const FontResource& f, uint32_t cid) {
  if (f.cid_widths) {
    auto it = f.cid_widths->find(cid);
    if (it != f.cid_widths->end()) return it->second;
  }
  return f.default_width;
}

// The text of a glyph id from the face's Unicode cmap, unless absent or a
// control character.
char32_t gid_text(const FontResource& f, uint32_t gid) {
  if (!f.gid_to_unicode || gid > 0xFFFF) return kFffd;
  auto it = f.gid_to_unicode->find(static_cast<uint16_t>(gid));
  if (it == f.gid_to_unicode->end() || is_control_char(it->second)) return kFffd;
  return it->second;
}

uint32_t gid_of_cid(const FontResource& f, uint32_t cid) {
  if (!f.cid_to_gid) return cid;
  return cid < f.cid_to_gid->size() ? (*f.cid_to_gid)[cid] : 0;
}

// Text of a code that ToUnicode does not explain (ToUnicode mode).
std::string fallback_text(const FontResource& f, std::string_view code) {
  if (code.size() <= 1) return utf8_of(f.decode_byte(static_cast<uint8_t>(code[0])));
  const uint32_t v = cmap::code_value(code);
  const uint32_t gid = f.cid_to_gid ? gid_of_cid(f, v) : (v & 0xFFFF);
  return utf8_of(gid_text(f, gid));
}

// A mapped ToUnicode string after the clean-up of single control
// characters: U+0008-U+000D read as a space, other controls as the code's
// fallback text. Longer strings stay as mapped.
template <class Fallback>
std::string cleaned(std::string_view mapped, Fallback&& fallback) {
  auto c = single_char(mapped);
  if (!c) return std::string(mapped);
  if (*c >= 0x08 && *c <= 0x0D) return " ";
  if (is_control_char(*c)) return fallback();
  return std::string(mapped);
}

std::vector<DecodedCode> decode_standard(std::string_view bytes) {
  std::vector<DecodedCode> out;
  out.reserve(bytes.size());
  const auto& widths = std14_widths::times_roman_standard_widths();
  for (unsigned char b : bytes) {
    char32_t c = encoding_char(BaseEncoding::kStandard, b).value_or(kFffd);
    out.push_back({utf8_of(c), 1, widths[b] / 1000.0, b});
  }
  return out;
}

std::vector<DecodedCode> decode_single(const FontResource& f, std::string_view bytes) {
  std::vector<DecodedCode> out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) out.push_back({utf8_of(f.decode_byte(b)), 1, f.glyph_advance_em(b), b});
  return out;
}

std::vector<DecodedCode> decode_identity(const FontResource& f, std::string_view bytes) {
  std::vector<DecodedCode> out;
  out.reserve(bytes.size() / 2 + 1);
  size_t p = 0;
  for (; p + 1 < bytes.size(); p += 2) {
    const uint32_t code = cmap::code_value(bytes.substr(p, 2));
    out.push_back({utf8_of(gid_text(f, gid_of_cid(f, code))), 2, cid_width(f, code) / 1000.0,
                   static_cast<uint8_t>(bytes[p])});
  }
  if (p < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[p]);
    out.push_back({utf8_of(kFffd), 1, cid_width(f, b) / 1000.0, b});
  }
  return out;
}

std::vector<DecodedCode> decode_to_unicode(const FontResource& f, std::string_view bytes) {
  const cmap::CMap& tu = *f.to_unicode;
  size_t shortest = !tu.codespace_lens.empty() ? tu.codespace_lens.front()
                                                : (!tu.key_lens.empty() ? tu.key_lens.front() : 1);
  shortest = std::max<size_t>(shortest, 1);
  std::vector<DecodedCode> out;
  size_t p = 0;
  while (p < bytes.size()) {
    const size_t r = bytes.size() - p;
    size_t len = 0;
    std::string text;
    for (auto it = tu.key_lens.rbegin(); it != tu.key_lens.rend(); ++it) {
      if (*it == 0 || *it > r) continue;
      auto hit = tu.map.find(std::string(bytes.substr(p, *it)));
      if (hit == tu.map.end()) continue;
      len = *it;
      text = cleaned(hit->second, [&] { return fallback_text(f, bytes.substr(p, len)); });
      break;
    }
    if (len == 0) {
      len = std::min(r, shortest);
      text = fallback_text(f, bytes.substr(p, len));
    }
    const auto first = static_cast<uint8_t>(bytes[p]);
    const double advance =
        len == 1 ? f.glyph_advance_em(first) : cid_width(f, cmap::code_value(bytes.substr(p, len))) / 1000.0;
    out.push_back({std::move(text), static_cast<uint32_t>(len), advance, first});
    p += len;
  }
  return out;
}

// The character a Unicode-keyed CMap's code spells, or nothing.
std::optional<char32_t> cmap_code_char(CMapText form, std::string_view code) {
  const uint32_t v = cmap::code_value(code);
  switch (form) {
    case CMapText::kNone: return std::nullopt;
    case CMapText::kUcs2:
      if (code.size() != 2 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      return static_cast<char32_t>(v);
    case CMapText::kUtf16: return single_char(cmap::decode_utf16be(code));
    case CMapText::kUtf32:
      if (code.size() != 4 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      return static_cast<char32_t>(v);
    case CMapText::kUtf8:
      if (!types::is_valid_utf8(code)) return std::nullopt;
      return single_char(code);
  }
  return std::nullopt;
}

// Text of a code under a CID CMap when ToUnicode does not explain it.
std::string cmap_fallback_text(const FontResource& f, std::string_view code, std::optional<uint32_t> cid) {
  if (auto c = cmap_code_char(f.cid_cmap->text, code)) {
    if (*c >= 0x08 && *c <= 0x0D) return " ";
    return utf8_of(is_control_char(*c) || *c == kFffd ? kFffd : *c);
  }
  if (!cid) return utf8_of(kFffd);
  return utf8_of(gid_text(f, gid_of_cid(f, *cid)));
}

// Advance of a code whose CID the built-in tables cannot give (a
// predefined CMap): the face's advance of its character when the face
// measures it; otherwise an estimate from /DW: half of it for one-byte
// codes and for characters below U+0100, which every CJK collection draws
// with its half-width or proportional Latin glyphs; the full /DW else.
double unknown_cid_advance(const FontResource& f, std::string_view code, std::string_view text) {
  auto c = single_char(text);
  if (c && f.face_unicode_to_gid && f.face_advances) {
    auto g = f.face_unicode_to_gid->find(*c);
    if (g != f.face_unicode_to_gid->end()) {
      auto a = f.face_advances->find(g->second);
      if (a != f.face_advances->end()) return a->second;
    }
  }
  const bool narrow = code.size() == 1 || (c && *c < 0x100);
  return (narrow ? f.default_width / 2 : f.default_width) / 1000.0;
}

std::vector<DecodedCode> decode_cmap(const FontResource& f, std::string_view bytes) {
  const CidCMap& cm = *f.cid_cmap;
  std::vector<DecodedCode> out;
  size_t p = 0;
  while (p < bytes.size()) {
    const size_t len = cm.code_length_at(bytes.substr(p));
    const std::string_view code = bytes.substr(p, len);
    const std::optional<uint32_t> cid = cm.cid_of(code);
    std::string text;
    if (f.to_unicode) {
      auto hit = f.to_unicode->map.find(std::string(code));
      if (hit != f.to_unicode->map.end()) {
        text = cleaned(hit->second, [&] { return cmap_fallback_text(f, code, cid); });
      }
    }
    if (text.empty()) text = cmap_fallback_text(f, code, cid);
    const double advance = cid ? cid_width(f, *cid) / 1000.0 : unknown_cid_advance(f, code, text);
    out.push_back({std::move(text), static_cast<uint32_t>(len), advance, static_cast<uint8_t>(code[0])});
    p += len;
  }
  return out;
}

}  // namespace

std::optional<char32_t> single_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || s.size() != n) return std::nullopt;
  if (n == 1) return b0;
  char32_t c = b0 & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

DecodeMode decode_mode(const FontResource& font) {
  if (font.cid_cmap) return DecodeMode::kCMap;
  if (font.named_cmap) return font.to_unicode ? DecodeMode::kToUnicode : DecodeMode::kStandardEncoding;
  if (font.to_unicode) return DecodeMode::kToUnicode;
  if (font.two_byte && font.encoding_name.size() >= 8 && font.encoding_name.starts_with("Identity")) {
    return DecodeMode::kIdentity;
  }
  return DecodeMode::kSingleByte;
}

std::vector<DecodedCode> FontResource::decode_glyph_codes(std::string_view bytes) const {
  if (bytes.empty()) return {};
  switch (decode_mode(*this)) {
    case DecodeMode::kCMap: return decode_cmap(*this, bytes);
    case DecodeMode::kStandardEncoding: return decode_standard(bytes);
    case DecodeMode::kToUnicode: return decode_to_unicode(*this, bytes);
    case DecodeMode::kIdentity: return decode_identity(*this, bytes);
    case DecodeMode::kSingleByte: return decode_single(*this, bytes);
  }
  return decode_single(*this, bytes);
}

char32_t FontResource::decode_byte(uint8_t b) const {
  if (code_map) {
    if (auto c = code_map->get(b)) return *c;
  }
  if (builtin_map) {
    if (auto c = builtin_map->get(b)) return *c;
  }
  char32_t base = b;
  if (encoding_name == "WinAnsiEncoding" && b >= 0x80 && b <= 0x9F) {
    base = encoding_char(BaseEncoding::kWinAnsi, b).value_or(kFffd);
  } else if (encoding_name == "MacRomanEncoding" && b >= 0x80) {
    base = encoding_char(BaseEncoding::kMacRoman, b).value_or(kFffd);
  }
  if (base >= 0x20 && base != 0x7F) return base;
  if (code_map_fallback) {
    if (auto c = code_map_fallback->get(b)) return *c;
  }
  return kFffd;
}

std::optional<double> FontResource::face_advance_for_byte(uint8_t b) const {
  if (!face_unicode_to_gid || !face_advances) return std::nullopt;
  auto g = face_unicode_to_gid->find(decode_byte(b));
  if (g == face_unicode_to_gid->end()) return std::nullopt;
  auto a = face_advances->find(g->second);
  if (a == face_advances->end()) return std::nullopt;
  return a->second;
}

double FontResource::glyph_advance_em(uint8_t b) const {
  const int64_t i = int64_t{b} - int64_t{first_char};
  if (i >= 0 && static_cast<uint64_t>(i) < widths.size()) return widths[static_cast<size_t>(i)] / 1000.0;
  const std14_widths::WidthTable* table = standard_table(base_font);
  auto standard = [&] { return b < 32 ? 0.5 : std14_widths::table_width(*table, b).value_or(0) / 1000.0; };
  if (!widths.empty()) {
    if (missing_width > 0) return missing_width / 1000.0;
    if (table != nullptr) return standard();
    return face_advance_for_byte(b).value_or(0.5);
  }
  if (auto a = face_advance_for_byte(b)) return *a;
  if (table != nullptr) return standard();
  return missing_width > 0 ? missing_width / 1000.0 : 0.5;
}

}  // namespace velmora::pdf::fonts
