// The walker's core: operators, text showing with glyph positions, form drawing and hidden containers.
#include "pdf/content/walker.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "pdf/content/refusal.h"
#include "pdf/objmodel/error.h"
#include "pdf/objmodel/lexer.h"
#include "types/checked.h"
#include "types/unicode.h"
#include "types/utf8.h"

// GCC 12 reports the shared_ptr inside an engaged std::optional<FontChoice>
// as maybe uninitialised when the optional is moved into a vector (a known
// false positive of its flow analysis).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velmora::pdf {
namespace {

std::optional<double> num(const Object& o) {
  double v = 0;
  if (o.number(v)) return v;
  return std::nullopt;
}

std::optional<double> first_num(const ContentOp& op) {
  if (op.operands.empty()) return std::nullopt;
  return num(op.operands[0]);
}

FontId font_of(const fonts::FontMap& map, const Object& o) {
  const Name* n = o.as_name();
  if (n == nullptr) return nullptr;
  auto it = map.find(name_key(n->bytes));
  return it == map.end() ? nullptr : it->second;
}

// The readings viewers give a Tf operator.
std::vector<FontPick> tf_picks(const fonts::FontMap& map, std::span<const Object> ops) {
  std::vector<FontPick> picks;
  if (ops.size() == 2 && ops[0].is_name() && ops[1].is_number()) {
    picks.push_back(FontChoice{font_of(map, ops[0]), *num(ops[1])});
    return picks;
  }
  // (a) the first name with the first number.
  const Object* first_name = nullptr;
  const Object* first_number = nullptr;
  for (const Object& o : ops) {
    if (first_name == nullptr && o.is_name()) first_name = &o;
    if (first_number == nullptr && o.is_number()) first_number = &o;
  }
  if (first_name != nullptr) {
    picks.push_back(FontChoice{font_of(map, *first_name), first_number ? *num(*first_number) : 0.0});
  } else {
    picks.push_back(std::nullopt);
  }
  // (b) the last two operands, when a name followed by a number.
  if (ops.size() >= 2 && ops[ops.size() - 2].is_name() && ops.back().is_number()) {
    picks.push_back(FontChoice{font_of(map, ops[ops.size() - 2]), *num(ops.back())});
  } else {
    picks.push_back(std::nullopt);
  }
  // (c) always a pair.
  FontChoice c;
  if (ops.size() >= 2) c.font = font_of(map, ops[ops.size() - 2]);
  if (!ops.empty()) {
    if (auto v = num(ops.back())) c.size = *v;
  }
  picks.push_back(c);
  return picks;
}

// The readings of a gs operator through the ExtGState font records.
std::vector<FontPick> gs_picks(const fonts::FontMap& map, std::span<const Object> ops) {
  std::vector<FontPick> picks;
  for (const std::string& key : hidden::name_operands(ops)) {
    auto it = map.find("\xEF\xBF\xBFgs:" + key);
    if (it == map.end() || !it->second) {
      picks.push_back(std::nullopt);
      continue;
    }
    switch (it->second->gs_kind) {
      case fonts::GsKind::kFontAndSize:
        picks.push_back(FontChoice{it->second, it->second->gs_size});
        break;
      case fonts::GsKind::kSizeOnly:
        picks.push_back(FontChoice{nullptr, it->second->gs_size});
        break;
      default:
        picks.push_back(std::nullopt);
        break;
    }
  }
  return picks;
}

// The default vertical metrics of a composite font (/DW2 [880 -1000]), in em: a glyph hangs
// from the pen by the position vector's 0.88, and the pen moves down one em per code.
constexpr double kVerticalOriginEm = 0.88;
constexpr double kVerticalAdvanceEm = -1.0;

// One character code of a shown string: its text, bytes, advance (a fraction of the font size)
// and first byte.
using Code = fonts::DecodedCode;

std::vector<Code> codes_of(const FontId& font, std::string_view bytes) {
  if (font) return font->decode_glyph_codes(bytes);
  std::vector<Code> out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    Code c;
    types::append_utf8(c.text, static_cast<unsigned char>(b));
    c.advance = 0.5;
    c.first_byte = static_cast<uint8_t>(b);
    out.push_back(std::move(c));
  }
  return out;
}

// True when canonical_show(op) would give back `op` unchanged: a Tj or ' with one string
// operand, or a TJ with one array operand.
bool walker_show_is_canonical(const ContentOp& op) {
  if (op.operands.size() != 1) return false;
  if (op.op == "TJ") return op.operands[0].is_array();
  return (op.op == "Tj" || op.op == "'") && op.operands[0].is_string();
}

// The text of a show operand under one font.
std::string decode_with(const FontId& font, const Object& operand) {
  std::string text;
  auto one = [&](const String& s) {
    for (Code& c : codes_of(font, s.bytes)) text += c.text;
  };
  if (const String* s = operand.as_string()) {
    one(*s);
  } else if (const Array* a = operand.as_array()) {
    for (const Object& e : *a) {
      if (const String* s = e.as_string()) one(*s);
    }
  }
  return text;
}

bool any_char(std::string_view text, bool (*pred)(char32_t)) {
  for (char32_t c : types::utf8_scalars(text)) {
    if (pred(c)) return true;
  }
  return false;
}
bool not_space(char32_t c) { return !types::is_unicode_space(c); }
bool alnum(char32_t c) { return types::is_alphanumeric(c); }

Point apply(const Mat3& m, double x, double y) {
  auto [px, py] = m.apply(x, y);
  return {px, py};
}

double hypot2(double x, double y) { return std::sqrt(x * x + y * y); }

uint64_t char_count(const std::vector<TextItem>& items) {
  uint64_t n = 0;
  for (const TextItem& it : items) n = types::saturating_add(n, uint64_t{types::utf8_length(it.text)});
  return n;
}

