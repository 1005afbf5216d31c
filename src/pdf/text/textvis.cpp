// The visibility model of a page: one pass over the page's own operations with a small graphics
// state (colour luminances, constant alpha, rectangular clip, render mode, font kind) and a
// marked-content stack. Text-showing operations get a snapshot of that state; fills, images, forms,
// inline images and shadings become painted areas; annotations become rectangles. Forms are not
// entered: their text carries the placing operation's index and is judged uncertain.
#include "pdf/text/textvis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "pdf/content/content.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::textvis {

namespace {

// A marked-content stack entry: an optional-content state or other marked content.
enum class McEntry : uint8_t { On, Off, Unknown, NotOc };

McEntry entry_of(OcState s) {
  switch (s) {
    case OcState::On:
      return McEntry::On;
    case OcState::Off:
      return McEntry::Off;
    case OcState::Unknown:
      break;
  }
  return McEntry::Unknown;
}

// The graphics state the walk keeps; saved by q, restored by Q.
struct Gs {
  std::optional<double> fill = 0.0;
  std::optional<double> stroke = 0.0;
  std::optional<double> alpha = 1.0;
  std::optional<std::vector<Rect>> clip = std::vector<Rect>{};
  Mat3 ctm;
  int64_t render_mode = 0;
  bool font_flag = false;
  ColourFamily fill_family = ColourFamily::Gray;
  ColourFamily stroke_family = ColourFamily::Gray;
};

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// Bounding box of points that are all finite (callers check).
Rect bounds_of(std::span<const Point> pts) {
  Rect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const Point& p : pts) {
    r.x0 = std::min(r.x0, p.x);
    r.y0 = std::min(r.y0, p.y);
    r.x1 = std::max(r.x1, p.x);
    r.y1 = std::max(r.y1, p.y);
  }
  return r;
}

// The box of the unit square through `m`; unbounded when a corner is not finite.
Rect unit_square_box(const Mat3& m) {
  const std::array<Point, 4> pts = rect_pts(m, 0, 0, 1, 1);
  for (const Point& p : pts) {
    if (!finite(p)) return unbounded_rect();
  }
  return bounds_of(pts);
}

// A number truncated towards zero and saturated to int64; 0 for NaN.
int64_t trunc_saturating(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9223372036854775807.0;  // 2^63, the first double past int64
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::vector<double> numbers_of(std::span<const Object> operands) {
  std::vector<double> out;
  // Counted first, so that the list is allocated once (and not at all for an operation without
  // numbers).
  double unused = 0;
  out.reserve(static_cast<size_t>(
      std::ranges::count_if(operands, [&](const Object& o) { return o.number(unused); })));
  for (const Object& o : operands) {
    double v = 0;
    if (o.number(v)) out.push_back(v);
  }
  return out;
}

// The numeric elements of an array value (each resolved); empty for a non-array.
std::vector<double> array_numbers(const Document& doc, const Object* value) {
  std::vector<double> out;
  if (value == nullptr) return out;
  const Array* arr = resolve(doc, *value).as_array();
  if (arr == nullptr) return out;
  for (const Object& e : *arr) {
    double v = 0;
    if (resolve(doc, e).number(v)) out.push_back(v);
  }
  return out;
}

std::optional<ColourFamily> device_family(std::string_view name) {
  if (name == "G" || name == "DeviceGray") return ColourFamily::Gray;
  if (name == "RGB" || name == "DeviceRGB") return ColourFamily::Rgb;
  if (name == "CMYK" || name == "DeviceCMYK") return ColourFamily::Cmyk;
  return std::nullopt;
}

// The family of an ICCBased space from its stream's direct /N.
ColourFamily icc_family(const Document& doc, const Object& stream) {
  const Dictionary* d = as_dict(doc, stream);
  const Object* n = d == nullptr ? nullptr : d->get("N");
  double v = 0;
  if (n == nullptr || !n->number(v)) return ColourFamily::Other;
  switch (trunc_saturating(v)) {
    case 1:
      return ColourFamily::Gray;
    case 3:
      return ColourFamily::Rgb;
    case 4:
      return ColourFamily::Cmyk;
    default:
      return ColourFamily::Other;
  }
}

ColourFamily family_of_name(const Document& doc, const Dictionary* res, std::string_view name) {
  if (auto f = device_family(name)) return *f;
  const Object* cs = resource(doc, res, "ColorSpace", name);
  if (cs == nullptr) return ColourFamily::Other;
  if (const Name* n = cs->as_name()) return device_family(n->bytes).value_or(ColourFamily::Other);
  const Array* arr = cs->as_array();
  if (arr != nullptr && arr->size() >= 2 && resolve(doc, (*arr)[0]).is_name("ICCBased")) {
    return icc_family(doc, (*arr)[1]);
  }
  return ColourFamily::Other;
}

bool any_name(std::span<const Object> operands) {
  for (const Object& o : operands) {
    if (o.is_name()) return true;
  }
  return false;
}

bool is_blend_normal(const Document& doc, const Object& v) {
  const auto normal = [](const Object& o) {
    return o.is_name("Normal") || o.is_name("Compatible");
  };
  if (v.is_name()) return normal(v);
  const Array* arr = v.as_array();
  return arr != nullptr && !arr->empty() && normal(resolve(doc, (*arr)[0]));
}

// The common part of two boxes; inverted when they do not meet.
Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
}

