// Text primitives of baked appearances. Everything that reaches a content
// stream from a /DA string goes through a number parse or name_token, so a
// hostile /DA can neither add operators nor break the stream's syntax.
#include "pdf/sidechannels/appearance_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "pdf/content/std14_widths.h"
#include "pdf/objmodel/writer.h"
#include "pdf/sidechannels/bake_helpers.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::pdf::bake::appearance {

namespace {

// Turns a /DA string and plain text into what a generated appearance is written from. parse_da
// yields a font name, a size and a colour operator; resolve_da_font turns the name into a DaFont,
// an object id with a width table. wrap_lines then measures words against that table through
// winansi_encode and text_width, so the size and the font must be settled before text is wrapped.
// escape_literal and name_token give strings and names their content-stream form. Only
// resolve_da_font can change the document, when it has to add a font.
constexpr uint8_t kReplacementByte = '?';

// Code page 1252's characters in 0x80-0x9F (the five unassigned codes left out).
constexpr std::array<std::pair<char32_t, uint8_t>, 27> kCp1252High = {{
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
}};

// Printable ASCII and 0xA0-0xFF have the same number in both sets; other characters are looked up
// in the table. U+20AC gives 0x80, while U+0080 itself, like the control characters and 0x7F,
// gives nothing.
std::optional<uint8_t> winansi_code(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  for (const auto& [u, b] : kCp1252High) {
    if (u == c) return b;
  }
  return std::nullopt;
}

}  // namespace

std::pair<std::string, size_t> winansi_encode(std::string_view utf8) {
  std::pair<std::string, size_t> out;
  for (char32_t c : types::utf8_scalars(utf8)) {
    std::optional<uint8_t> b = winansi_code(c);
    if (!b) ++out.second;
    out.first.push_back(static_cast<char>(b.value_or(kReplacementByte)));
  }
  return out;
}

