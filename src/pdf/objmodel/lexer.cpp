#include "pdf/objmodel/lexer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "pdf/objmodel/limits.h"
#include "types/checked.h"

namespace velmora::pdf {
namespace {

using types::checked_add;
using types::checked_mul;

// The digits of a number token, split at its one decimal point, with signs
// dropped; see the Lexer comment for why signs after the first are ignored.
// The digits are views into the token, or into `held` when a sign or a
// second point interrupts them.
struct NumberParts {
  bool negative = false;
  std::string_view int_digits;
  std::string_view frac_digits;
  int dots = 0;
  // True when the token already reads "[-]digits[.digits]", which is the
  // canonical form parse_real hands on.
  bool canonical = false;
};

struct HeldDigits {
  std::string int_digits;
  std::string frac_digits;
};

bool lexer_digit(char c) { return c >= '0' && c <= '9'; }

NumberParts split_number(std::string_view text, HeldDigits& held) {
  NumberParts parts;
  parts.negative = text.front() == '-';
  // The common shape, an optional leading sign, digits, and at most one point
  // followed by digits, is read in place.
  const size_t n = text.size();
  const bool signed_front = text.front() == '-' || text.front() == '+';
  size_t i = signed_front ? 1 : 0;
  const size_t int_begin = i;
  while (i < n && lexer_digit(text[i])) ++i;
  const size_t int_end = i;
  size_t frac_begin = i;
  if (i < n && text[i] == '.') {
    ++parts.dots;
    frac_begin = ++i;
    while (i < n && lexer_digit(text[i])) ++i;
  }
  if (i == n) {
    parts.int_digits = text.substr(int_begin, int_end - int_begin);
    parts.frac_digits = text.substr(frac_begin, n - frac_begin);
    parts.canonical = text.front() != '+' && !parts.int_digits.empty() &&
                      (parts.dots == 0 || !parts.frac_digits.empty());
    return parts;
  }
  parts.dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++parts.dots;
    } else if (lexer_digit(c)) {
      (parts.dots == 0 ? held.int_digits : held.frac_digits).push_back(c);
    }
  }
  parts.int_digits = held.int_digits;
  parts.frac_digits = held.frac_digits;
  return parts;
}

// Accumulates toward the sign so that INT64_MIN is representable.
std::optional<int64_t> parse_int64(std::string_view digits, bool negative) {
  // Eighteen digits never leave the int64 range.
  if (digits.size() <= 18) {
    int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return negative ? -value : value;
  }
  int64_t value = 0;
  for (char c : digits) {
    auto scaled = checked_mul<int64_t>(value, 10);
    if (!scaled) return std::nullopt;
    int64_t d = c - '0';
    auto next = negative ? types::checked_sub<int64_t>(*scaled, d) : checked_add<int64_t>(*scaled, d);
    if (!next) return std::nullopt;
    value = *next;
  }
  return value;
}

bool has_nonzero(std::string_view digits) {
  return digits.find_first_not_of('0') != std::string_view::npos;
}

// Parses the canonical "[-]digits.digits" into a float; an overflow of the
// float range is refused, an underflow becomes a signed zero. `text` is the
// token, read directly when it is already in that form.
std::expected<float, ObjError> parse_real(const NumberParts& p, std::string_view text,
                                          size_t offset) {
  std::string built;
  std::string_view canon = text;
  if (!p.canonical) {
    built.reserve(p.int_digits.size() + p.frac_digits.size() + 3);
    if (p.negative) built.push_back('-');
    built += p.int_digits.empty() ? std::string_view("0") : p.int_digits;
    if (!p.frac_digits.empty()) {
      built.push_back('.');
      built += p.frac_digits;
    }
    canon = built;
  }
  float value = 0.0F;
  auto [ptr, ec] = std::from_chars(canon.data(), canon.data() + canon.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (has_nonzero(p.int_digits)) {
      return std::unexpected(limit_error("parser-number-range", "number outside the real range", offset));
    }
    return p.negative ? -0.0F : 0.0F;
  }
  if (ec != std::errc{} || ptr != canon.data() + canon.size() || !std::isfinite(value)) {
    return std::unexpected(syntax_error(fmt::format("malformed number '{}'", canon), offset));
  }
  return value;
}

}  // namespace

