// The walk keeps only what fills and strokes need: the current path in user
// space, the fill colour and the CTM, saved and restored together. A paint
// operator turns the path into at most one fill and one stroke event, with
// every point mapped into the canonical frame when the event is made, so a
// later cm cannot move what was already painted. Forms are walked in place
// with their own resource chain and colour spaces; their failures stay
// inside them, except the page budget, which ends the whole page.
#include "pdf/text/drawings_events.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/refusal.h"
#include "pdf/content/walker.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/text/objview.h"
#include "pdf/text/pagectm.h"
#include "types/checked.h"

namespace velmora::pdf::drawings {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A segment within this distance of the axes in x or y still counts as
// axis-aligned: producers write rectangles as four lines with float noise.
constexpr double kAxisTolerance = 0.001;
// Pads, in units of the CTM's largest coefficient: half a unit around
// rectangles and rules, ten around curved or slanted shapes whose drawn
// outline may bulge past the points.
constexpr double kTightPad = 0.5;
constexpr double kLoosePad = 10;
// A closed subpath counts as a glyph outline when it has this many curves
// and its box is glyph-sized in the frame (text from 4 pt to about 60 pt
// converted to outlines; both bounds included).
constexpr uint64_t kGlyphMinCurves = 5;
constexpr double kGlyphMinWidth = 0.5;
constexpr double kGlyphMaxWidth = 80;
constexpr double kGlyphMinHeight = 1.5;
constexpr double kGlyphMaxHeight = 60;

// The number an operand means: an integer or a real, anything else 0.
double num(const Object& o) {
  double v = 0;
  return o.number(v) ? v : 0.0;
}

// A growing box; empty until the first point joins.
struct BoxAcc {
  Rect r{kInf, kInf, -kInf, -kInf};
  bool any = false;
  void add(double x, double y) {
    any = true;
    r.x0 = std::min(r.x0, x);
    r.y0 = std::min(r.y0, y);
    r.x1 = std::max(r.x1, x);
    r.y1 = std::max(r.y1, y);
  }
};

Rect frame_bounds(const Rect& user, const Mat3& m) { return hidden::map_rect(user, m); }

// The tight box of every point the path names, mapped into the frame.
std::optional<Rect> extent_of(std::span<const PathSeg> path, const Mat3& ctm) {
  BoxAcc user;
  for (const PathSeg& seg : path) {
    if (const auto* m = std::get_if<MoveTo>(&seg)) {
      user.add(m->x, m->y);
    } else if (const auto* l = std::get_if<LineTo>(&seg)) {
      user.add(l->x, l->y);
    } else if (const auto* c = std::get_if<CurveTo>(&seg)) {
      user.add(c->x1, c->y1);
      user.add(c->x2, c->y2);
      user.add(c->x3, c->y3);
    }
  }
  if (!user.any) return std::nullopt;
  return frame_bounds(user.r, ctm);
}

// The box of the drawn points (a move counts only once something is drawn
// from it), padded by how well the box can stand for the shape.
std::optional<Rect> padded_box_of(std::span<const PathSeg> path, const Mat3& ctm) {
  BoxAcc box;
  std::pair<double, double> prev{0, 0};
  // The last move's point, until a line or curve draws from it.
  std::pair<double, double> pending{0, 0};
  bool has_pending = false;
  bool axis_aligned = true;
  auto take_pending = [&] {
    if (has_pending) box.add(pending.first, pending.second);
    has_pending = false;
  };
  for (const PathSeg& seg : path) {
    if (const auto* m = std::get_if<MoveTo>(&seg)) {
      prev = ctm.apply(m->x, m->y);
      pending = prev;
      has_pending = true;
    } else if (const auto* l = std::get_if<LineTo>(&seg)) {
      const auto p = ctm.apply(l->x, l->y);
      box.add(p.first, p.second);
      take_pending();
      if (axis_aligned && std::fabs(p.first - prev.first) > kAxisTolerance &&
          std::fabs(p.second - prev.second) > kAxisTolerance) {
        axis_aligned = false;
      }
      prev = p;
    } else if (const auto* c = std::get_if<CurveTo>(&seg)) {
      for (const auto& [x, y] : {std::pair{c->x1, c->y1}, {c->x2, c->y2}, {c->x3, c->y3}}) {
        const auto p = ctm.apply(x, y);
        box.add(p.first, p.second);
      }
      take_pending();
      axis_aligned = false;
      prev = ctm.apply(c->x3, c->y3);
    }
  }
  if (!box.any) return std::nullopt;
  const double s =
      std::max({std::fabs(ctm.a), std::fabs(ctm.b), std::fabs(ctm.c), std::fabs(ctm.d)});
  const bool flat = box.r.x1 - box.r.x0 == 0 || box.r.y1 - box.r.y0 == 0;
  const double pad = (axis_aligned || flat ? kTightPad : kLoosePad) * s;
  return Rect{box.r.x0 - pad, box.r.y0 - pad, box.r.x1 + pad, box.r.y1 + pad};
}

bool glyph_sized(const Rect& r) {
  const double w = r.x1 - r.x0;
  const double h = r.y1 - r.y0;
  return w >= kGlyphMinWidth && w <= kGlyphMaxWidth && h >= kGlyphMinHeight && h <= kGlyphMaxHeight;
}

// Closed subpaths of many curves with a glyph's size: text drawn as outlines.
uint64_t glyph_outlines_of(std::span<const PathSeg> path, const Mat3& ctm) {
  uint64_t found = 0;
  BoxAcc sub;
  uint64_t curves = 0;
  for (const PathSeg& seg : path) {
    if (const auto* m = std::get_if<MoveTo>(&seg)) {
      sub = BoxAcc{};
      const auto p = ctm.apply(m->x, m->y);
      sub.add(p.first, p.second);
      curves = 0;
    } else if (const auto* l = std::get_if<LineTo>(&seg)) {
      const auto p = ctm.apply(l->x, l->y);
      sub.add(p.first, p.second);
    } else if (const auto* c = std::get_if<CurveTo>(&seg)) {
      for (const auto& [x, y] : {std::pair{c->x1, c->y1}, {c->x2, c->y2}, {c->x3, c->y3}}) {
        const auto p = ctm.apply(x, y);
        sub.add(p.first, p.second);
      }
      // At most one per segment, so bounded by the path's length.
      ++curves;
    } else {
      if (sub.any && curves >= kGlyphMinCurves && glyph_sized(sub.r)) ++found;
      sub = BoxAcc{};
      curves = 0;
    }
  }
  return found;
}

PdfRsError budget_refusal() {
  return walk_refusal(fmt::format(
      "drawing-volume: the page draws more than {} operations or {} bytes of form content",
      kMaxVectorOps, kMaxVectorFormBytes));
}

// The page's /Resources: the first met along /Parent (the page counts as
// the first of hidden::kMaxScopeLevels objects), followed through at most
// two references. Borrowed, or nullptr.
const Dictionary* page_resources(const Document& doc, ObjectId page) {
  constexpr int kResourceRefs = 2;
  ObjectId id = page;
  for (int level = 0; level < hidden::kMaxScopeLevels; ++level) {
    const Object* obj = doc.find(id);
    const Dictionary* dict = obj != nullptr ? obj->as_dict() : nullptr;
    if (dict == nullptr) return nullptr;
    if (const Object* res = dict->get("Resources")) {
      for (int refs = 0; res != nullptr && res->is_ref() && refs < kResourceRefs; ++refs) {
        res = doc.find(*res->as_ref());
      }
      return res != nullptr ? res->dict_or_stream_dict() : nullptr;
    }
    const Object* parent = dict->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return nullptr;
    id = *parent->as_ref();
  }
  return nullptr;
}

// One level of the walk: the state, its saves and the path being built.
class VectorWalker {
 public:
  VectorWalker(const Document& doc, WalkContext& ctx, const ColorSpaceMap& cs_map,
               std::vector<ObjectId>& forms, VecState state, std::vector<VectorEvent>& events)
      : doc_(doc),
        ctx_(ctx),
        cs_map_(cs_map),
        forms_(forms),
        state_(std::move(state)),
        events_(events) {}

