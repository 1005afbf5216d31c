// The reader works in one pass: a small lexer hands out tokens with one
// token of look-ahead, and the three section readers consume them. Nothing
// is materialised but the mappings, so a hostile stream costs its own size
// plus what the named caps allow.
#include "pdf/content/cmap.h"

#include <algorithm>
#include <set>

#include "types/utf8.h"

namespace velmora::pdf::cmap {
namespace {

// Distinct codes one CMap may hold. Sixteen whole two-byte code spaces;
// each entry costs about a hundred bytes, so this bounds the map near 100 MB.
constexpr size_t kMaxEntries = size_t{1} << 20;

// UTF-16 units that all bfrange expansions together may produce: a
// destination is copied once per code of its range, so long destinations
// multiply. Four units per code over kMaxRangeExpansion codes.
constexpr uint64_t kMaxRangeExpansionUnits = kMaxRangeExpansion * 4;

// Code-space ranges kept for code_length_at. A CMap writes at most 100
// ranges per section and real ones use a handful of sections.
constexpr size_t kMaxCodespaceRanges = 1024;

[[nodiscard]] bool is_space(uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

[[nodiscard]] bool is_delimiter(uint8_t c) {
  return is_space(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
         c == ']';
}

[[nodiscard]] int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional sign and one or more decimal digits fitting in int64_t.
[[nodiscard]] std::optional<int64_t> parse_integer(std::string_view w) {
  bool negative = false;
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  if (w.empty()) return std::nullopt;
  // Accumulate negatively so that INT64_MIN fits.
  int64_t v = 0;
  for (const char ch : w) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, ch - '0', &v)) return std::nullopt;
  }
  if (negative) return v;
  if (v == INT64_MIN) return std::nullopt;
  return -v;
}

class Lexer {
 public:
  explicit Lexer(std::string_view data) : data_(data) {}

  // The next token, or nothing at the end (or where tokenizing stops).
  [[nodiscard]] std::optional<Token> next() {
    if (peeked_) {
      std::optional<Token> t = std::move(*peeked_);
      peeked_.reset();
      return t;
    }
    return read();
  }

  // The next token without consuming it.
  [[nodiscard]] const std::optional<Token>& peek() {
    if (!peeked_) peeked_ = read();
    return *peeked_;
  }

 private:
  [[nodiscard]] uint8_t at(size_t i) const { return static_cast<uint8_t>(data_[i]); }

  [[nodiscard]] size_t word_end(size_t from) const {
    while (from < data_.size() && !is_delimiter(at(from))) ++from;
    return from;
  }

  [[nodiscard]] std::optional<Token> read() {
    while (p_ < data_.size()) {
      const uint8_t c = at(p_);
      if (c == '<') {
        if (p_ + 1 < data_.size() && at(p_ + 1) == '<') {
          p_ += 2;
          continue;
        }
        return read_hex();
      }
      if (c == '>') {
        ++p_;
        if (p_ < data_.size() && at(p_) == '>') ++p_;
        continue;
      }
      if (c == '[') {
        ++p_;
        return Token{ArrayOpenToken{}};
      }
      if (c == ']') {
        ++p_;
        return Token{ArrayCloseToken{}};
      }
      if (is_space(c) || c == ')') {
        ++p_;
        continue;
      }
      if (c == '%') {
        const size_t eol = data_.find_first_of("\r\n", p_ + 1);
        p_ = eol == std::string_view::npos ? data_.size() : eol;
        continue;
      }
      if (c == '(') {
        skip_literal_string();
        continue;
      }
      if (c == '/') {
        const size_t end = word_end(p_ + 1);
        NameToken name{types::to_utf8_lossy(data_.substr(p_ + 1, end - p_ - 1))};
        p_ = end;
        return Token{std::move(name)};
      }
      const size_t end = word_end(p_);
      const std::string_view word = data_.substr(p_, end - p_);
      p_ = end;
      if (!types::is_valid_utf8(word)) continue;
      if (const auto v = parse_integer(word)) return Token{IntegerToken{*v}};
      return Token{KeywordToken{std::string(word)}};
    }
    return std::nullopt;
  }