// One page walk. Borrows the document and the page's resources.
class Walk {
 public:
  Walk(const Document& doc, const Dictionary* res, const Mat3& frame_ctm, PageTextVis& out)
      : doc_(doc), res_(res), out_(out) {
    gs_.ctm = frame_ctm;
  }

  void step(uint64_t i, const ContentOp& op);

 private:
  void paint_path_fill(uint64_t i);
  void finish_path();
  void add_paint(uint64_t i, std::optional<double> luminance, Rect box, bool opaque,
                 std::optional<std::array<Point, 4>> quad = std::nullopt);
  void apply_extgstate(std::span<const Object> operands);
  void select_font(std::span<const Object> operands);
  void set_space(std::span<const Object> operands, bool fill);
  void draw_xobject(uint64_t i, std::span<const Object> operands);
  void record_text(uint64_t i, const ContentOp& op);
  void begin_marked(const ContentOp& op);
  void add_rect(std::span<const double> n);
  void add_points(std::span<const double> n, size_t pairs);
  [[nodiscard]] OcState oc_now(bool& in_oc) const;

  const Document& doc_;
  const Dictionary* res_;
  PageTextVis& out_;
  Gs gs_;
  std::vector<Gs> saved_;
  std::vector<McEntry> marked_;
  std::vector<Point> points_;
  std::vector<Rect> rects_;
  bool rects_only_ = true;
  // The current path's shape as far as a fill needs it: how many `re`
  // subpaths it has, whether any other segment was added, and the corners
  // of the last rectangle in order around it.
  size_t re_count_ = 0;
  bool segments_ = false;
  std::array<Point, 4> quad_{};
  bool clip_pending_ = false;
};

OcState Walk::oc_now(bool& in_oc) const {
  bool off = false;
  bool unknown = false;
  in_oc = false;
  for (McEntry e : marked_) {
    if (e == McEntry::NotOc) continue;
    in_oc = true;
    off = off || e == McEntry::Off;
    unknown = unknown || e == McEntry::Unknown;
  }
  if (off) return OcState::Off;
  return unknown ? OcState::Unknown : OcState::On;
}