  // Each operation is walked as it is parsed and none is kept; the forms it
  // draws spend the same budget meanwhile, so the budget is checked at every
  // operation. A stream that turns out not to parse draws nothing: its
  // events are taken back.
  [[nodiscard]] std::expected<void, PdfRsError> run(std::string_view content) {
    const uint64_t left = kMaxVectorOps - std::min(kMaxVectorOps, ctx_.ops_walked);
    const auto events_before = static_cast<std::ptrdiff_t>(events_.size());
    std::optional<PdfRsError> failed;
    bool spent = false;
    const ContentOpSink walk = [&](ContentOp&& op) {
      if (ctx_.ops_walked >= kMaxVectorOps) {
        spent = true;
        return false;
      }
      ++ctx_.ops_walked;
      auto stepped = step(op);
      if (!stepped) {
        failed = std::move(stepped.error());
        return false;
      }
      return true;
    };
    auto decoded = for_each_content_op(content, left, walk);
    if (!decoded) {
      events_.erase(events_.begin() + events_before, events_.end());
      return std::unexpected(std::move(decoded.error()));
    }
    if (failed) return std::unexpected(std::move(*failed));
    if (decoded->over_limit || spent) return over_budget();
    return {};
  }

  // The same over operations already decoded.
  [[nodiscard]] std::expected<void, PdfRsError> run_ops(std::span<const ContentOp> ops) {
    for (const ContentOp& op : ops) {
      if (auto stepped = step_decoded(op); !stepped) return stepped;
    }
    return {};
  }