void retag(std::vector<TextItem>& items, size_t i) {
  for (TextItem& it : items) {
    it.op_index = i;
    for (GlyphPos& g : it.glyphs) g.op_index = i;
  }
}

void shift(TextItem& it, double dx, double dy) {
  it.x0 += dx;
  it.x1 += dx;
  it.y0 += dy;
  it.y1 += dy;
  it.origin_x += dx;
  for (GlyphPos& g : it.glyphs) {
    g.origin.x += dx;
    g.origin.y += dy;
    g.end.x += dx;
    g.end.y += dy;
  }
}

std::array<uint64_t, 6> mat_bits(const Mat3& m) {
  return {std::bit_cast<uint64_t>(m.a), std::bit_cast<uint64_t>(m.b), std::bit_cast<uint64_t>(m.c),
          std::bit_cast<uint64_t>(m.d), std::bit_cast<uint64_t>(m.e), std::bit_cast<uint64_t>(m.f)};
}

// The walk of one stream: its state, tracker and output.
class StreamWalk {
 public:
  StreamWalk(const fonts::FontMap& fonts, const std::optional<ResolutionScope>& scope, std::vector<ObjectId>& chain,
             WalkCtx& ctx, bool hidden_flag)
      : fonts_(fonts), scope_(scope), chain_(chain), ctx_(ctx), hidden_(hidden_flag) {}

  std::expected<WalkResult, PdfRsError> run(std::string_view bytes, const Mat3& start, const hidden::Inherit* inherit,
                                            const TextState* inherited);

 private:
  // One operation of the stream, the i-th.
  std::expected<void, PdfRsError> walk_op(const ContentOp& op, size_t i);
  std::expected<void, PdfRsError> show(const ContentOp& op, size_t i, std::optional<hidden::Rect>& area);
  std::expected<void, PdfRsError> consume_string(const String& s, size_t i);
  void consume_vertical(ShowSegment& seg, size_t i);
  void reserve_glyphs(size_t more);
  void push_code_glyphs(std::string_view text, Point origin, Point end, Point ascent,
                        Point descent, size_t i);
  static void vertical_item_box(TextItem& item);
  std::expected<void, PdfRsError> draw_forms(const ContentOp& op, size_t i);
  std::expected<void, PdfRsError> hidden_draw(const hidden::HiddenDraw& draw, size_t i);
  std::expected<std::vector<TextItem>, PdfRsError> read_container(const ResolvedXObject& r,
                                                                  const SharedFontMap& map,
                                                                  const hidden::SharedNode& node, const Mat3& p1,
                                                                  const hidden::Inherit* inherit,
                                                                  const TextState& state);
  void next_line(double tx, double ty) {
    st_.tlm = Mat3::mul(Mat3::translate(tx, ty), st_.tlm);
    st_.tm = st_.tlm;
  }
  SharedFontMap merged_fonts(const ResolvedXObject& r) const {
    auto map = std::make_shared<fonts::FontMap>(fonts_);
    for (const auto& [k, v] : r.fonts) (*map)[k] = v;
    return map;
  }

  const fonts::FontMap& fonts_;
  const std::optional<ResolutionScope>& scope_;
  std::vector<ObjectId>& chain_;
  WalkCtx& ctx_;
  bool hidden_;
  TextState st_;
  TextState base_;
  std::optional<hidden::HiddenTracker> tracker_;
  std::vector<TextItem> items_;

  // Working values of the show operation under way.
  struct Show {
    Mat3 m0;
    double size = 1;
    double ascent = 0.8;
    double descent = -0.2;
    double tx = 0;
    double ty = 0;          // the pen down the column in the vertical writing mode
    bool vertical = false;  // the font writes vertically
    Point asc_vec, desc_vec, dir;
    double eff_size = 0;
    double width_ratio = 0;
    std::string font_name;
    TextItem item;
  } sh_;
};

std::expected<WalkResult, PdfRsError> StreamWalk::run(std::string_view bytes, const Mat3& start,
                                                      const hidden::Inherit* inherit, const TextState* inherited) {
  const uint64_t spent = types::saturating_add(ctx_.ops_walked, ctx_.oracle.ops_read());
  const uint64_t room = spent >= kMaxWalkOps ? 0 : kMaxWalkOps - spent;
  st_ = inherited != nullptr ? inherited->nested(start) : TextState::initial(start);
  base_ = st_;
  if (scope_) tracker_.emplace(*scope_->doc, scope_->node, inherit, start);

  // Operations are walked as they are parsed. Only the page's own are kept
  // (its callers index them); a nested stream's go once walked, so a form
  // near the budget is never held whole.
  const bool page_level = chain_.empty();
  const bool keep = page_level && ctx_.page_ops == nullptr;
  std::vector<ContentOp> ops;
  std::optional<PdfRsError> failed;
  size_t i = 0;
  const ContentOpSink walk = [&](ContentOp&& op) {
    ctx_.ops_walked = types::saturating_add(ctx_.ops_walked, uint64_t{1});
    ctx_.oracle.set_ops_spent_elsewhere(ctx_.ops_walked);
    if (types::saturating_add(ctx_.ops_walked, ctx_.oracle.ops_read()) > kMaxWalkOps) {
      failed = operator_budget_refusal();
      return false;
    }
    if (auto r = walk_op(op, i); !r) {
      failed = std::move(r.error());
      return false;
    }
    if (keep) {
      ops.push_back(std::move(op));
    } else if (page_level && ctx_.page_ops != nullptr) {
      (*ctx_.page_ops)(op);
    }
    ++i;
    return true;
  };
  auto decoded = for_each_content_op(bytes, room, walk);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (failed) return std::unexpected(std::move(*failed));
  if (decoded->over_limit) return std::unexpected(operator_budget_refusal());
  ctx_.streams_walked = types::saturating_add(ctx_.streams_walked, uint64_t{1});
  return WalkResult{std::move(items_), std::move(ops)};
}