// Painting only reaches the page inside the clip and inside optional
// content that is on. A paint whose clipped extent is empty, or that lies
// in a section that is off, draws nothing and is not recorded, so it can
// never make visible text look covered. Under a clip that is not a set of
// rectangles, or in a section whose state is unknown, how much it paints is
// not known: its luminance becomes unknown, so text it meets is uncertain.
void Walk::add_paint(uint64_t i, std::optional<double> luminance, Rect box, bool opaque,
                     std::optional<std::array<Point, 4>> quad) {
  bool in_oc = false;
  const OcState oc = oc_now(in_oc);
  if (oc == OcState::Off) return;
  if (oc == OcState::Unknown) luminance.reset();
  if (!gs_.clip.has_value()) {
    luminance.reset();
  } else {
    for (const Rect& c : *gs_.clip) {
      box = intersect(box, c);
      if (!(box.x0 < box.x1 && box.y0 < box.y1)) return;
    }
  }
  out_.painted.push_back(PaintedArea{luminance, i, box, opaque, quad});
}

void Walk::paint_path_fill(uint64_t i) {
  bool all_finite = !points_.empty();
  for (const Point& p : points_) all_finite = all_finite && finite(p);
  if (all_finite) {
    // One rectangle fills all of itself under either fill rule; two or more
    // subpaths (a frame, a hole) or any other segment leave the shape unknown.
    std::optional<std::array<Point, 4>> quad;
    if (re_count_ == 1 && !segments_) quad = quad_;
    add_paint(i, gs_.fill, bounds_of(points_), gs_.alpha.has_value() && *gs_.alpha == 1.0, quad);
  }
  finish_path();
}

void Walk::finish_path() {
  if (clip_pending_) {
    if (rects_only_ && rects_.size() == 1) {
      if (gs_.clip) gs_.clip->push_back(rects_[0]);
    } else if (!points_.empty()) {
      gs_.clip.reset();
    } else if (gs_.clip) {
      gs_.clip->push_back(Rect{0, 0, 0, 0});
    }
  }
  clip_pending_ = false;
  points_.clear();
  rects_.clear();
  rects_only_ = true;
  re_count_ = 0;
  segments_ = false;
}

void Walk::add_points(std::span<const double> n, size_t pairs) {
  for (size_t k = 0; k < pairs; ++k) {
    const auto [x, y] = gs_.ctm.apply(n[2 * k], n[2 * k + 1]);
    points_.push_back(Point{x, y});
  }
  rects_only_ = false;
  segments_ = true;
}

void Walk::add_rect(std::span<const double> n) {
  const std::array<Point, 4> pts = rect_pts(gs_.ctm, n[0], n[1], n[2], n[3]);
  points_.insert(points_.end(), pts.begin(), pts.end());
  ++re_count_;
  quad_ = {pts[0], pts[1], pts[3], pts[2]};
  const Mat3& m = gs_.ctm;
  // Tolerance for a matrix that maps rectangles to rectangles: shear below
  // this is noise from producers' rounded matrices.
  constexpr double kAxisEps = 1e-9;
  const bool axis = (std::abs(m.b) < kAxisEps && std::abs(m.c) < kAxisEps) ||
                    (std::abs(m.a) < kAxisEps && std::abs(m.d) < kAxisEps);
  bool all_finite = true;
  for (const Point& p : pts) all_finite = all_finite && finite(p);
  if (axis && all_finite) {
    rects_.push_back(bounds_of(pts));
  } else {
    rects_only_ = false;
  }
}

void Walk::apply_extgstate(std::span<const Object> operands) {
  const Dictionary* d = nullptr;
  if (!operands.empty() && operands[0].is_name()) {
    const Object* v = resource(doc_, res_, "ExtGState", operands[0].as_name()->bytes);
    d = v == nullptr ? nullptr : v->dict_or_stream_dict();
  }
  if (d == nullptr) {
    gs_.alpha.reset();
    return;
  }
  for (const auto& [key, raw] : *d) {
    const Object& v = resolve(doc_, raw);
    if (key == "ca") {
      double a = 0;
      if (!v.number(a)) {
        gs_.alpha.reset();
      } else if (gs_.alpha) {
        gs_.alpha = a;
      }
    } else if (key == "BM") {
      if (!is_blend_normal(doc_, v)) gs_.alpha.reset();
    } else if (key == "SMask") {
      if (!v.is_name("None")) gs_.alpha.reset();
    } else if (key == "Font") {
      gs_.font_flag = true;
    }
  }
}