  // One operation already decoded, under the budget.
  [[nodiscard]] std::expected<void, PdfRsError> step_decoded(const ContentOp& op) {
    if (ctx_.ops_walked >= kMaxVectorOps) return over_budget();
    ++ctx_.ops_walked;
    return step(op);
  }

 private:
  std::unexpected<PdfRsError> over_budget() {
    ctx_.over_budget = true;
    return std::unexpected(budget_refusal());
  }

  // Kept as segments are added rather than searched for at each close, so
  // a long run of closes stays linear.
  void add(PathSeg seg) {
    if (const auto* m = std::get_if<MoveTo>(&seg)) last_move_ = {m->x, m->y};
    path_.push_back(seg);
  }

  void clear_path() {
    path_.clear();
    last_move_ = {0, 0};
  }

  void paint(bool close, bool fill, bool stroke) {
    if (close) add(ClosePath{});
    if (fill) emit_fill(path_, state_, events_);
    if (stroke) emit_stroke(path_, state_, events_);
    clear_path();
  }

  [[nodiscard]] std::expected<void, PdfRsError> step(const ContentOp& op) {
    const std::vector<Object>& o = op.operands;
    const std::string& name = op.op;
    if (token_equals(name, "m") || token_equals(name, "l")) {
      if (o.size() < 2) return {};
      const double x = num(o[0]);
      const double y = num(o[1]);
      add(token_equals(name, "m") ? PathSeg{MoveTo{x, y}} : PathSeg{LineTo{x, y}});
      cur_ = {x, y};
    } else if (token_equals(name, "c")) {
      if (o.size() < 6) return {};
      curve(num(o[0]), num(o[1]), num(o[2]), num(o[3]), num(o[4]), num(o[5]));
    } else if (token_equals(name, "v")) {
      if (o.size() < 4) return {};
      curve(cur_.first, cur_.second, num(o[0]), num(o[1]), num(o[2]), num(o[3]));
    } else if (token_equals(name, "y")) {
      if (o.size() < 4) return {};
      const double x3 = num(o[2]);
      const double y3 = num(o[3]);
      curve(num(o[0]), num(o[1]), x3, y3, x3, y3);
    } else if (token_equals(name, "h")) {
      add(ClosePath{});
      cur_ = last_move_;
    } else if (token_equals(name, "re")) {
      if (o.size() < 4) return {};
      rectangle(num(o[0]), num(o[1]), num(o[2]), num(o[3]));
    } else if (token_equals(name, "f") || token_equals(name, "F") || token_equals(name, "f*")) {
      paint(false, true, false);
    } else if (token_equals(name, "S")) {
      paint(false, false, true);
    } else if (token_equals(name, "s")) {
      paint(true, false, true);
    } else if (token_equals(name, "B") || token_equals(name, "B*")) {
      paint(false, true, true);
    } else if (token_equals(name, "b") || token_equals(name, "b*")) {
      paint(true, true, true);
    } else if (token_equals(name, "n")) {
      clear_path();
    } else if (token_equals(name, "q")) {
      saves_.push_back(state_);
    } else if (token_equals(name, "Q")) {
      if (!saves_.empty()) {
        state_ = std::move(saves_.back());
        saves_.pop_back();
      }
    } else if (token_equals(name, "cm")) {
      if (auto m = read_matrix(o)) {
        const auto& v = *m;
        state_.ctm = Mat3::mul(Mat3{v[0], v[1], v[2], v[3], v[4], v[5]}, state_.ctm);
      }
    } else {
      return colour_or_form(op);
    }
    return {};
  }

