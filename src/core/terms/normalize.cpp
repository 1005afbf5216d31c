// The text rules work on the text's characters (decoded once, ill-formed sequences as U+FFFD) and
// write valid UTF-8 back, so every result is valid UTF-8 whatever came in. Rules that only look at
// ASCII bytes (" ,:;" at the end, U+0020 splits) work on the bytes of the repaired text, where an
// ASCII byte never sits inside a longer character.
#include "core/terms/normalize.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/similar/needle.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::terms::normalize {
namespace {

namespace vt = velmora::types;
using Chars = std::vector<char32_t>;

std::string valid_text(std::string_view text) {
  return vt::is_valid_utf8(text) ? std::string(text) : vt::to_utf8_lossy(text);
}

std::string encode(std::span<const char32_t> chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) vt::append_utf8(out, c);
  return out;
}

constexpr bool is_trailing_punctuation(char ch) {
  return ch == ' ' || ch == ',' || ch == ':' || ch == ';';
}

// Collapsed white space, rule marks and trailing " ,:;" gone: the part that the comparison form
// and the shown value share.
std::string trimmed_text(std::string_view text) {
  return strip_trailing_punctuation(
      similar::needle::strip_edge_rule_tokens(collapse_whitespace(text)));
}

// Dates and numbers end a sentence as often as not; a name keeps its initial's full stop ("J.").
constexpr bool drops_trailing_stops(TermType type) {
  return type == TermType::kDate || type == TermType::kPhone || type == TermType::kSsn ||
         type == TermType::kAccount;
}

// Numbers shorter than this are too little to tell two accounts apart by their digits alone.
constexpr size_t kMinGroupDigits = 3;

// --- edge wrappers ---

struct WrapperPair {
  char32_t open;
  char32_t close;
};

constexpr std::array<WrapperPair, 7> kWrapperPairs{{{U'(', U')'},
                                                    {U'[', U']'},
                                                    {U'{', U'}'},
                                                    {U'"', U'"'},
                                                    {U'\'', U'\''},
                                                    {U'\u201C', U'\u201D'},
                                                    {U'\u2018', U'\u2019'}}};

constexpr std::array<char32_t, 12> kWrapperChars{
    U'(', U')', U'[', U']', U'{', U'}', U'"', U'\'', U'\u201C', U'\u201D', U'\u2018', U'\u2019'};

constexpr size_t wrapper_slot(char32_t c) {
  return static_cast<size_t>(std::ranges::find(kWrapperChars, c) - kWrapperChars.begin());
}

// The characters c[lo, hi) under trimming, with how often each wrapper character occurs among
// them, so that every step of the walk is constant time however deep the nesting.
class WrapperWindow {
 public:
  explicit WrapperWindow(Chars chars) : c_(std::move(chars)), hi_(c_.size()) {
    for (char32_t ch : c_) add(ch, 1);
    trim();
  }

  [[nodiscard]] bool empty() const { return lo_ == hi_; }
  [[nodiscard]] size_t size() const { return hi_ - lo_; }
  [[nodiscard]] char32_t first() const { return c_[lo_]; }
  [[nodiscard]] char32_t last() const { return c_[hi_ - 1]; }
  [[nodiscard]] size_t count(char32_t ch) const {
    const size_t slot = wrapper_slot(ch);
    return slot < counts_.size() ? counts_[slot] : 0;
  }
  // Occurrences of `ch` strictly between the first and the last character (two or more held).
  [[nodiscard]] size_t interior_count(char32_t ch) const {
    return count(ch) - (first() == ch ? 1 : 0) - (last() == ch ? 1 : 0);
  }
  void drop_first() { add(c_[lo_++], -1); }
  void drop_last() { add(c_[--hi_], -1); }
  void trim() {
    while (lo_ < hi_ && is_horizontal_space(c_[lo_])) ++lo_;
    while (hi_ > lo_ && is_horizontal_space(c_[hi_ - 1])) --hi_;
  }
  [[nodiscard]] std::string text() const {
    return encode(std::span<const char32_t>(c_).subspan(lo_, hi_ - lo_));
  }

 private:
  // Counts only what lies in the window, so a drop never takes a count below zero.
  void add(char32_t ch, int delta) {
    const size_t slot = wrapper_slot(ch);
    if (slot >= counts_.size()) return;
    if (delta > 0) {
      ++counts_[slot];
    } else {
      --counts_[slot];
    }
  }

