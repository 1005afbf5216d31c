#include "pdf/images/draws.h"

#include <cmath>
#include <limits>
#include <utility>

#include "pdf/content/hidden.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::images {

namespace {

constexpr double kDrawsNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Mat3 kUnknownMatrix{kDrawsNaN, kDrawsNaN, kDrawsNaN, kDrawsNaN, kDrawsNaN, kDrawsNaN};

// The dictionary `o` is or refers to (one reference followed), or null.
const Dictionary* draws_dict_behind(const Document& doc, const Object* o) {
  if (o == nullptr) return nullptr;
  return doc.resolve(*o).as_dict();
}

bool draws_is_image_stream(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  if (obj == nullptr) return false;
  const Stream* s = obj->as_stream();
  // A /Subtype given by reference still names an image to a viewer.
  return s != nullptr && hidden::is_image(doc, s->dict);
}

// Smallest and largest of two values; a NaN loses to a number.
void draws_fold(double v, double& lo, double& hi) {
  lo = std::fmin(lo, v);
  hi = std::fmax(hi, v);
}

paint::Rect draws_unit_box(const Mat3& m) {
  const std::pair<double, double> corners[4] = {{m.e, m.f},
                                                {m.a + m.e, m.b + m.f},
                                                {m.a + m.c + m.e, m.b + m.d + m.f},
                                                {m.c + m.e, m.d + m.f}};
  paint::Rect box{corners[0].first, corners[0].second, corners[0].first, corners[0].second};
  for (const auto& [x, y] : corners) {
    draws_fold(x, box.x0, box.x1);
    draws_fold(y, box.y0, box.y1);
  }
  return box;
}

}  // namespace

bool matrix_is_known(const Mat3& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.e) && std::isfinite(m.f);
}

ImageMap image_xobjects_for_page(const Document& doc, ObjectId page) {
  ImageMap map;
  ObjectId node = page;
  for (size_t visited = 0; visited < kMaxImageMapNodes; ++visited) {
    const Object* obj = doc.find(node);
    const Dictionary* dict = obj == nullptr ? nullptr : obj->as_dict();
    if (dict == nullptr) break;
    if (const Dictionary* res = draws_dict_behind(doc, dict->get("Resources"))) {
      if (const Dictionary* xobjects = draws_dict_behind(doc, res->get("XObject"))) {
        for (const auto& [key, value] : *xobjects) {
          const ObjectId* ref = value.as_ref();
          if (ref == nullptr || !draws_is_image_stream(doc, *ref)) continue;
          map.emplace(name_key(key), *ref);  // the nearer node keeps its entry
        }
      }
    }
    const Object* parent = dict->get("Parent");
    const ObjectId* up = parent == nullptr ? nullptr : parent->as_ref();
    if (up == nullptr) break;
    node = *up;
  }
  return map;
}

std::vector<ImageDraw> locate_image_draws_full(std::span<const ContentOp> ops,
                                               const std::set<std::string>& image_names) {
  // First pass: the matrix in force before each operation.
  std::vector<Mat3> before;
  before.reserve(ops.size());
  std::vector<Mat3> saved;
  Mat3 ctm = Mat3::identity();
  for (const ContentOp& op : ops) {
    before.push_back(ctm);
    if (op.op == "q") {
      saved.push_back(ctm);
    } else if (op.op == "Q") {
      if (!saved.empty()) {
        ctm = saved.back();
        saved.pop_back();
      }
    } else if (op.op == "cm" && op.operands.size() > 6) {
      // Viewers take the last six operands of an overlong cm, the rest of the engine the first
      // six: where the image lands is not known, and what is drawn under it is judged as such.
      ctm = kUnknownMatrix;
    } else if (op.op == "cm" && op.operands.size() == 6) {
      double v[6];
      bool numeric = true;
      for (size_t i = 0; i < 6 && numeric; ++i) numeric = op.operands[i].number(v[i]);
      if (numeric) ctm = Mat3::mul(Mat3{v[0], v[1], v[2], v[3], v[4], v[5]}, ctm);
    }
  }
  // Second pass: the draws.
  std::vector<ImageDraw> draws;
  for (size_t i = 0; i < ops.size(); ++i) {
    const ContentOp& op = ops[i];
    if (op.op == "Do") {
      if (image_names.empty() || op.operands.empty()) continue;
      // Viewers draw the XObject that the last operand names, whatever comes before it.
      const Name* name = op.operands.back().as_name();
      if (name == nullptr) continue;
      std::string key = name_key(name->bytes);
      if (!image_names.contains(key)) continue;
      draws.push_back(ImageDraw{std::move(key), i, before[i], draws_unit_box(before[i])});
    } else if (op.op == "BI") {
      draws.push_back(ImageDraw{std::nullopt, i, before[i], draws_unit_box(before[i])});
    }
  }
  return draws;
}

}  // namespace velmora::pdf::images