  // At '<': the bytes up to the next '>', or the end of tokenizing when
  // there is none. Non-digits inside are ignored; an odd digit count is
  // completed with a final 0.
  [[nodiscard]] std::optional<Token> read_hex() {
    const size_t close = data_.find('>', p_ + 1);
    if (close == std::string_view::npos) {
      p_ = data_.size();
      return std::nullopt;
    }
    HexToken hex;
    int pending = -1;
    for (size_t i = p_ + 1; i < close; ++i) {
      const int v = hex_value(at(i));
      if (v < 0) continue;
      if (pending < 0) {
        pending = v;
      } else {
        hex.bytes.push_back(static_cast<char>(pending * 16 + v));
        pending = -1;
      }
    }
    if (pending >= 0) hex.bytes.push_back(static_cast<char>(pending * 16));
    p_ = close + 1;
    return Token{std::move(hex)};
  }

  void skip_literal_string() {
    size_t depth = 0;
    while (p_ < data_.size()) {
      const uint8_t c = at(p_++);
      if (c == '\\') {
        ++p_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
    }
    p_ = std::min(p_, data_.size());
  }

  std::string_view data_;
  size_t p_ = 0;
  std::optional<std::optional<Token>> peeked_;
};

[[nodiscard]] const std::string* hex_of(const std::optional<Token>& t) {
  if (!t) return nullptr;
  const auto* h = std::get_if<HexToken>(&*t);
  return h ? &h->bytes : nullptr;
}

[[nodiscard]] bool is_keyword(const Token& t, std::string_view word) {
  const auto* k = std::get_if<KeywordToken>(&t);
  return k && k->text == word;
}

// The n-byte key of code value c: c big-endian in the low four bytes.
[[nodiscard]] std::string code_key(uint32_t c, size_t n) {
  std::string key(n, '\0');
  for (size_t i = 0; i < n && i < 4; ++i) key[n - 1 - i] = static_cast<char>((c >> (8 * i)) & 0xFF);
  return key;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : lex_(data) {}

  [[nodiscard]] std::optional<CMap> run() {
    while (const auto t = lex_.next()) {
      if (is_keyword(*t, "beginbfchar")) {
        read_bfchar();
      } else if (is_keyword(*t, "begincodespacerange")) {
        read_codespace();
      } else if (is_keyword(*t, "beginbfrange")) {
        read_bfrange();
      }
    }
    if (out_.map.empty()) return std::nullopt;
    std::sort(out_.codespace_lens.begin(), out_.codespace_lens.end());
    std::set<size_t> lens;
    for (const auto& [key, text] : out_.map) lens.insert(key.size());
    out_.key_lens.assign(lens.begin(), lens.end());
    return std::move(out_);
  }

 private:
  // Stores code -> text; empty codes and texts are never stored (an empty
  // code would never advance a decoder). New codes stop at kMaxEntries.
  void store(std::string code, std::string text) {
    if (code.empty() || text.empty()) return;
    auto it = out_.map.find(code);
    if (it != out_.map.end()) {
      it->second = std::move(text);
      return;
    }
    if (out_.map.size() >= kMaxEntries) {
      out_.capped = true;
      return;
    }
    out_.map.emplace(std::move(code), std::move(text));
  }

  void read_bfchar() {
    while (auto t = lex_.next()) {
      if (is_keyword(*t, "endbfchar")) return;
      auto* src = std::get_if<HexToken>(&*t);
      if (!src) continue;
      const auto dst = lex_.next();  // consumed whatever it is
      if (!dst) return;
      if (const std::string* bytes = hex_of(dst)) store(std::move(src->bytes), decode_utf16be(*bytes));
    }
  }

  void read_codespace() {
    while (auto t = lex_.next()) {
      if (is_keyword(*t, "endcodespacerange")) return;
      auto* lo = std::get_if<HexToken>(&*t);
      if (!lo) continue;
      const size_t n = lo->bytes.size();
      auto& lens = out_.codespace_lens;
      if (n > 0 && std::find(lens.begin(), lens.end(), n) == lens.end()) lens.push_back(n);
      if (!hex_of(lex_.peek())) continue;
      const auto hi = lex_.next();
      const std::string& hi_bytes = *hex_of(hi);
      if (n > 0 && hi_bytes.size() == n && out_.codespace_ranges.size() < kMaxCodespaceRanges) {
        out_.codespace_ranges.push_back({std::move(lo->bytes), hi_bytes});
      }
    }
  }

  void read_bfrange() {
    while (auto t = lex_.next()) {
      if (is_keyword(*t, "endbfrange")) return;
      const auto* lo = std::get_if<HexToken>(&*t);
      if (!lo) continue;
      if (!lex_.peek() || !hex_of(lex_.peek())) return;  // the outer scan goes on at that token
      const auto hi = lex_.next();
      const std::string& hi_bytes = *hex_of(hi);
      if (lo->bytes.size() != hi_bytes.size()) continue;  // dropped; the next token is a new low code
      const size_t n = lo->bytes.size();
      const uint32_t lo_v = code_value(lo->bytes);
      const uint32_t hi_v = code_value(hi_bytes);
      const auto dst = lex_.next();
      if (!dst) return;
      if (const std::string* bytes = hex_of(dst)) {
        expand_range(lo_v, hi_v, n, *bytes);
      } else if (std::holds_alternative<ArrayOpenToken>(*dst)) {
        if (!read_range_array(lo_v, hi_v, n)) return;
      }
    }
  }

  // A bfrange with a hex destination: code lo_v + k gets the destination
  // with its last UTF-16 unit increased by k (wrapping at 16 bits).
  void expand_range(uint32_t lo_v, uint32_t hi_v, size_t n, const std::string& dst) {
    const size_t units = dst.size() / 2;
    if (units == 0 || hi_v < lo_v || uint64_t{hi_v} - lo_v >= kMaxRangeCodes) return;
    std::string unit_bytes = dst.substr(0, units * 2);
    const uint32_t last = (uint32_t{static_cast<uint8_t>(unit_bytes[units * 2 - 2])} << 8) |
                          static_cast<uint8_t>(unit_bytes[units * 2 - 1]);
    for (uint64_t c = lo_v; c <= hi_v; ++c) {
      if (expanded_codes_ >= kMaxRangeExpansion || expanded_units_ + units > kMaxRangeExpansionUnits) {
        out_.capped = true;
        return;
      }
      ++expanded_codes_;
      expanded_units_ += units;
      const uint32_t u = (last + static_cast<uint32_t>(c - lo_v)) & 0xFFFF;
      unit_bytes[units * 2 - 2] = static_cast<char>(u >> 8);
      unit_bytes[units * 2 - 1] = static_cast<char>(u & 0xFF);
      store(code_key(static_cast<uint32_t>(c), n), decode_utf16be(unit_bytes));
    }
  }

  // A bfrange with an array destination: its k-th hex element maps code
  // lo_v + k while that stays within hi_v. False when the tokens ran out.
  [[nodiscard]] bool read_range_array(uint32_t lo_v, uint32_t hi_v, size_t n) {
    uint64_t k = 0;
    while (auto e = lex_.next()) {
      if (std::holds_alternative<ArrayCloseToken>(*e)) return true;
      const std::string* bytes = hex_of(e);
      if (!bytes) continue;
      const uint64_t c = uint64_t{lo_v} + k++;
      if (c <= hi_v) store(code_key(static_cast<uint32_t>(c), n), decode_utf16be(*bytes));
    }
    return false;
  }

  Lexer lex_;
  CMap out_;
  uint64_t expanded_codes_ = 0;
  uint64_t expanded_units_ = 0;
};

}  // namespace

uint32_t code_value(std::string_view code) {
  uint32_t v = 0;
  for (const char ch : code) v = (v << 8) | static_cast<uint8_t>(ch);
  return v;
}

std::optional<size_t> CMap::code_length_at(std::string_view bytes) const {
  std::optional<size_t> best;
  for (const auto& r : codespace_ranges) {
    const size_t n = r.lo.size();
    if (n > bytes.size() || (best && *best <= n)) continue;
    bool inside = true;
    for (size_t i = 0; i < n && inside; ++i) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      inside = b >= static_cast<uint8_t>(r.lo[i]) && b <= static_cast<uint8_t>(r.hi[i]);
    }
    if (inside) best = n;
  }
  return best;
}

std::vector<Token> tokenize(std::string_view bytes) {
  std::vector<Token> out;
  Lexer lex(bytes);
  while (auto t = lex.next()) out.push_back(std::move(*t));
  return out;
}

std::optional<CMap> parse_cmap(std::string_view bytes) { return Reader(bytes).run(); }

}  // namespace velmora::pdf::cmap