void Walk::select_font(std::span<const Object> operands) {
  const Dictionary* font = nullptr;
  if (!operands.empty() && operands[0].is_name()) {
    const Object* v = resource(doc_, res_, "Font", operands[0].as_name()->bytes);
    font = v == nullptr ? nullptr : v->dict_or_stream_dict();
  }
  if (font == nullptr) {
    gs_.font_flag = true;
    return;
  }
  const Object* subtype = font->get("Subtype");
  gs_.font_flag = subtype != nullptr && resolve(doc_, *subtype).is_name("Type3");
}

void Walk::set_space(std::span<const Object> operands, bool fill) {
  ColourFamily family = ColourFamily::Other;
  if (!operands.empty() && operands[0].is_name()) {
    family = family_of_name(doc_, res_, operands[0].as_name()->bytes);
  }
  const std::optional<double> colour =
      family == ColourFamily::Other ? std::nullopt : std::optional<double>(0.0);
  (fill ? gs_.fill_family : gs_.stroke_family) = family;
  (fill ? gs_.fill : gs_.stroke) = colour;
}

void Walk::draw_xobject(uint64_t i, std::span<const Object> operands) {
  const Dictionary* form = nullptr;
  if (!operands.empty() && operands[0].is_name()) {
    const Object* v = resource(doc_, res_, "XObject", operands[0].as_name()->bytes);
    const Dictionary* d = v == nullptr ? nullptr : v->dict_or_stream_dict();
    const Object* subtype = d == nullptr ? nullptr : d->get("Subtype");
    if (subtype != nullptr && resolve(doc_, *subtype).is_name("Form")) form = d;
  }
  if (form == nullptr) {
    add_paint(i, std::nullopt, unit_square_box(gs_.ctm), true);
    return;
  }
  const std::vector<double> bbox = array_numbers(doc_, form->get("BBox"));
  std::vector<double> matrix{1, 0, 0, 1, 0, 0};
  if (const Object* m = form->get("Matrix"); m != nullptr && resolve(doc_, *m).is_array()) {
    matrix = array_numbers(doc_, m);
  }
  Rect box = unbounded_rect();
  if (bbox.size() == 4 && matrix.size() == 6) {
    const Mat3 fm{matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]};
    const Mat3 to_page = Mat3::mul(fm, gs_.ctm);
    const std::array<Point, 4> pts{Point{bbox[0], bbox[1]}, Point{bbox[2], bbox[1]},
                                   Point{bbox[0], bbox[3]}, Point{bbox[2], bbox[3]}};
    std::array<Point, 4> mapped;
    bool all_finite = true;
    for (size_t k = 0; k < pts.size(); ++k) {
      const auto [x, y] = to_page.apply(pts[k].x, pts[k].y);
      mapped[k] = Point{x, y};
      all_finite = all_finite && finite(mapped[k]);
    }
    if (all_finite) box = bounds_of(mapped);
  }
  out_.forms.push_back(PlacedForm{i, box});
  add_paint(i, std::nullopt, box, true);
}

void Walk::record_text(uint64_t i, const ContentOp& op) {
  TextOpState st;
  for (const Object& o : op.operands) {
    if (const String* s = o.as_string()) {
      st.strings.push_back(s->bytes);
    } else if (const Array* arr = o.as_array()) {
      for (const Object& e : *arr) {
        if (const String* s = e.as_string()) st.strings.push_back(s->bytes);
      }
    }
  }
  st.oc = oc_now(st.in_oc);
  st.fill = gs_.fill;
  st.stroke = gs_.stroke;
  st.alpha = gs_.alpha;
  st.clip = gs_.clip;
  st.render_mode = gs_.render_mode;
  st.font_flag = gs_.font_flag;
  st.operator_ = op.op;
  st.op = i;
  out_.ops.insert_or_assign(i, std::move(st));
}

