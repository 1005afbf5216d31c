// Unicode character properties, normalisation, case mapping and ASCII folding over ICU: the one
// place every subsystem takes them from, so that two callers never disagree on what a letter or a
// space is. The text functions take UTF-8 (an ill-formed sequence reads as U+FFFD), return owned
// UTF-8 and never fail; they use ICU's root locale, never the process's (no Turkish dotless i by
// accident).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::types {

// Alphabetic or numeric (Unicode Alphabetic property, or general category Nd, Nl or No).
[[nodiscard]] bool is_alphanumeric(char32_t c);
// The Unicode White_Space property (U+00A0 and U+2007 included; U+180E and U+200B not).
[[nodiscard]] bool is_unicode_space(char32_t c);
// The Unicode Alphabetic property (letters, Nl, and Other_Alphabetic such as the vowel signs of
// Indic scripts).
[[nodiscard]] bool is_alphabetic(char32_t c);
// The Unicode Uppercase property (Lu and Other_Uppercase such as the circled capitals).
[[nodiscard]] bool is_uppercase(char32_t c);
// The Unicode Lowercase property (Ll and Other_Lowercase).
[[nodiscard]] bool is_lowercase(char32_t c);
// General category Nd (decimal digits of any script; not superscripts, fractions or Roman
// numerals).
[[nodiscard]] bool is_decimal_digit(char32_t c);
// General category N (Nd, Nl, No): decimal digits of any script, letter numbers such as the Roman
// numerals, and other numbers such as superscripts, fractions and circled digits.
[[nodiscard]] bool is_numeric_category(char32_t c);
// General category M (Mn, Mc, Me): the combining marks that NFD splits off accented letters.
[[nodiscard]] bool is_mark(char32_t c);

// Canonical decomposition (NFD), canonical composition (NFC) and compatibility composition (NFKC)
// of `s`.
[[nodiscard]] std::string to_nfd(std::string_view s);
[[nodiscard]] std::string to_nfc(std::string_view s);
[[nodiscard]] std::string to_nfkc(std::string_view s);

// Full case mapping: a character may map to several ("ß" upper-cases to "SS", "İ" lower-cases to
// "i" + U+0307), so the result can be longer than `s`.
[[nodiscard]] std::string to_upper_full(std::string_view s);
[[nodiscard]] std::string to_lower_full(std::string_view s);
// The first character of the full lower-case mapping of `c` taken on its own, without context:
// "İ" (U+0130) gives "i", the first of "i" + U+0307; a character without a mapping, or a value that
// is not a scalar, gives itself.
[[nodiscard]] char32_t first_of_lower_full(char32_t c);

// The normal form in which name tokens are compared: `s` decomposed canonically (NFD), then only
// its ASCII letters kept, upper-cased. Combining marks, digits, punctuation, spaces and letters
// without an ASCII decomposition ("ß", "Æ", "ł") are dropped, so "José" and "Jose" + U+0301 both
// give "JOSE", "O'Brien" gives "OBRIEN" and "12-34" gives "".
[[nodiscard]] std::string ascii_fold(std::string_view s);

// ICU counts a text's length in int32_t, and NFKC may turn one character into 18 UTF-16 units, so
// the text functions hand ICU pieces of at most this many bytes.
inline constexpr size_t kUnicodePieceBytes = size_t{1} << 24;

// `s` cut into pieces of at most `piece_bytes` bytes that join back to `s`, each cut made just
// before an ASCII white-space byte (where no normalisation composes and no case mapping looks
// across), or, in a run with no such byte, at a character boundary. Exposed for tests.
[[nodiscard]] std::vector<std::string_view> unicode_pieces(std::string_view s, size_t piece_bytes);

// The scalars of UTF-8 text; an ill-formed sequence gives U+FFFD. Never fails.
[[nodiscard]] std::vector<char32_t> utf8_scalars(std::string_view s);

// Appends the UTF-8 form of `c` (a surrogate or a value past U+10FFFF gives U+FFFD).
void append_utf8(std::string& out, char32_t c);

}  // namespace velmora::types
