// The walker's state: font selection, state keys, the text budget, container keys, the hidden-draw log and
// the resolution of nested streams.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "pdf/content/refusal.h"
#include "pdf/content/walker.h"
#include "pdf/decoded_bytes.h"
#include "pdf/doc/decode.h"
#include "types/checked.h"

namespace velmora::pdf {
namespace {

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// A 64-bit mix (the finaliser of splitmix64) folded over the words.
struct Hasher {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  void add(uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
  }
  void add_id(const ObjectId& id) { add((uint64_t{id.num} << 16) | id.gen); }
  void add_font(const FontId& f) { add(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(f.get()))); }
};

bool same_fonts(const std::vector<FontId>& a, const std::vector<FontId>& b) { return a == b; }

}  // namespace

std::string_view strip_subset_tag(std::string_view name) {
  if (name.size() < 8 || name[6] != '+') return name;
  for (size_t i = 0; i < 6; ++i) {
    if (name[i] < 'A' || name[i] > 'Z') return name;
  }
  return name.substr(7);
}

TextState TextState::initial(const Mat3& ctm) {
  TextState s;
  s.ctm = ctm;
  return s;
}

TextStateKey TextState::key() const {
  TextStateKey k;
  k.fonts.reserve(1 + alt_fonts.size());
  k.fonts.push_back(font);
  k.fonts.insert(k.fonts.end(), alt_fonts.begin(), alt_fonts.end());
  k.words = {bits(font_size), bits(char_spacing), bits(word_spacing), bits(h_scale), bits(leading), bits(rise),
             font_selected ? 1u : 0u, size_ambiguous ? 1u : 0u,
             bits(tm.a), bits(tm.b), bits(tm.c), bits(tm.d), bits(tm.e), bits(tm.f),
             bits(tlm.a), bits(tlm.b), bits(tlm.c), bits(tlm.d), bits(tlm.e), bits(tlm.f)};
  return k;
}

TextState TextState::nested(const Mat3& m) const {
  // Field by field: copying the save stack only to clear it would cost its
  // depth on every form draw.
  TextState s;
  s.alt_fonts = alt_fonts;
  s.ctm = m;
  s.tm = tm;
  s.tlm = tlm;
  s.font_size = font_size;
  s.font = font;
  s.char_spacing = char_spacing;
  s.word_spacing = word_spacing;
  s.h_scale = h_scale;
  s.leading = leading;
  s.rise = rise;
  s.font_selected = font_selected;
  s.size_ambiguous = size_ambiguous;
  return s;
}

GsSnapshot TextState::snapshot() const {
  return GsSnapshot{alt_fonts,    ctm,     font_size, font,          char_spacing, word_spacing,
                    h_scale,      leading, rise,      font_selected, size_ambiguous};
}

void TextState::restore(GsSnapshot s) {
  alt_fonts = std::move(s.alt_fonts);
  ctm = s.ctm;
  font_size = s.font_size;
  font = std::move(s.font);
  char_spacing = s.char_spacing;
  word_spacing = s.word_spacing;
  h_scale = s.h_scale;
  leading = s.leading;
  rise = s.rise;
  font_selected = s.font_selected;
  size_ambiguous = s.size_ambiguous;
}

std::expected<void, PdfRsError> TextState::select_font(std::span<const FontPick> picks) {
  if (picks.empty()) return {};
  const FontId new_font = picks[0] ? picks[0]->font : font;
  std::vector<double> sizes;
  sizes.reserve(picks.size());
  for (const FontPick& p : picks) sizes.push_back(p ? p->size : font_size);
  double new_size = sizes[0];
  for (double s : sizes) {
    if (std::isfinite(s) && s != 0) {
      new_size = s;
      break;
    }
  }
  bool differ = false;
  for (size_t i = 1; i < sizes.size(); ++i) {
    // NaN compares unequal to everything, so a size that is not a number differs.
    if (!(sizes[i] == sizes[0])) differ = true;
  }
  if (std::isnan(sizes[0]) && sizes.size() > 1) differ = true;
  bool any_nothing = false;
  bool any_pair = false;
  for (const FontPick& p : picks) (p ? any_pair : any_nothing) = true;
  const bool new_ambiguous = differ || (size_ambiguous && any_nothing);

  std::vector<FontId> alts;
  auto add = [&](const FontId& f) -> bool {
    if (f == new_font) return true;
    for (const FontId& g : alts) {
      if (g == f) return true;
    }
    if (alts.size() == kMaxAltFonts) return false;
    alts.push_back(f);
    return true;
  };
  for (const FontPick& p : picks) {
    bool ok = true;
    if (p) {
      ok = add(p->font);
    } else {
      ok = add(font);
      for (const FontId& f : alt_fonts) ok = ok && add(f);
    }
    if (!ok) {
      return std::unexpected(walk_refusal(fmt::format(
          "font-candidates: font-selecting operators (`Tf`, or `gs` with `/Font`) whose operands viewers read "
          "differently leave more than {} other fonts the text may be shown in",
          kMaxAltFonts)));
    }
  }
  // Text in a font whose tables were cut short reads, in part, through
  // guesses: the page would pass with text nobody has read. It is refused.
  const auto capped = [](const FontId& f) { return f != nullptr && f->table_capped(); };
  if (capped(new_font) || std::any_of(alts.begin(), alts.end(), capped)) {
    return std::unexpected(
        walk_refusal("font-tables: a font the text is shown in has a ToUnicode map, CMap or /W "
                     "widths past the size any "
                     "font has, cut short there; its text does not read"));
  }
  font = new_font;
  alt_fonts = std::move(alts);
  font_size = new_size;
  size_ambiguous = new_ambiguous;
  if (any_pair) font_selected = true;
  return {};
}