std::expected<Token, ObjError> classify_regular(std::string_view text, size_t start) {
  Token tok;
  tok.start = start;
  tok.end = start + text.size();
  tok.text = text;
  tok.kind = TokenKind::kKeyword;
  if (text.empty()) return tok;
  for (char c : text) {
    if (!is_number_byte(static_cast<unsigned char>(c))) return tok;
  }
  if (text.size() > limits::kMaxNumberLength) {
    return std::unexpected(limit_error("parser-max-number-length", "number token too long", start));
  }
  HeldDigits held;
  const NumberParts parts = split_number(text, held);
  if (parts.dots > 1) {
    return std::unexpected(syntax_error(fmt::format("malformed number '{}'", text.substr(0, 64)), start));
  }
  if (parts.int_digits.empty() && parts.frac_digits.empty()) {
    tok.kind = TokenKind::kInteger;  // "-" or "." alone: 0, as common readers take it
    return tok;
  }
  if (parts.dots == 0) {
    if (auto v = parse_int64(parts.int_digits, parts.negative)) {
      tok.kind = TokenKind::kInteger;
      tok.integer = *v;
      return tok;
    }
  }
  auto real = parse_real(parts, text, start);
  if (!real) return std::unexpected(real.error());
  tok.kind = TokenKind::kReal;
  tok.real = *real;
  return tok;
}

size_t Lexer::skip_space() {
  pos_ = skip_space_at(data_, pos_);
  return pos_;
}

Token Lexer::make(TokenKind kind, size_t start, size_t end) const {
  Token tok;
  tok.kind = kind;
  tok.start = start;
  tok.end = end;
  tok.text = data_.substr(start, end - start);
  return tok;
}

std::expected<Token, ObjError> Lexer::next() {
  size_t start = skip_space();
  if (start >= data_.size()) return make(TokenKind::kEnd, start, start);
  auto c = static_cast<unsigned char>(data_[start]);
  auto single = [&](TokenKind kind) {
    pos_ = start + 1;
    return make(kind, start, pos_);
  };
  bool doubled = start + 1 < data_.size() && data_[start + 1] == static_cast<char>(c);
  switch (c) {
    case '(': return lex_literal_string(start);
    case ')': return std::unexpected(syntax_error("unbalanced ')'", start));
    case '<':
      if (doubled) {
        pos_ = start + 2;
        return make(TokenKind::kDictOpen, start, pos_);
      }
      return lex_hex_string(start);
    case '>':
      if (doubled) {
        pos_ = start + 2;
        return make(TokenKind::kDictClose, start, pos_);
      }
      return std::unexpected(syntax_error("unexpected '>'", start));
    case '[': return single(TokenKind::kArrayOpen);
    case ']': return single(TokenKind::kArrayClose);
    case '{': return single(TokenKind::kBraceOpen);
    case '}': return single(TokenKind::kBraceClose);
    case '/': return lex_name(start);
    default: return lex_regular(start);
  }
}

std::expected<Token, ObjError> Lexer::lex_regular(size_t start) {
  const size_t end = regular_end_at(data_, start);
  pos_ = end;
  return classify_regular(data_.substr(start, end - start), start);
}

