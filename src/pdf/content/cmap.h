// ToUnicode CMap reader: turns the decoded bytes of a font's /ToUnicode
// stream into code -> text mappings and the code-space ranges. Splitting
// shown strings into codes and choosing fallbacks is left to glyph decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pdf/content/glyphnames.h"

namespace velmora::pdf::cmap {

// The bytes of a code as a big-endian number, in 32 bits: of a code longer
// than four bytes only the last four count.
[[nodiscard]] uint32_t code_value(std::string_view code);

// One begincodespacerange entry: codes of lo.size() bytes whose every byte
// lies between the matching bytes of lo and hi.
struct CodespaceRange {
  std::string lo;
  std::string hi;
};

struct CMap {
  // Distinct byte lengths of the code-space ranges' low codes, ascending.
  std::vector<size_t> codespace_lens;
  // Distinct byte lengths of the keys of `map`, ascending (never 0).
  std::vector<size_t> key_lens;
  // Code bytes -> UTF-8 text (never empty).
  std::unordered_map<std::string, std::string> map;
  // The code-space ranges as written (lo and hi of equal, non-zero length),
  // for splitting strings whose codes mix lengths (see code_length_at).
  std::vector<CodespaceRange> codespace_ranges;
  // True when a cap stopped reading (bfrange expansion past
  // kMaxRangeExpansion, or more distinct codes than a CMap may hold): some
  // codes of this font then read through fallbacks, which callers that must
  // be certain of the text can treat as unreadable.
  bool capped = false;

  // The length of the code at the start of `bytes` by the code-space
  // ranges: the shortest n such that the first n bytes lie in a range of
  // length n, byte by byte. Nothing when no range matches (or there are no
  // ranges, or `bytes` is empty).
  [[nodiscard]] std::optional<size_t> code_length_at(std::string_view bytes) const;
};

// Every bfrange with a hex destination expands to at most this many codes
// (the whole two-byte code space).
inline constexpr uint64_t kMaxRangeCodes = 65536;

// All bfranges of one CMap together expand to at most this many codes:
// sixteen whole two-byte code spaces, far beyond any font's glyph count
// (CID fonts stop at 65,535 glyphs). Without it a 128 MiB stream of
// full-width ranges would expand to billions of entries.
inline constexpr uint64_t kMaxRangeExpansion = uint64_t{1} << 20;

// One token of a CMap stream.
struct HexToken {
  std::string bytes;
  friend bool operator==(const HexToken&, const HexToken&) = default;
};
struct ArrayOpenToken {
  friend bool operator==(const ArrayOpenToken&, const ArrayOpenToken&) = default;
};
struct ArrayCloseToken {
  friend bool operator==(const ArrayCloseToken&, const ArrayCloseToken&) = default;
};
struct IntegerToken {
  int64_t value = 0;
  friend bool operator==(const IntegerToken&, const IntegerToken&) = default;
};
struct NameToken {
  std::string text;  // UTF-8, ill-formed bytes replaced
  friend bool operator==(const NameToken&, const NameToken&) = default;
};
struct KeywordToken {
  std::string text;
  friend bool operator==(const KeywordToken&, const KeywordToken&) = default;
};
using Token = std::variant<HexToken, ArrayOpenToken, ArrayCloseToken, IntegerToken, NameToken, KeywordToken>;

// The tokens of a CMap stream. Comments, literal strings and dictionary
// brackets give no token; an unterminated hex string or comment ends the
// list. Never fails.
[[nodiscard]] std::vector<Token> tokenize(std::string_view bytes);

// Reads the bfchar, bfrange and codespacerange sections; everything else
// of the CMap syntax is skipped. Nothing when no code is mapped (even when
// code-space ranges were read). Never fails.
[[nodiscard]] std::optional<CMap> parse_cmap(std::string_view bytes);

}  // namespace velmora::pdf::cmap