  void curve(double x1, double y1, double x2, double y2, double x3, double y3) {
    add(CurveTo{x1, y1, x2, y2, x3, y3});
    cur_ = {x3, y3};
  }

  void rectangle(double x, double y, double w, double h) {
    add(MoveTo{x, y});
    add(LineTo{x + w, y});
    add(LineTo{x + w, y + h});
    add(LineTo{x, y + h});
    add(ClosePath{});
    cur_ = {x, y};
  }

  void set_device(CsKind kind, std::span<const Object> operands) {
    std::vector<double> comps;
    comps.reserve(operands.size());
    for (const Object& v : operands) comps.push_back(num(v));
    state_.fill = FillColor{std::move(comps), std::nullopt, kind};
  }

  void select_space(const Object& operand) {
    const Name* n = operand.as_name();
    if (n == nullptr) return;
    CsEntry entry = classify_cs_name(n->bytes);
    if (entry.kind == CsKind::kOther) {
      const auto found = cs_map_.find(name_key(n->bytes));
      if (found != cs_map_.end()) entry = found->second;
    }
    state_.fill = initial_fill_color(entry);
  }

  // sc / scn: numbers set components; a trailing name selects a pattern.
  void set_components(std::span<const Object> operands) {
    std::vector<double> comps;
    for (const Object& v : operands) {
      double d = 0;
      if (v.number(d)) comps.push_back(d);
    }
    const bool pattern = !operands.empty() && operands.back().is_name();
    if (pattern) {
      state_.fill = FillColor{std::move(comps), std::nullopt, CsKind::kPattern};
    } else if (!comps.empty()) {
      state_.fill.components = std::move(comps);
    }
  }

  [[nodiscard]] std::expected<void, PdfRsError> colour_or_form(const ContentOp& op) {
    const std::vector<Object>& o = op.operands;
    const std::string& name = op.op;
    if (token_equals(name, "g")) {
      if (!o.empty() && o[0].is_number()) set_device(CsKind::kGray, std::span(o).first(1));
    } else if (token_equals(name, "rg")) {
      if (o.size() >= 3) set_device(CsKind::kRgb, std::span(o).first(3));
    } else if (token_equals(name, "k")) {
      if (o.size() >= 4) set_device(CsKind::kCmyk, std::span(o).first(4));
    } else if (token_equals(name, "cs")) {
      if (!o.empty()) select_space(o[0]);
    } else if (token_equals(name, "sc") || token_equals(name, "scn")) {
      set_components(o);
    } else if (token_equals(name, "Do")) {
      if (!o.empty() && o[0].is_name()) return draw_form(name_key(o[0].as_name()->bytes));
    }
    return {};
  }

  // Walks the form bound to `key`, once per path of forms and at most
  // kMaxVectorForms deep. Only the budget refusal leaves the form.
  [[nodiscard]] std::expected<void, PdfRsError> draw_form(const std::string& key) {
    if (!ctx_.scope) return {};
    const std::optional<ObjectId> id = ctx_.scope->xobject(key);
    if (!id || forms_.size() >= kMaxVectorForms ||
        std::find(forms_.begin(), forms_.end(), *id) != forms_.end()) {
      return {};
    }
    const SharedResolved form = lookup_xobject(doc_, ctx_.scope, key);
    if (!form) return {};
    ctx_.form_bytes = types::saturating_add(ctx_.form_bytes, uint64_t{form->content.size()});
    if (ctx_.form_bytes > kMaxVectorFormBytes) return over_budget();
    const std::optional<ColorSpaceMap> overlay = xobject_cs_overlay(doc_, form->id, cs_map_);
    VecState inner{state_.fill, Mat3::mul(form->matrix, state_.ctm)};
    hidden::SharedNode outer = ctx_.scope;
    ctx_.scope = hidden::ScopeNode::push(outer, form->scope);
    forms_.push_back(form->id);
    auto walked = walk_vector_ops(form->content, doc_, ctx_, overlay ? *overlay : cs_map_, forms_,
                                  std::move(inner), events_);
    forms_.pop_back();
    ctx_.scope = std::move(outer);
    if (!walked && ctx_.over_budget) return walked;
    return {};
  }

