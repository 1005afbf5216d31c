// Font resources: parses a PDF font object (simple, Type 3, Type0 with its CIDFont and CMap) into the one
// record the content engine reads text and advances from. Building font maps is fontmap.h's; decoding is glyphdecode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/content/cmap.h"
#include "pdf/content/fontprog.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::fonts {

// Which kind of ExtGState font record a FontResource is (the font-map
// builder makes the first three; parse_font always gives kNotGs).
enum class GsKind : uint8_t {
  kNotGs,        // a font from a /Font resource
  kFontAndSize,  // /Font [font size]: the record is the font, gs_size the size
  kSizeOnly,     // a size but no usable font: an empty record with gs_size
  kNothing,      // no size: an empty record
};

// One character code of a shown string, in string order.
struct DecodedCode {
  std::string text;       // UTF-8; usually one character, several when a ToUnicode map says so
  uint32_t code_len = 1;  // string bytes the code occupies (at least 1)
  double advance = 0;     // glyph-space advance / 1000 (a fraction of the font size)
  uint8_t first_byte = 0;
  friend bool operator==(const DecodedCode&, const DecodedCode&) = default;
};

// How the code bytes of a Unicode-keyed CMap spell their character.
enum class CMapText : uint8_t {
  kNone,   // codes are not Unicode (Shift-JIS, EUC, GBK, Big5, UHC, ISO-2022, embedded)
  kUcs2,   // Uni*-UCS2-*: a two-byte code is its BMP character
  kUtf16,  // Uni*-UTF16-*: codes are UTF-16BE units (a surrogate pair is one 4-byte code)
  kUtf32,  // Uni*-UTF32-*: a four-byte code is the code point
  kUtf8,   // Uni*-UTF8-*: codes are UTF-8 sequences
};

// Where a composite font's CIDs come from under its CMap.
enum class CidSource : uint8_t {
  kUnknown,   // a predefined CMap whose code -> CID table is not built in
  kIdentity,  // CID = code value (an embedded CMap that uses Identity-H/V)
  kTable,     // the cidchar/cidrange entries of an embedded CMap
};

// The CMap of a Type0 font whose /Encoding is not Identity: how shown
// strings split into codes (the code-space ranges) and what each code is.
struct CidCMap {
  std::string name;  // the predefined name, or an embedded stream's /CMapName
  std::vector<cmap::CodespaceRange> codespace;
  CMapText text = CMapText::kNone;
  CidSource cids = CidSource::kUnknown;
  // (code length << 32 | code value) -> CID, for kTable.
  std::unordered_map<uint64_t, uint32_t> code_to_cid;
  // kTable over a usecmap of Identity: codes without an entry keep CID = value.
  bool identity_fallback = false;
  bool vertical = false;  // -V or /WMode 1: glyphs advance downwards
  // True when cidrange expansion stopped at kMaxCidMapEntries.
  bool cid_map_capped = false;

  // Bytes the code at the start of `bytes` takes (bytes not empty): the
  // shortest n whose first n bytes lie in a range of length n byte by byte;
  // without a full match, the shortest range length whose first byte
  // matches, else the shortest range length; never more than bytes.size()
  // and at least 1.
  [[nodiscard]] size_t code_length_at(std::string_view bytes) const;
  // The code's CID: kIdentity gives its value, kTable its entry (CID 0, the
  // notdef glyph, for a code no entry names), kUnknown nothing.
  [[nodiscard]] std::optional<uint32_t> cid_of(std::string_view code) const;
};

// The CMaps whose code spaces are built in, by their predefined names
// (the "-H"/"-V" forms of the Adobe-GB1, -CNS1, -Japan1 and -Korea1
// collections): the Unicode CMaps (UCS2, UCS2-HW, UTF16, UTF32, UTF8), the
// Shift-JIS (RKSJ), EUC, GBK, GBK2K, Big5 (B5, ETen, HKscs and relatives),
// UHC and ISO-2022 (H, V, Add, Ext, NWP, GB, GBT, KSC, CNS1, CNS2, 78, Hojo)
// families. Nothing for any other name, Identity-H/V included.
[[nodiscard]] std::optional<CidCMap> predefined_cmap(std::string_view name);

// An embedded CMap stream's decoded bytes: code-space ranges, cidchar and
// cidrange entries, /CMapName, /WMode and a usecmap of a predefined name
// (whose code space and CIDs it inherits). Nothing when no code space is
// known. Never fails.
[[nodiscard]] std::optional<CidCMap> read_embedded_cmap(std::string_view bytes);

// Total number of CIDs that cidrange entries of one embedded CMap expand to:
// sixteen whole two-byte code spaces, far past any font (CID fonts stop at
// 65,535 glyphs); without it a 128 MiB stream could ask for billions.
inline constexpr uint64_t kMaxCidMapEntries = uint64_t{1} << 20;
// One cidrange spans at most the whole two-byte code space.
inline constexpr uint64_t kMaxCidRangeCodes = 65536;

// One /W range entry (first last width) covers fewer than this many CIDs.
inline constexpr uint64_t kMaxWidthRangeCodes = 65536;
// All /W entries of one font together assign at most this many widths. The
// per-entry bound alone lets a large /W array of full ranges cost billions
// of insertions; sixteen whole CID spaces is far past any real font.
inline constexpr uint64_t kMaxWidthEntriesTotal = uint64_t{1} << 20;