void Walk::begin_marked(const ContentOp& op) {
  if (op.operands.empty() || !op.operands[0].is_name("OC")) {
    marked_.push_back(McEntry::NotOc);
    return;
  }
  if (op.operands.size() < 2) {
    marked_.push_back(McEntry::Unknown);
    return;
  }
  const Object& props = op.operands[1];
  OcState state = OcState::Unknown;
  if (props.is_ref()) {
    state = oc_off(doc_, props);
  } else if (const Name* n = props.as_name()) {
    const Object* cat = res_ == nullptr ? nullptr : res_->get("Properties");
    const Dictionary* list = cat == nullptr ? nullptr : as_dict(doc_, *cat);
    const Object* entry = list == nullptr ? nullptr : list->get(n->bytes);
    if (entry != nullptr) state = oc_off(doc_, *entry);
  }
  marked_.push_back(entry_of(state));
}

void Walk::step(uint64_t i, const ContentOp& op) {
  const std::string& o = op.op;
  const std::vector<double> n = numbers_of(op.operands);
  if (o == "q") {
    saved_.push_back(gs_);
  } else if (o == "Q") {
    if (!saved_.empty()) {
      gs_ = std::move(saved_.back());
      saved_.pop_back();
    }
  } else if (o == "cm") {
    if (n.size() == 6) {
      gs_.ctm = Mat3::mul(Mat3{n[0], n[1], n[2], n[3], n[4], n[5]}, gs_.ctm);
    } else {
      gs_.clip.reset();
    }
  } else if (o == "Tr") {
    // A mode that is not a number is as unreadable as a missing one.
    gs_.render_mode = n.empty() || std::isnan(n[0]) ? -1 : trunc_saturating(n[0]);
  } else if (o == "g" || o == "G") {
    const std::optional<double> c = n.size() == 1 ? lum_for(ColourFamily::Gray, n) : std::nullopt;
    (o == "g" ? gs_.fill_family : gs_.stroke_family) = ColourFamily::Gray;
    (o == "g" ? gs_.fill : gs_.stroke) = c;
  } else if (o == "rg" || o == "RG") {
    (o == "rg" ? gs_.fill_family : gs_.stroke_family) = ColourFamily::Rgb;
    (o == "rg" ? gs_.fill : gs_.stroke) = lum_for(ColourFamily::Rgb, n);
  } else if (o == "k" || o == "K") {
    (o == "k" ? gs_.fill_family : gs_.stroke_family) = ColourFamily::Cmyk;
    (o == "k" ? gs_.fill : gs_.stroke) = lum_for(ColourFamily::Cmyk, n);
  } else if (o == "cs" || o == "CS") {
    set_space(op.operands, o == "cs");
  } else if (o == "sc" || o == "scn") {
    gs_.fill = any_name(op.operands) ? std::nullopt : lum_for(gs_.fill_family, n);
  } else if (o == "SC" || o == "SCN") {
    gs_.stroke = any_name(op.operands) ? std::nullopt : lum_for(gs_.stroke_family, n);
  } else if (o == "gs") {
    apply_extgstate(op.operands);
  } else if (o == "Tf") {
    select_font(op.operands);
  } else if (o == "m" || o == "l") {
    if (n.size() >= 2) add_points(n, 1);
  } else if (o == "c") {
    if (n.size() >= 6) add_points(n, 3);
  } else if (o == "v" || o == "y") {
    if (n.size() >= 4) add_points(n, 2);
  } else if (o == "re") {
    if (n.size() == 4) add_rect(n);
  } else if (o == "W" || o == "W*") {
    clip_pending_ = true;
  } else if (o == "f" || o == "F" || o == "f*" || o == "B" || o == "B*" || o == "b" || o == "b*") {
    paint_path_fill(i);
  } else if (o == "S" || o == "s" || o == "n") {
    finish_path();
  } else if (o == "Do") {
    draw_xobject(i, op.operands);
  } else if (o == "BI") {
    const Rect box = unit_square_box(gs_.ctm);
    if (finite(box)) add_paint(i, std::nullopt, box, true);
  } else if (o == "sh") {
    add_paint(i, std::nullopt, unbounded_rect(), true);
  } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"") {
    record_text(i, op);
  } else if (o == "BMC") {
    marked_.push_back(McEntry::NotOc);
  } else if (o == "BDC") {
    begin_marked(op);
  } else if (o == "EMC") {
    if (!marked_.empty()) marked_.pop_back();
  }
}