std::expected<void, PdfRsError> StreamWalk::walk_op(const ContentOp& op, size_t i) {
  if (chain_.empty()) ctx_.page_op_index = i;
  std::optional<hidden::Rect> area;
  const std::string_view o = op.op;
  if (token_equals(o, "q")) {
    st_.saves.push_back(st_.snapshot());
  } else if (token_equals(o, "Q")) {
    if (!st_.saves.empty()) {
      GsSnapshot s = std::move(st_.saves.back());
      st_.saves.pop_back();
      st_.restore(std::move(s));
    }
  } else if (token_equals(o, "cm")) {
    if (auto m = read_matrix(op.operands)) {
      const auto& v = *m;
      st_.ctm = Mat3::mul(Mat3{v[0], v[1], v[2], v[3], v[4], v[5]}, st_.ctm);
    }
  } else if (token_equals(o, "BT")) {
    st_.tm = Mat3::identity();
    st_.tlm = Mat3::identity();
  } else if (token_equals(o, "Tf")) {
    auto picks = tf_picks(fonts_, op.operands);
    if (auto r = st_.select_font(picks); !r) return std::unexpected(std::move(r.error()));
  } else if (token_equals(o, "gs")) {
    auto picks = gs_picks(fonts_, op.operands);
    if (auto r = st_.select_font(picks); !r) return std::unexpected(std::move(r.error()));
  } else if (token_equals(o, "Tc") || token_equals(o, "Tw") || token_equals(o, "TL") ||
             token_equals(o, "Ts") || token_equals(o, "Tz")) {
    if (auto v = first_num(op)) {
      if (token_equals(o, "Tc")) st_.char_spacing = *v;
      if (token_equals(o, "Tw")) st_.word_spacing = *v;
      if (token_equals(o, "TL")) st_.leading = *v;
      if (token_equals(o, "Ts")) st_.rise = *v;
      if (token_equals(o, "Tz")) st_.h_scale = *v / 100;
    }
  } else if (token_equals(o, "Tm")) {
    if (auto m = read_matrix(op.operands)) {
      const auto& v = *m;
      st_.tm = st_.tlm = Mat3{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
  } else if (token_equals(o, "Td") || token_equals(o, "TD")) {
    if (op.operands.size() >= 2) {
      const double tx = num(op.operands[0]).value_or(0);
      const double ty = num(op.operands[1]).value_or(0);
      next_line(tx, ty);
      if (token_equals(o, "TD")) st_.leading = -ty;
    }
  } else if (token_equals(o, "T*")) {
    next_line(0, -st_.leading);
  } else if (is_text_show_op(o)) {
    if (auto r = show(op, i, area); !r) return std::unexpected(std::move(r.error()));
  } else if (token_equals(o, "Do") && scope_) {
    if (auto r = draw_forms(op, i); !r) return std::unexpected(std::move(r.error()));
  }
  if (tracker_ && !ctx_.do_sites) {
    std::vector<hidden::HiddenDraw> draws = tracker_->step(op, area, ctx_.oracle);
    for (const hidden::HiddenDraw& d : draws) {
      if (auto r = hidden_draw(d, i); !r) return std::unexpected(std::move(r.error()));
    }
  }
  // The oracle parses streams on Do and on painting operators too; its
  // operations count as soon as they are read, not at the next stream.
  if (types::saturating_add(ctx_.ops_walked, ctx_.oracle.ops_read()) > kMaxWalkOps) {
    return std::unexpected(operator_budget_refusal());
  }
  return {};
}

std::expected<void, PdfRsError> StreamWalk::show(const ContentOp& op, size_t i, std::optional<hidden::Rect>& area) {
  // A Tj, ' or TJ whose one operand is its text is what canonical_show would copy it into; it is
  // read in place.
  std::optional<ContentOp> canon_copy;
  const ContentOp* canonical = &op;
  if (!walker_show_is_canonical(op)) {
    auto canon = canonical_show(op);
    if (!canon) return std::unexpected(std::move(canon.error()));
    if (!*canon) {
      if (op.op == "'") next_line(0, -st_.leading);
      return {};
    }
    canon_copy = std::move(**canon);
    canonical = &*canon_copy;
  }
  const ContentOp& c = *canonical;
  const Object& operand = c.operands.back();

  if (!st_.alt_fonts.empty()) {
    uint64_t n = 0;
    if (const String* s = operand.as_string()) {
      n = s->bytes.size();
    } else if (const Array* a = operand.as_array()) {
      for (const Object& e : *a) {
        if (const String* s = e.as_string()) n = types::saturating_add(n, uint64_t{s->bytes.size()});
      }
    }
    n = std::max<uint64_t>(n, 1);
    ctx_.candidate_bytes =
        types::saturating_add(ctx_.candidate_bytes, types::saturating_mul(n, uint64_t{st_.alt_fonts.size()}));
    if (ctx_.candidate_bytes > kMaxCandidateBytes) {
      return std::unexpected(walk_refusal(fmt::format(
          "font-candidates: a page shows more than {} bytes of text after font-selecting operators viewers read "
          "as different fonts",
          kMaxCandidateBytes)));
    }
    const std::string main_text = decode_with(st_.font, operand);
    for (const FontId& alt : st_.alt_fonts) {
      if (decode_with(alt, operand) != main_text) {
        return std::unexpected(walk_refusal(
            "a font-selecting operator (`Tf`, or `gs` with `/Font`) whose operands viewers read as different "
            "fonts is followed by text that reads differently in each of them"));
      }
    }
  }

  if (c.op == "\"") {
    if (auto v = num(c.operands[0])) st_.word_spacing = *v;
    if (auto v = num(c.operands[1])) st_.char_spacing = *v;
  }
  if (c.op == "'" || c.op == "\"") next_line(0, -st_.leading);

  sh_ = Show{};
  sh_.size = st_.font_selected ? st_.font_size : 1.0;
  if (st_.font) {
    sh_.ascent = st_.font->ascent;
    sh_.descent = st_.font->descent;
    sh_.font_name = st_.font->base_font;
  }
  const double size = sh_.size;
  const Mat3 m0 = Mat3::mul(st_.tm, st_.ctm);
  sh_.m0 = m0;
  const Mat3 start_tm = st_.tm;

  // Degenerate: the text-space-to-frame map with the font size applied collapses an axis.
  const double r1x = size * st_.h_scale * m0.a, r1y = size * st_.h_scale * m0.b;
  const double r2x = size * m0.c, r2y = size * m0.d;
  const double F = r1x * r1x + r1y * r1y + r2x * r2x + r2y * r2y;
  const double det2 = r1x * r2y - r1y * r2x;
  const double disc = F * F - 4 * det2 * det2;
  const double sigma2 = (F + std::sqrt(disc > 0 ? disc : 0)) / 2;
  const bool degenerate = !(sigma2 > 0) || !(std::fabs(det2) / std::sqrt(sigma2) >= 0.001);

  sh_.asc_vec = {size * sh_.ascent * m0.c, size * sh_.ascent * m0.d};
  sh_.desc_vec = {size * sh_.descent * m0.c, size * sh_.descent * m0.d};
  const double prod = st_.h_scale * std::fabs(m0.a * m0.d - m0.b * m0.c);
  sh_.eff_size = size * std::sqrt(prod > 0 ? prod : 0);
  const double row1 = hypot2(m0.a, m0.b);
  sh_.width_ratio = (sh_.eff_size == 0 || std::isnan(sh_.eff_size)) ? 0 : row1 * size * st_.h_scale / sh_.eff_size;
  sh_.dir = row1 <= 1e-12 ? Point{0, 0} : Point{m0.a / row1, m0.b / row1};
  sh_.vertical = st_.font && fonts::writes_vertically(*st_.font);
  if (sh_.vertical) {
    // The column runs down the text space's y axis.
    const double col = hypot2(m0.c, m0.d);
    sh_.dir = col <= 1e-12 ? Point{0, 0} : Point{-m0.c / col, -m0.d / col};
  }

  sh_.item.op_index = i;
  if (const String* s = operand.as_string()) {
    if (auto r = consume_string(*s, i); !r) return r;
  } else if (const Array* a = operand.as_array()) {
    for (const Object& e : *a) {
      if (const String* s = e.as_string()) {
        if (auto r = consume_string(*s, i); !r) return r;
      } else if (auto n = num(e)) {
        if (sh_.vertical) {
          sh_.ty += size * (-*n / 1000);
        } else {
          sh_.tx += st_.h_scale * size * (-*n / 1000);
        }
        sh_.item.segments.emplace_back(AdjustSegment{*n});
      }
    }
  }

  st_.tm.e += sh_.tx * st_.tm.a + sh_.ty * st_.tm.c;
  st_.tm.f += sh_.tx * st_.tm.b + sh_.ty * st_.tm.d;

  TextItem& item = sh_.item;
  if (!item.text.empty()) {
    const Mat3 m_end = Mat3::mul(st_.tm, st_.ctm);
    const double yd = st_.rise - std::fabs(sh_.descent) * size;
    const double ya = st_.rise + sh_.ascent * size;
    const Point pts[4] = {apply(m0, 0, yd), apply(m0, 0, ya), apply(m_end, 0, yd), apply(m_end, 0, ya)};
    item.x0 = item.x1 = pts[0].x;
    item.y0 = item.y1 = pts[0].y;
    for (const Point& p : pts) {
      item.x0 = std::min(item.x0, p.x);
      item.x1 = std::max(item.x1, p.x);
      item.y0 = std::min(item.y0, p.y);
      item.y1 = std::max(item.y1, p.y);
    }
    item.em_size = std::max(hypot2(m0.c, m0.d), 1e-6) * size;
    const Point o_start = apply(m0, 0, st_.rise);
    const Point o_end = apply(m_end, 0, st_.rise);
    item.origin_x = o_start.x;
    const double k = size * st_.h_scale * start_tm.a * st_.ctm.a;
    double total = 0;
    double adjust = 0;
    for (const TextSegment& seg : item.segments) {
      if (const auto* show_seg = std::get_if<ShowSegment>(&seg)) {
        for (double a : show_seg->advances) total += a;
      } else {
        adjust += k * (-std::get<AdjustSegment>(seg).value / 1000);
      }
    }
    item.advance_scale = std::fabs(total) > 1e-9 ? (o_end.x - o_start.x - adjust) / (total / 1000) : k;
    item.font_name = std::string(strip_subset_tag(sh_.font_name));
    item.composite = st_.font && st_.font->two_byte;
    item.vertical = sh_.vertical;
    if (sh_.vertical) vertical_item_box(item);

    if (degenerate && any_char(item.text, alnum)) {
      return std::unexpected(walk_refusal(fmt::format(
          "{}: text is shown at a size no viewer draws (a zero or vanishing font size or `Tz`, or a singular text "
          "matrix, CTM or form /Matrix, or one that collapses an axis) while every viewer's text extraction still "
          "returns it",
          "degenerate-text")));
    }
    if (st_.size_ambiguous && any_char(item.text, not_space)) {
      return std::unexpected(walk_refusal(fmt::format(
          "{}: text is shown after a font-selecting operator (`Tf`, or `gs` with `/Font`) whose operands viewers "
          "read as different font sizes, so each draws it at a different size and place",
          "font-size-ambiguous")));
    }
    if (auto r = ctx_.count_text(types::utf8_length(item.text)); !r) return r;
    area = hidden::Rect{item.x0, item.y0, item.x1, item.y1};
    items_.push_back(std::move(item));
  }
  if (!st_.font_selected) st_.font_size = 0;
  return {};
}

std::expected<void, PdfRsError> StreamWalk::consume_string(const String& s, size_t i) {
  const double size = sh_.size;
  const double hs = st_.h_scale;
  ShowSegment seg;
  seg.bytes = s.bytes;
  seg.hex = s.hex;
  if (sh_.vertical) {
    consume_vertical(seg, i);
    sh_.item.segments.emplace_back(std::move(seg));
    return {};
  }
  std::vector<Code> codes = codes_of(st_.font, s.bytes);
  seg.advances.reserve(codes.size());
  seg.code_lens.reserve(codes.size());
  reserve_glyphs(codes.size());
  for (Code& c : codes) {
    const double w0 = c.advance;
    const bool space = c.code_len == 1 && c.first_byte == 32;
    const double w = hs * (w0 * size + st_.char_spacing + (space ? st_.word_spacing : 0));
    seg.advances.push_back(std::fabs(size * hs) > 1e-9 ? w * 1000 / (size * hs) : 0);
    seg.code_lens.push_back(c.code_len);
    if (!c.text.empty()) {
      const Point origin = apply(sh_.m0, sh_.tx, st_.rise);
      const Point end = apply(sh_.m0, sh_.tx + w0 * size * hs, st_.rise);
      push_code_glyphs(c.text, origin, end, sh_.asc_vec, sh_.desc_vec, i);
    }
    sh_.tx += w;
  }
  sh_.item.segments.emplace_back(std::move(seg));
  return {};
}

// Room in the show's glyphs and text for `more` codes of one scalar each: a show of one string
// is allocated once, at its size, and one of many strings grows by at least doubling, as one
// glyph after another would.
void StreamWalk::reserve_glyphs(size_t more) {
  TextItem& item = sh_.item;
  if (const size_t want = item.glyphs.size() + more; want > item.glyphs.capacity())
    item.glyphs.reserve(std::max(want, 2 * item.glyphs.capacity()));
  if (const size_t want = item.text.size() + more; want > item.text.capacity())
    item.text.reserve(std::max(want, 2 * item.text.capacity()));
}

// The glyphs of one code's text: the first at the code's origin, any further scalar of a
// ligature or a multi-scalar mapping at its end, marked as a continuation.
void StreamWalk::push_code_glyphs(std::string_view text, Point origin, Point end, Point ascent,
                                  Point descent, size_t i) {
  // Nearly every code's text is one ASCII byte, which is its own scalar.
  const char32_t ascii[1] = {text.size() == 1 ? static_cast<unsigned char>(text[0]) : 0U};
  std::vector<char32_t> decoded;
  std::span<const char32_t> scalars(ascii);
  if (text.size() != 1 || ascii[0] >= 0x80) {
    decoded = types::utf8_scalars(text);
    scalars = decoded;
  }
  bool first = true;
  for (char32_t ch : scalars) {
    GlyphPos g;
    g.font_name = sh_.font_name;
    g.origin = first ? origin : end;
    g.end = end;
    g.ascent = ascent;
    g.descent = descent;
    g.size = sh_.eff_size;
    g.width_ratio = sh_.width_ratio;
    g.dir = sh_.dir;
    g.op_index = i;
    g.ch = ch;
    g.continuation = !first;
    sh_.item.glyphs.push_back(std::move(g));
    first = false;
  }
  sh_.item.text += text;
}

// The vertical writing mode: each code moves the pen down by the font's vertical advance (plus
// the character and word spacing), and its glyph hangs from the pen, centred on the column, by
// the position vector. /W2 and /DW2 are not read: every code takes the default metrics.
void StreamWalk::consume_vertical(ShowSegment& seg, size_t i) {
  const double size = sh_.size;
  const Mat3& m = sh_.m0;
  std::vector<Code> codes = codes_of(st_.font, seg.bytes);
  seg.advances.reserve(codes.size());
  seg.code_lens.reserve(codes.size());
  reserve_glyphs(codes.size());
  for (Code& c : codes) {
    const bool space = c.code_len == 1 && c.first_byte == 32;
    const double w = kVerticalAdvanceEm * size + st_.char_spacing + (space ? st_.word_spacing : 0);
    seg.advances.push_back(std::fabs(size) > 1e-9 ? w * 1000 / size : 0);
    seg.code_lens.push_back(c.code_len);
    if (!c.text.empty()) {
      // The glyph's box: from its ascent line down one vertical advance, half its width on
      // either side of the column.
      const double top = sh_.ty + (sh_.ascent - kVerticalOriginEm) * size;
      const double half = c.advance * size / 2;
      const Point origin = apply(m, 0, top);
      const Point end = apply(m, 0, top + kVerticalAdvanceEm * size);
      const Point side{half * m.a, half * m.b};
      push_code_glyphs(c.text, origin, end, side, Point{-side.x, -side.y}, i);
    }
    sh_.ty += w;
  }
}

// A vertical item's box: the bounds of its glyph boxes (the baseline model of the horizontal
// box does not hold in a column).
void StreamWalk::vertical_item_box(TextItem& item) {
  bool first = true;
  for (const GlyphPos& g : item.glyphs) {
    const Point pts[4] = {Point{g.origin.x + g.ascent.x, g.origin.y + g.ascent.y},
                          Point{g.origin.x + g.descent.x, g.origin.y + g.descent.y},
                          Point{g.end.x + g.ascent.x, g.end.y + g.ascent.y},
                          Point{g.end.x + g.descent.x, g.end.y + g.descent.y}};
    for (const Point& p : pts) {
      if (first) {
        item.x0 = item.x1 = p.x;
        item.y0 = item.y1 = p.y;
        first = false;
        continue;
      }
      item.x0 = std::min(item.x0, p.x);
      item.x1 = std::max(item.x1, p.x);
      item.y0 = std::min(item.y0, p.y);
      item.y1 = std::max(item.y1, p.y);
    }
  }
}

std::expected<void, PdfRsError> StreamWalk::draw_forms(const ContentOp& op, size_t i) {
  const Document& doc = *scope_->doc;
  for (const std::string& key : hidden::name_operands(op.operands)) {
    const std::optional<ObjectId> id = scope_->node ? scope_->node->xobject(key) : std::nullopt;
    if (!id) continue;
    const Object* obj = doc.find(*id);
    if (obj == nullptr || !obj->is_stream() || !hidden::is_form(doc, obj->as_stream()->dict)) continue;
    if (ctx_.do_sites) {
      ctx_.do_sites->push_back(DoSite{key, st_.nested(st_.ctm), i, *id, st_.ctm});
      continue;
    }
    if (std::find(chain_.begin(), chain_.end(), *id) != chain_.end()) continue;
    if (!ctx_.oracle.draws_text(doc, *id, scope_->node)) {
      bool patterned = false;
      if (tracker_ && tracker_->has_patterns()) {
        SharedResolved r = ctx_.resolve(doc, *id);
        hidden::SharedNode node = r ? hidden::ScopeNode::push(scope_->node, r->scope) : scope_->node;
        patterned = tracker_->text_pattern_in(ctx_.oracle, node);
      }
      if (!patterned) continue;
    }
    if (chain_.size() >= kMaxNestedStreams) {
      return std::unexpected(walk_refusal(
          fmt::format("form {} {} R shows text more than {} levels of nested forms, pattern cells and mask groups deep",
                      id->num, id->gen, kMaxNestedStreams)));
    }
    if (ctx_.containers_left == 0) {
      return std::unexpected(walk_refusal(fmt::format(
          "a page draws more than {} nested forms, pattern cells and mask groups that can show text, and form {} {} "
          "R is past that",
          kMaxContainerReads, id->num, id->gen)));
    }
    --ctx_.containers_left;
    SharedResolved r = ctx_.resolve(doc, *id);
    if (!r) {
      return std::unexpected(
          walk_refusal(fmt::format("form {} {} R shows text but does not decode", id->num, id->gen)));
    }
    chain_.push_back(*id);
    const Mat3 form_m = Mat3::mul(r->matrix, st_.ctm);
    SharedFontMap map = merged_fonts(*r);
    if (hidden_ && ctx_.hidden_log) {
      std::vector<ObjectId> outer(chain_.begin(), chain_.end() - 1);
      ctx_.record(LogRecord{st_.nested(form_m), std::move(outer), map, *id, form_m});
    }
    const std::optional<ResolutionScope> inner{ResolutionScope{&doc, hidden::ScopeNode::push(scope_->node, r->scope)}};
    const hidden::Inherit inh = tracker_ ? tracker_->inherit_now() : hidden::Inherit{};
    auto walked = walk_xobject(r->content, *map, inner, chain_, form_m, ctx_, &inh, hidden_, &st_);
    chain_.pop_back();
    if (!walked) return std::unexpected(nested_refusal("form XObject", id->num, id->gen, std::move(walked.error())));
    retag(*walked, i);
    for (TextItem& it : *walked) items_.push_back(std::move(it));
  }
  return {};
}

std::expected<std::vector<TextItem>, PdfRsError> StreamWalk::read_container(const ResolvedXObject& r,
                                                                           const SharedFontMap& map,
                                                                           const hidden::SharedNode& node,
                                                                           const Mat3& p1,
                                                                           const hidden::Inherit* inherit,
                                                                           const TextState& state) {
  const std::optional<ResolutionScope> inner{ResolutionScope{scope_->doc, node}};
  chain_.push_back(r.id);
  auto walked = walk_xobject(r.content, *map, inner, chain_, p1, ctx_, inherit, true, &state);
  chain_.pop_back();
  return walked;
}

std::expected<void, PdfRsError> StreamWalk::hidden_draw(const hidden::HiddenDraw& draw, size_t i) {
  const Document& doc = *scope_->doc;
  const ObjectId id = draw.id;
  std::optional<hidden::Inherit> inherit;
  if (draw.inherit && tracker_) inherit = tracker_->inherit_now();
  if (draw.placements.empty() || std::find(chain_.begin(), chain_.end(), id) != chain_.end()) return {};
  if (chain_.size() >= kMaxNestedStreams) {
    return std::unexpected(walk_refusal(fmt::format(
        "pattern cell / soft-mask group {} {} R shows text more than {} levels of nested forms, pattern cells and "
        "mask groups deep",
        id.num, id.gen, kMaxNestedStreams)));
  }
  SharedResolved r = ctx_.resolve(doc, id);
  if (!r) {
    return std::unexpected(
        walk_refusal(fmt::format("pattern cell / soft-mask group {} {} R is drawn but does not decode", id.num, id.gen)));
  }
  const Mat3& p1 = draw.placements.front();
  const bool check_base = !inherit && base_.font && !(st_.font == base_.font && st_.alt_fonts == base_.alt_fonts);

  ContainerKey key;
  key.id = id;
  key.linear = {std::bit_cast<uint64_t>(p1.a), std::bit_cast<uint64_t>(p1.b), std::bit_cast<uint64_t>(p1.c),
                std::bit_cast<uint64_t>(p1.d)};
  if (inherit) key.inherit = inherit->key();
  key.state = st_.key();
  if (check_base) key.base_fonts = base_.key().fonts;
  key.chain = chain_;

  SharedFontMap map;
  std::shared_ptr<const ContainerRead> read;
  if (auto it = ctx_.container_reads.find(key); it != ctx_.container_reads.end()) {
    read = it->second;
  } else {
    if (ctx_.containers_left == 0) {
      return std::unexpected(walk_refusal(fmt::format(
          "a page draws more than {} nested forms, pattern cells and mask groups that can show text, and pattern "
          "cell / soft-mask group {} {} R is past that",
          kMaxContainerReads, id.num, id.gen)));
    }
    --ctx_.containers_left;
    map = merged_fonts(*r);
    const hidden::SharedNode node = hidden::ScopeNode::push(scope_->node, r->scope);
    const hidden::Inherit* inh = inherit ? &*inherit : nullptr;
    if (ctx_.hidden_log) ctx_.record_stack.emplace_back();
    auto first = read_container(*r, map, node, p1, inh, st_);
    std::vector<LogRecord> collected;
    if (ctx_.hidden_log) {
      collected = std::move(ctx_.record_stack.back());
      ctx_.record_stack.pop_back();
    }
    if (!first) {
      return std::unexpected(
          nested_refusal("pattern cell / soft-mask group", id.num, id.gen, std::move(first.error())));
    }
    if (check_base) {
      // The cell read again under the stream's starting fonts, leaving no trace in the page's output state.
      auto seen = std::move(ctx_.placements_seen);
      auto emitted = std::move(ctx_.containers_emitted);
      ctx_.placements_seen.clear();
      ctx_.containers_emitted.clear();
      const uint64_t copies = ctx_.copies_emitted, copy_chars = ctx_.copy_chars, text_chars = ctx_.text_chars;
      auto log = std::move(ctx_.hidden_log);
      auto stack = std::move(ctx_.record_stack);
      // Reads cached during the isolated read hold neither their counted
      // characters nor their logged draws: they must not serve later draws.
      auto reads = ctx_.container_reads;
      ctx_.hidden_log.reset();
      ctx_.record_stack.clear();
      auto second = read_container(*r, map, node, p1, inh, base_);
      ctx_.placements_seen = std::move(seen);
      ctx_.containers_emitted = std::move(emitted);
      ctx_.copies_emitted = copies;
      ctx_.copy_chars = copy_chars;
      ctx_.text_chars = text_chars;
      ctx_.hidden_log = std::move(log);
      ctx_.record_stack = std::move(stack);
      ctx_.container_reads = std::move(reads);
      if (!second) return std::unexpected(nested_refusal("pattern cell", id.num, id.gen, std::move(second.error())));
      bool same = first->size() == second->size();
      for (size_t k = 0; same && k < first->size(); ++k) same = (*first)[k].text == (*second)[k].text;
      if (!same) {
        return std::unexpected(walk_refusal(fmt::format(
            "pattern cell {} {} R shows text in the font it inherits, and viewers disagree on which font that is",
            id.num, id.gen)));
      }
    }
    auto stored = std::make_shared<ContainerRead>();
    stored->items = std::move(*first);
    stored->records = std::move(collected);
    stored->e = p1.e;
    stored->f = p1.f;
    stored->serial = ctx_.next_read_serial++;
    read = stored;
    ctx_.container_reads.emplace(std::move(key), read);
  }

  // A read that showed nothing and logged nothing has nothing to place.
  if (read->items.empty() && read->records.empty()) return {};
  for (const Mat3& p : draw.placements) {
    if (!ctx_.placements_seen.emplace(read->serial, mat_bits(p)).second) continue;
    const bool copy = ctx_.containers_emitted.contains(read->serial);
    if (copy) {
      if (types::saturating_add(ctx_.copies_emitted, uint64_t{read->items.size()}) > kMaxCopiesEmitted) break;
      const uint64_t chars = char_count(read->items);
      ctx_.copy_chars = types::saturating_add(ctx_.copy_chars, chars);
      if (ctx_.copy_chars > kMaxCopyChars) {
        return std::unexpected(walk_refusal(fmt::format(
            "{}: a pattern cell's text is drawn at more tiles than the walk replicates (more than {} characters of "
            "copies on one page)",
            "replicated-text", kMaxCopyChars)));
      }
      if (auto c = ctx_.count_text(chars); !c) return c;
    } else {
      ctx_.containers_emitted.insert(read->serial);
    }
    const double dx = p.e - read->e;
    const double dy = p.f - read->f;
    if (ctx_.hidden_log) {
      if (!map) map = merged_fonts(*r);
      ctx_.record(LogRecord{st_.nested(p), chain_, map, id, p});
      ctx_.replayed_records = types::saturating_add(ctx_.replayed_records, uint64_t{read->records.size()});
      if (ctx_.replayed_records > kMaxReplayedRecords) {
        return std::unexpected(walk_refusal(fmt::format(
            "{}: hidden containers are drawn at more places than the walk can log (more than {} draws inside "
            "pattern cells and mask groups on one page)",
            "replicated-draws", kMaxReplayedRecords)));
      }
      for (const LogRecord& rec : read->records) {
        LogRecord moved = rec;
        moved.placement.e += dx;
        moved.placement.f += dy;
        ctx_.record(moved);
      }
    }
    for (const TextItem& it : read->items) {
      TextItem copy_item = it;
      shift(copy_item, dx, dy);
      copy_item.op_index = i;
      for (GlyphPos& g : copy_item.glyphs) g.op_index = i;
      items_.push_back(std::move(copy_item));
    }
    if (copy) ctx_.copies_emitted = types::saturating_add(ctx_.copies_emitted, uint64_t{read->items.size()});
  }
  return {};
}

}  // namespace

std::expected<std::optional<ContentOp>, PdfRsError> canonical_show(const ContentOp& op) {
  if (!is_text_show_op(op.op)) return std::optional<ContentOp>{};
  std::vector<const Object*> texts;
  for (const Object& o : op.operands) {
    if (o.is_string() || o.is_array()) texts.push_back(&o);
  }
  if (texts.size() >= 2) {
    for (const Object* t : texts) {
      if (!(*t == *texts.front())) {
        return std::unexpected(walk_refusal(fmt::format(
            "a `{}` operator carries {} different text operands (viewers disagree on which one they show)", op.op,
            texts.size())));
      }
    }
  }
  const bool wants_array = op.op == "TJ";
  std::optional<size_t> chosen;
  for (size_t k = 0; k < op.operands.size(); ++k) {
    const Object& o = op.operands[k];
    if (wants_array ? o.is_array() : o.is_string()) chosen = k;
  }
  if (!chosen) return std::optional<ContentOp>{};
  ContentOp out;
  out.op = op.op;
  if (op.op == "\"") {
    std::vector<const Object*> numbers;
    for (size_t k = 0; k < *chosen; ++k) {
      if (op.operands[k].is_number()) numbers.push_back(&op.operands[k]);
    }
    const Object zero{int64_t{0}};
    out.operands.push_back(numbers.size() >= 2 ? *numbers[numbers.size() - 2] : zero);
    out.operands.push_back(!numbers.empty() ? *numbers.back() : zero);
  }
  out.operands.push_back(op.operands[*chosen]);
  return std::optional<ContentOp>{std::move(out)};
}

std::expected<WalkResult, PdfRsError> walk_content_inner_budgeted(
    std::string_view bytes, const fonts::FontMap& fonts, const std::optional<ResolutionScope>& scope,
    std::vector<ObjectId>& chain, const Mat3& start, WalkCtx& ctx, const hidden::Inherit* inherit, bool hidden_flag,
    const TextState* inherited) {
  StreamWalk walk(fonts, scope, chain, ctx, hidden_flag);
  return walk.run(bytes, start, inherit, inherited);
}

std::expected<std::vector<TextItem>, PdfRsError> walk_xobject(
    std::string_view bytes, const fonts::FontMap& fonts, const std::optional<ResolutionScope>& scope,
    std::vector<ObjectId>& chain, const Mat3& start, WalkCtx& ctx, const hidden::Inherit* inherit, bool hidden_flag,
    const TextState* inherited) {
  auto r = walk_content_inner_budgeted(bytes, fonts, scope, chain, start, ctx, inherit, hidden_flag, inherited);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->items);
}