  Chars c_;
  size_t lo_ = 0;
  size_t hi_;
  std::array<size_t, kWrapperChars.size()> counts_{};
};

// One pass over the wrapper pairs; true when it dropped something.
bool unwrap_once(WrapperWindow& w) {
  for (const auto& [open, close] : kWrapperPairs) {
    if (w.size() >= 2 && w.first() == open && w.last() == close && w.interior_count(open) == 0 &&
        w.interior_count(close) == 0) {
      w.drop_first();
      w.drop_last();
      return true;
    }
    // A straight quote is its own partner: alone at one end it may be an apostrophe ("O'Neil").
    if (open == close) continue;
    if (w.first() == open && w.count(close) == 0) {
      w.drop_first();
      return true;
    }
    if (w.last() == close && w.count(open) == 0) {
      w.drop_last();
      return true;
    }
  }
  return false;
}

// --- mask ---

constexpr bool is_mask_mark(char32_t c) {
  return c == U'*' || c == U'.' || c == U'X' || c == U'x' || c == U'\u00B7' || c == U'\u2022' ||
         c == U'\u2219' || c == U'\u25CF';
}

bool is_maskable(char32_t c) { return is_digit(c) || is_mask_mark(c); }

// Label punctuation before the number ("#", "No: ", "- ").
bool is_mask_lead(char32_t c) {
  return is_horizontal_space(c) || c == U'#' || c == U'-' || c == U'/' || c == U':';
}

// Separators left dangling once the hidden digits are gone.
bool is_mask_tail(char32_t c) {
  return is_horizontal_space(c) || c == U'#' || c == U'(' || c == U',' || c == U'-' || c == U'/' ||
         c == U':' || c == U';' || c == U'[' || c == U'{';
}

constexpr char32_t kHidingBullet = U'\u2022';
// Shown characters of a number: enough to recognise it, too few to use it.
constexpr size_t kMaxShownDigits = 4;

// The masked characters of `rest` (no leading label punctuation, at least one digit).
Chars mask_chars(std::span<const char32_t> rest) {
  const auto total = static_cast<size_t>(std::ranges::count_if(rest, is_maskable));
  const size_t hide = total - std::min(total - 1, kMaxShownDigits);
  Chars out;
  out.reserve(rest.size() + 2);
  size_t seen = 0;
  std::optional<size_t> sign_end;
  std::optional<size_t> shown_start;
  bool partly_hidden_group = false;
  bool prev_maskable = false;
  for (char32_t c : rest) {
    if (!is_maskable(c)) {
      if (out.empty() || out.back() != c) out.push_back(c);
      prev_maskable = false;
      continue;
    }
    ++seen;
    if (is_digit(c) && seen > hide) {
      if (!shown_start) {
        shown_start = out.size();
        partly_hidden_group = prev_maskable;
      }
      out.push_back(c);
    } else if (!sign_end) {
      out.insert(out.end(), {kHidingBullet, kHidingBullet});
      sign_end = out.size();
    }
    prev_maskable = true;
  }
  // "12-34567-890" would show "••-7-890": the shown part starts inside a group whose head is
  // hidden, so that stub goes and the display starts at the next whole group, "••-890".
  if (partly_hidden_group && sign_end && shown_start && *sign_end < *shown_start) {
    const auto from = out.begin() + static_cast<std::ptrdiff_t>(*shown_start);
    const auto separator = std::find_if_not(from, out.end(), is_digit);
    if (separator != out.end()) {
      const auto next_digit = std::find_if(separator + 1, out.end(), is_digit);
      if (next_digit != out.end()) out.erase(from, next_digit);
    }
  }
  while (!out.empty() && is_mask_tail(out.back())) out.pop_back();
  return out;
}

// --- collation ---

// The punctuation that sorts before other symbols, in its sorting order.
constexpr std::u32string_view kCollationPunctuation = U"_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";
static_assert(kCollationPunctuation.size() == 32);

}  // namespace

bool is_digit(char32_t c) { return (c >= U'0' && c <= U'9') || vt::is_numeric_category(c); }

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  return c >= 0xAA && vt::is_alphabetic(c) && !is_digit(c);
}

bool is_horizontal_space(char32_t c) {
  const bool line_break = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  return !line_break && vt::is_unicode_space(c);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char32_t c : vt::utf8_scalars(text)) {
    if (vt::is_unicode_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    vt::append_utf8(out, c);
  }
  return out;
}

