// The probe follows only the matrix, the text render mode and their saves:
// enough to place every image's unit square and to tell invisible text from
// visible. Forms are entered through Do with their own XObject names laid
// over the caller's and walked on a copy of the matrix, so nothing they do
// leaks back. The page budgets keep forms that draw one another many times
// from multiplying the work; when one runs out the walk stops everywhere and
// says so in the accumulator.
#include "pdf/text/imageprobe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/content/walker.h"
#include "pdf/pdf_error.h"
#include "types/checked.h"

namespace velmora::pdf::stext {
namespace {

// The text render mode that draws nothing.
constexpr int64_t kInvisibleMode = 3;

// An integer or a real as a double; any other object is 0.
double num(const Object& o) {
  double v = 0;
  return o.number(v) ? v : 0.0;
}

// A Tr operand as a mode: an integer as it is, a real truncated towards
// zero (NaN gives 0, values past the integer range stop at its ends, since
// converting them is undefined), anything else 0.
int64_t render_mode_of(const Object& o) {
  if (const int64_t* i = o.as_int()) return *i;
  const double v = num(o);
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9.2e18;  // inside int64_t's range
  return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

Mat3 matrix_of_operands(std::span<const Object> o) {
  return Mat3{num(o[0]), num(o[1]), num(o[2]), num(o[3]), num(o[4]), num(o[5])};
}

void record_draw(const Mat3& m, RegionSource source, ImageProbe& probe) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  ImageDraw draw{std::fabs(m.a * m.d - m.b * m.c), kInf, kInf, -kInf, -kInf};
  for (const auto& [x, y] : {std::pair{m.e, m.f},
                             {m.a + m.e, m.b + m.f},
                             {m.c + m.e, m.d + m.f},
                             {m.a + m.c + m.e, m.b + m.d + m.f}}) {
    // Comparisons with NaN are false, so a NaN corner changes nothing.
    if (x < draw.x0) draw.x0 = x;
    if (x > draw.x1) draw.x1 = x;
    if (y < draw.y0) draw.y0 = y;
    if (y > draw.y1) draw.y1 = y;
  }
  probe.images.push_back(draw);
  probe.sources.push_back(source);
  ++probe.image_draws;  // bounded by the operation budget
}

// The stream an XObject id leads to, or nullptr.
const Stream* xobject_stream(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return nullptr;
  const Object* target = hidden::resolve_value(doc, *obj);
  return target != nullptr ? target->as_stream() : nullptr;
}

// A form's matrix: /Matrix only as a direct array of six or more elements.
Mat3 form_matrix(const Dictionary& dict, const Mat3& current) {
  const Object* m = dict.get("Matrix");
  const Array* arr = m != nullptr ? m->as_array() : nullptr;
  if (arr == nullptr || arr->size() < 6) return current;
  return Mat3::mul(matrix_of_operands(*arr), current);
}

class ProbeWalker {
 public:
  ProbeWalker(const Document& doc, const XObjectMap& xobjects, std::vector<ObjectId>& forms,
              uint32_t depth, Mat3& ctm, int64_t render_mode, ImageProbe& probe)
      : doc_(doc),
        xobjects_(xobjects),
        forms_(forms),
        depth_(depth),
        ctm_(ctm),
        mode_(render_mode),
        probe_(probe) {}

  // Each operation is walked as it is parsed and none is kept; the forms it
  // draws spend the same budget meanwhile, so the budget is checked at every
  // operation. A stream that turns out not to parse contributes nothing:
  // what it added is taken back.
  void run(std::string_view content) {
    const ImageProbe before{{}, {}, probe_.image_draws, probe_.text_ops, probe_.invisible_text_ops,
                            probe_.ops_walked, probe_.form_bytes, probe_.truncated, probe_.over_ops};
    const size_t images_before = probe_.images.size();
    const Mat3 ctm_before = ctm_;
    const uint64_t left = kMaxProbeOps - std::min(kMaxProbeOps, probe_.ops_walked);
    const ContentOpSink walk = [this](ContentOp&& op) { return step_decoded(op) && !probe_.truncated; };
    auto decoded = for_each_content_op(content, left, walk);
    if (!decoded) {
      probe_.images.resize(images_before);
      probe_.sources.resize(images_before);
      probe_.image_draws = before.image_draws;
      probe_.text_ops = before.text_ops;
      probe_.invisible_text_ops = before.invisible_text_ops;
      probe_.ops_walked = before.ops_walked;
      probe_.form_bytes = before.form_bytes;
      probe_.truncated = before.truncated;
      probe_.over_ops = before.over_ops;
      ctm_ = ctm_before;
      return;
    }
    if (decoded->over_limit) {
      probe_.truncated = true;
      probe_.over_ops = true;
    }
  }

  // The same over operations already decoded.
  void run_ops(std::span<const ContentOp> ops) {
    for (const ContentOp& op : ops) {
      if (!step_decoded(op)) return;
    }
  }

  // One operation already decoded, under the budget; false once the walk has stopped.
  bool step_decoded(const ContentOp& op) {
    if (probe_.truncated) return false;
    if (probe_.ops_walked >= kMaxProbeOps) {
      probe_.truncated = true;
      probe_.over_ops = true;
      return false;
    }
    ++probe_.ops_walked;
    step(op);
    return true;
  }