  const Document& doc_;
  WalkContext& ctx_;
  const ColorSpaceMap& cs_map_;
  std::vector<ObjectId>& forms_;
  VecState state_;
  std::vector<VectorEvent>& events_;
  std::vector<VecState> saves_;
  std::vector<PathSeg> path_;
  std::pair<double, double> cur_{0, 0};
  std::pair<double, double> last_move_{0, 0};  // of the path, (0, 0) when it has none
};

[[nodiscard]] std::expected<const Dictionary*, PdfRsError> page_dict(const Document& doc,
                                                                     ObjectId page) {
  const Object* obj = doc.find(page);
  if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(page)));
  const Object& target = objview::deref(doc, *obj);
  if (const Dictionary* dict = target.as_dict()) return dict;
  return std::unexpected(PdfRsError(make_error(
      ObjErrorKind::kCorrupt,
      fmt::format("type mismatch: expected Dictionary, found {}", object_kind_name(target)))));
}

}  // namespace

namespace {

// The page walk, over `page_ops` when the caller decoded them already.
std::expected<std::vector<VectorEvent>, PdfRsError> page_events(
    const Document& doc, uint32_t index, const std::vector<ContentOp>* page_ops) {
  auto page = pagectm::page_id(doc, index);
  if (!page) return std::unexpected(std::move(page.error()));
  const pagectm::PageFrame frame = pagectm::page_frame_of(doc, *page);
  std::optional<PageContent> content;
  if (page_ops == nullptr) {
    auto read = content_for_page(doc, *page);
    if (!read) return std::unexpected(std::move(read.error()));
    content = std::move(*read);
  }
  std::vector<VectorEvent> events;
  if (content ? content->bytes.empty() : page_ops->empty()) return events;
  auto dict = page_dict(doc, *page);
  if (!dict) return std::unexpected(std::move(dict.error()));
  WalkContext ctx;
  ctx.scope = hidden::ScopeNode::root(hidden::page_scope(doc, *page));
  const Dictionary* resources = page_resources(doc, *page);
  const ColorSpaceMap cs_map =
      resources != nullptr ? colorspace_map_from_resources(doc, *resources) : ColorSpaceMap{};
  std::vector<ObjectId> forms;
  VecState initial{FillColor{{0.0}, std::nullopt, CsKind::kGray}, frame.ctm};
  VectorWalker walker(doc, ctx, cs_map, forms, std::move(initial), events);
  auto walked = content ? walker.run(content->bytes) : walker.run_ops(*page_ops);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return events;
}

// The state of one streamed page walk. Heap-held and never moved: the walker
// keeps references into it.
struct VectorStreamState {
  explicit VectorStreamState(const Document& d) : doc(d) {}
  const Document& doc;
  WalkContext ctx;
  ColorSpaceMap cs_map;
  std::vector<ObjectId> forms;
  std::vector<VectorEvent> events;
  std::optional<VectorWalker> walker;
  std::optional<PdfRsError> failed;  // the set-up's error or the walk's, whichever came first
  bool any = false;                  // an operation was handed in
};

}  // namespace

VectorEventStream page_vector_event_stream(const Document& doc, uint32_t index) {
  auto state = std::make_shared<VectorStreamState>(doc);
  auto set_up = [&]() -> std::expected<void, PdfRsError> {
    auto page = pagectm::page_id(doc, index);
    if (!page) return std::unexpected(std::move(page.error()));
    const pagectm::PageFrame frame = pagectm::page_frame_of(doc, *page);
    auto dict = page_dict(doc, *page);
    if (!dict) return std::unexpected(std::move(dict.error()));
    state->ctx.scope = hidden::ScopeNode::root(hidden::page_scope(doc, *page));
    if (const Dictionary* resources = page_resources(doc, *page)) {
      state->cs_map = colorspace_map_from_resources(doc, *resources);
    }
    VecState initial{FillColor{{0.0}, std::nullopt, CsKind::kGray}, frame.ctm};
    state->walker.emplace(doc, state->ctx, state->cs_map, state->forms, std::move(initial), state->events);
    return {};
  };
  if (auto ready = set_up(); !ready) state->failed = std::move(ready.error());
  VectorEventStream out;
  out.step = [state](const ContentOp& op) {
    state->any = true;
    if (state->failed || !state->walker) return;
    if (auto stepped = state->walker->step_decoded(op); !stepped) state->failed = std::move(stepped.error());
  };
  out.finish = [state]() -> std::expected<std::vector<VectorEvent>, PdfRsError> {
    // A page without operations has no events, whatever its dictionary says.
    if (!state->any) return std::vector<VectorEvent>{};
    if (state->failed) return std::unexpected(*state->failed);
    return std::move(state->events);
  };
  return out;
}

