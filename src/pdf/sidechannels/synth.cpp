// Synthesised widget appearances. The layout follows what viewers draw for a field without an
// appearance: the value inside the border inset, auto-sized to the box when the /DA size is 0, one
// line, wrapped lines or one glyph per comb cell. A box that leaves no room inside its border, or a
// size that does not come out positive, gets no appearance at all: the widget then bakes as one
// without appearance, and no stream ever carries a division by zero.
#include "pdf/sidechannels/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/sidechannels/appearance_text.h"
#include "pdf/sidechannels/bake_helpers.h"
#include "types/unicode.h"

namespace velmora::pdf::bake::appearance {
namespace {

using page::fnum;

constexpr int64_t kSynthFlagMultiline = 4096;  // /Ff bit 13
constexpr int64_t kSynthFlagComb = 16777216;   // /Ff bit 25
// /Ff bit 14: viewers show the value masked, so drawing it would put it on the page in clear.
constexpr int64_t kSynthFlagPassword = 8192;
constexpr float kSingleLineAscent = 0.8F;    // first baseline below the top, in sizes
constexpr float kLineAdvance = 1.116F;       // multiline baseline step, in sizes
constexpr float kMultilineDescent = 0.2F;    // room kept below the first multiline baseline
constexpr float kMultilineDefaultSize = 12;  // a multiline field's size when /DA says 0
constexpr float kMinAutoSizeWidth =
    0.001F;  // value width (in sizes) below which auto size stops growing
constexpr std::string_view kSynthFallbackDa = "/Helv 0 Tf 0 g";

const Object* synth_lookup(const Document& doc, const Dictionary& d, std::string_view key) {
  const Object* o = d.get(key);
  return o != nullptr ? &resolve(doc, *o) : nullptr;
}

int64_t synth_inherited_int(const Document& doc, const Dictionary& d, std::string_view key) {
  const std::optional<Object> v = inherited(doc, d, key);
  const int64_t* i = v ? v->as_int() : nullptr;
  return i != nullptr ? *i : 0;
}

std::string synth_trim_unicode_space(std::string_view text) {
  const std::vector<char32_t> cs = types::utf8_scalars(text);
  size_t b = 0;
  size_t e = cs.size();
  while (b < e && types::is_unicode_space(cs[b])) ++b;
  while (e > b && types::is_unicode_space(cs[e - 1])) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) types::append_utf8(out, cs[i]);
  return out;
}

// What the field's entries say about its box and text.
struct SynthFieldLayout {
  float w = 0;  // box width and height after /MK /R
  float h = 0;
  std::optional<Array> matrix;
  float bw = 1;  // border width
  int64_t quadding = 0;
  int64_t max_len = 0;
  bool multiline = false;
  bool comb = false;
};

SynthFieldLayout synth_read_layout(const Document& doc, const Dictionary& wd, bool text_field,
                                   const Rect4f& r) {
  SynthFieldLayout f;
  f.w = r.x1 - r.x0;
  f.h = r.y1 - r.y0;
  const Object* mk = synth_lookup(doc, wd, "MK");
  const Object* rot =
      mk != nullptr && mk->is_dict() ? synth_lookup(doc, *mk->as_dict(), "R") : nullptr;
  if (rot != nullptr && rot->is_int()) {
    switch (((*rot->as_int() % 360) + 360) % 360) {
      case 90:
        f.matrix = Array{Object(0), Object(1), Object(-1.0F), Object(0), Object(0), Object(0)};
        std::swap(f.w, f.h);
        break;
      case 180:
        f.matrix = Array{Object(-1.0F), Object(0), Object(0), Object(-1.0F), Object(0), Object(0)};
        break;
      case 270:
        f.matrix = Array{Object(0), Object(-1.0F), Object(1), Object(0), Object(0), Object(0)};
        std::swap(f.w, f.h);
        break;
      default:
        break;
    }
  }
  const Object* bs = synth_lookup(doc, wd, "BS");
  const Object* bw =
      bs != nullptr && bs->is_dict() ? synth_lookup(doc, *bs->as_dict(), "W") : nullptr;
  double width = 0;
  if (bw != nullptr && bw->number(width)) f.bw = std::max(static_cast<float>(width), 0.0F);
  const int64_t flags = synth_inherited_int(doc, wd, "Ff");
  f.quadding = synth_inherited_int(doc, wd, "Q");
  f.max_len = synth_inherited_int(doc, wd, "MaxLen");
  f.multiline = text_field && (flags & kSynthFlagMultiline) != 0;
  f.comb = text_field && (flags & kSynthFlagComb) != 0 && f.max_len > 0;
  return f;
}

DaInfo synth_read_da(const Document& doc, const Dictionary& wd) {
  if (std::optional<Object> da = inherited(doc, wd, "DA"); da && da->is_string()) {
    return parse_da(da->as_string()->bytes);
  }
  if (std::optional<Dictionary> form = acroform_dict(doc)) {
    if (const Object* da = synth_lookup(doc, *form, "DA"); da != nullptr && da->is_string()) {
      return parse_da(da->as_string()->bytes);
    }
  }
  return parse_da(kSynthFallbackDa);
}

// "{colour}0 0 W H re\nf\n" for a /MK /BG of one, three or four numbers.
std::string mk_bg_fill(const Document& doc, const Dictionary& wd, float w, float h) {
  const Object* mk = synth_lookup(doc, wd, "MK");
  const Object* bg =
      mk != nullptr && mk->is_dict() ? synth_lookup(doc, *mk->as_dict(), "BG") : nullptr;
  if (bg == nullptr || !bg->is_array()) return {};
  std::vector<std::string> nums;
  for (const Object& e : *bg->as_array()) {
    double v = 0;
    if (resolve(doc, e).number(v)) nums.push_back(fnum(static_cast<float>(v)));
  }
  std::string colour;
  switch (nums.size()) {
    case 1:
      colour = fmt::format("{} g\n", nums[0]);
      break;
    case 3:
      colour = fmt::format("{} {} {} rg\n", nums[0], nums[1], nums[2]);
      break;
    case 4:
      colour = fmt::format("{} {} {} {} k\n", nums[0], nums[1], nums[2], nums[3]);
      break;
    default:
      return {};
  }
  return fmt::format("{}0 0 {} {} re\nf\n", colour, fnum(w), fnum(h));
}

// The sizes the text is laid out with inside the box.
struct SynthTextBox {
  float p = 0;   // inset
  float wa = 0;  // available width and height
  float ha = 0;
  float s = 0;  // font size
  float a = 0;  // first baseline below the top of the available box
  float l = 0;  // multiline line advance
  int64_t quadding = 0;