 private:
  void step(const ContentOp& op) {
    const std::vector<Object>& o = op.operands;
    const std::string& name = op.op;
    if (name == "cm") {
      if (o.size() >= 6) ctm_ = Mat3::mul(matrix_of_operands(o), ctm_);
    } else if (name == "Tr") {
      if (!o.empty()) mode_ = render_mode_of(o[0]);
    } else if (name == "q") {
      saves_.emplace_back(ctm_, mode_);
    } else if (name == "Q") {
      if (!saves_.empty()) {
        std::tie(ctm_, mode_) = saves_.back();
        saves_.pop_back();
      }
    } else if (name == "Tj" || name == "TJ" || name == "'" || name == "\"") {
      ++probe_.text_ops;  // bounded by the operation budget
      if (mode_ == kInvisibleMode) ++probe_.invisible_text_ops;
    } else if (name == "BI") {
      record_draw(ctm_, InlineSource{}, probe_);
    } else if (name == "Do") {
      if (!o.empty() && o[0].is_name()) draw(name_key(o[0].as_name()->bytes));
    }
  }

  void draw(const std::string& key) {
    const auto found = xobjects_.find(key);
    if (found == xobjects_.end()) return;
    const ObjectId id = found->second;
    const Stream* stream = xobject_stream(doc_, id);
    if (stream == nullptr) return;
    const Object* subtype = stream->dict.get("Subtype");
    if (subtype != nullptr) subtype = hidden::resolve_value(doc_, *subtype);
    if (subtype == nullptr || !subtype->is_name()) return;
    if (subtype->is_name("Image")) {
      record_draw(ctm_, XObjectSource{id}, probe_);
    } else if (subtype->is_name("Form")) {
      walk_form(id, *stream);
    }
  }

  // A form drawing itself, directly or through others, is skipped on that
  // path; the depth check of the nested walk ends deep nesting.
  void walk_form(ObjectId id, const Stream& stream) {
    if (std::find(forms_.begin(), forms_.end(), id) != forms_.end()) return;
    // The nested walk would return at once; spare the decode.
    if (depth_ + 1 > kMaxProbeDepth) return;
    auto content = loadopts::plain_content_bounded(stream);
    if (!content) return;
    probe_.form_bytes = types::saturating_add(probe_.form_bytes, uint64_t{content->size()});
    if (probe_.form_bytes > kMaxProbeFormBytes) {
      probe_.truncated = true;
      return;
    }
    XObjectMap inner = xobjects_;
    for (auto& [k, v] : collect_xobject_map(doc_, stream.dict)) inner.insert_or_assign(k, v);
    Mat3 m = form_matrix(stream.dict, ctm_);
    forms_.push_back(id);
    image_probe_walk(doc_, *content, inner, forms_, depth_ + 1, m, mode_, probe_);
    forms_.pop_back();
  }

  const Document& doc_;
  const XObjectMap& xobjects_;
  std::vector<ObjectId>& forms_;
  uint32_t depth_;
  Mat3& ctm_;
  int64_t mode_;
  ImageProbe& probe_;
  std::vector<std::pair<Mat3, int64_t>> saves_;
};

}  // namespace

void image_probe_walk(const Document& doc, std::string_view content, const XObjectMap& xobjects,
                      std::vector<ObjectId>& forms, uint32_t depth, Mat3& ctm, int64_t render_mode,
                      ImageProbe& probe) {
  if (depth > kMaxProbeDepth || probe.truncated) return;
  ProbeWalker walker(doc, xobjects, forms, depth, ctm, render_mode, probe);
  walker.run(content);
}

void image_probe_walk_ops(const Document& doc, std::span<const ContentOp> ops,
                          const XObjectMap& xobjects, std::vector<ObjectId>& forms, Mat3& ctm,
                          ImageProbe& probe) {
  if (probe.truncated) return;
  ProbeWalker walker(doc, xobjects, forms, 0, ctm, 0, probe);
  walker.run_ops(ops);
}

std::function<void(const ContentOp&)> image_probe_stepper(const Document& doc, const XObjectMap& xobjects,
                                                          std::vector<ObjectId>& forms, Mat3& ctm,
                                                          ImageProbe& probe) {
  auto walker = std::make_shared<ProbeWalker>(doc, xobjects, forms, 0, ctm, 0, probe);
  return [walker](const ContentOp& op) { (void)walker->step_decoded(op); };
}

XObjectMap collect_xobject_map_with_inheritance(const Document& doc, ObjectId page) {
  XObjectMap out;
  ObjectId id = page;
  for (int level = 0; level < kMaxXObjectMapLevels; ++level) {
    const Object* obj = doc.find(id);
    const Object* target = obj != nullptr ? hidden::resolve_value(doc, *obj) : nullptr;
    const Dictionary* dict = target != nullptr ? target->as_dict() : nullptr;
    if (dict == nullptr) break;
    for (auto& [k, v] : collect_xobject_map(doc, *dict)) out.try_emplace(k, v);
    const Object* parent = dict->get("Parent");
    if (parent == nullptr || !parent->is_ref()) break;
    id = *parent->as_ref();
  }
  return out;
}

}  // namespace velmora::pdf::stext
