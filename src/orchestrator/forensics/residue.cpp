// Needles, masking, the short-number allowance and the verdict on one copy. The judge looks at bars
// before glyphs: a copy that touches a bar is a repair job whatever its glyphs look like, and only
// a copy away from every bar is worth asking the visibility model about.
#include "orchestrator/forensics/residue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::residue {

namespace {

bool rs_is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Folds A to Z only and returns other bytes unchanged, so it can run over raw bytes, including the
// zero bytes of a UTF-16 needle.
char rs_ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string rs_without_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : types::utf8_scalars(text)) {
    if (!types::is_unicode_space(c)) types::append_utf8(out, c);
  }
  return out;
}

// Big-endian UTF-16 without a byte order mark. A character above U+FFFF becomes a surrogate pair:
// U+1F600 leaves 0xF600 after the subtraction, whose upper bits give D83D and whose low ten bits
// give DE00.
std::string rs_utf16be(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (char32_t c : types::utf8_scalars(text)) {
    if (c > 0xFFFF) {
      const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<uint32_t>(c));
    }
  }
  return out;
}

// The caller must have checked that `at + needle.size()` lies within `hay`; there is no bounds
// test here.
bool rs_window_matches(std::span<const char> hay, size_t at, std::string_view needle) {
  for (size_t i = 0; i < needle.size(); ++i) {
    if (rs_ascii_lower(hay[at + i]) != rs_ascii_lower(needle[i])) return false;
  }
  return true;
}

// The 93 words that, standing among the last three words before a number, make it a labelled
// identifier rather than an unrelated figure.
constexpr std::array<std::string_view, 93> kLabelWords = {
    "acct",     "account",     "accounts",     "acc",         "ac",        "no",         "nos",
    "num",      "number",      "nbr",          "id",          "ident",     "identifier", "ssn",
    "ss",       "social",      "security",     "ein",         "tin",       "itin",       "ptin",
    "taxpayer", "ending",      "last",         "routing",     "aba",       "rtn",        "member",
    "policy",   "card",        "loan",         "ref",         "reference", "customer",   "client",
    "invoice",  "order",       "case",         "claim",       "patient",   "mrn",        "dob",
    "birth",    "phone",       "tel",          "telephone",   "fax",       "mobile",     "cell",
    "license",  "licence",     "lic",          "passport",    "dl",        "plate",      "vin",
    "serial",   "control",     "confirmation", "transaction", "txn",       "check",      "cheque",
    "contract", "certificate", "cert",         "badge",       "employee",  "emp",        "student",
    "sevis",    "npi",         "docket",       "record",      "file",      "ticket",     "pin",
    "code",     "iban",        "swift",        "bic",         "sort",      "digits",     "suffix",
    "tail",     "unit",        "box",          "apt",         "ext",       "x",          "acctno",
    "acct#",    "#",
};

bool rs_before_ok(char32_t c) {
  return types::is_unicode_space(c) || c == U'"' || c == U'\'' || c == U'(' || c == U',' ||
         c == U'[';
}

// Needs `end < line.size()`, which token_and_label_ok tests first. A full stop ends the token only
// when no letter or digit follows it: "1234." passes, while "1234.56" is part of a longer figure
// and fails.
bool rs_after_ok(std::span<const char32_t> line, size_t end) {
  const char32_t c = line[end];
  if (types::is_unicode_space(c) || c == U'"' || c == U'\'' || c == U')' || c == U',' ||
      c == U';' || c == U']') {
    return true;
  }
  if (c != U'.') return false;
  return end + 1 >= line.size() || !types::is_alphanumeric(line[end + 1]);
}

// "#" counts as a word character so that "acct#" stays one word and can equal its entry in
// kLabelWords.
bool rs_word_char(char32_t c) { return types::is_alphanumeric(c) || c == U'#'; }

