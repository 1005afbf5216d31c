// Tokens of PDF syntax over a borrowed byte span: numbers, names, strings,
// delimiters and keywords, with comments and whitespace skipped. Building
// objects from tokens is left to parser.h, operators to the content parser.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/objmodel/error.h"

namespace velmora::pdf {

// Byte classes of the format. Whitespace: NUL HT LF FF CR SP. Delimiters:
// ( ) < > [ ] { } / %. Regular: every other byte, including all above 0x7E.
// The lexers test every byte, so the classes are one table lookup each.
namespace byte_class {
inline constexpr uint8_t kWhitespace = 1;
inline constexpr uint8_t kDelimiter = 2;
[[nodiscard]] consteval std::array<uint8_t, 256> table() {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = kWhitespace;
  for (unsigned char c : std::string_view("()<>[]{}/%")) t[c] = kDelimiter;
  return t;
}
inline constexpr std::array<uint8_t, 256> kTable = table();
}  // namespace byte_class

[[nodiscard]] constexpr bool is_whitespace(unsigned char c) {
  return byte_class::kTable[c] == byte_class::kWhitespace;
}
[[nodiscard]] constexpr bool is_delimiter(unsigned char c) {
  return byte_class::kTable[c] == byte_class::kDelimiter;
}
[[nodiscard]] constexpr bool is_regular(unsigned char c) { return byte_class::kTable[c] == 0; }

// A hex digit's value, or absent for any other byte.
[[nodiscard]] constexpr std::optional<int> hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The bytes a number token is made of: a run of regular bytes made only of
// these is a number (see Lexer).
[[nodiscard]] constexpr bool is_number_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Just past the run of regular bytes that starts at `i` (`i` itself when
// none does).
[[nodiscard]] constexpr size_t regular_end_at(std::string_view data, size_t i) {
  while (i < data.size() && is_regular(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// The first offset at or after `i` that is neither whitespace nor inside a
// comment (a comment runs from "%" to the end of its line), or the end.
[[nodiscard]] constexpr size_t skip_space_at(std::string_view data, size_t i) {
  while (i < data.size()) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (is_whitespace(c)) {
      ++i;
    } else if (c == '%') {
      while (i < data.size() && data[i] != '\n' && data[i] != '\r') ++i;
    } else {
      break;
    }
  }
  return i;
}

// Whether token text `t` is the keyword `k`. The lexers ask this of every
// operator they meet; spelled out, the compare of a few bytes stays inline
// instead of becoming a library call per token.
[[nodiscard]] constexpr bool token_equals(std::string_view t, std::string_view k) {
  if (t.size() != k.size()) return false;
  for (size_t i = 0; i < k.size(); ++i) {
    if (t[i] != k[i]) return false;
  }
  return true;
}

enum class TokenKind : uint8_t {
  kEnd,            // no token left before the end of the data
  kInteger,        // `integer` holds the value
  kReal,           // `real` holds the value
  kName,           // `bytes` holds the name with #xx decoded, without "/"
  kLiteralString,  // `bytes` holds the decoded string
  kHexString,      // `bytes` holds the decoded string
  kArrayOpen,      // [
  kArrayClose,     // ]
  kDictOpen,       // <<
  kDictClose,      // >>
  kBraceOpen,      // { (PostScript calculator functions)
  kBraceClose,     // }
  kKeyword,        // any other run of regular bytes: true, R, obj, stream, an operator...
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  size_t start = 0;       // offset of the token's first byte
  size_t end = 0;         // offset just past its last byte
  std::string_view text;  // the raw bytes [start, end), borrowed from the data
  int64_t integer = 0;
  float real = 0.0F;
  std::string bytes;

  [[nodiscard]] bool is_keyword(std::string_view k) const {
    return kind == TokenKind::kKeyword && text == k;
  }
};

// Reads tokens one at a time. The lexer borrows the data: it must outlive
// the lexer and every Token::text taken from it.
//
// Numbers are read as common readers do:
//  - a run of regular bytes made only of digits, "+", "-" and "." is a number;
//  - its sign is that of its first byte; further signs ("--3", "1-2") are
//    ignored, so "--3" is -3 and "1-2" is 12;
//  - ".5", "+.5", "-.002" and "4." are reals; a second "." is a syntax error;
//  - a number with no digit at all ("-", ".") is the integer 0;
//  - an integer that does not fit int64 becomes a real, and a real beyond
//    the float range is refused with "limit:parser-number-range".
// Literal strings decode \n \r \t \b \f \( \) \\ and \ddd (1-3 octal
// digits, overflow above 0xFF dropped), drop a backslash before any other
// byte, join a backslash-EOL continuation, and turn CR and CRLF into LF.
// Hex strings skip whitespace and pad an odd last digit with 0.
class Lexer {
 public:
  explicit Lexer(std::string_view data, size_t pos = 0) : data_(data), pos_(pos) {}

  // The next token, or kEnd at the end of the data. Fails with kSyntax on
  // an unterminated string, a bad hex digit, a stray ")" or ">", or a
  // malformed number; with kLimit when a token exceeds its bound. After an
  // error the position is unspecified.
  [[nodiscard]] std::expected<Token, ObjError> next();

  // Skips whitespace and comments; returns the new position.
  size_t skip_space();

  [[nodiscard]] size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  [[nodiscard]] std::string_view data() const { return data_; }
  [[nodiscard]] bool at_end() const { return pos_ >= data_.size(); }

 private:
  [[nodiscard]] std::expected<Token, ObjError> lex_literal_string(size_t start);
  [[nodiscard]] std::expected<Token, ObjError> lex_hex_string(size_t start);
  [[nodiscard]] std::expected<Token, ObjError> lex_name(size_t start);
  [[nodiscard]] std::expected<Token, ObjError> lex_regular(size_t start);
  [[nodiscard]] Token make(TokenKind kind, size_t start, size_t end) const;

  std::string_view data_;
  size_t pos_ = 0;
};

// Reads a number token's text (see Lexer); kKeyword when the text is not a
// number. Exposed so that the content parser and tests share the one rule.
[[nodiscard]] std::expected<Token, ObjError> classify_regular(std::string_view text, size_t start);

}  // namespace velmora::pdf