std::string strip_trailing_punctuation(std::string_view text) {
  std::string out = valid_text(text);
  while (!out.empty() && is_trailing_punctuation(out.back())) out.pop_back();
  return out;
}

std::string norm_text(std::string_view text) { return vt::to_lower_full(trimmed_text(text)); }

std::string normalized_value(std::string_view text, TermType type) {
  std::string v = strip_edge_wrappers(trimmed_text(text));
  if (drops_trailing_stops(type)) {
    while (!v.empty() && v.back() == '.') v.pop_back();
  }
  return v;
}

std::optional<std::string> group_key(std::string_view text, TermType type) {
  const std::string v = normalized_value(text, type);
  if (v.empty()) return std::nullopt;
  std::string body;
  if (type == TermType::kSsn || type == TermType::kAccount) {
    Chars digits;
    std::ranges::copy_if(vt::utf8_scalars(v), std::back_inserter(digits), is_digit);
    if (digits.size() >= kMinGroupDigits) body = "num:" + encode(digits);
  }
  if (body.empty()) body = "txt:" + vt::to_lower_full(v);
  return std::string(term_type_name(type)) + "|" + body;
}

std::string strip_edge_wrappers(std::string_view text) {
  WrapperWindow w(vt::utf8_scalars(text));
  while (!w.empty() && unwrap_once(w)) w.trim();
  return w.text();
}

std::string mask(std::string_view text) {
  const Chars all = vt::utf8_scalars(text);
  Chars taken;
  taken.reserve(all.size());
  std::ranges::copy_if(all, std::back_inserter(taken),
                       [](char32_t c) { return !is_letter(c) || is_mask_mark(c); });
  const auto lead = std::ranges::find_if_not(taken, is_mask_lead);
  const std::span<const char32_t> rest(lead, taken.end());
  // A name, or a value already masked with marks alone, is shown as it is.
  if (std::ranges::none_of(rest, is_digit)) return encode(all);
  const Chars out = mask_chars(rest);
  size_t lo = 0;
  size_t hi = out.size();
  while (lo < hi && is_horizontal_space(out[lo])) ++lo;
  while (hi > lo && is_horizontal_space(out[hi - 1])) --hi;
  return encode(std::span<const char32_t>(out).subspan(lo, hi - lo));
}

std::vector<std::string> tokenize(std::string_view text) {
  const std::string t = valid_text(text);
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= t.size()) {
    size_t end = t.find(' ', at);
    if (end == std::string::npos) end = t.size();
    std::string_view piece = std::string_view(t).substr(at, end - at);
    while (!piece.empty() && (piece.back() == ',' || piece.back() == ':' || piece.back() == ';')) {
      piece.remove_suffix(1);
    }
    if (!piece.empty()) out.emplace_back(piece);
    at = end + 1;
  }
  return out;
}

bool is_initial_token(std::string_view text) {
  const Chars c = vt::utf8_scalars(text);
  return (c.size() == 1 || (c.size() == 2 && c[1] == U'.')) && is_letter(c[0]);
}

std::string join_fragments(const std::vector<std::string>& texts) {
  std::string out;
  char32_t last = 0;
  for (const std::string& text : texts) {
    const Chars piece = vt::utf8_scalars(collapse_whitespace(text));
    if (piece.empty()) continue;
    // A number broken across fragments ("123" "45", "12-" "34") joins back without a space.
    const bool glued = !out.empty() && (is_digit(last) || last == U'-') && is_digit(piece.front());
    if (!out.empty() && !glued) out.push_back(' ');
    out += encode(piece);
    last = piece.back();
  }
  return out;
}

CollationElement collation_element(char32_t c) {
  if (vt::is_unicode_space(c)) return {0, c};
  if (const size_t pos = kCollationPunctuation.find(c); pos != std::u32string_view::npos) {
    return {1, static_cast<uint32_t>(pos)};
  }
  if (is_digit(c)) return {3, c};
  if (vt::is_alphabetic(c)) return {4, vt::first_of_lower_full(c)};
  return {2, c};
}

std::vector<CollationElement> collation_key(std::string_view text) {
  std::vector<CollationElement> key;
  const Chars chars = vt::utf8_scalars(text);
  key.reserve(chars.size());
  for (char32_t c : chars) key.push_back(collation_element(c));
  return key;
}

std::strong_ordering case_insensitive_cmp(std::string_view a, std::string_view b) {
  const auto ka = collation_key(a);
  const auto kb = collation_key(b);
  return std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
}

}  // namespace velmora::core::terms::normalize