// The prefix's words: maximal runs of alphanumeric characters or '#', lower-cased.
std::vector<std::string> rs_prefix_words(std::span<const char32_t> prefix) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(types::to_lower_full(cur));
    cur.clear();
  };
  for (char32_t c : prefix) {
    if (rs_word_char(c)) {
      types::append_utf8(cur, c);
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// Infinities and NaN are written as to_chars gives them, and a text that already has a point or an
// exponent gets no ".0" added.
void rs_append_float(std::string& out, float v) {
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string_view text(buf.data(),
                        res.ec == std::errc() ? static_cast<size_t>(res.ptr - buf.data()) : 0);
  out.append(text);
  // Debug lines write a whole number as "1.0", not "1", so it reads as a float.
  if (std::isfinite(v) && text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

}  // namespace

std::string rect_debug(const Rect4& r) {
  std::string out = "[";
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) out.append(", ");
    rs_append_float(out, r[i]);
  }
  out.append("]");
  return out;
}

std::string verdict_debug(const Verdict& v) {
  switch (v.kind) {
    case Verdict::Kind::Allowed:
      return "Allowed";
    case Verdict::Kind::Hidden:
      return "Hidden";
    case Verdict::Kind::UnderRect:
      return "UnderRect(" + rect_debug(v.rect) + ")";
    case Verdict::Kind::VisibleBad:
      return "VisibleBad(\"" + std::string(v.reason) + "\")";
    case Verdict::Kind::Uncertain:
      return "Uncertain(\"" + std::string(v.reason) + "\")";
  }
  return "Uncertain";
}

// Gives the trimmed value, then its space-free form if that differs and is all ASCII digits, then
// the trimmed value in UTF-16BE. "12 34" yields "12 34", "1234" and the UTF-16 bytes of "12 34";
// "AB 12" gets no compact form because of its letters. A blank value yields empty needles, which
// mask skips.
std::vector<std::string> needles(std::string_view value) {
  const std::string_view trimmed = types::trim_unicode_space(value);
  std::vector<std::string> out;
  out.emplace_back(trimmed);
  const std::string compact = rs_without_space(trimmed);
  if (compact != trimmed && !compact.empty() &&
      std::all_of(compact.begin(), compact.end(), rs_is_ascii_digit)) {
    out.push_back(compact);
  }
  out.push_back(rs_utf16be(trimmed));
  return out;
}

// Characters below U+0100 have a zero high byte in UTF-16BE, so a leading zero byte together with
// an even length marks the needles that rs_utf16be makes from such text.
bool is_utf16_needle(std::string_view needle) {
  return needle.size() >= 2 && needle.size() % 2 == 0 && needle[0] == '\0';
}

// Overwrites matches in place, ignoring ASCII case, and returns the number of matches over all
// needles. The haystack keeps its length, so offsets into it stay valid. Needles run in order on
// the already masked bytes, so a copy overwritten for one needle is normally not counted again for
// the next.
uint64_t mask(std::span<char> haystack, std::span<const std::string> needles) {
  uint64_t count = 0;
  for (const std::string& needle : needles) {
    if (needle.empty() || needle.size() > haystack.size()) continue;
    const bool utf16 = is_utf16_needle(needle);
    size_t at = 0;
    while (at + needle.size() <= haystack.size()) {
      if (!rs_window_matches(haystack, at, needle)) {
        ++at;
        continue;
      }
      for (size_t i = 0; i < needle.size(); ++i) {
        // In a UTF-16 match the even bytes stay zero, so the masked stretch still reads as
        // two-byte "X" characters.
        haystack[at + i] = utf16 ? (i % 2 == 0 ? '\0' : 'X') : 'X';
      }
      ++count;
      // Resuming after the match keeps matches from overlapping: "11" in "111" is counted once and
      // leaves "XX1".
      at += needle.size();
    }
  }
  return count;
}

// The size is in bytes, which equals the digit count whenever the digit test passes. "12 34"
// qualifies with four digits; "12-34" fails on the dash and "1234567" on its length.
bool allowable_shape(std::string_view value) {
  const std::string compact = rs_without_space(value);
  return compact.size() >= 4 && compact.size() <= 6 &&
         std::all_of(compact.begin(), compact.end(), rs_is_ascii_digit);
}

// Compares exactly, so the word must already be lower-cased, as rs_prefix_words does.
bool is_label_word(std::string_view lower_word) {
  return std::find(kLabelWords.begin(), kLabelWords.end(), lower_word) != kLabelWords.end();
}

// Returns nothing when the copy may stand, otherwise the reason it may not. The token's edges are
// tested first, then the text before it for a label; `start` and `end` index characters of `line`,
// not bytes.
std::optional<std::string_view> token_and_label_ok(std::span<const char32_t> line, size_t start,
                                                   size_t end) {
  // Clamping `end` first and `start` to it afterwards gives start <= end <= line.size(), which the
  // indexing and `line.first(start)` below rely on.
  end = std::min(end, line.size());
  start = std::min(start, end);
  if (start > 0 && !rs_before_ok(line[start - 1])) return reason::kNotWholeToken;
  if (end < line.size() && !rs_after_ok(line, end)) return reason::kNotWholeToken;

  std::span<const char32_t> prefix = line.first(start);
  while (!prefix.empty() && types::is_unicode_space(prefix.back()))
    prefix = prefix.first(prefix.size() - 1);
  // A closing "#" or ":" labels the number whatever word precedes it, so "Total: 1234" is refused
  // although "total" is no label word.
  if (!prefix.empty() && (prefix.back() == U'#' || prefix.back() == U':')) return reason::kLabelled;
  // "No." and "no." are three bytes, so a prefix ending with them is longer than two.
  const size_t n_chars = prefix.size();
  if (n_chars >= 3 && (prefix[n_chars - 3] == U'N' || prefix[n_chars - 3] == U'n') &&
      prefix[n_chars - 2] == U'o' && prefix[n_chars - 1] == U'.') {
    return reason::kLabelled;
  }
  // Only the last three words count: start the split where the third word from the end begins,
  // so that a line holding many copies costs each copy only its neighbourhood.
  size_t from = prefix.size();
  // Each round steps back over separators and then over one word. Before 1234, "your account ends
  // in" is cut to "account ends in" and is labelled; "account that ends in" is cut to "that ends
  // in" and is not.
  for (int seen = 0; seen < 3 && from > 0;) {
    while (from > 0 && !rs_word_char(prefix[from - 1])) --from;
    // Only separators were left, so no further word is counted.
    if (from == 0) break;
    while (from > 0 && rs_word_char(prefix[from - 1])) --from;
    ++seen;
  }
  const std::vector<std::string> words = rs_prefix_words(prefix.subspan(from));
  const size_t n = words.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    if (is_label_word(words[n - back])) return reason::kLabelled;
  }
  return std::nullopt;
}