// Annotations that can draw over text, as boxes in the frame.
std::vector<Rect> annotation_rects(const Document& doc, ObjectId page, const Mat3& frame_ctm) {
  std::vector<Rect> out;
  const Dictionary* pd = as_dict(doc, Object(page));
  const Object* annots = pd == nullptr ? nullptr : pd->get("Annots");
  const Array* list = annots == nullptr ? nullptr : resolve(doc, *annots).as_array();
  if (list == nullptr) return out;
  // Annotation flag bit 2: the annotation is never shown.
  constexpr int64_t kHiddenFlag = 2;
  for (const Object& element : *list) {
    const Dictionary* a = as_dict(doc, element);
    if (a == nullptr) continue;
    double flags = 0;
    if (const Object* f = a->get("F"); f != nullptr && resolve(doc, *f).number(flags)) {
      if ((trunc_saturating(flags) & kHiddenFlag) != 0) continue;
    }
    const Object* subtype = a->get("Subtype");
    const bool link_or_popup = subtype != nullptr && (resolve(doc, *subtype).is_name("Link") ||
                                                      resolve(doc, *subtype).is_name("Popup"));
    if (link_or_popup && !a->contains("AP")) continue;
    const Object* rect = a->get("Rect");
    const Array* r = rect == nullptr ? nullptr : resolve(doc, *rect).as_array();
    std::vector<double> nums;
    bool all_numbers = r != nullptr && r->size() == 4;
    for (size_t k = 0; all_numbers && k < r->size(); ++k) {
      double v = 0;
      all_numbers = resolve(doc, (*r)[k]).number(v);
      nums.push_back(v);
    }
    Rect box = unbounded_rect();
    if (all_numbers) {
      std::array<Point, 4> pts;
      const std::array<std::pair<double, double>, 4> corners{
          {{nums[0], nums[1]}, {nums[2], nums[3]}, {nums[0], nums[3]}, {nums[2], nums[1]}}};
      bool all_finite = true;
      for (size_t k = 0; k < corners.size(); ++k) {
        const auto [x, y] = frame_ctm.apply(corners[k].first, corners[k].second);
        pts[k] = Point{x, y};
        all_finite = all_finite && finite(pts[k]);
      }
      if (all_finite) box = bounds_of(pts);
    }
    out.push_back(box);
  }
  return out;
}

}  // namespace

std::expected<PageTextVis, PdfRsError> page_text_vis(const Document& doc, uint32_t index) {
  auto id = pagectm::page_id(doc, index);
  if (!id) return std::unexpected(std::move(id.error()));
  const pagectm::PageFrame frame = pagectm::page_frame_of(doc, *id);
  // The walk behind the structured text decodes the page's content; its
  // operations serve the model too, so the page is parsed once.
  auto text = stext::extract_page_stext_and_ops(doc, index);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::vector<ContentOp>* ops = &text->ops;
  const Dictionary* res = page_resources(doc, *id);

  PageTextVis vis;
  vis.stext = std::move(text->page);
  Walk walk(doc, res, frame.ctm, vis);
  for (size_t i = 0; i < ops->size(); ++i) walk.step(i, (*ops)[i]);
  vis.annots = annotation_rects(doc, *id, frame.ctm);
  vis.width = frame.x1 - frame.x0;
  vis.height = frame.y1 - frame.y0;
  vis.op_count = ops->size();
  vis.page = index;
  return vis;
}

}  // namespace velmora::pdf::textvis
