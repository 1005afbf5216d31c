// Embedded font programs: reads a descriptor's TrueType/OpenType face (through FreeType) or bare CFF program
// into glyph maps, advances, face metrics and control-code text. Choosing how a font uses them is font parsing's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pdf/content/glyphnames.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::fonts {

// A map from one-byte codes to characters, with "no entry" distinct from
// every character. Fixed size: a font has at most 256 one-byte codes.
class ByteCharMap {
 public:
  ByteCharMap() { chars_.fill(kNone); }

  [[nodiscard]] std::optional<char32_t> get(uint8_t code) const {
    return chars_[code] == kNone ? std::nullopt : std::optional<char32_t>(chars_[code]);
  }
  [[nodiscard]] bool contains(uint8_t code) const { return chars_[code] != kNone; }
  // Replaces an earlier entry for the code.
  void set(uint8_t code, char32_t c) {
    if (chars_[code] == kNone) ++count_;
    chars_[code] = c;
  }
  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

 private:
  // Above U+10FFFF, so never a character a map could hold.
  static constexpr char32_t kNone = 0xFFFFFFFF;
  std::array<char32_t, 256> chars_{};
  size_t count_ = 0;
};

using GidToUnicode = std::unordered_map<uint16_t, char32_t>;
using UnicodeToGid = std::unordered_map<char32_t, uint16_t>;
// Glyph id -> advance in em, floor(advance * 1000 / units per em) / 1000.
using GlyphAdvances = std::unordered_map<uint16_t, double>;

// Descriptor /Flags bits read here.
inline constexpr uint32_t kFlagSymbolic = 4;
inline constexpr uint32_t kFlagNonsymbolic = 32;

// What an embedded program tells about a font. Every map is absent (null)
// rather than empty when the program gave nothing for it; gid_to_unicode
// and face_unicode_to_gid are both present or both absent.
struct EmbeddedProgram {
  // A TrueType/OpenType face was parsed and has a non-zero units per em.
  bool face_read = false;
  // Ascender and descender of the face divided by its units per em.
  double face_ascender = 0;
  double face_descender = 0;
  std::shared_ptr<const GidToUnicode> gid_to_unicode;
  std::shared_ptr<const UnicodeToGid> face_unicode_to_gid;
  std::shared_ptr<const GlyphAdvances> face_advances;
  // Text for the codes 0-31 and 127 only; values are U+0020 or above and
  // outside U+007F-U+009F.
  std::optional<ByteCharMap> code_map_fallback;
  // Text of every code of a Type 1 (/FontFile) or bare CFF (/FontFile3
  // /Type1C) program's built-in encoding, through its glyph names; values
  // under the same rule as the control-code map. What a font without an
  // /Encoding name shows: TeX symbol fonts put braces, relations and
  // operators at codes that no standard encoding gives those characters.
  std::optional<ByteCharMap> builtin_encoding;
};

// The descriptor's program: /FontFile2, else a /FontFile3 of /Subtype
// /OpenType, read as a TrueType/OpenType face; when that gives no
// control-code map, a /FontFile3 of /Subtype /Type1C read as CFF (other
// FontFile3 subtypes are not read), and lastly a /FontFile (Type 1) for its
// encoding's control codes. Streams are decoded through the bounded
// decoder (counted in the decoded-bytes tally). Never fails: anything
// missing, over the decode limit or rejected by the parsers leaves its
// results absent. The built-in encoding's glyph names read as `names`
// (the font's, by its /BaseFont) say.
[[nodiscard]] EmbeddedProgram read_embedded_program(const Document& doc,
                                                    const Dictionary& descriptor, uint32_t flags,
                                                    GlyphNames names = GlyphNames::kText);

// The face reading alone, over decoded TrueType/OpenType bytes (taken over).
// Nothing but an empty result when the parser rejects the bytes or the face
// has 0 units per em.
[[nodiscard]] EmbeddedProgram read_face_program(std::string bytes, uint32_t flags);

// Text of the codes 0-31 and 127 from a bare CFF program's built-in
// encoding and glyph names; nothing when the program cannot be read or
// names no such code usefully.
[[nodiscard]] std::optional<ByteCharMap> cff_control_codes(std::string_view program);

// The same from a Type 1 program (/FontFile): its built-in encoding's glyph
// names. Old TeX documents rely on it: their fonts carry no /Encoding and
// put the ligatures and accents at codes 0-31.
[[nodiscard]] std::optional<ByteCharMap> type1_control_codes(std::string bytes);

// Every code of a Type 1 program's built-in encoding, and of a bare CFF
// program's, with the text its glyph name gives in a font whose names are
// `names`; nothing when the program cannot be read or names no code usefully.
[[nodiscard]] std::optional<ByteCharMap> type1_builtin_codes(std::string bytes,
                                                             GlyphNames names = GlyphNames::kText);
[[nodiscard]] std::optional<ByteCharMap> cff_builtin_codes(std::string_view program,
                                                           GlyphNames names = GlyphNames::kText);

// True for a character kept in a control-code map: U+0020 or above and
// outside U+007F-U+009F.
[[nodiscard]] constexpr bool usable_fallback_char(char32_t c) {
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

}  // namespace velmora::pdf::fonts