// One parsed font. Built once by parse_font (or, for ExtGState records, by
// the font-map builder), never changed afterwards; shared between maps as
// SharedFont. Optional maps are null/absent rather than empty when nothing
// was found.
struct FontResource {
  GsKind gs_kind = GsKind::kNotGs;
  double gs_size = 0;  // only for kFontAndSize and kSizeOnly
  std::string base_font;
  std::string subtype;                 // /Subtype as text, empty when absent
  std::vector<double> widths;          // /Widths x width scale: thousandths of an em
  uint32_t first_char = 0;
  double missing_width = 0;            // descriptor /MissingWidth, unscaled
  std::string encoding_name;           // /Encoding name, or /BaseEncoding of a dictionary
  std::optional<ByteCharMap> code_map;           // /Differences (and the ZapfDingbats fill)
  std::optional<ByteCharMap> code_map_fallback;  // codes 0-31, 127 from the embedded program
  // Every code of the embedded Type 1 or CFF program's built-in encoding;
  // set only for a simple font whose dictionary names no encoding, where
  // that encoding is the one in force (under /Differences, which win).
  std::optional<ByteCharMap> builtin_map;
  std::shared_ptr<const cmap::CMap> to_unicode;
  bool two_byte = false;
  bool named_cmap = false;
  std::shared_ptr<const std::unordered_map<uint32_t, double>> cid_widths;  // /W, unscaled
  // True when /W assigned more than kMaxWidthEntriesTotal widths: the rest
  // of the array was not read.
  bool cid_widths_capped = false;
  double default_width = 1000;                                             // /DW
  std::shared_ptr<const std::vector<uint16_t>> cid_to_gid;                 // absent: gid = CID
  std::shared_ptr<const GidToUnicode> gid_to_unicode;
  std::shared_ptr<const UnicodeToGid> face_unicode_to_gid;
  std::shared_ptr<const GlyphAdvances> face_advances;
  double ascent = 0.8;
  double descent = -0.2;
  // The CMap of a Type0 font whose encoding is neither Identity nor without
  // a known code space; decoding then splits codes by it.
  std::shared_ptr<const CidCMap> cid_cmap;
  // /FontFile, /FontFile2 or /FontFile3 is present in the descriptor.
  bool has_font_file = false;

  // True when one of the font's tables stopped at its cap (the ToUnicode
  // map, the CID map of its CMap, its /W widths): some codes then read
  // through fallbacks or advance by a default width, so neither the text nor
  // where it stands is certain. No real font comes near the caps.
  [[nodiscard]] bool table_capped() const;

  // Glyph-code decoding (glyphdecode.cpp). None of them fails: a code that
  // nothing maps gives U+FFFD.
  // The codes of a shown string with their text and advances; they span
  // the bytes exactly, in order.
  [[nodiscard]] std::vector<DecodedCode> decode_glyph_codes(std::string_view bytes) const;
  // The character of a one-byte code.
  [[nodiscard]] char32_t decode_byte(uint8_t b) const;
  // The advance of a one-byte code as a fraction of the font size.
  [[nodiscard]] double glyph_advance_em(uint8_t b) const;
  // The advance of a one-byte code measured in the font's face, in em.
  [[nodiscard]] std::optional<double> face_advance_for_byte(uint8_t b) const;
};

// Whether the font writes vertically: a composite font whose CMap is an -V one (Identity-V
// included) or says /WMode 1. Its codes advance down the page instead of along the baseline.
[[nodiscard]] inline bool writes_vertically(const FontResource& font) {
  return font.two_byte &&
         (font.encoding_name.ends_with("-V") || (font.cid_cmap && font.cid_cmap->vertical));
}

// Fonts are compared by this handle's identity.
using SharedFont = std::shared_ptr<const FontResource>;

// The font record of a font object already taken from the document (callers
// resolve references first). Nothing only when `font` is not a dictionary;
// every missing, wrong or unreadable entry leaves its field at the default.
// Streams (ToUnicode, embedded CMap, font programs, CIDToGIDMap) are decoded
// through the bounded decoder and counted in the decoded-bytes tally.
[[nodiscard]] std::optional<FontResource> parse_font(const Document& doc, const Object& font);

// `o` itself when it is not a reference; otherwise the object the reference
// chain leads to (at most kMaxReferenceChain links), or nullptr when a link
// is missing. Returns borrowed.
[[nodiscard]] const Object* resolve(const Document& doc, const Object& o);
// Reference chains longer than this count as broken: no producer chains
// references, and a loop must end.
inline constexpr int kMaxReferenceChain = 32;

// The CIDFont's /CIDToGIDMap stream as big-endian 16-bit glyph ids indexed
// by CID (an odd last byte ignored); null for /Identity, a missing entry,
// another kind, or a failed decode.
[[nodiscard]] std::shared_ptr<const std::vector<uint16_t>> load_cid_to_gid(const Document& doc,
                                                                           const Dictionary& cid_font);

}  // namespace velmora::pdf::fonts