std::expected<std::vector<VectorEvent>, PdfRsError> page_vector_events(const Document& doc,
                                                                       uint32_t index) {
  return page_events(doc, index, nullptr);
}

std::expected<std::vector<VectorEvent>, PdfRsError> page_vector_events(
    const Document& doc, uint32_t index, const std::vector<ContentOp>& page_ops) {
  return page_events(doc, index, &page_ops);
}

std::expected<void, PdfRsError> walk_vector_ops(std::string_view content, const Document& doc,
                                                WalkContext& ctx, const ColorSpaceMap& cs_map,
                                                std::vector<ObjectId>& forms, VecState state,
                                                std::vector<VectorEvent>& events) {
  VectorWalker walker(doc, ctx, cs_map, forms, std::move(state), events);
  return walker.run(content);
}

void emit_fill(std::span<const PathSeg> path, const VecState& state,
               std::vector<VectorEvent>& events) {
  if (state.fill.kind == CsKind::kPattern || path.empty()) return;
  const std::optional<Rect> extent = extent_of(path, state.ctm);
  if (!extent) return;
  const std::optional<Rgb> rgb = fill_rgb(state.fill);
  if (!rgb) return;
  FillEvent ev;
  ev.padded_box = padded_box_of(path, state.ctm);
  ev.extent = *extent;
  ev.rgb = *rgb;
  ev.max_component = -kInf;
  for (double c : state.fill.components) ev.max_component = std::max(ev.max_component, c);
  ev.no_components = state.fill.components.empty();
  ev.glyph_outlines = glyph_outlines_of(path, state.ctm);
  events.emplace_back(std::move(ev));
}

void emit_stroke(std::span<const PathSeg> path, const VecState& state,
                 std::vector<VectorEvent>& events) {
  const Mat3& m = state.ctm;
  std::pair<double, double> current{0, 0};
  std::pair<double, double> start{0, 0};
  StrokeEvent ev;
  auto line_to = [&](std::pair<double, double> to) {
    const auto a = m.apply(current.first, current.second);
    const auto b = m.apply(to.first, to.second);
    ev.lines.push_back(Segment{a.first, a.second, b.first, b.second});
    current = to;
  };
  for (const PathSeg& seg : path) {
    if (const auto* mv = std::get_if<MoveTo>(&seg)) {
      current = start = {mv->x, mv->y};
    } else if (const auto* l = std::get_if<LineTo>(&seg)) {
      line_to({l->x, l->y});
    } else if (const auto* c = std::get_if<CurveTo>(&seg)) {
      current = {c->x3, c->y3};
    } else {
      line_to(start);
    }
  }
  if (!ev.lines.empty()) events.emplace_back(std::move(ev));
}

std::expected<Rect, PdfRsError> raw_mediabox_rect(const Document& doc, uint32_t index) {
  auto page = pagectm::page_id(doc, index);
  if (!page) return std::unexpected(std::move(page.error()));
  const Rect none{0, 0, 0, 0};
  // One reference is followed for the box and for each of its numbers.
  auto one_level = [&](const Object& v) -> const Object* {
    return v.is_ref() ? doc.find(*v.as_ref()) : &v;
  };
  ObjectId id = *page;
  for (int level = 0; level < hidden::kMaxScopeLevels; ++level) {
    const Object* obj = doc.find(id);
    if (obj == nullptr) return none;
    const Dictionary* dict = objview::deref(doc, *obj).as_dict();
    if (dict == nullptr) return none;
    if (const Object* box = dict->get("MediaBox")) {
      const Object* v = one_level(*box);
      const Array* arr = v != nullptr ? v->as_array() : nullptr;
      if (arr == nullptr || arr->size() < 4) return none;
      std::array<double, 4> n{};
      for (size_t i = 0; i < n.size(); ++i) {
        const Object* e = one_level((*arr)[i]);
        if (e == nullptr || !e->number(n[i])) return none;
      }
      return Rect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]),
                  std::max(n[1], n[3])};
    }
    const Object* parent = dict->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return none;
    id = *parent->as_ref();
  }
  return none;
}

std::optional<Rect> rect_user_to_canonical(const Document& doc, uint32_t index, const Rect& user) {
  auto frame = pagectm::page_frame(doc, index);
  if (!frame) return std::nullopt;
  return frame_bounds(user, frame->ctm);
}

}  // namespace velmora::pdf::drawings