const PageOpObserver& drop_page_ops() {
  static const PageOpObserver kDrop = [](const ContentOp&) {};
  return kDrop;
}

std::expected<WalkResult, PdfRsError> walk_content_from(std::string_view bytes, const fonts::FontMap& fonts,
                                                        const TextState* inherited, const PageOpObserver* observer) {
  WalkCtx ctx(false);
  ctx.page_ops = observer;
  std::vector<ObjectId> chain;
  return walk_content_inner_budgeted(bytes, fonts, std::nullopt, chain, Mat3::identity(), ctx, nullptr, false,
                                     inherited);
}

std::expected<CountedWalk, PdfRsError> walk_content_canonical_counted(std::string_view bytes,
                                                                      const fonts::FontMap& fonts,
                                                                      const Document& doc, ObjectId page,
                                                                      const Mat3& start,
                                                                      const PageOpObserver* observer) {
  const Object* obj = doc.find(page);
  if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(page)));
  if (const ObjectId* ref = obj->as_ref(); ref != nullptr && doc.find(*ref) == nullptr) {
    return std::unexpected(PdfRsError(not_found_error(*ref)));
  }
  const Object& target = doc.resolve(*obj);
  if (!target.is_dict()) {
    return std::unexpected(PdfRsError(make_error(
        ObjErrorKind::kCorrupt, fmt::format("type mismatch: expected Dictionary, found {}", object_kind_name(target)))));
  }
  const std::optional<ResolutionScope> scope{
      ResolutionScope{&doc, hidden::ScopeNode::root(hidden::page_scope(doc, page))}};
  WalkCtx ctx(false);
  ctx.page_ops = observer;
  std::vector<ObjectId> chain;
  auto r = walk_content_inner_budgeted(bytes, fonts, scope, chain, start, ctx, nullptr, false, nullptr);
  if (!r) return std::unexpected(std::move(r.error()));
  return CountedWalk{std::move(r->items), std::move(r->ops), ctx.text_chars, ctx.copy_chars};
}

std::expected<LevelWalk, PdfRsError> walk_level(std::string_view bytes, const fonts::FontMap& fonts,
                                                const ResolutionScope& scope, const TextState* inherited,
                                                const PageOpObserver* observer) {
  WalkCtx ctx(false);
  ctx.page_ops = observer;
  ctx.do_sites.emplace();
  std::vector<ObjectId> chain;
  const std::optional<ResolutionScope> s{scope};
  auto r = walk_content_inner_budgeted(bytes, fonts, s, chain, Mat3::identity(), ctx, nullptr, false, inherited);
  if (!r) return std::unexpected(std::move(r.error()));
  return LevelWalk{std::move(r->items), std::move(r->ops), std::move(*ctx.do_sites)};
}

}  // namespace velmora::pdf