uint64_t ContainerKey::digest() const {
  Hasher h;
  h.add_id(id);
  for (uint64_t w : linear) h.add(w);
  if (inherit) {
    h.add(1);
    h.add(inherit->size());
    for (uint64_t w : *inherit) h.add(w);
  } else {
    h.add(0);
  }
  h.add(state.fonts.size());
  for (const FontId& f : state.fonts) h.add_font(f);
  for (uint64_t w : state.words) h.add(w);
  if (base_fonts) {
    h.add(2);
    h.add(base_fonts->size());
    for (const FontId& f : *base_fonts) h.add_font(f);
  } else {
    h.add(0);
  }
  h.add(chain.size());
  for (const ObjectId& c : chain) h.add_id(c);
  return h.h;
}

size_t WalkCtx::PlacementHash::operator()(const std::pair<uint64_t, std::array<uint64_t, 6>>& p) const noexcept {
  Hasher h;
  h.add(p.first);
  for (uint64_t w : p.second) h.add(w);
  return static_cast<size_t>(h.h);
}

WalkCtx::WalkCtx(bool log) {
  if (log) hidden_log.emplace();
}

std::expected<void, PdfRsError> WalkCtx::count_text(uint64_t n) {
  text_chars = types::saturating_add(text_chars, n);
  if (text_chars > kMaxPageTextChars) {
    return std::unexpected(walk_refusal(
        fmt::format("{}: a page's text, with every form it draws and every copy, is more than {} characters",
                    "text-volume", kMaxPageTextChars)));
  }
  return {};
}

SharedResolved WalkCtx::resolve(const Document& doc, ObjectId id) {
  if (auto it = xobject_cache.find(id); it != xobject_cache.end()) return it->second;
  SharedResolved r = resolve_stream(doc, id);
  xobject_cache.emplace(id, r);
  return r;
}

void WalkCtx::record(const LogRecord& rec) {
  if (!hidden_log) return;
  LoggedStream& stream = (*hidden_log)[rec.id];
  stream.draw_indexes.insert(page_op_index);
  TextStateKey key = rec.state.key();
  LoggedVariant* variant = nullptr;
  for (LoggedVariant& v : stream.variants) {
    if (same_fonts(v.key_fonts, key.fonts) && v.key_words == key.words && v.chain == rec.chain) {
      variant = &v;
      break;
    }
  }
  if (variant == nullptr) {
    LoggedVariant v;
    v.key_fonts = std::move(key.fonts);
    v.key_words = key.words;
    v.chain = rec.chain;
    v.state = rec.state.nested(Mat3::identity());
    v.fonts = rec.fonts;
    stream.variants.push_back(std::move(v));
    variant = &stream.variants.back();
  }
  const Mat3& p = rec.placement;
  const std::array<uint64_t, 6> pb = {bits(p.a), bits(p.b), bits(p.c), bits(p.d), bits(p.e), bits(p.f)};
  if (variant->placement_bits.insert(pb).second) variant->placements.push_back(p);
  for (std::vector<LogRecord>& open : record_stack) open.push_back(rec);
}

// ---- nested stream resolution ----

SharedResolved resolve_stream(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return nullptr;
  const Object* target = hidden::resolve_value(doc, *obj);
  if (target == nullptr) return nullptr;
  const Stream* stream = target->as_stream();
  if (stream == nullptr || hidden::is_image(doc, stream->dict)) return nullptr;
  auto content = loadopts::plain_content_bounded(*stream);
  if (!content) return nullptr;
  auto r = std::make_shared<ResolvedXObject>();
  r->content = std::move(*content);
  r->matrix = hidden::matrix_of(doc, stream->dict);
  r->bbox = hidden::bbox_of(doc, stream->dict);
  r->fonts = fonts::fonts_for_xobject(doc, stream->dict);
  r->xobjects = collect_xobject_map(doc, stream->dict);
  r->scope = std::make_shared<const hidden::HiddenScope>(hidden::stream_scope(doc, id, stream->dict));
  r->id = id;
  return r;
}

SharedResolved lookup_xobject(const Document& doc, const hidden::SharedNode& node, std::string_view key) {
  if (!node) return nullptr;
  const std::optional<ObjectId> id = node->xobject(key);
  if (!id) return nullptr;
  const Object* obj = doc.find(*id);
  if (obj == nullptr || !obj->is_stream() || !hidden::is_form(doc, obj->as_stream()->dict)) return nullptr;
  return resolve_stream(doc, *id);
}

namespace {

// Follows references while the value is one, at most kMaxChainLookups.
const Object* follow_refs(const Document& doc, const Object* v) {
  for (int i = 0; v != nullptr && v->is_ref(); ++i) {
    if (i == hidden::kMaxChainLookups) return nullptr;
    v = doc.find(*v->as_ref());
  }
  return v;
}

}  // namespace

std::unordered_map<std::string, ObjectId> collect_xobject_map(const Document& doc, const Dictionary& dict) {
  std::unordered_map<std::string, ObjectId> out;
  const Object* res = follow_refs(doc, dict.get("Resources"));
  const Dictionary* rd = res != nullptr ? res->dict_or_stream_dict() : nullptr;
  if (rd == nullptr) return out;
  const Object* xo = follow_refs(doc, rd->get("XObject"));
  const Dictionary* xd = xo != nullptr ? xo->dict_or_stream_dict() : nullptr;
  if (xd == nullptr) return out;
  for (const auto& [name, value] : *xd) {
    if (!value.is_ref()) continue;
    const std::optional<hidden::ChainEnd> end = hidden::resolve_chain(doc, value);
    if (!end) continue;
    out.try_emplace(name_key(name), end->id);
  }
  return out;
}

}  // namespace velmora::pdf
