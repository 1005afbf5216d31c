// Font parsing. Every entry is read tolerantly: a missing, wrong or unreadable value leaves its field at the
// default so that a damaged font still yields a record and its text is still walked. Numbers from the file are
// converted with saturation or truncation, never trusted to fit.
#include "pdf/content/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "pdf/content/glyphnames.h"
#include "pdf/content/std14_widths.h"
#include "pdf/doc/decode.h"
#include "types/checked.h"
#include "types/utf8.h"

namespace velmora::pdf::fonts {
namespace {

// In em, not thousandths. set_vertical_metrics starts from this pair and returns to it when the
// combined result is implausible; both equal the initial values in FontResource.
constexpr double kDefaultAscent = 0.8;
constexpr double kDefaultDescent = -0.2;

const Object* resolved(const Document& doc, const Object* o) { return o == nullptr ? nullptr : resolve(doc, *o); }

const Object* entry(const Document& doc, const Dictionary& d, std::string_view key) {
  return resolved(doc, d.get(key));
}

const Dictionary* entry_dict(const Document& doc, const Dictionary& d, std::string_view key) {
  const Object* o = entry(doc, d, key);
  return o == nullptr ? nullptr : o->as_dict();
}

// Takes nullptr, so a failed lookup can be passed straight in. The optional keeps a missing value
// apart from a real 0, which lets each caller pick its own default.
std::optional<double> number_of(const Object* o) {
  double v = 0;
  if (o == nullptr || !o->number(v)) return std::nullopt;
  return v;
}

// A name as text, ill-formed UTF-8 replaced; empty for anything else.
std::string name_text(const Object* o) {
  const Name* n = o == nullptr ? nullptr : o->as_name();
  return n == nullptr ? std::string() : types::to_utf8_lossy(n->bytes);
}

// A double converted to u32, negative and NaN giving 0, too large the maximum.
uint32_t saturate_u32(double v) {
  // Written as a negated comparison because NaN fails every comparison: `v <= 0` would let NaN
  // through to the cast, which is undefined for it.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// A number converted to u32 with saturation (integers and reals alike).
uint32_t saturating_u32(const Object& o) {
  if (const int64_t* i = o.as_int()) {
    if (*i < 0) return 0;
    return *i > int64_t{std::numeric_limits<uint32_t>::max()} ? std::numeric_limits<uint32_t>::max()
                                                               : static_cast<uint32_t>(*i);
  }
  double v = 0;
  return o.number(v) ? saturate_u32(v) : 0;
}

// A double truncated toward zero into i64, clamped at the ends (NaN gives 0).
int64_t truncate_i64(double v) {
  if (std::isnan(v)) return 0;
  // The limit lies a little below 2^63 (about 9.223e18), so every value that reaches the cast fits
  // into i64.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// An Integer's low 32 bits, a Real truncated; 0 for anything else.
uint32_t flags_of(const Object* o) {
  if (o == nullptr) return 0;
  // Going through u64 wraps instead of clamping, so the low flag bits survive a negative or
  // oversized integer: -1 gives all 32 bits set, 4294967300 gives 4.
  if (const int64_t* i = o->as_int()) return static_cast<uint32_t>(static_cast<uint64_t>(*i));
  if (const float* r = o->as_real()) return static_cast<uint32_t>(static_cast<uint64_t>(truncate_i64(*r)));
  return 0;
}

// Integers and reals differ outside the u32 range: the integer -1 wraps to 4294967295, while the
// real -1.0 saturates to 0.
uint32_t first_char_of(const Object* o) {
  if (o == nullptr) return 0;
  if (const int64_t* i = o->as_int()) return static_cast<uint32_t>(static_cast<uint64_t>(*i));
  if (const float* r = o->as_real()) return saturate_u32(*r);
  return 0;
}

// Factors from glyph space: `width` turns a /Widths value into thousandths of an em, `vertical`
// turns a y coordinate into em. The defaults are those of a matrix scaling by 0.001, where 0.001 *
// 1000 = 1.0.
struct Scales {
  double width = 1.0;
  double vertical = 0.001;
};

// Uses only the x and y scale of the matrix, elements 0 and 3. With [0.01 0 0 0.01 0 0] the width
// factor is 10, so a width of 50 becomes 500 thousandths. Each element falls back to its default
// on its own when it is not a number.
Scales font_matrix_scales(const Document& doc, const Dictionary& font) {
  Scales s;
  const Object* m = entry(doc, font, "FontMatrix");
  const Array* a = m == nullptr ? nullptr : m->as_array();
  if (a == nullptr || a->size() < 4) return s;
  if (auto v = number_of(&(*a)[0])) s.width = *v * 1000.0;
  if (auto v = number_of(&(*a)[3])) s.vertical = *v;
  return s;
}

std::vector<double> read_widths(const Document& doc, const Dictionary& font, double scale) {
  std::vector<double> out;
  const Object* w = entry(doc, font, "Widths");
  const Array* a = w == nullptr ? nullptr : w->as_array();
  if (a == nullptr) return out;
  out.reserve(a->size());
  // An unreadable entry becomes 0 instead of being dropped. The position in the array stands for
  // the code, counted from /FirstChar, so a dropped entry would shift all the widths after it.
  for (const Object& e : *a) out.push_back(number_of(&e).value_or(0.0) * scale);
  return out;
}

// A number sets the current code and each name takes that code and moves on by one: [65 /A /B 97
// /a] maps 65, 66 and 97. A name without a known character is not stored but still uses up its
// code. A map that ends up empty is returned as nothing, as FontResource expects.
std::optional<ByteCharMap> read_differences(const Array& diffs, GlyphNames names) {
  ByteCharMap map;
  int64_t code = 0;
  for (const Object& e : diffs) {
    if (const int64_t* i = e.as_int()) {
      code = *i;
    } else if (const float* r = e.as_real()) {
      code = truncate_i64(*r);
    } else if (const Name* n = e.as_name()) {
      // Checked for each name, not once per number, because a run can cross the limit: names after
      // 254 fill 254 and 255, and the rest are ignored.
      if (code >= 0 && code <= 255) {
        if (auto c = font_glyph_to_unicode(n->bytes, names))
          map.set(static_cast<uint8_t>(code), *c);
      }
      // The code may come from the file as the largest i64, where adding one would be signed
      // overflow, so it stays there.
      code = code == std::numeric_limits<int64_t>::max() ? code : code + 1;
    }
  }
  if (map.empty()) return std::nullopt;
  return map;
}

// /Encoding in one of its forms: a name, a dictionary (base name and /Differences) or a CMap
// stream. `cmap_stream` is borrowed from the document and is read only later, by read_cid_cmap.
struct EncodingInfo {
  std::string name;
  std::optional<ByteCharMap> code_map;
  const Stream* cmap_stream = nullptr;  // an embedded CMap as /Encoding
};

EncodingInfo read_encoding(const Document& doc, const Dictionary& font, GlyphNames names) {
  EncodingInfo out;
  const Object* enc = entry(doc, font, "Encoding");
  if (enc == nullptr) return out;
  if (enc->is_name()) {
    out.name = name_text(enc);
  } else if (const Dictionary* d = enc->as_dict()) {
    // Without /BaseEncoding the name stays empty even if /Differences exist. parse_font takes an
    // empty name as "no encoding stated" and may then put the program's or the symbol font's
    // built-in encoding under the differences.
    out.name = name_text(d->get("BaseEncoding"));
    const Object* diffs = entry(doc, *d, "Differences");
    if (diffs != nullptr && diffs->is_array())
      out.code_map = read_differences(*diffs->as_array(), names);
  } else if (const Stream* s = enc->as_stream()) {
    out.cmap_stream = s;
  }
  return out;
}

std::shared_ptr<const cmap::CMap> read_to_unicode(const Document& doc, const Dictionary& font) {
  const Object* tu = entry(doc, font, "ToUnicode");
  const Stream* s = tu == nullptr ? nullptr : tu->as_stream();
  if (s == nullptr) return nullptr;
  auto bytes = loadopts::plain_content_bounded(*s);
  if (!bytes) return nullptr;
  auto parsed = cmap::parse_cmap(*bytes);
  if (!parsed) return nullptr;
  return std::make_shared<const cmap::CMap>(std::move(*parsed));
}

// The first /DescendantFonts element as a dictionary, or nullptr.
const Dictionary* descendant_of(const Document& doc, const Dictionary& font) {
  const Object* df = entry(doc, font, "DescendantFonts");
  const Array* a = df == nullptr ? nullptr : df->as_array();
  if (a == nullptr || a->empty()) return nullptr;
  const Object* first = resolve(doc, a->front());
  return first == nullptr ? nullptr : first->as_dict();
}

// Values as they stand in the descriptor, still in glyph units. The optionals matter because a
// stated 0 must override other sources, while a missing entry must not. `dict` is borrowed and
// null when the font has no descriptor.
struct Descriptor {
  const Dictionary* dict = nullptr;
  uint32_t flags = 0;
  std::optional<double> ascent;
  std::optional<double> descent;
  std::optional<std::pair<double, double>> bbox_y;  // (y-min, y-max)
};

// A simple font carries the descriptor itself, while a Type0 font keeps it in its descendant
// CIDFont. The font's own entry wins when both exist.
const Dictionary* find_descriptor(const Document& doc, const Dictionary& font) {
  if (const Dictionary* d = entry_dict(doc, font, "FontDescriptor")) return d;
  const Dictionary* desc = descendant_of(doc, font);
  return desc == nullptr ? nullptr : entry_dict(doc, *desc, "FontDescriptor");
}

Descriptor read_descriptor(const Document& doc, const Dictionary& font) {
  Descriptor out;
  out.dict = find_descriptor(doc, font);
  if (out.dict == nullptr) return out;
  const Dictionary& d = *out.dict;
  out.flags = flags_of(d.get("Flags"));
  out.ascent = number_of(d.get("Ascent"));
  out.descent = number_of(d.get("Descent"));
  const Object* box = d.get("FontBBox");
  const Array* a = box == nullptr ? nullptr : box->as_array();
  // All four elements must be numbers before any is used, which is also what allows number_of to
  // be dereferenced unchecked below. Elements 1 and 3 are the lower and upper y.
  if (a != nullptr && a->size() == 4 &&
      std::all_of(a->begin(), a->end(), [](const Object& e) { return e.is_number(); })) {
    out.bbox_y = std::make_pair(*number_of(&(*a)[1]), *number_of(&(*a)[3]));
  }
  return out;
}

// The built-in encoding of Symbol or ZapfDingbats as a code map: codes
// /Differences did not set get the glyph's character, U+FFFD where it has none.
void fill_builtin(FontResource& f, BaseEncoding encoding, GlyphNames names) {
  if (!f.code_map) f.code_map.emplace();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  // Afterwards all 256 codes have an entry.
  for (int code = 0; code < 256; ++code) {
    auto b = static_cast<uint8_t>(code);
    if (f.code_map->contains(b)) continue;
    std::string_view glyph = encoding_glyph_name(encoding, b);
    auto c = glyph.empty() ? std::nullopt : font_glyph_to_unicode(glyph, names);
    f.code_map->set(b, c.value_or(kReplacementChar));
  }
}

// Text in the quoted form the debug line uses: "..." with \" \\ and
// control characters escaped.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Being set is enough: an empty value or "0" also turns the debug line on.
bool font_debug_enabled() {
  const char* v = std::getenv("REDACT_FONT_DEBUG");
  return v != nullptr && types::is_valid_utf8(v);
}

void use_system_face(FontResource& f) {
  auto sys = load_system_font_maps(f.base_font);
  if (!sys) return;
  // The aliasing constructor points at one member but shares ownership of the whole loaded record,
  // so the record lives as long as either map is in use. A map from the embedded program is kept;
  // the advances are replaced, which is why parse_font calls this only when there are none.
  if (!f.face_unicode_to_gid) f.face_unicode_to_gid = std::shared_ptr<const UnicodeToGid>(sys, &sys->unicode_to_gid);
  f.face_advances = std::shared_ptr<const GlyphAdvances>(sys, &sys->advances);
}

void set_vertical_metrics(FontResource& f, const Descriptor& desc, const EmbeddedProgram& prog,
                          double vertical_scale) {
  // Type 3 glyphs have no face or standard metrics, so only the descriptor's box counts, scaled by
  // the font matrix: a y-max of 80 at 0.01 gives an ascent of 0.8. A box of zero height keeps the
  // record's defaults.
  if (f.subtype == "Type3") {
    if (desc.bbox_y) {
      double box_descent = desc.bbox_y->first * vertical_scale;
      double box_ascent = desc.bbox_y->second * vertical_scale;
      if (std::max(std::fabs(box_ascent), std::fabs(box_descent)) > 1e-9) {
        f.ascent = box_ascent;
        f.descent = box_descent;
      }
    }
    return;
  }
  double ascent = kDefaultAscent;
  double descent = kDefaultDescent;
  // Sources in rising priority: defaults, then the embedded face or else the standard fonts'
  // metrics, then the descriptor, which may override ascent and descent separately. A face
  // reporting zero for both counts as having no metrics.
  if (prog.face_read && (std::fabs(prog.face_descender) > 1e-9 || std::fabs(prog.face_ascender) > 1e-9)) {
    ascent = prog.face_ascender;
    descent = prog.face_descender;
  } else if (auto m = std14_widths::standard_vertical_metrics(canonicalize_base_font(f.base_font))) {
    ascent = m->ascent;
    descent = m->descent;
  }
  if (desc.ascent) ascent = *desc.ascent / 1000.0;
  if (desc.descent) descent = *desc.descent / 1000.0;
  // Some descriptors give the descent as a positive depth: 250 becomes 0.25 and then -0.25.
  if (descent > 0) descent = -descent;
  // A real font's ascent lies inside (0, 8] em and its descent above -2 em;
  // anything else is a broken descriptor, and the defaults place glyphs better.
  if (!(ascent > 0) || ascent > 8 || descent < -2 || std::isnan(descent)) {
    // The pair is replaced together even if only one value is bad: 0.9 with -3 becomes 0.8 with
    // -0.2.
    ascent = kDefaultAscent;
    descent = kDefaultDescent;
  }
  f.ascent = ascent;
  f.descent = descent;
}

// Assigns `width` to `cid`, counting against the font's total; false once
// the total is spent.
bool assign_width(std::unordered_map<uint32_t, double>& map, uint64_t& budget, uint32_t cid, double width) {
  if (budget == 0) return false;
  --budget;
  map[cid] = width;
  return true;
}

// /W: "c [w1 w2 ...]" lists and "first last w" ranges, unscaled.
void read_cid_widths(const Document& doc, const Array& w, FontResource& f) {
  // For example, [10 [500 600] 20 22 700] gives CID 10 the width 500, CID 11 600, and CIDs 20 to
  // 22 700. A later entry for the same CID replaces the earlier one but still counts against the
  // budget.
  auto map = std::make_shared<std::unordered_map<uint32_t, double>>();
  uint64_t budget = kMaxWidthEntriesTotal;
  bool capped = false;
  size_t i = 0;
  while (i < w.size() && !capped) {
    const Object* head = resolve(doc, w[i]);
    if (head == nullptr || !head->is_number()) {
      // Moves by a single element, so that reading picks up again at the next number after stray
      // objects.
      ++i;
      continue;
    }
    if (i + 1 >= w.size()) break;
    const uint32_t first = saturating_u32(*head);
    const Object* next = resolve(doc, w[i + 1]);
    if (next != nullptr && next->is_array()) {
      const Array& list = *next->as_array();
      for (size_t j = 0; j < list.size() && !capped; ++j) {
        auto width = number_of(resolve(doc, list[j]));
        if (!width) continue;
        // Added in 64 bits and clamped, so a start near the u32 maximum cannot wrap round to low
        // CIDs. `j` also counts skipped elements, which keeps later widths on their own CIDs.
        uint64_t cid = std::min<uint64_t>(uint64_t{first} + j, std::numeric_limits<uint32_t>::max());
        capped = !assign_width(*map, budget, static_cast<uint32_t>(cid), *width);
      }
      i += 2;
      continue;
    }
    if (next == nullptr || !next->is_number()) {
      i += 2;
      continue;
    }
    const uint32_t last = saturating_u32(*next);
    if (i + 2 >= w.size()) break;
    const double width = number_of(resolve(doc, w[i + 2])).value_or(f.default_width);
    // The order test comes first because the unsigned difference would wrap for a reversed range.
    // 0 to 65535 differs by 65535 and is still accepted; a wider range is skipped whole.
    if (last >= first && uint64_t{last} - first < kMaxWidthRangeCodes) {
      // The counter is 64 bits wide because `last` can be the u32 maximum, which a 32-bit counter
      // could never exceed.
      for (uint64_t cid = first; cid <= last && !capped; ++cid) {
        capped = !assign_width(*map, budget, static_cast<uint32_t>(cid), width);
      }
    }
    i += 3;
  }
  f.cid_widths_capped = capped;
  f.cid_widths = std::move(map);
}

void read_composite(const Document& doc, const Dictionary& font, FontResource& f) {
  const Dictionary* d = descendant_of(doc, font);
  if (d == nullptr) return;
  // /DW must be read before /W, since read_cid_widths uses default_width for a range whose width
  // is unreadable.
  if (auto dw = number_of(entry(doc, *d, "DW"))) f.default_width = *dw;
  const Object* w = entry(doc, *d, "W");
  if (w != nullptr && w->is_array()) read_cid_widths(doc, *w->as_array(), f);
  f.cid_to_gid = load_cid_to_gid(doc, *d);
}

std::shared_ptr<const CidCMap> read_cid_cmap(const EncodingInfo& enc) {
  if (enc.cmap_stream != nullptr) {
    auto bytes = loadopts::plain_content_bounded(*enc.cmap_stream);
    if (!bytes) return nullptr;
    auto cm = read_embedded_cmap(*bytes);
    return cm ? std::make_shared<const CidCMap>(std::move(*cm)) : nullptr;
  }
  // Identity encodings get no CMap record; parse_font marks them as two-byte instead. Null also
  // results for a name predefined_cmap does not know.
  if (enc.name.empty() || enc.name.starts_with("Identity")) return nullptr;
  auto cm = predefined_cmap(enc.name);
  return cm ? std::make_shared<const CidCMap>(std::move(*cm)) : nullptr;
}

void write_debug_line(const FontResource& f) {
  std::fputs(fmt::format("[fontdbg] base={} subtype={} widths={} no_font_file={} gid_adv={}\n",
                         debug_quote(f.base_font), debug_quote(f.subtype), f.widths.size(),
                         !f.has_font_file, f.face_advances != nullptr)
                 .c_str(),
             stderr);
}

}  // namespace

const Object* resolve(const Document& doc, const Object& o) {
  const Object* cur = &o;
  // The first pass looks at `o` itself, so the bound allows kMaxReferenceChain links and one last
  // look at the object they lead to. A reference loop runs out of passes and gives nullptr.
  for (int hops = 0; hops <= kMaxReferenceChain; ++hops) {
    const ObjectId* id = cur->as_ref();
    if (id == nullptr) return cur;
    cur = doc.find(*id);
    if (cur == nullptr) return nullptr;
  }
  return nullptr;
}

std::shared_ptr<const std::vector<uint16_t>> load_cid_to_gid(const Document& doc, const Dictionary& cid_font) {
  const Object* v = cid_font.get("CIDToGIDMap");
  const Object* target = v == nullptr ? nullptr : resolve(doc, *v);
  const Stream* s = target == nullptr ? nullptr : target->as_stream();
  if (s == nullptr) return nullptr;
  auto bytes = loadopts::plain_content_bounded(*s);
  if (!bytes) return nullptr;
  auto list = std::make_shared<std::vector<uint16_t>>();
  list->reserve(bytes->size() / 2);
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    // The casts to unsigned char prevent sign extension of bytes from 0x80 up. Bytes 00 05 01 02
    // give glyph 5 for CID 0 and glyph 258 for CID 1.
    list->push_back(static_cast<uint16_t>((static_cast<unsigned char>((*bytes)[i]) << 8) |
                                          static_cast<unsigned char>((*bytes)[i + 1])));
  }
  return list;
}

bool FontResource::table_capped() const {
  return cid_widths_capped || (to_unicode && to_unicode->capped) ||
         (cid_cmap && cid_cmap->cid_map_capped);
}

// The order of steps matters: subtype and base font decide `names`, which the encoding and the
// embedded program are read with; the descriptor then settles has_font_file, on which the built-in
// encoding and the system face depend. Vertical metrics need the descriptor, the program and the
// matrix scale together.
std::optional<FontResource> parse_font(const Document& doc, const Object& font_object) {
  const Dictionary* fd = font_object.as_dict();
  if (fd == nullptr) return std::nullopt;
  const Dictionary& font = *fd;
  FontResource f;
  f.subtype = name_text(font.get("Subtype"));
  const bool type0 = f.subtype == "Type0";
  f.base_font = name_text(font.get("BaseFont"));
  if (type0) {
    // The descendant's name is preferred because a Type0 font's own /BaseFont may have the CMap
    // name appended, which would spoil the later lookup of standard metrics by name.
    if (const Dictionary* d = descendant_of(doc, font); d != nullptr && d->get("BaseFont") != nullptr &&
                                                         d->get("BaseFont")->is_name()) {
      f.base_font = name_text(d->get("BaseFont"));
    }
  }
  f.first_char = first_char_of(font.get("FirstChar"));
  const Scales scales = font_matrix_scales(doc, font);
  f.widths = read_widths(doc, font, scales.width);

  const GlyphNames names = type0 ? GlyphNames::kText : glyph_names_of_font(f.base_font);
  EncodingInfo enc = read_encoding(doc, font, names);
  f.encoding_name = enc.name;
  f.code_map = std::move(enc.code_map);
  f.to_unicode = read_to_unicode(doc, font);

  const Descriptor desc = read_descriptor(doc, font);
  EmbeddedProgram prog;
  if (desc.dict != nullptr) {
    f.missing_width = number_of(desc.dict->get("MissingWidth")).value_or(0.0);
    prog = read_embedded_program(doc, *desc.dict, desc.flags, names);
    f.has_font_file = desc.dict->contains("FontFile") || desc.dict->contains("FontFile2") ||
                      desc.dict->contains("FontFile3");
  }
  f.gid_to_unicode = prog.gid_to_unicode;
  f.face_unicode_to_gid = prog.face_unicode_to_gid;
  f.face_advances = prog.face_advances;
  f.code_map_fallback = prog.code_map_fallback;
  if (!type0 && f.encoding_name.empty() && f.subtype != "TrueType") f.builtin_map = prog.builtin_encoding;

  // A symbol font without a program of its own draws from its built-in
  // encoding; its codes are no Latin text.
  if (names != GlyphNames::kText && f.encoding_name.empty() && !f.has_font_file &&
      (desc.flags & kFlagNonsymbolic) == 0) {
    fill_builtin(f,
                 names == GlyphNames::kSymbol ? BaseEncoding::kSymbol : BaseEncoding::kZapfDingbats,
                 names);
  }
  // Printed before the system face is tried, so gid_adv=false describes the font as the document
  // supplies it.
  if (font_debug_enabled()) write_debug_line(f);
  // System metrics are a last resort, for simple fonts with neither widths nor a program of their
  // own.
  if (!f.face_advances && f.widths.empty() && !f.has_font_file && !type0 && f.subtype != "Type3") {
    use_system_face(f);
  }
  set_vertical_metrics(f, desc, prog, scales.vertical);

  f.two_byte = type0 || f.subtype == "CIDFontType0" || f.subtype == "CIDFontType2" ||
               f.encoding_name == "Identity-H" || f.encoding_name == "Identity-V";
  f.named_cmap = type0 && !f.encoding_name.empty() && !f.encoding_name.starts_with("Identity");
  if (type0) {
    read_composite(doc, font, f);
    f.cid_cmap = read_cid_cmap(enc);
  }
  f.gs_kind = GsKind::kNotGs;
  return f;
}

}  // namespace velmora::pdf::fonts