  [[nodiscard]] float offset(float lw) const {
    if (quadding == 1) return std::max((wa - lw) * 0.5F, 0.0F);
    if (quadding == 2) return std::max(wa - lw, 0.0F);
    return 0;
  }
  [[nodiscard]] float width_of(const DaFont& font, std::string_view bytes) const {
    return s * static_cast<float>(text_width(font, bytes)) / 1000;
  }
};

// The layout sizes, or nothing when the box leaves no room or the size is
// not positive: those would put a zero size (and so a division by it) or a
// non-number into the stream.
std::optional<SynthTextBox> synth_fit_text(const SynthFieldLayout& f, const DaInfo& da,
                                           const DaFont& font, std::string_view enc) {
  SynthTextBox t;
  t.quadding = f.quadding;
  t.p = f.comb ? 0 : 2 * f.bw;
  t.wa = f.w - 2 * t.p;
  t.ha = f.h - 2 * t.p;
  if (!(t.wa > 0) || !(t.ha > 0) || !std::isfinite(t.wa) || !std::isfinite(t.ha))
    return std::nullopt;
  if (da.size != 0) {
    t.s = da.size;
  } else if (f.multiline) {
    t.s = kMultilineDefaultSize;
  } else {
    const float tw = std::max(static_cast<float>(text_width(font, enc)) / 1000, kMinAutoSizeWidth);
    t.s = std::min(t.wa / tw, t.ha);
  }
  if (!(t.s > 0) || !std::isfinite(t.s)) return std::nullopt;
  if (f.multiline) {
    t.a = kLineAdvance * t.s;
    t.l = kLineAdvance * t.s;
    if (t.a + kMultilineDescent * t.s > t.ha) t.a = t.ha - kMultilineDescent * t.s;
  } else {
    t.a = kSingleLineAscent * t.s;
  }
  return t;
}

std::string synth_multiline_text(const SynthTextBox& t, const DaFont& font,
                                 std::string_view value) {
  std::string out = fmt::format("{} {} Td\n", fnum(t.p), fnum(t.l + (t.p + t.ha - t.a)));
  float prev = 0;
  for (const std::string& line : wrap_lines(value, font, t.s, t.wa)) {
    const std::string enc = winansi_encode(line).first;
    const float o = t.offset(t.width_of(font, enc));
    out += fmt::format("{} {} Td\n({}) Tj\n", fnum(o - prev), fnum(-t.l), escape_literal(enc));
    prev = o;
  }
  return out;
}

std::string synth_comb_text(const SynthTextBox& t, const DaFont& font, std::string_view enc,
                            int64_t max_len) {
  std::string out = fmt::format("0 {} Td\n[", fnum((t.ha - t.a) - 0.5F * (t.ha - t.s)));
  const float cell = (t.wa * 1000 / t.s) / static_cast<float>(max_len);
  const size_t cells = std::min(enc.size(), static_cast<size_t>(max_len));
  float prev_half = 0;
  for (size_t i = 0; i < cells; ++i) {
    const float half =
        (cell - static_cast<float>(code_width(font, static_cast<uint8_t>(enc[i])))) * 0.5F;
    out += fmt::format("{} ({}) ", fnum(-(prev_half + half)), escape_literal(enc.substr(i, 1)));
    prev_half = half;
  }
  out += "] TJ\n";
  return out;
}

std::string synth_single_line_text(const SynthTextBox& t, const DaFont& font,
                                   std::string_view enc) {
  const float o = t.offset(t.width_of(font, enc));
  return fmt::format("{} {} Td\n({}) Tj\n", fnum(t.p + o),
                     fnum((t.p + t.ha - t.a) - 0.5F * (t.ha - t.s)), escape_literal(enc));
}

std::string synth_appearance_content(const Document& doc, const Dictionary& wd,
                                     const SynthFieldLayout& f, const SynthTextBox& t,
                                     const DaInfo& da, const DaFont& font, std::string_view value,
                                     std::string_view enc) {
  std::string out = "/Tx BMC\nq\n";
  out += mk_bg_fill(doc, wd, f.w, f.h);
  out += fmt::format("{} {} {} {} re\nW\nn\n", fnum(f.bw), fnum(f.bw), fnum(f.w - 2 * f.bw),
                     fnum(f.h - 2 * f.bw));
  out += fmt::format("BT\n{}\n{} {} Tf\n", da.color_op, name_token(da.font_name), fnum(t.s));
  if (f.multiline) {
    out += synth_multiline_text(t, font, value);
  } else if (f.comb) {
    out += synth_comb_text(t, font, enc, f.max_len);
  } else {
    out += synth_single_line_text(t, font, enc);
  }
  out += "ET\nQ\nEMC\n";
  return out;
}

Stream synth_appearance_stream(const SynthFieldLayout& f, const DaInfo& da, const DaFont& font,
                               std::string content) {
  Stream s;
  s.dict.set("Type", Object(Name{"XObject"}));
  s.dict.set("Subtype", Object(Name{"Form"}));
  s.dict.set("BBox", Object(Array{Object(0), Object(0), Object(f.w), Object(f.h)}));
  if (f.matrix) s.dict.set("Matrix", Object(*f.matrix));
  Dictionary fonts;
  fonts.set(da.font_name, Object(font.id));
  Dictionary resources;
  resources.set("Font", Object(std::move(fonts)));
  s.dict.set("Resources", Object(std::move(resources)));
  s.dict.set("Length", Object(static_cast<int64_t>(content.size())));
  s.data = std::move(content);
  return s;
}

}  // namespace

