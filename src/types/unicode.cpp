/*
 * Classifies code points by Unicode property and maps UTF-8 text through ICU. The whole-text
 * mappings share one path: the text is cut into pieces, each piece becomes UTF-16, is changed in
 * place and is appended to the result as UTF-8. Case mappings of whole text use the root locale,
 * so the machine's language settings do not alter them. Conversion between code points and UTF-8
 * is done by hand, without ICU.
 */
#include "types/unicode.h"

#include <algorithm>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "types/utf8.h"

namespace velmora::types {

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric_category(c); }

bool is_unicode_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_uppercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool is_lowercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}
bool is_decimal_digit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}
// The mask covers Nd, Nl and No, so "½" and "Ⅳ" pass here but fail is_decimal_digit.
bool is_numeric_category(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

// The pieces are views into `s`, which must outlive them, and joined in order they give back `s`
// exactly.
std::vector<std::string_view> unicode_pieces(std::string_view s, size_t piece_bytes) {
  std::vector<std::string_view> out;
  piece_bytes = std::max<size_t>(piece_bytes, 1);
  while (s.size() > piece_bytes) {
    // The cut falls before the whitespace, which then opens the next piece. With piece_bytes 5,
    // "ab cd ef" gives "ab cd" and " ef". Whitespace neither composes with the text before it nor
    // continues a word, so normalisation and case mapping come out the same as on the uncut text.
    size_t cut = s.find_last_of(" \t\n\v\f\r", piece_bytes);
    if (cut == std::string_view::npos || cut == 0) {
      // One long word: any character boundary will do, at the cost of exactness across this cut.
      cut = piece_bytes;
      while (cut > 0 && is_utf8_continuation(static_cast<unsigned char>(s[cut]))) --cut;
      // A limit smaller than the first character walks back to 0; cutting at the limit splits that
      // character but keeps the loop advancing.
      if (cut == 0) cut = piece_bytes;
    }
    out.push_back(s.substr(0, cut));
    s.remove_prefix(cut);
  }
  // Empty input still yields one empty piece.
  if (!s.empty() || out.empty()) out.push_back(s);
  return out;
}

namespace {

// The length is narrowed to int32_t, so pass a bounded piece here, not a whole text. Malformed
// UTF-8 becomes U+FFFD.
icu::UnicodeString icu_from_utf8(std::string_view piece) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
}

// ICU's built-in normaliser instances live for the process; getting one fails only when ICU's data
// is missing, a broken installation the engine cannot run without (a program fault).
const icu::Normalizer2& icu_normalizer(const icu::Normalizer2* (*instance)(UErrorCode&)) {
  // ICU calls do nothing when handed a status that already holds a failure, so it must start at
  // U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::logic_error("ICU has no normalisation data");
  return *n;
}

// Runs `op` over each piece of `s` (ICU counts a text's length in int32_t) and joins the results.
template <typename Op>
std::string icu_map_pieces(std::string_view s, Op op) {
  std::string out;
  out.reserve(s.size());
  for (std::string_view piece : unicode_pieces(s, kUnicodePieceBytes)) {
    icu::UnicodeString u = icu_from_utf8(piece);
    op(u);
    // toUTF8String appends to `out`, which is what joins the pieces in order.
    u.toUTF8String(out);
  }
  return out;
}

std::string icu_normalize(std::string_view s, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  const icu::Normalizer2& n = icu_normalizer(instance);
  return icu_map_pieces(s, [&n](icu::UnicodeString& u) {
    UErrorCode status = U_ZERO_ERROR;
    u = n.normalize(u, status);
    if (U_FAILURE(status)) throw std::logic_error(u_errorName(status));
  });
}

}  // namespace

std::string to_nfd(std::string_view s) {
  return icu_normalize(s, &icu::Normalizer2::getNFDInstance);
}
std::string to_nfc(std::string_view s) {
  return icu_normalize(s, &icu::Normalizer2::getNFCInstance);
}
// Compatibility forms are replaced too, so the ligature "ﬁ" becomes the two letters "fi"; to_nfc
// leaves it alone.
std::string to_nfkc(std::string_view s) {
  return icu_normalize(s, &icu::Normalizer2::getNFKCInstance);
}

// One character may become several ("ß" gives "SS"), so offsets into `s` do not hold in the
// result.
std::string to_upper_full(std::string_view s) {
  return icu_map_pieces(s, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

// Lower-casing sees the surrounding letters: a capital sigma that ends a word becomes "ς",
// elsewhere "σ".
std::string to_lower_full(std::string_view s) {
  return icu_map_pieces(s, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

// Maps one character without context and keeps only the first character of the result: U+0130
// lower-cases to "i" plus U+0307, and "i" is returned.
char32_t first_of_lower_full(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // U16_APPEND_UNSAFE does not check its input, so surrogates and values past U+10FFFF are
  // returned unchanged before reaching it.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  // No full lower-case mapping is longer than three characters; eight UTF-16 units hold any.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToLower(dest, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || len <= 0) return c;
  UChar32 first = 0;
  // U16_GET joins a surrogate pair, so a letter beyond U+FFFF comes back whole and not as half a
  // pair.
  U16_GET(dest, 0, 0, std::min<int32_t>(len, 8), first);
  return static_cast<char32_t>(first);
}

// Reduces text to its ASCII letters in upper case: "Émile-2" gives "EMILE". A letter with no
// decomposition is lost, so "Søren" gives "SREN".
std::string ascii_fold(std::string_view s) {
  // After NFD a letter's accents are separate combining marks and everything left that is not an
  // ASCII letter is dropped, marks included. ASCII text is its own NFD, and most page words are
  // ASCII, so they skip the trip through ICU.
  const auto keep_ascii_letters = [](std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
      if (ch >= 'a' && ch <= 'z') {
        out.push_back(static_cast<char>(ch - 'a' + 'A'));
      } else if (ch >= 'A' && ch <= 'Z') {
        out.push_back(ch);
      }
    }
    return out;
  };
  const bool all_ascii =
      std::ranges::all_of(s, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  return all_ascii ? keep_ascii_letters(s) : keep_ascii_letters(to_nfd(s));
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written in their place.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC takes this branch: its top 4, middle 6 and low 6 bits give E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::vector<char32_t> utf8_scalars(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  const std::string clean = is_valid_utf8(s) ? std::string() : to_utf8_lossy(s);
  // `clean` stays empty when `s` is already valid, which avoids a copy; otherwise `t` views
  // `clean`, so `clean` must live as long as the loop.
  const std::string_view t = clean.empty() ? s : std::string_view(clean);
  for (size_t i = 0; i < t.size();) {
    // The lead byte sets the length and the first bits, and each following byte adds six more: C3
    // A9 starts as 3 and becomes (3 << 6) | 0x29, which is U+00E9.
    const auto b = static_cast<uint8_t>(t[i]);
    char32_t c = 0;
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b >> 5) == 0x6) {
      c = b & 0x1F;
      n = 2;
    } else if ((b >> 4) == 0xE) {
      c = b & 0x0F;
      n = 3;
    } else {
      c = b & 0x07;
      n = 4;
    }
    for (size_t k = 1; k < n && i + k < t.size(); ++k)
      c = (c << 6) | (static_cast<uint8_t>(t[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

}  // namespace velmora::types