// The smallest box around all glyphs; a default Rect when there are none.
pdf::textvis::Rect copy_box(std::span<const CopyGlyph> glyphs) {
  if (glyphs.empty()) return {};
  pdf::textvis::Rect box = glyphs.front().box;
  for (const CopyGlyph& g : glyphs.subspan(1)) {
    box.x0 = std::fmin(box.x0, g.box.x0);
    box.y0 = std::fmin(box.y0, g.box.y0);
    box.x1 = std::fmax(box.x1, g.box.x1);
    box.y1 = std::fmax(box.y1, g.box.y1);
  }
  return box;
}

// The first touching bar in list order decides. The rectangle returned spans that bar and the
// whole copy plus one point on each side: bar (10, 10, 50, 20) with a copy box (48, 11, 70, 19)
// gives (9, 9, 71, 21). With no glyphs nothing touches.
std::optional<Verdict> bar_verdict(std::span<const CopyGlyph> glyphs, const pdf::textvis::Rect& box,
                                   std::span<const Rect4> bars) {
  // One point of slack: a glyph whose edge sits just outside a bar is still the bar's business.
  constexpr double kTouchSlack = 1.0;
  for (const Rect4& bar : bars) {
    const double rx0 = bar[0], ry0 = bar[1], rx1 = bar[2], ry1 = bar[3];
    // Tested glyph by glyph rather than on `box`, because the box of a copy spread over two lines
    // can cover a bar that none of its glyphs comes near. The comparisons are strict, so a glyph
    // starting exactly one point past the bar's edge does not touch.
    const bool touches = std::any_of(glyphs.begin(), glyphs.end(), [&](const CopyGlyph& g) {
      return rx0 - kTouchSlack < g.box.x1 && g.box.x0 < rx1 + kTouchSlack &&
             ry0 - kTouchSlack < g.box.y1 && g.box.y0 < ry1 + kTouchSlack;
    });
    if (!touches) continue;
    return Verdict::under_rect({static_cast<float>(std::fmin(rx0, box.x0) - kTouchSlack),
                                static_cast<float>(std::fmin(ry0, box.y0) - kTouchSlack),
                                static_cast<float>(std::fmax(rx1, box.x1) + kTouchSlack),
                                static_cast<float>(std::fmax(ry1, box.y1) + kTouchSlack)});
  }
  return std::nullopt;
}

