// The proof walks with far less state than the content walker: it only has
// to know, for each glyph-showing operator, a box that certainly holds every
// glyph outline (the measured glyph positions of the page walk, widened by
// the font's bounding box), and it falls back to the whole plane whenever
// that box cannot be trusted. Tiles of text patterns that such a box paints
// under a removal rectangle must be among the tiles the page walk read.
#include "pdf/surgery/pattern_reach.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "pdf/surgery/xobject.h"

namespace velmora::pdf::paint::pattern_reach {

namespace {

// Half-width of the square that stands for "anywhere": far beyond any page.
constexpr double kReachPlane = 10000000;
// Glyph-space units per text-space unit in a /FontBBox.
constexpr double kGlyphUnitsPerEm = 1000;
// Relative slack under which two placements are the same tile.
constexpr double kSamePlacementSlack = 0.000001;
// Growth of the removal bounds on every side.
constexpr double kRemovalBoundsMargin = 1;

constexpr uint64_t kFontMeasured = 0;
constexpr uint64_t kFontUnmeasured = 1;
constexpr uint64_t kFontUnset = 2;

bool reach_finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// Shared positive area; touching edges and corners do not count.
bool reach_overlaps(const Rect& a, const Rect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool reach_under_any(const Rect& area, std::span<const Rect> removals) {
  return std::ranges::any_of(removals, [&](const Rect& r) { return reach_overlaps(area, r); });
}

// The intersection, or nothing when it is empty (zero width or height kept).
std::optional<Rect> reach_cut(const Rect& a, const Rect& b) {
  const Rect c{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
               std::min(a.y1, b.y1)};
  if (!(c.x0 <= c.x1) || !(c.y0 <= c.y1)) return std::nullopt;
  return c;
}

Rect reach_plane() { return Rect{-kReachPlane, -kReachPlane, kReachPlane, kReachPlane}; }

// The box of the four corners of `r` under `m`; nothing unless every mapped
// coordinate is finite (a corner dropped as NaN would shrink the box).
std::optional<Rect> reach_mapped_box(const Rect& r, const Mat3& m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Rect out{kInf, kInf, -kInf, -kInf};
  for (const auto& [x, y] : {std::pair{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}}) {
    const auto [u, v] = m.apply(x, y);
    if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
    out.x0 = std::min(out.x0, u);
    out.y0 = std::min(out.y0, v);
    out.x1 = std::max(out.x1, u);
    out.y1 = std::max(out.y1, v);
  }
  return out;
}

Rect reach_rect_of(const hidden::Rect& r) { return Rect{r.x0, r.y0, r.x1, r.y1}; }
hidden::Rect reach_hidden_rect(const Rect& r) { return hidden::Rect{r.x0, r.y0, r.x1, r.y1}; }

// A finite number after following references; nothing otherwise.
std::optional<double> reach_number(const Document& doc, const Object& o) {
  const Object* v = hidden::resolve_value(doc, o);
  double out = 0;
  if (v == nullptr || !v->number(out) || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::vector<double> reach_numbers(const Document& doc, std::span<const Object> operands) {
  std::vector<double> out;
  for (const Object& o : operands) {
    if (const auto v = reach_number(doc, o)) out.push_back(*v);
  }
  return out;
}

const Object* reach_entry(const Document& doc, const Dictionary& d, std::string_view key) {
  const Object* raw = d.get(key);
  return raw == nullptr ? nullptr : hidden::resolve_value(doc, *raw);
}

// The glyph box of the font object `value` (reached from a /Font entry).
FontGeom reach_font_geom(const Document& doc, const Object& value) {
  FontGeom unmeasured;
  unmeasured.kind = kFontUnmeasured;
  const Dictionary* font = hidden::as_dict(doc, value);
  if (font == nullptr) return unmeasured;
  const Object* subtype = reach_entry(doc, *font, "Subtype");
  if (subtype == nullptr || !subtype->is_name() || subtype->is_name("Type3")) return unmeasured;

  FontGeom out;  // the default box
  out.kind = kFontMeasured;
  const Dictionary* described = font;
  if (subtype->is_name("Type0")) {
    const Object* kids = reach_entry(doc, *font, "DescendantFonts");
    const Array* list = kids == nullptr ? nullptr : kids->as_array();
    described = list == nullptr || list->empty() ? nullptr : hidden::as_dict(doc, list->front());
    if (described == nullptr) return out;
  }
  const Object* descriptor_raw = described->get("FontDescriptor");
  const Dictionary* descriptor =
      descriptor_raw == nullptr ? nullptr : hidden::as_dict(doc, *descriptor_raw);
  if (descriptor == nullptr) return out;
  const Object* bbox = reach_entry(doc, *descriptor, "FontBBox");
  const Array* corners = bbox == nullptr ? nullptr : bbox->as_array();
  if (corners == nullptr || corners->size() < 4) return out;
  std::array<double, 4> b{};
  for (size_t i = 0; i < 4; ++i) {
    const auto v = reach_number(doc, (*corners)[i]);
    if (!v) return out;
    b[i] = *v;
  }
  // At least an em box around the origin, so a font that understates its
  // box cannot make the proof tighter than the glyph positions alone.
  out.x_min = std::min(std::min(b[0], b[2]) / kGlyphUnitsPerEm, 0.0) - 0.5;
  out.y_min = std::min(std::min(b[1], b[3]) / kGlyphUnitsPerEm, -1.0);
  out.x_max = std::max(std::max(b[0], b[2]) / kGlyphUnitsPerEm, 1.0) + 0.5;
  out.y_max = std::max(std::max(b[1], b[3]) / kGlyphUnitsPerEm, 1.0);
  return out;
}

void reach_absorb_resources(const Document& doc, const Dictionary& resources, PageText& facts) {
  if (const Object* f = resources.get("Font"); f != nullptr) {
    if (const Dictionary* fonts = hidden::as_dict(doc, *f); fonts != nullptr) {
      for (const auto& [name, value] : *fonts) {
        std::string key = name_key(name);
        if (facts.font_geom.contains(key)) continue;
        facts.font_geom.emplace(std::move(key), reach_font_geom(doc, value));
      }
    }
  }
  if (const Object* g = resources.get("ExtGState"); g != nullptr) {
    if (const Dictionary* states = hidden::as_dict(doc, *g); states != nullptr) {
      for (const auto& [name, value] : *states) {
        const Dictionary* state = hidden::as_dict(doc, value);
        if (state != nullptr && state->contains("Font")) facts.font_gstates.insert(name_key(name));
      }
    }
  }
}

// Whether an operand of a show operator is, or holds, a non-empty string.
bool reach_shows_a_string(std::span<const Object> operands) {
  for (const Object& o : operands) {
    if (const String* s = o.as_string(); s != nullptr && !s->bytes.empty()) return true;
    if (const Array* a = o.as_array(); a != nullptr) {
      for (const Object& e : *a) {
        if (const String* s = e.as_string(); s != nullptr && !s->bytes.empty()) return true;
      }
    }
  }
  return false;
}

// Whether every code an item shows has a glyph position. A code that maps
// to no text gets none, yet its glyph paints wherever the operator's
// adjustments put it, which need not be inside the item's box.
bool reach_every_code_placed(const TextItem& item) {
  size_t codes = 0;
  for (const TextSegment& seg : item.segments) {
    if (const auto* show = std::get_if<ShowSegment>(&seg)) codes += show->code_lens.size();
  }
  const auto placed = static_cast<size_t>(
      std::ranges::count_if(item.glyphs, [](const GlyphPos& g) { return !g.continuation; }));
  return placed >= codes;
}

bool reach_same_placement(const Mat3& p, const Mat3& q) {
  const std::array<double, 6> a{p.a, p.b, p.c, p.d, p.e, p.f};
  const std::array<double, 6> b{q.a, q.b, q.c, q.d, q.e, q.f};
  for (size_t i = 0; i < 6; ++i) {
    const double slack = std::max({std::fabs(a[i]), std::fabs(b[i]), 1.0}) * kSamePlacementSlack;
    if (!(std::fabs(a[i] - b[i]) <= slack)) return false;
  }
  return true;
}

std::array<uint64_t, 6> reach_matrix_bits(const Mat3& m) {
  return {std::bit_cast<uint64_t>(m.a), std::bit_cast<uint64_t>(m.b), std::bit_cast<uint64_t>(m.c),
          std::bit_cast<uint64_t>(m.d), std::bit_cast<uint64_t>(m.e), std::bit_cast<uint64_t>(m.f)};
}

bool reach_in_chain(const std::vector<ObjectId>& chain, ObjectId id) {
  return std::ranges::find(chain, id) != chain.end();
}

// The state q saves and Q restores. The text matrix is not part of it: a
// viewer keeps the text matrix across Q, and so does the content walker
// whose glyph positions this state widens.
struct ReachSaved {
  Mat3 ctm;
  uint64_t font_kind = kFontUnset;
  FontGeom font_box;
  double h_scale = 1;
  double font_size = 0;
  bool uncertain = false;
};

struct ReachState {
  ReachSaved gs;
  std::vector<ReachSaved> saves;
  Mat3 tm;
  // Set by an unreadable Tm for the rest of the stream: Q restores neither
  // the text matrix nor this.
  bool tm_uncertain = false;

  [[nodiscard]] bool uncertain() const { return gs.uncertain || tm_uncertain; }
};

std::string reach_walks_refusal() {
  return fmt::format(
      "{}: proving where the page's text patterns show through glyphs would take more than {} "
      "stream walks",
      kUnloggedTileTag, kMaxReachStreamWalks);
}

std::string reach_ops_refusal() {
  return fmt::format(
      "{}: proving where the page's text patterns show through glyphs would take more than {} "
      "operators",
      kUnloggedTileTag, kMaxReachOps);
}

std::string reach_nesting_refusal() {
  return fmt::format("{}: streams nested more than {} deep under a text pattern", kUnloggedTileTag,
                     kMaxReachNesting);
}

std::string reach_tile_count_refusal(ObjectId id) {
  return fmt::format(
      "{}: text filled with tiling pattern {} {} R paints over more of its tiles than the engine "
      "reads where a redaction reaches",
      kUnloggedTileTag, id.num, id.gen);
}

std::string reach_unread_tile_refusal(ObjectId id) {
  return fmt::format(
      "{}: a redaction lands where text filled with tiling pattern {} {} R shows the pattern, on a "
      "tile the engine did not read there (the glyphs paint past their text box)",
      kUnloggedTileTag, id.num, id.gen);
}

// Where the glyphs of one page-level show operation can paint: every glyph
// position and item corner the page walk measured, widened by the font box
// under the text rendering matrix. Nothing when that cannot be trusted.
std::optional<Rect> reach_measured_text_region(const ReachState& st,
                                               std::span<const TextItem> items) {
  if (st.uncertain() || st.gs.font_kind != kFontMeasured || items.empty()) return std::nullopt;
  const Mat3 trm = Mat3::mul(
      Mat3::mul(Mat3{st.gs.font_size * st.gs.h_scale, 0, 0, st.gs.font_size, 0, 0}, st.tm),
      st.gs.ctm);
  if (!std::isfinite(trm.a) || !std::isfinite(trm.b) || !std::isfinite(trm.c) ||
      !std::isfinite(trm.d)) {
    return std::nullopt;
  }
  const FontGeom& box = st.gs.font_box;
  std::array<Point, 4> reach{};
  size_t k = 0;
  for (const auto& [vx, vy] : {std::pair{box.x_min, box.y_min},
                               {box.x_max, box.y_min},
                               {box.x_min, box.y_max},
                               {box.x_max, box.y_max}}) {
    reach[k++] = Point{trm.a * vx + trm.c * vy, trm.b * vx + trm.d * vy};
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Rect out{kInf, kInf, -kInf, -kInf};
  const auto add = [&](Point p) {
    for (const Point& v : reach) {
      out.x0 = std::min(out.x0, p.x + v.x);
      out.y0 = std::min(out.y0, p.y + v.y);
      out.x1 = std::max(out.x1, p.x + v.x);
      out.y1 = std::max(out.y1, p.y + v.y);
    }
  };
  // min and max pass a NaN over, so one anywhere would shrink the region.
  const auto usable = [](Point p) { return !std::isnan(p.x) && !std::isnan(p.y); };
  for (const TextItem& item : items) {
    if (!reach_every_code_placed(item)) return std::nullopt;
    for (const Point& p : {Point{item.x0, item.y0}, Point{item.x1, item.y0},
                           Point{item.x0, item.y1}, Point{item.x1, item.y1}}) {
      if (!usable(p)) return std::nullopt;
      add(p);
    }
    for (const GlyphPos& g : item.glyphs) {
      if (!usable(g.origin) || !usable(g.end)) return std::nullopt;
      add(g.origin);
      add(g.end);
    }
  }
  if (!reach_finite(out)) return std::nullopt;
  return out;
}

// Whether the text rendering mode strokes the glyph outlines; the same
// reading as the hidden-draw tracker's.
bool reach_mode_strokes(int64_t mode) { return mode != 0 && mode != 3 && mode != 4 && mode != 7; }

// Whether a font writes downwards: an encoding named -V, or a CMap with
// /WMode 1.
bool reach_font_is_vertical(const fonts::FontResource& font) {
  return font.encoding_name.ends_with("-V") || (font.cid_cmap && font.cid_cmap->vertical);
}

}  // namespace

void collect_page_font_facts(const Document& doc, ObjectId page, PageText& facts) {
  const Object* node = doc.find(page);
  for (int level = 1; node != nullptr; ++level) {
    const Dictionary* d = node->dict_or_stream_dict();
    if (d == nullptr) return;
    if (const Object* r = d->get("Resources"); r != nullptr) {
      if (const Dictionary* res = hidden::as_dict(doc, *r); res != nullptr)
        reach_absorb_resources(doc, *res, facts);
    }
    if (level == kMaxReachTreeLevels) return;
    const Object* parent = d->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return;
    node = hidden::resolve_value(doc, *parent);
  }
}

std::optional<std::array<double, 6>> nums6(const Document& doc, std::span<const Object> operands) {
  if (operands.size() != 6) return std::nullopt;
  std::array<double, 6> out{};
  for (size_t i = 0; i < 6; ++i) {
    const auto v = reach_number(doc, operands[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<std::string> Pass::walk(std::span<const ContentOp> operations, const Mat3& matrix,
                                      const hidden::SharedNode& node,
                                      const hidden::Inherit* inherited, const PageText* page,
                                      std::optional<Rect> clip, std::vector<ObjectId>& chain) {
  if (++stream_walks > kMaxReachStreamWalks) return reach_walks_refusal();
  ReachState st;
  st.gs.ctm = matrix;
  hidden::HiddenTracker tracker(*doc, node, inherited, matrix);

  for (size_t index = 0; index < operations.size(); ++index) {
    const ContentOp& op = operations[index];
    if (++ops > kMaxReachOps) return reach_ops_refusal();
    oracle.set_ops_spent_elsewhere(ops);
    const std::string_view o = op.op;

    if (o == "q") {
      st.saves.push_back(st.gs);
    } else if (o == "Q") {
      if (!st.saves.empty()) {
        st.gs = st.saves.back();
        st.saves.pop_back();
      }
    } else if (o == "cm") {
      if (const auto m = nums6(*doc, op.operands)) {
        const auto& v = *m;
        st.gs.ctm = Mat3::mul(Mat3{v[0], v[1], v[2], v[3], v[4], v[5]}, st.gs.ctm);
      } else {
        st.gs.uncertain = true;
      }
    } else if (o == "BT") {
      st.tm = Mat3::identity();
    } else if (o == "Tm") {
      if (const auto m = nums6(*doc, op.operands)) {
        const auto& v = *m;
        st.tm = Mat3{v[0], v[1], v[2], v[3], v[4], v[5]};
      } else {
        st.tm_uncertain = true;
      }
    } else if (o == "Tz") {
      // Readers differ on which of several operands counts, so more than
      // one leaves the scale unknown.
      const std::vector<double> n = reach_numbers(*doc, op.operands);
      if (!n.empty()) st.gs.h_scale = n.back() / 100;
      if (n.size() != 1) st.gs.uncertain = true;
    } else if (o == "Tf") {
      const std::vector<std::string> names = hidden::name_operands(op.operands);
      const std::vector<double> n = reach_numbers(*doc, op.operands);
      double size = 0;
      for (const double v : n) size = std::max(size, std::fabs(v));
      st.gs.font_size = size;
      if (names.size() != 1 || n.size() != 1) st.gs.uncertain = true;
      st.gs.font_kind = kFontUnmeasured;
      st.gs.font_box = FontGeom{};
      if (page != nullptr && !names.empty()) {
        if (const auto it = page->font_geom.find(names.front()); it != page->font_geom.end()) {
          st.gs.font_kind = it->second.kind;
          st.gs.font_box = it->second;
        }
      }
    } else if (o == "gs" && page != nullptr) {
      for (const std::string& key : hidden::name_operands(op.operands)) {
        if (page->font_gstates.contains(key)) st.gs.uncertain = true;
      }
    }

    // Where the glyphs of a show operation can paint, cut to the removal
    // bounds; nothing when it paints no glyph or none near a rectangle.
    std::optional<Rect> painted;
    if (is_text_show_op(o) && reach_shows_a_string(op.operands)) {
      std::optional<Rect> region;
      if (page != nullptr) {
        const auto found = page->items_by_op.find(static_cast<int64_t>(index));
        if (found != page->items_by_op.end())
          region = reach_measured_text_region(st, found->second);
      } else {
        region = clip;
      }
      Rect r = region.value_or(reach_plane());
      // A stroked outline reaches past the glyph by the pen, as far as the
      // tracker lets a stroked path reach.
      const hidden::Gs& pen = tracker.gs();
      if (reach_mode_strokes(pen.text_render)) {
        const Mat3& m = pen.ctm;
        const double pad = 0.5 * std::max(pen.line_width, 1.0) * std::max(pen.miter_limit, 1.0) *
                           std::sqrt(m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d);
        r = Rect{r.x0 - pad, r.y0 - pad, r.x1 + pad, r.y1 + pad};
        if (!reach_finite(r)) r = reach_plane();
      }
      if (const auto cut = reach_cut(r, removal_bounds); cut && reach_under_any(*cut, removals))
        painted = cut;
    }

    const std::vector<hidden::HiddenDraw> draws = tracker.step(
        op, painted ? std::optional<hidden::Rect>(reach_hidden_rect(*painted)) : std::nullopt,
        oracle);

    if (painted) {
      for (const hidden::HiddenDraw& draw : draws) {
        if (!xobject::is_tiling_pattern_stream(*doc, draw.id)) continue;
        if (draw.placements.size() > kMaxReachTilePlacements)
          return reach_tile_count_refusal(draw.id);
        std::optional<hidden::Rect> cell;
        if (const Object* obj = doc->find(draw.id); obj != nullptr) {
          const Object* target = hidden::resolve_value(*doc, *obj);
          if (target != nullptr && target->is_stream())
            cell = hidden::bbox_of(*doc, target->as_stream()->dict);
        }
        const auto read_here = logged.find(draw.id);
        for (const Mat3& p : draw.placements) {
          if (read_here != logged.end() &&
              std::ranges::any_of(read_here->second,
                                  [&](const Mat3& q) { return reach_same_placement(p, q); })) {
            continue;
          }
          Rect area = *painted;
          if (cell) {
            if (const auto tile = reach_mapped_box(reach_rect_of(*cell), p)) {
              const auto inside = reach_cut(*painted, *tile);
              if (!inside) continue;
              area = *inside;
            }
          }
          if (reach_under_any(area, removals)) return reach_unread_tile_refusal(draw.id);
        }
      }
    }

    for (const hidden::HiddenDraw& draw : draws) {
      if (reach_in_chain(chain, draw.id)) continue;
      auto [it, fresh] = resolved.try_emplace(draw.id);
      if (fresh) it->second = resolve_stream(*doc, draw.id);
      const SharedResolved r = it->second;
      if (!r) continue;
      const hidden::SharedNode inner = hidden::ScopeNode::push(node, r->scope);
      std::optional<hidden::Inherit> state;
      if (draw.inherit) state = tracker.inherit_now();
      for (const Mat3& p : draw.placements) {
        if (auto refused =
                descend(draw.id, r->content, r->bbox, p, inner, state ? &*state : nullptr, chain)) {
          return refused;
        }
      }
    }

    if (o == "Do") {
      for (const std::string& key : hidden::name_operands(op.operands)) {
        const auto id = node ? node->xobject(key) : std::nullopt;
        if (!id || reach_in_chain(chain, *id)) continue;
        const Object* obj = doc->find(*id);
        if (obj == nullptr || !obj->is_stream() || !hidden::is_form(*doc, obj->as_stream()->dict))
          continue;
        auto [it, fresh] = resolved.try_emplace(*id);
        if (fresh) it->second = resolve_stream(*doc, *id);
        const SharedResolved r = it->second;
        const hidden::SharedNode inner =
            r ? hidden::ScopeNode::push(node, r->scope) : hidden::SharedNode{};
        // A form that shows no text of its own still paints the text
        // patterns it inherits, and their cells may hold glyphs.
        const bool reaches_text =
            oracle.draws_text(*doc, *id, node) ||
            (r && tracker.has_patterns() && tracker.text_pattern_in(oracle, inner));
        if (!reaches_text || !r) continue;
        // The form paints with the colours in force where it is drawn.
        const hidden::Inherit state = tracker.inherit_now();
        if (auto refused = descend(*id, r->content, r->bbox, Mat3::mul(r->matrix, st.gs.ctm), inner,
                                   &state, chain)) {
          return refused;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> Pass::descend(ObjectId id, std::string_view content,
                                         std::optional<hidden::Rect> box, const Mat3& placement,
                                         const hidden::SharedNode& node,
                                         const hidden::Inherit* inherited,
                                         std::vector<ObjectId>& chain) {
  if (chain.size() >= kMaxReachNesting) return reach_nesting_refusal();
  std::optional<Rect> clip;
  if (box) {
    if (const auto placed = reach_mapped_box(reach_rect_of(*box), placement)) {
      const auto cut = reach_cut(*placed, removal_bounds);
      if (!cut || !reach_under_any(*cut, removals)) return std::nullopt;
      clip = *placed;
    }
  }
  DescentKey key{id, reach_matrix_bits(placement),
                 inherited != nullptr ? std::optional(inherited->key()) : std::nullopt, chain};
  if (!visited.insert(std::move(key)).second) return std::nullopt;

  std::shared_ptr<const std::vector<ContentOp>> operations;
  if (const auto it = decoded.find(id); it != decoded.end()) {
    operations = it->second;
  } else {
    // Parsed no further than the operators left to walk: past them the walk
    // refuses anyway, at the same operator as with the whole stream.
    const uint64_t room = kMaxReachOps - std::min(ops, kMaxReachOps);
    auto parsed = decode_content_hardened(content, room);
    if (!parsed) {
      return fmt::format("{}: stream {} {} R does not decode: {}", kUnloggedTileTag, id.num, id.gen,
                         parsed.error().text());
    }
    operations = std::make_shared<const std::vector<ContentOp>>(std::move(parsed->ops));
    if (!parsed->over_limit) decoded.emplace(id, operations);
  }

  chain.push_back(id);
  auto result = walk(*operations, placement, node, inherited, nullptr, clip, chain);
  chain.pop_back();
  return result;
}

std::expected<std::optional<std::string>, PdfRsError> unlogged_text_pattern_tiles(
    const Document& doc, ObjectId page, std::string_view content, const fonts::FontMap& fonts,
    const HiddenLog& log, std::span<const Rect> removals) {
  // Without a text-bearing tiling pattern no glyph can uncover an unread tile.
  const bool any_tiling = std::ranges::any_of(
      log, [&](const auto& entry) { return xobject::is_tiling_pattern_stream(doc, entry.first); });
  if (!any_tiling || removals.empty()) return std::nullopt;

  Pass pass;
  pass.doc = &doc;
  pass.removals.assign(removals.begin(), removals.end());
  Rect bounds = removals.front();
  for (const Rect& r : removals) {
    bounds = Rect{std::min(bounds.x0, r.x0), std::min(bounds.y0, r.y0), std::max(bounds.x1, r.x1),
                  std::max(bounds.y1, r.y1)};
  }
  pass.removal_bounds = Rect{bounds.x0 - kRemovalBoundsMargin, bounds.y0 - kRemovalBoundsMargin,
                             bounds.x1 + kRemovalBoundsMargin, bounds.y1 + kRemovalBoundsMargin};
  for (const auto& [id, stream] : log) {
    std::vector<Mat3>& placements = pass.logged[id];
    for (const LoggedVariant& variant : stream.variants) {
      placements.insert(placements.end(), variant.placements.begin(), variant.placements.end());
    }
  }

  auto walked = walk_content_from(content, fonts, nullptr);
  if (!walked) return std::unexpected(std::move(walked.error()));
  PageText facts;
  for (TextItem& item : walked->items) {
    facts.items_by_op[static_cast<int64_t>(item.op_index)].push_back(std::move(item));
  }
  collect_page_font_facts(doc, page, facts);
  // The page walk lays out every font's glyphs along the baseline; a
  // vertical font's glyphs go down the page instead, so the measured
  // positions bound nothing.
  for (auto& [key, geom] : facts.font_geom) {
    const auto font = fonts.find(key);
    if (font != fonts.end() && font->second && reach_font_is_vertical(*font->second))
      geom.kind = kFontUnmeasured;
  }

  const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc, page));
  std::vector<ObjectId> chain{page};
  return pass.walk(walked->ops, Mat3::identity(), root, nullptr, &facts, std::nullopt, chain);
}

}  // namespace velmora::pdf::paint::pattern_reach
