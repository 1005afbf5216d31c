// Character classes come from the C library's C.UTF-8 locale (Unicode letters and digits); when
// that locale is missing only ASCII counts, which still serves English pages.
#include "text_measures.h"

#include <locale.h>
#include <wctype.h>
#include <hunspell/hunspell.hxx>

#include <array>
#include <filesystem>

#include "common/framing.h"

namespace velmora::ocrhelper {

namespace {

// Where the en_US dictionary is looked for.
constexpr std::array<const char*, 3> kSpellDirs = {"/usr/share/hunspell", "/usr/share/myspell",
                                                   "/usr/share/myspell/dicts"};

// The code point at `at` and its byte length; an invalid byte reads as U+FFFD of length 1.
std::pair<char32_t, size_t> measures_decode(std::string_view s, size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
  // continuation byte (0x80 to 0xBF) matches no case and gets 0.
  const size_t len = b0 < 0x80         ? 1
                     : (b0 >> 5) == 6  ? 2
                     : (b0 >> 4) == 14 ? 3
                     : (b0 >> 3) == 30 ? 4
                                       : 0;
  // A stray or cut-off sequence still reports length 1, because callers advance by the returned
  // length and a 0 would loop forever.
  if (len == 0 || at + len > s.size()) return {U'\uFFFD', 1};
  if (len == 1) return {b0, 1};
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    // Only the lead byte is consumed here, so the byte that broke the sequence is decoded afresh
    // on the next call.
    if ((b & 0xC0) != 0x80) return {U'\uFFFD', 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

bool measures_is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

locale_t measures_utf8_locale() {
  // Created on first use and kept for the life of the process. It is null when the locale is
  // missing, so callers test it before passing it on.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool measures_is_letter(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower case ('A' 0x41 becomes 0x61), and ASCII is
  // settled without needing the locale.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  const locale_t loc = measures_utf8_locale();
  return loc != static_cast<locale_t>(nullptr) && iswalpha_l(static_cast<wint_t>(c), loc);
}

bool measures_is_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

bool measures_is_alnum(char32_t c) {
  if (c < 0x80) return measures_is_letter(c) || (c >= '0' && c <= '9');
  const locale_t loc = measures_utf8_locale();
  // Marks are matched by range, so they count even without the locale. An "e" followed by U+0301
  // counts as two characters.
  return measures_is_mark(c) ||
         (loc != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), loc));
}

size_t alnum_count(std::string_view s) {
  size_t n = 0;
  for (size_t at = 0; at < s.size();) {
    const auto [cp, len] = measures_decode(s, at);
    n += measures_is_alnum(cp);
    at += len;
  }
  return n;
}

}  // namespace

// The tokens are views into `text`, so its storage must outlive them. "ab  cd" gives the byte
// ranges [0, 2) and [4, 6).
std::vector<Token> split_into_tokens(std::string_view text) {
  std::vector<Token> tokens;
  size_t start = std::string_view::npos;
  for (size_t at = 0; at < text.size();) {
    const auto [cp, len] = measures_decode(text, at);
    if (measures_is_space(cp)) {
      // `start` is npos between tokens, so leading or repeated whitespace yields no empty token.
      if (start != std::string_view::npos)
        tokens.push_back({text.substr(start, at - start), start, at});
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += len;
  }
  // A token that runs to the end of the text has no whitespace after it to close it.
  if (start != std::string_view::npos) {
    tokens.push_back({text.substr(start), start, text.size()});
  }
  return tokens;
}

// The first directory that holds both files wins. The error_code overloads turn a failed lookup
// into "not there" instead of an exception.
SpellChecker::SpellChecker() {
  for (const char* dir : kSpellDirs) {
    const std::filesystem::path aff = std::filesystem::path(dir) / "en_US.aff";
    const std::filesystem::path dic = std::filesystem::path(dir) / "en_US.dic";
    std::error_code ec;
    if (std::filesystem::exists(aff, ec) && std::filesystem::exists(dic, ec)) {
      hunspell_ = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
      return;
    }
  }
  helper::log_err("velmora-ocr: no en_US spelling dictionary found; orientation scores are 0");
}

// Defined here because the header only forward-declares Hunspell, and unique_ptr needs the
// complete type to delete it.
SpellChecker::~SpellChecker() = default;

bool SpellChecker::is_correct(const std::string& word) const {
  return hunspell_ != nullptr && hunspell_->spell(word);
}

size_t readable_chars(const std::vector<Observation>& lines) {
  size_t n = 0;
  for (const Observation& line : lines) n += alnum_count(line.text);
  return n;
}

// Ten readable characters at confidence 0.9 and four at 0.5 score 9 + 2 = 11.
double read_score(const std::vector<Observation>& lines) {
  double score = 0;
  for (const Observation& line : lines) {
    score += static_cast<double>(alnum_count(line.text)) * line.confidence;
  }
  return score;
}

// Digits and punctuation are dropped before the lookup, so "(Hello," is checked as "Hello" and
// adds 5. Line confidence plays no part.
double orientation_score(const std::vector<Observation>& lines, const SpellChecker& spell) {
  double score = 0;
  for (const Observation& line : lines) {
    for (const Token& token : split_into_tokens(line.text)) {
      std::string letters;
      size_t count = 0;
      for (size_t at = 0; at < token.text.size();) {
        const auto [cp, len] = measures_decode(token.text, at);
        if (measures_is_letter(cp)) {
          letters.append(token.text.substr(at, len));
          // Counts code points, while `letters` grows by bytes, so an accented letter weighs the
          // same as a plain one.
          ++count;
        }
        at += len;
      }
      // One- and two-letter remains are ignored even when they spell a word: "12th" leaves "th"
      // and adds nothing.
      if (count > 2 && spell.is_correct(letters)) score += static_cast<double>(count);
    }
  }
  return score;
}

std::optional<std::string> json_quote(std::string_view text) {
  if (!helper::is_valid_utf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall into the
    // control-character branch below without this cast.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace velmora::ocrhelper