// A copy clear of the bars is settled only when its glyphs agree: all visible leads to the
// short-number allowance, all hidden to Hidden, and a mixture to Uncertain. `op` is handed to the
// visibility model with each glyph's box and size; `line`, `start` and `end` matter only for the
// allowance.
JudgedCopy judge_page_copy(std::string_view value, std::span<const CopyGlyph> glyphs, uint64_t op,
                           std::span<const Rect4> bars, const pdf::textvis::PageTextVis& vis,
                           std::span<const char32_t> line, size_t start, size_t end) {
  const pdf::textvis::Rect box = copy_box(glyphs);
  if (auto under = bar_verdict(glyphs, box, bars)) return {*under, box};
  size_t visible = 0;
  size_t hidden = 0;
  std::optional<std::string_view> first_uncertain;
  for (const CopyGlyph& g : glyphs) {
    const pdf::textvis::GlyphVis gv = vis.judge(op, g.box, g.size);
    if (gv.is_visible()) {
      ++visible;
    } else if (gv.is_hidden()) {
      ++hidden;
    } else if (!first_uncertain) {
      // Only the first undecided glyph's reason is kept, to explain the verdict if the copy ends
      // as Uncertain.
      first_uncertain = gv.reason;
    }
  }
  if (visible == glyphs.size()) {
    // The allowance needs both tests to pass: four to six digits, and an unlabelled whole token. A
    // longer number is refused here without its line being looked at.
    if (!allowable_shape(value)) return {Verdict::visible_bad(reason::kVisibleCopy), box};
    if (auto why = token_and_label_ok(line, start, end)) return {Verdict::visible_bad(*why), box};
    return {Verdict::allowed(), box};
  }
  if (hidden == glyphs.size()) return {Verdict::hidden(), box};
  // The fallback reason applies when each glyph was decided but some are visible and others
  // hidden.
  return {Verdict::uncertain(first_uncertain.value_or(reason::kPartlyVisible)), box};
}

// Without a visibility model to ask, a copy away from the bars can only be Uncertain; Hidden and
// Allowed are never returned here.
JudgedCopy judge_form_copy(std::span<const CopyGlyph> glyphs, std::span<const Rect4> bars) {
  const pdf::textvis::Rect box = copy_box(glyphs);
  if (auto under = bar_verdict(glyphs, box, bars)) return {*under, box};
  return {Verdict::uncertain(reason::kDrawnByForm), box};
}

}  // namespace velmora::engine::residue