std::expected<Token, ObjError> Lexer::lex_name(size_t start) {
  size_t i = start + 1;
  std::string out;
  while (i < data_.size() && is_regular(static_cast<unsigned char>(data_[i]))) {
    char c = data_[i];
    std::optional<int> hi;
    std::optional<int> lo;
    if (c == '#' && i + 2 < data_.size() && (hi = hex_value(data_[i + 1])) &&
        (lo = hex_value(data_[i + 2]))) {
      out.push_back(static_cast<char>(*hi * 16 + *lo));
      i += 3;
    } else {
      // A '#' without two hex digits is kept as itself, as readers do.
      out.push_back(c);
      ++i;
    }
    if (out.size() > limits::kMaxNameLength) {
      return std::unexpected(limit_error("parser-max-name-length", "name too long", start));
    }
  }
  pos_ = i;
  Token tok = make(TokenKind::kName, start, i);
  tok.bytes = std::move(out);
  return tok;
}

std::expected<Token, ObjError> Lexer::lex_hex_string(size_t start) {
  std::string out;
  int pending = -1;
  size_t i = start + 1;
  for (; i < data_.size(); ++i) {
    auto c = static_cast<unsigned char>(data_[i]);
    if (c == '>') break;
    if (is_whitespace(c)) continue;
    auto v = hex_value(c);
    if (!v) return std::unexpected(syntax_error("invalid character in hex string", i));
    if (pending < 0) {
      pending = *v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + *v));
      pending = -1;
    }
  }
  if (i >= data_.size()) return std::unexpected(syntax_error("unterminated hex string", start));
  if (pending >= 0) out.push_back(static_cast<char>(pending * 16));
  if (out.size() > limits::kMaxStringLength) {
    return std::unexpected(limit_error("parser-max-string-length", "string too long", start));
  }
  pos_ = i + 1;
  Token tok = make(TokenKind::kHexString, start, pos_);
  tok.bytes = std::move(out);
  return tok;
}

namespace {

// Decodes the escape whose backslash is at i-1; returns the index after it.
size_t decode_escape(std::string_view d, size_t i, std::string& out) {
  char c = d[i];
  switch (c) {
    case 'n': out.push_back('\n'); return i + 1;
    case 'r': out.push_back('\r'); return i + 1;
    case 't': out.push_back('\t'); return i + 1;
    case 'b': out.push_back('\b'); return i + 1;
    case 'f': out.push_back('\f'); return i + 1;
    case '\r':  // backslash-EOL: the line break is not part of the string
      return (i + 1 < d.size() && d[i + 1] == '\n') ? i + 2 : i + 1;
    case '\n': return i + 1;
    default: break;
  }
  if (c >= '0' && c <= '7') {
    unsigned value = 0;
    size_t j = i;
    while (j < d.size() && j < i + 3 && d[j] >= '0' && d[j] <= '7') {
      value = value * 8 + static_cast<unsigned>(d[j] - '0');
      ++j;
    }
    out.push_back(static_cast<char>(value & 0xFFU));  // high-order overflow ignored
    return j;
  }
  out.push_back(c);  // \( \) \\ and any other byte: the byte itself
  return i + 1;
}

}  // namespace

std::expected<Token, ObjError> Lexer::lex_literal_string(size_t start) {
  std::string out;
  size_t depth = 1;
  size_t i = start + 1;
  while (i < data_.size()) {
    size_t run = i;
    while (run < data_.size() && data_[run] != '(' && data_[run] != ')' && data_[run] != '\\' &&
           data_[run] != '\r') {
      ++run;
    }
    out.append(data_.substr(i, run - i));
    i = run;
    if (out.size() > limits::kMaxStringLength) {
      return std::unexpected(limit_error("parser-max-string-length", "string too long", start));
    }
    if (i >= data_.size()) break;
    char c = data_[i];
    if (c == '\\') {
      if (i + 1 >= data_.size()) break;
      i = decode_escape(data_, i + 1, out);
      continue;
    }
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < data_.size() && data_[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (--depth == 0) {
      pos_ = i + 1;
      Token tok = make(TokenKind::kLiteralString, start, pos_);
      tok.bytes = std::move(out);
      return tok;
    }
    out.push_back(c);
    ++i;
  }
  return std::unexpected(syntax_error("unterminated literal string", start));
}

}  // namespace velmora::pdf