// Parentheses are escaped one by one, so the result is valid whether or not they balance in the
// input.
std::string escape_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // With a signed char, bytes from 0x80 up would be negative and fall into the octal branch
    // below.
    auto b = static_cast<unsigned char>(ch);
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      // A raw CR or CR LF inside a literal string is read back as a single LF, so the byte
      // survives only when escaped.
      out += "\\r";
    } else if (b == '(' || b == ')' || b == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (b < 0x20) {
      // Three digits are always written so that a digit following in the text is not taken into
      // the escape: byte 1 followed by "2" becomes \0012, where \12 would mean a line feed.
      out += fmt::format("\\{:03o}", b);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string name_token(std::string_view name_bytes) {
  std::string out;
  // The object writer does the escaping, so a name in a content stream is spelled as the writer
  // spells names elsewhere.
  append_object(out, Object(Name{std::string(name_bytes)}));
  return out;
}

namespace {

// White space is the only separator: "/Helv 0 Tf 0 g" gives five tokens, and an operator written
// against its operand is not recognised by parse_da.
std::vector<std::string> da_tokens(std::string_view da) {
  std::vector<std::string> tokens;
  std::string cur;
  for (char32_t c : types::utf8_scalars(da)) {
    if (types::is_unicode_space(c)) {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is emptied before the next token
      // starts.
      cur.clear();
    } else {
      types::append_utf8(cur, c);
    }
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  return tokens;
}

// A whole token read as a finite decimal number ("12", "-0.5", ".5", "+3").
std::optional<float> da_number(std::string_view t) {
  // from_chars accepts a minus but no leading plus, so one plus is taken off first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // The end check refuses trailing text as in "12pt". The finiteness check is needed because
  // from_chars also reads "inf" and "nan".
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name token's bytes with its #xx escapes decoded, as the object parser reads names.
std::string da_name_bytes(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    // A "#" without two hex digits after it is kept as an ordinary byte.
    if (t[i] == '#' && i + 2 < t.size() && hex_digit_value(t[i + 1]) >= 0 &&
        hex_digit_value(t[i + 2]) >= 0) {
      // "A#20B" becomes "A B": 2 * 16 + 0 is 32, the space.
      out.push_back(static_cast<char>(hex_digit_value(t[i + 1]) * 16 + hex_digit_value(t[i + 2])));
      i += 2;
    } else {
      out.push_back(t[i]);
    }
  }
  return out;
}

// "{n1} ... {nk} op" from the k tokens before `j`, or "0 g" when one is not a number.
std::string da_color(const std::vector<std::string>& tokens, size_t j, size_t k,
                     std::string_view op) {
  std::string out;
  // The caller must have checked j >= k, since the unsigned subtraction would otherwise wrap
  // round.
  for (size_t i = j - k; i < j; ++i) {
    std::optional<float> v = da_number(tokens[i]);
    if (!v) return "0 g";
    out += page::fnum(*v);
    out.push_back(' ');
  }
  out += op;
  return out;
}

}  // namespace

// One pass over the tokens, with each operator looking back for its operands. In "/Helv 12 Tf 0 0
// 1 rg", Tf at index 2 reads tokens 0 and 1, and rg at index 6 reads tokens 3 to 5. Unknown
// operators, and known ones with too few tokens before them, leave the values as they are.
DaInfo parse_da(std::string_view da) {
  DaInfo info;
  const std::vector<std::string> tokens = da_tokens(da);
  for (size_t j = 0; j < tokens.size(); ++j) {
    const std::string& t = tokens[j];
    if (t == "Tf" && j >= 2) {
      // Without a leading slash the earlier font name stays, yet the size is still taken from this
      // Tf.
      if (tokens[j - 2].starts_with('/'))
        info.font_name = da_name_bytes(std::string_view(tokens[j - 2]).substr(1));
      info.size = da_number(tokens[j - 1]).value_or(0.0F);
    } else if (t == "g" && j >= 1) {
      info.color_op = da_color(tokens, j, 1, "g");
    } else if (t == "rg" && j >= 3) {
      info.color_op = da_color(tokens, j, 3, "rg");
    } else if (t == "k" && j >= 4) {
      info.color_op = da_color(tokens, j, 4, "k");
    }
  }
  return info;
}

// The table index is the code minus first_char: with first_char 32, "A" (65) reads widths[33]. A
// zero entry counts as absent, which is also how unreadable /Widths elements, stored as 0 by
// width_entry, end up with missing_width.
uint16_t code_width(const DaFont& font, uint8_t code) {
  if (code < font.first_char) return font.missing_width;
  size_t i = code - font.first_char;
  if (i >= font.widths.size() || font.widths[i] == 0) return font.missing_width;
  return font.widths[i];
}

uint64_t text_width(const DaFont& font, std::string_view bytes) {
  uint64_t sum = 0;
  for (char c : bytes) sum += code_width(font, static_cast<uint8_t>(c));
  return sum;
}

namespace {

// Used when /FirstChar is absent or not an integer.
constexpr uint8_t kDefaultFirstChar = 32;
constexpr uint16_t kMaxWidthValue = 65535;
constexpr uint8_t kMaxFirstChar = 255;
// "ABCDEF+Name": the tag is six capitals and the "+" is byte 6.
constexpr size_t kSubsetTagLength = 6;

// An unknown font name gives an empty table, and code_width then answers missing_width for every
// code. Callers leave first_char at its default of 32, so the table is read as starting at the
// space.
std::vector<uint16_t> standard_table(std::string_view base) {
  const std14_widths::WidthTable* t = std14_widths::standard_widths(base);
  if (t == nullptr) return {};
  return {t->begin(), t->end()};
}

// "ABCDEF+Arial" becomes "Arial". Finding the first plus at byte 6 also proves that the six bytes
// tested below exist.
std::string_view drop_subset_tag(std::string_view base) {
  size_t plus = base.find('+');
  if (plus != kSubsetTagLength) return base;
  for (size_t i = 0; i < kSubsetTagLength; ++i) {
    if (base[i] < 'A' || base[i] > 'Z') return base;
  }
  return base.substr(kSubsetTagLength + 1);
}

// Values are clamped before narrowing, so 70000 becomes 65535 instead of wrapping to 4464, and a
// negative width becomes 0.
uint16_t width_entry(const Object& v) {
  if (const int64_t* n = v.as_int())
    return static_cast<uint16_t>(std::clamp<int64_t>(*n, 0, kMaxWidthValue));
  if (const float* f = v.as_real()) {
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (!std::isfinite(*f)) return 0;
    return static_cast<uint16_t>(
        std::clamp<double>(std::round(static_cast<double>(*f)), 0, kMaxWidthValue));
  }
  return 0;
}

// A non-empty /Widths array wins; otherwise the widths come from the standard table for /BaseFont,
// with Helvetica assumed when there is no such name.
DaFont found_font_metrics(const Document& doc, ObjectId id, const Dictionary& font) {
  DaFont out;
  out.id = id;
  const Object* widths = font.get("Widths");
  const Array* w = widths == nullptr ? nullptr : resolve(doc, *widths).as_array();
  if (w != nullptr && !w->empty()) {
    // Each element gets an entry even when it is not a number, because dropping one would shift
    // the widths of all later codes.
    for (const Object& e : *w) out.widths.push_back(width_entry(resolve(doc, e)));
    const Object* fc = font.get("FirstChar");
    const int64_t* first = fc == nullptr ? nullptr : resolve(doc, *fc).as_int();
    out.first_char = first == nullptr
                         ? kDefaultFirstChar
                         : static_cast<uint8_t>(std::clamp<int64_t>(*first, 0, kMaxFirstChar));
    return out;
  }
  const Object* bf = font.get("BaseFont");
  const Name* base = bf == nullptr ? nullptr : resolve(doc, *bf).as_name();
  std::string name = base == nullptr ? std::string("Helvetica") : types::to_utf8_lossy(base->bytes);
  out.widths = standard_table(drop_subset_tag(name));
  return out;
}

// The result may point into `own` or `form`, which hold copies made here, so the caller must keep
// both alive while using it. The inherited /DR is used if it is a dictionary, and the form's is
// read only otherwise.
const Dictionary* da_resources(const Document& doc, const Dictionary& widget,
                               std::optional<Object>& own, std::optional<Dictionary>& form) {
  own = inherited(doc, widget, "DR");
  if (own && own->is_dict()) return own->as_dict();
  form = acroform_dict(doc);
  const Object* dr = form ? form->get("DR") : nullptr;
  return dr == nullptr ? nullptr : resolve(doc, *dr).as_dict();
}

std::string_view fallback_base_font(std::string_view font_name) {
  if (font_name == "Cour") return "Courier";
  if (font_name == "Symb") return "Symbol";
  if (font_name == "TiRo") return "Times-Roman";
  if (font_name == "ZaDb") return "ZapfDingbats";
  return "Helvetica";
}

}  // namespace

std::expected<DaFont, PdfRsError> resolve_da_font(Document& doc, const Dictionary& widget,
                                                  std::string_view font_name) {
  // Storage for da_resources: `dr` and the pointers taken from it may lead into these two.
  std::optional<Object> own;
  std::optional<Dictionary> form;
  if (const Dictionary* dr = da_resources(doc, widget, own, form)) {
    const Object* fonts = dr->get("Font");
    const Dictionary* font_map = fonts == nullptr ? nullptr : resolve(doc, *fonts).as_dict();
    const Object* entry = font_map == nullptr ? nullptr : font_map->get(font_name);
    // DaFont carries an object id, so only a font entry that is a reference can be used; a direct
    // dictionary leads to the fallback font.
    const ObjectId* ref = entry == nullptr ? nullptr : entry->as_ref();
    std::optional<ObjectId> id =
        ref == nullptr ? std::nullopt : page::resolve_to_dict_id(doc, *ref);
    // resolve_to_dict_id returns only ids that exist and hold a dictionary or stream, which is why
    // the lookup is dereferenced unchecked.
    if (id) return found_font_metrics(doc, *id, *doc.find(*id)->dict_or_stream_dict());
  }
  std::string_view base = fallback_base_font(font_name);
  auto id = doc.next_object_id();
  if (!id) return std::unexpected(PdfRsError(id.error()));
  Dictionary font;
  font.set("Type", Object(Name{"Font"}));
  font.set("Subtype", Object(Name{"Type1"}));
  font.set("BaseFont", Object(Name{std::string(base)}));
  font.set("Encoding", Object(Name{"WinAnsiEncoding"}));
  doc.objects[*id] = Object(std::move(font));
  DaFont out;
  out.id = *id;
  out.widths = standard_table(base);
  return out;
}

namespace {

bool is_paragraph_break(char32_t c) { return c == '\r' || c == '\n'; }

// The word is encoded first, so a character without a WinAnsi code is measured as the "?" that
// replaces it. Two codes of width 500 at size 12 measure 12 * 1000 / 1000 = 12.
float measured(std::u32string_view word, const DaFont& font, float size) {
  std::string utf8;
  for (char32_t c : word) types::append_utf8(utf8, c);
  return size * static_cast<float>(text_width(font, winansi_encode(utf8).first)) / 1000.0F;
}

std::string utf8_of(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) types::append_utf8(out, c);
  return out;
}

// Greedy filling: with width 30, a space of 3 and three words of 12, the first two make 27 and
// stay together, and the third would make 42, so it starts a new line. Runs of white space between
// words become one space.
void wrap_paragraph(std::u32string_view para, const DaFont& font, float size, float width,
                    float space, std::vector<std::string>& lines) {
  std::u32string line;
  float line_width = 0;
  size_t i = 0;
  while (i < para.size()) {
    while (i < para.size() && types::is_unicode_space(para[i])) ++i;
    size_t start = i;
    while (i < para.size() && !types::is_unicode_space(para[i])) ++i;
    if (start == i) break;
    std::u32string_view word = para.substr(start, i - start);
    float w = measured(word, font, size);
    // The first word of a line is taken without a width test, so an overlong word is placed rather
    // than retried for ever.
    if (line.empty()) {
      line = word;
      line_width = w;
    } else if (line_width + space + w <= width) {
      line.push_back(U' ');
      line += word;
      line_width += space + w;
    } else {
      lines.push_back(utf8_of(line));
      line = word;
      line_width = w;
    }
  }
  if (!line.empty()) lines.push_back(utf8_of(line));
}

}  // namespace

std::vector<std::string> wrap_lines(std::string_view text, const DaFont& font, float size,
                                    float width) {
  std::vector<std::string> lines;
  const float space = size * static_cast<float>(text_width(font, " ")) / 1000.0F;
  // `all` is only a view, so this vector must live as long as the paragraphs cut from it.
  std::vector<char32_t> chars = types::utf8_scalars(text);
  std::u32string_view all(chars.data(), chars.size());
  size_t start = 0;
  // The index runs one past the last character so that the end of the text closes the final
  // paragraph. In "a\r\nb" the CR and LF enclose an empty paragraph, which is dropped, leaving two
  // lines.
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !is_paragraph_break(all[i])) continue;
    std::u32string_view para = all.substr(start, i - start);
    while (!para.empty() && types::is_unicode_space(para.back())) para.remove_suffix(1);
    if (!para.empty()) wrap_paragraph(para, font, size, width, space, lines);
    start = i + 1;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace velmora::pdf::bake::appearance
