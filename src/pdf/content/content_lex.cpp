// The content lexer and the inline-image header reader.
//
// The lexer is one forward pass. It does not build objects: it only needs to
// know where tokens start, which bytes are strings, how deep the arrays and
// dictionaries are, and where an inline image's data ends, since image data
// is arbitrary bytes that any tokenizer would misread. The end of the data is
// found from the header's /L, else from the size its /W /H /BPC /CS imply,
// else by the first "<white>EI<delimiter>" after the data starts.
#include "pdf/content/content.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "pdf/objmodel/lexer.h"
#include "types/checked.h"

namespace velmora::pdf {
namespace {

using types::checked_add;
using types::checked_mul;

// The cast to unsigned char keeps bytes above 0x7F from reaching the classifier as negative values
// where plain char is signed.
bool ws(char c) { return is_whitespace(static_cast<unsigned char>(c)); }
bool delim(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_whitespace(u) || is_delimiter(u);
}
// True when a byte sequence ending at `i` is followed by a delimiter or the end.
bool delim_at(std::string_view b, size_t i) { return i >= b.size() || delim(b[i]); }

// Stops on the CR or LF itself, not past it, so the line end is still there for the caller to
// treat as ordinary whitespace. Without one, the result is the end of the bytes.
size_t line_end(std::string_view b, size_t i) {
  while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
  return i;
}

// May return b.size(), so callers have to check the offset before they read a byte there.
size_t skip_ws_comments(std::string_view b, size_t i) {
  while (i < b.size()) {
    if (ws(b[i])) {
      ++i;
    } else if (b[i] == '%') {
      i = line_end(b, i);
    } else {
      break;
    }
  }
  return i;
}

// Just past the literal string whose "(" is at `pos`, or npos when it never
// closes.
size_t literal_end(std::string_view b, size_t pos) {
  // Starts at 1 for the "(" at `pos`. In "(a(b)\))" the inner pair takes depth to 2 and back to 1,
  // the backslash hides the ")" at offset 6, and the ")" at offset 7 brings it to 0, giving 8.
  size_t depth = 1;
  for (size_t i = pos + 1; i < b.size(); ++i) {
    if (b[i] == '\\') {
      // Skips the escaped byte, so "\(" and "\)" do not change the depth.
      ++i;
    } else if (b[i] == '(') {
      ++depth;
    } else if (b[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Two bytes as one number, for comparing short operator names in a switch.
constexpr unsigned content_lex_pair(char a, char b) {
  return (static_cast<unsigned>(static_cast<unsigned char>(a)) << 8U) |
         static_cast<unsigned char>(b);
}

// Numbers and the three keywords leave pending strings alone, since they may stand between a
// string and its operator. Other tokens go on to operator_token when no image header is open.
bool is_operand_token(std::string_view t) {
  if (token_equals(t, "true") || token_equals(t, "false") || token_equals(t, "null")) return true;
  return std::all_of(t.begin(), t.end(), [](char c) { return is_number_byte(static_cast<unsigned char>(c)); });
}

bool is_draw_token(std::string_view t) {
  if (t.size() == 1) return t[0] == 'q';
  if (t.size() != 2) return false;
  switch (content_lex_pair(t[0], t[1])) {
    case content_lex_pair('B', 'I'):
    case content_lex_pair('B', 'T'):
    case content_lex_pair('T', 'j'):
    case content_lex_pair('T', 'J'):
    case content_lex_pair('D', 'o'):
    case content_lex_pair('r', 'e'):
    case content_lex_pair('c', 'm'):
      return true;
    default:
      return false;
  }
}

// Remembers stretches of whitespace already measured, so that many image
// headers whose /L points into the same long run do not each walk it: every
// byte is looked at once, however the lookups are ordered.
class WhitespaceRuns {
 public:
  // The first non-whitespace offset at or after `e` (or the end).
  size_t skip(std::string_view b, size_t e) {
    // `next` is the first measured run starting after `e`, and the one before it may already cover
    // `e`. With blanks at 10 to 49, skip(30) walks to 50 and stores 30 -> 50; skip(10) then walks
    // only to 30 and borrows 50 from that run; skip(20) finds 10 -> 50 and walks nothing.
    auto next = runs_.upper_bound(e);
    if (next != runs_.begin()) {
      auto prev = std::prev(next);
      if (prev->second > e) return prev->second;
    }
    size_t stop = next == runs_.end() ? b.size() : next->first;
    size_t i = e;
    while (i < stop && ws(b[i])) ++i;
    // Reaching the start of a known run means the blanks join up with it, so its stored end serves
    // here too.
    size_t end = (i == stop && next != runs_.end()) ? next->second : i;
    runs_[e] = end;
    return end;
  }

 private:
  // Keys are bare offsets, so one object must be used with one byte sequence only.
  std::map<size_t, size_t> runs_;  // measured start -> first non-whitespace offset
};

// Where pending strings sit, which decides which operator may take them.
enum Context { kTopLevel, kOneArray, kInDictionary, kNestedArrays, kContexts };

// Single use: run() moves the outcome away. Between "BI" and "ID" the lexer is in header mode,
// where strings are not counted and tokens are not treated as operators, because they belong to
// the image's dictionary.
class ContentLexer {
 public:
  explicit ContentLexer(std::string_view in) : in_(in) {}

  LexOutcome run() {
    while (pos_ < in_.size() && !stopped_) step();
    // Header mode still on at the end means a "BI" never met its "ID", or image_data found no "EI"
    // and left the mode set.
    if (header_mode_) out_.truncated = true;
    // Strings after the last operator have nothing left to take them, so they count as stray.
    settle_rest();
    return std::move(out_);
  }

 private:
  void step() {
    const char c = in_[pos_];
    switch (c) {
      case '\0':
      case '\f':
        // Overwrites in the copy only. The scan goes on over the original input, and both keep the
        // same length and offsets.
        blank(pos_, pos_ + 1);
        delimiter(1);
        return;
      case '\t': case '\n': case '\r': case ' ': case ')': case '{': case '}':
        delimiter(1);
        return;
      case '%': {
        size_t end = line_end(in_, pos_);
        blank(pos_, end);
        // The line end stays unread, so it is neither blanked nor lost as a separator.
        pos_ = end;
        token_start_ = true;
        return;
      }
      case '(': literal(); return;
      // A name is passed over without calling token(), so "/Tj" or "/BI" is not taken for an
      // operator.
      case '/':
        ++pos_;
        while (pos_ < in_.size() && !delim(in_[pos_])) ++pos_;
        token_start_ = true;
        return;
      case '<': angle_open(); return;
      case '>':
        if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '>') {
          pop();
          delimiter(2);
        } else {
          delimiter(1);
        }
        return;
      case '[': push(false); delimiter(1); return;
      case ']': pop(); delimiter(1); return;
      default: break;
    }
    // A regular byte directly after a token that was just read, with no delimiter between, is
    // stepped over rather than read as the start of a new token.
    if (!token_start_) {
      ++pos_;
      return;
    }
    const size_t end = regular_end_at(in_, pos_);
    const size_t start = pos_;
    pos_ = end;
    token_start_ = false;
    token(start, in_.substr(start, end - start));
  }

  void delimiter(size_t width) {
    pos_ += width;
    token_start_ = true;
  }

  // Blanks [from, to) in the sanitized copy, making it on first need.
  void blank(size_t from, size_t to) {
    if (from >= to) return;
    // The copy is made from the whole input once; later calls blank further ranges in that same
    // copy.
    if (!out_.sanitized) out_.sanitized.emplace(in_);
    std::fill(out_.sanitized->begin() + static_cast<std::ptrdiff_t>(from),
              out_.sanitized->begin() + static_cast<std::ptrdiff_t>(to), ' ');
  }

  void literal() {
    size_t end = literal_end(in_, pos_);
    if (end != std::string_view::npos) {
      count_string();
      pos_ = end;
      token_start_ = true;
      return;
    }
    // An unclosed string swallows the rest; it only counts when it holds
    // something a reader could show.
    std::string_view rest = in_.substr(pos_ + 1);
    if (std::any_of(rest.begin(), rest.end(), [](char ch) { return !ws(ch); })) count_string();
    pos_ = in_.size();
  }

  void angle_open() {
    if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '<') {
      push(true);
      delimiter(2);
      return;
    }
    // An unclosed hex string is counted too, and runs to the end of the input.
    count_string();
    size_t close = in_.find('>', pos_ + 1);
    pos_ = close == std::string_view::npos ? in_.size() : close + 1;
    token_start_ = true;
  }

  void push(bool dict) {
    // Set only when the outermost container opens, so a string in "<< /K [(a)] >>" is still seen
    // as inside a dictionary.
    if (depth_ == 0) outermost_dict_ = dict;
    ++depth_;
  }
  void pop() {
    // A surplus closer is ignored; depth_ is unsigned and would wrap to a huge value. The kind of
    // closer is not compared with the kind of opener.
    if (depth_ > 0) --depth_;
  }

  void count_string() {
    if (header_mode_) return;
    Context ctx = kTopLevel;
    if (depth_ > 0) {
      // "[(a)]" counts as kOneArray, "[[(a)]]" as kNestedArrays, and a string at any depth below
      // an outermost "<<" as kInDictionary.
      ctx = outermost_dict_ ? kInDictionary : depth_ == 1 ? kOneArray : kNestedArrays;
    }
    ++pending_[ctx];
  }

  // In header mode tokens other than "ID" still reach draws_test, so a second "BI" before the "ID"
  // moves last_bi_ forward and the image starts at the later one.
  void token(size_t start, std::string_view t) {
    if (header_mode_) {
      if (token_equals(t, "ID")) {
        image_data(start);
        return;
      }
    } else if (!is_operand_token(t)) {
      operator_token(t);
    }
    draws_test(start, t);
  }

  // An operator outside containers ends the operand list: it takes the strings it can use, and
  // settle_rest turns the others into strays. For "(a) (b) Tj" two are pending, one is taken and
  // one becomes stray; for "[(a) (b)] TJ" both are taken.
  void operator_token(std::string_view t) {
    const bool show = is_show_or_do_op(t);
    // Inside a container an operator token takes nothing and settles nothing, so the strings
    // gathered so far stay pending for the operator that follows the container.
    if (depth_ > 0) {
      if (show) ++out_.nested_show_ops;
      return;
    }
    if (show) ++out_.show_ops;
    auto take_one = [&](Context c) {
      if (pending_[c] > 0) --pending_[c];
    };
    if (token_equals(t, "Tj") || token_equals(t, "'") || token_equals(t, "\"")) {
      take_one(kTopLevel);
    } else if (token_equals(t, "TJ")) {
      // A bare string before TJ is accepted as well as the array form.
      take_one(kTopLevel);
      pending_[kOneArray] = 0;
    } else if (token_equals(t, "BDC") || token_equals(t, "DP")) {
      // These two operators carry a property list, whose strings are data and not text to be
      // shown.
      pending_[kInDictionary] = 0;
    }
    settle_rest();
  }

  void settle_rest() {
    for (uint64_t& n : pending_) {
      out_.stray_strings = types::saturating_add(out_.stray_strings, n);
      n = 0;
    }
  }

  void draws_test(size_t start, std::string_view t) {
    if (!is_draw_token(t)) return;
    out_.draws = true;
    if (token_equals(t, "BI")) {
      last_bi_ = start;
      header_mode_ = true;
    }
  }

  // The "ID" token at `p` ends the header of the image begun at last_bi_.
  void image_data(size_t p) {
    // The header text starts after the two bytes of "BI" and stops before the "ID".
    const InlineImageHeader header = parse_bi_header(in_.substr(last_bi_ + 2, p - (last_bi_ + 2)));
    size_t d = p + 2;
    // Only one whitespace byte is a separator. Further ones may be image data, and skipping them
    // would shift the start that the lengths are counted from.
    if (d < in_.size() && ws(in_[d])) ++d;
    std::optional<size_t> end;
    // Each source is believed only if an "EI" really follows at the place it gives; a wrong length
    // falls through to the computed size, and that to the scan.
    if (header.length) end = ends_after(d, static_cast<uint64_t>(*header.length));
    if (!end && header.data_size) end = ends_after(d, *header.data_size);
    if (!end) end = scan_for_ei(d);
    if (!end) {
      out_.truncated = true;
      // Without an end, the remaining bytes cannot be told from image data, so lexing stops here
      // instead of reading them as tokens.
      stopped_ = true;
      return;
    }
    out_.inline_images.push_back({last_bi_, *end});
    out_.id_offsets.push_back(p);
    header_mode_ = false;
    token_start_ = true;
    pos_ = *end;
  }

  // Just past an "EI" that follows `size` data bytes from `d` (whitespace
  // between allowed), or absent.
  std::optional<size_t> ends_after(size_t d, uint64_t size) {
    // The size comes from the header and can be as large as the integer type allows, so the sum is
    // checked for overflow and against the input before it is used as an offset.
    auto e = checked_add<uint64_t>(d, size);
    if (!e || *e > in_.size()) return std::nullopt;
    // With d = 10, size 3 and data "abc", LF, "EI", the sum is 13, the skip gives 14 and the
    // result is 16. The skip may also cover nothing, so "EI" directly after the data is accepted.
    size_t i = runs_.skip(in_, static_cast<size_t>(*e));
    if (i + 2 <= in_.size() && in_[i] == 'E' && in_[i + 1] == 'I' && delim_at(in_, i + 2)) {
      return i + 2;
    }
    return std::nullopt;
  }

  // The last resort, because image data may itself contain a matching sequence. The whitespace
  // before "EI" is required here, unlike in ends_after.
  std::optional<size_t> scan_for_ei(size_t d) const {
    for (size_t i = d; i + 3 <= in_.size(); ++i) {
      if (ws(in_[i]) && in_[i + 1] == 'E' && in_[i + 2] == 'I' && delim_at(in_, i + 3)) return i + 3;
    }
    return std::nullopt;
  }

  std::string_view in_;
  LexOutcome out_;
  size_t pos_ = 0;
  // True when the byte at pos_ may begin a token, which is after a delimiter, string, name,
  // comment or image.
  bool token_start_ = true;
  bool header_mode_ = false;
  bool stopped_ = false;
  // Meaningful only while header_mode_ is on.
  size_t last_bi_ = 0;
  size_t depth_ = 0;
  // Only the outermost container and the depth matter to a string's
  // context, so the stack of open containers is kept as these two.
  bool outermost_dict_ = false;
  // Strings not yet taken, one count per Context, since the last operator outside containers.
  uint64_t pending_[kContexts] = {};
  WhitespaceRuns runs_;
};

// The header's running record; repeated keys update it as they come.
struct HeaderState {
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<int64_t> bpc;
  std::optional<int64_t> length;
  std::optional<uint32_t> components;
  bool image_mask = false;
  // Once set it stays set, and it rules out computing a size, since filtered data has no length
  // that follows from the dimensions.
  bool filter = false;
  bool jpx = false;
  bool color_space = false;
};

bool is_key(std::string_view k, std::string_view abbr, std::string_view full) {
  return k == abbr || k == full;
}

// Zero, negative and unreadable values all give absent, which also clears what an earlier copy of
// the key had set.
std::optional<int64_t> positive(const BiInt& v) {
  return v.value && *v.value > 0 ? v.value : std::nullopt;
}

// The caller ensures that `i` is inside `h`. An empty array or "null" names no filter, so the data
// still counts as unfiltered.
size_t read_filter(std::string_view h, size_t i, bool full_key, HeaderState& s) {
  if (h[i] == '/') {
    BiName name = bi_read_name(h, i);
    s.filter = true;
    if (full_key && name.bytes == "JPXDecode") s.jpx = true;
    return name.end;
  }
  size_t end = bi_skip_value(h, i);
  if (h[i] == '[') {
    std::string_view array = h.substr(i, end - i);
    if (array.find('/') != std::string_view::npos) s.filter = true;
    if (full_key && array.find("JPXDecode") != std::string_view::npos) s.jpx = true;
  }
  return end;
}

size_t read_color_space(std::string_view h, size_t i, HeaderState& s) {
  if (h.substr(i, 4) == "null" && delim_at(h, i + 4)) {
    s.color_space = false;
    return i + 4;
  }
  s.color_space = true;
  if (h[i] == '/') {
    BiName name = bi_read_name(h, i);
    s.components = bi_channels_for_cs(name.bytes);
    return name.end;
  }
  size_t end = bi_skip_value(h, i);
  if (h[i] == '[') {
    size_t j = skip_ws_comments(h, i + 1);
    if (j < end && h[j] == '/') {
      BiName first = bi_read_name(h, j);
      // Indexed samples are single palette indexes whatever the base space is, so "[/Indexed
      // /DeviceRGB ...]" has 1 component, not 3. Other arrays set no count.
      if (first.bytes == "Indexed" || first.bytes == "I") s.components = 1;
    }
  }
  return end;
}

// Reads the value of key `k` at `i`; returns the offset after it.
size_t read_entry(std::string_view h, std::string_view k, size_t i, HeaderState& s) {
  if (is_key(k, "W", "Width")) {
    BiInt v = bi_read_int(h, i);
    s.width = positive(v);
    return v.end;
  }
  if (is_key(k, "H", "Height")) {
    BiInt v = bi_read_int(h, i);
    s.height = positive(v);
    return v.end;
  }
  if (is_key(k, "BPC", "BitsPerComponent")) {
    BiInt v = bi_read_int(h, i);
    const bool valid = v.value && (*v.value == 1 || *v.value == 2 || *v.value == 4 ||
                                   *v.value == 8 || *v.value == 16);
    s.bpc = valid ? v.value : std::nullopt;
    return v.end;
  }
  if (is_key(k, "L", "Length")) {
    BiInt v = bi_read_int(h, i);
    // A bad or negative value leaves an earlier good length in place, unlike width and height,
    // which are cleared.
    if (v.value && *v.value >= 0) s.length = v.value;
    return v.end;
  }
  if (is_key(k, "IM", "ImageMask")) {
    size_t end = bi_skip_value(h, i);
    if (h.substr(i, end - i) == "true") s.image_mask = true;
    return end;
  }
  if (is_key(k, "F", "Filter")) return read_filter(h, i, k == "Filter", s);
  if (is_key(k, "CS", "ColorSpace")) return read_color_space(h, i, s);
  // The value of an unknown key is skipped whole, so a name used as a value is not mistaken for
  // the next key.
  return bi_skip_value(h, i);
}

// Bytes of unfiltered data the header describes, or absent.
std::optional<uint64_t> data_size_of(const HeaderState& s) {
  if (s.filter || !s.width || !s.height) return std::nullopt;
  uint64_t components = 0;
  uint64_t bpc = 0;
  if (s.image_mask) {
    components = 1;
    // A mask needs no color space, and its depth defaults to one bit when the header gives none.
    bpc = s.bpc ? static_cast<uint64_t>(*s.bpc) : 1;
  } else {
    if (!s.bpc || !s.components) return std::nullopt;
    components = *s.components;
    bpc = static_cast<uint64_t>(*s.bpc);
  }
  auto bits = checked_mul<uint64_t>(static_cast<uint64_t>(*s.width), components);
  if (bits) bits = checked_mul<uint64_t>(*bits, bpc);
  if (!bits) return std::nullopt;
  // Rows are padded to whole bytes, so rounding has to come before multiplying by the height. A
  // mask 10 wide and 5 high has 10 bits a row, which is 2 bytes, and 10 bytes in all; rounding the
  // 50 bits once would give 7.
  const uint64_t row = *bits / 8 + (*bits % 8 != 0 ? 1 : 0);
  return checked_mul<uint64_t>(row, static_cast<uint64_t>(*s.height));
}

}  // namespace

bool is_text_show_op(std::string_view op) {
  if (op.size() == 1) return op[0] == '\'' || op[0] == '"';
  return op.size() == 2 && op[0] == 'T' && (op[1] == 'j' || op[1] == 'J');
}

bool is_show_or_do_op(std::string_view op) {
  return is_text_show_op(op) || (op.size() == 2 && op[0] == 'D' && op[1] == 'o');
}

LexOutcome lex_content(std::string_view bytes) { return ContentLexer(bytes).run(); }

std::vector<InlineImageSpan> inline_image_spans(std::string_view bytes) {
  // Starting from the earliest "BI" is enough: if a later "BI" has an "ID" after it, then so does
  // the first.
  const size_t begin_image = bytes.find("BI");
  if (begin_image == std::string_view::npos ||
      bytes.find("ID", begin_image + 2) == std::string_view::npos)
    return {};
  return lex_content(bytes).inline_images;
}

BiInt bi_read_int(std::string_view b, size_t pos) {
  size_t j = pos;
  const bool negative = j < b.size() && b[j] == '-';
  if (j < b.size() && (b[j] == '+' || b[j] == '-')) ++j;
  size_t k = j;
  while (k < b.size() && b[k] >= '0' && b[k] <= '9') ++k;
  // "12.5" is skipped whole and gives no value, so its fraction is not left behind for the header
  // loop.
  if (k == j || (k < b.size() && b[k] == '.')) return {std::nullopt, bi_skip_value(b, pos)};
  int64_t value = 0;
  for (size_t i = j; i < k; ++i) {
    auto scaled = checked_mul<int64_t>(value, 10);
    const int64_t digit = b[i] - '0';
    std::optional<int64_t> next;
    // Negative numbers are built by subtracting digits, because the lowest int64_t has no positive
    // counterpart to negate. On overflow the value is absent but the end still lies past all the
    // digits.
    if (scaled) next = negative ? types::checked_sub(*scaled, digit) : checked_add(*scaled, digit);
    if (!next) return {std::nullopt, k};
    value = *next;
  }
  return {value, k};
}

BiName bi_read_name(std::string_view b, size_t pos) {
  BiName name;
  size_t i = pos + 1;
  while (i < b.size() && !delim(b[i])) {
    std::optional<int> hi;
    std::optional<int> lo;
    // Both hex digits must be present: "A#42" reads as "AB", while "A#4" at the end of the bytes
    // keeps its "#".
    if (b[i] == '#' && i + 2 < b.size() && (hi = hex_value(static_cast<unsigned char>(b[i + 1]))) &&
        (lo = hex_value(static_cast<unsigned char>(b[i + 2])))) {
      name.bytes.push_back(static_cast<char>(*hi * 16 + *lo));
      i += 3;
    } else {
      name.bytes.push_back(b[i]);
      ++i;
    }
  }
  name.end = i;
  return name;
}

size_t bi_skip_value(std::string_view b, size_t pos) {
  if (pos >= b.size()) return b.size();
  const size_t n = b.size();
  switch (b[pos]) {
    case '(': {
      size_t end = literal_end(b, pos);
      return end == std::string_view::npos ? n : end;
    }
    case '/': return bi_read_name(b, pos).end;
    case '<': {
      if (pos + 1 < n && b[pos + 1] == '<') {
        size_t depth = 0;
        for (size_t i = pos; i < n;) {
          if (i + 1 < n && b[i] == '<' && b[i + 1] == '<') {
            ++depth;
            i += 2;
          } else if (i + 1 < n && b[i] == '>' && b[i + 1] == '>') {
            i += 2;
            if (--depth == 0) return i;
          } else {
            ++i;
          }
        }
        return n;
      }
      size_t close = b.find('>', pos + 1);
      return close == std::string_view::npos ? n : close + 1;
    }
    case '[': {
      size_t depth = 0;
      for (size_t i = pos; i < n;) {
        // Strings are jumped over whole, so the "]" inside "[(])]" does not close the array.
        if (b[i] == '(') {
          size_t end = literal_end(b, i);
          if (end == std::string_view::npos) return n;
          i = end;
          continue;
        }
        if (b[i] == '[') ++depth;
        if (b[i] == ']' && --depth == 0) return i + 1;
        ++i;
      }
      return n;
    }
    default: {
      // Starting one past `pos` guarantees progress even when the byte there is itself a
      // delimiter, such as a stray "]".
      size_t i = pos + 1;
      while (i < n && !delim(b[i])) ++i;
      return i;
    }
  }
}

std::optional<uint32_t> bi_channels_for_cs(std::string_view n) {
  if (n == "G" || n == "I" || n == "Gray" || n == "CalGray" || n == "Indexed" || n == "DeviceGray") {
    return 1;
  }
  if (n == "RGB" || n == "CalRGB" || n == "DeviceRGB") return 3;
  if (n == "CMYK" || n == "DeviceCMYK") return 4;
  return std::nullopt;
}

InlineImageHeader parse_bi_header(std::string_view h) {
  HeaderState s;
  size_t i = 0;
  while (i < h.size()) {
    if (h[i] == '%') {
      i = line_end(h, i);
      continue;
    }
    // Bytes that belong to no entry are passed one at a time until the next "/".
    if (h[i] != '/') {
      ++i;
      continue;
    }
    BiName key = bi_read_name(h, i);
    i = skip_ws_comments(h, key.end);
    if (i >= h.size()) break;
    // The maximum guarantees that the loop moves forward whatever offset a reader returns.
    i = std::max(read_entry(h, key.bytes, i, s), i + 1);
  }
  InlineImageHeader out;
  out.length = s.length;
  // Computed after the whole header is read, because the keys may come in any order.
  out.data_size = data_size_of(s);
  out.image_mask = s.image_mask;
  out.no_color_space = !s.color_space && !s.jpx;
  return out;
}

}  // namespace velmora::pdf