std::optional<std::string> widget_text_value(const Document& doc, const Dictionary& widget_dict) {
  const std::optional<Object> v = inherited(doc, widget_dict, "V");
  if (!v) return std::nullopt;
  const String* str = v->as_string();
  if (const Array* arr = v->as_array(); arr != nullptr && !arr->empty())
    str = resolve(doc, arr->front()).as_string();
  if (str == nullptr) return std::nullopt;
  std::string text = synth_trim_unicode_space(decode_pdf_text(str->bytes));
  if (text.empty()) return std::nullopt;
  return text;
}

void synthesize_widget_appearance(Document& doc, ObjectId widget, const Dictionary& widget_dict,
                                  BakeReport& report) {
  const std::optional<Object> ft = inherited(doc, widget_dict, "FT");
  const bool text_field = ft && ft->is_name("Tx");
  if (!text_field && !(ft && ft->is_name("Ch"))) return;
  if (text_field && (synth_inherited_int(doc, widget_dict, "Ff") & kSynthFlagPassword) != 0) return;
  const std::optional<std::string> value = widget_text_value(doc, widget_dict);
  if (!value) return;
  const Object* rect_obj = widget_dict.get("Rect");
  const std::optional<Rect4f> rect = rect_obj != nullptr ? rect4(doc, *rect_obj) : std::nullopt;
  if (!rect) return;
  const float w = rect->x1 - rect->x0;
  const float h = rect->y1 - rect->y0;
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return;

  const SynthFieldLayout layout = synth_read_layout(doc, widget_dict, text_field, *rect);
  const DaInfo da = synth_read_da(doc, widget_dict);
  const auto [enc, replaced] = winansi_encode(*value);
  auto font = resolve_da_font(doc, widget_dict, da.font_name);
  if (!font) return;
  const std::optional<SynthTextBox> box = synth_fit_text(layout, da, *font, enc);
  if (!box) return;

  auto id = doc.next_object_id();
  if (!id) return;
  std::string content =
      synth_appearance_content(doc, widget_dict, layout, *box, da, *font, *value, enc);
  doc.objects[*id] = Object(synth_appearance_stream(layout, da, *font, std::move(content)));
  Object* target = doc.find(widget);
  Dictionary* wd = target != nullptr ? target->as_dict() : nullptr;
  if (wd == nullptr) return;
  Dictionary ap;
  ap.set("N", Object(*id));
  wd->set("AP", Object(std::move(ap)));
  ++report.appearances_synthesized;
  if (replaced > 0) {
    report.notes.push_back(fmt::format(
        "widget {}: {} char(s) outside WinAnsi replaced with '?' in synthesized appearance",
        fmt_id(widget), replaced));
  }
}

}  // namespace velmora::pdf::bake::appearance
