// The object-model side of the visibility model: bounded resolution, resource lookups, the page's
// inherited resources, optional-content groups of the default configuration, luminance and corners.
// Every reader here degrades to "nothing known" instead of failing, so that the walk never stops on
// a malformed entry and the judge answers uncertain for what it touches.
#include "pdf/text/textvis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::pdf::textvis {

namespace {

// Dictionaries examined along /Parent when looking for a page's
// /Resources: the page and 31 ancestors. Real page trees are a few levels
// deep; the bound keeps a /Parent cycle from looping.
constexpr int kMaxResourceLevels = 32;

const Object& null_object() {
  static const Object kNull;
  return kNull;
}

// A value clamped to 0..1; none for a value that is not a number, so a
// broken operand can never pass for a known colour.
std::optional<double> clamp01(double v) {
  if (std::isnan(v)) return std::nullopt;
  return std::clamp(v, 0.0, 1.0);
}

double weighted(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

}  // namespace

Rect unbounded_rect() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  return Rect{-kInf, -kInf, kInf, kInf};
}

const Object& resolve(const Document& doc, const Object& v) {
  const Object* cur = &v;
  for (int followed = 0; cur->is_ref(); ++followed) {
    if (followed == hidden::kMaxValueRefs) return null_object();
    cur = doc.find(*cur->as_ref());
    if (cur == nullptr) return null_object();
  }
  return *cur;
}

const Dictionary* as_dict(const Document& doc, const Object& v) {
  return resolve(doc, v).dict_or_stream_dict();
}

const Object* resource(const Document& doc, const Dictionary* resources, std::string_view category,
                       std::string_view name) {
  if (resources == nullptr) return nullptr;
  const Object* cat = resources->get(category);
  if (cat == nullptr) return nullptr;
  const Dictionary* entries = as_dict(doc, *cat);
  if (entries == nullptr) return nullptr;
  const Object* entry = entries->get(name);
  if (entry == nullptr) return nullptr;
  const Object& value = resolve(doc, *entry);
  return value.is_null() ? nullptr : &value;
}

const Dictionary* page_resources(const Document& doc, ObjectId page) {
  const Dictionary* node = as_dict(doc, Object(page));
  for (int level = 0; node != nullptr && level < kMaxResourceLevels; ++level) {
    if (const Object* res = node->get("Resources")) return as_dict(doc, *res);
    const Object* parent = node->get("Parent");
    if (parent == nullptr) return nullptr;
    node = as_dict(doc, *parent);
  }
  return nullptr;
}

std::optional<double> lum_for(ColourFamily family, std::span<const double> c) {
  switch (family) {
    case ColourFamily::Gray:
      if (c.size() == 1) return clamp01(c[0]);
      break;
    case ColourFamily::Rgb:
      if (c.size() == 3) return clamp01(weighted(c[0], c[1], c[2]));
      break;
    case ColourFamily::Cmyk:
      if (c.size() == 4) {
        const double k = 1 - c[3];
        return clamp01(weighted((1 - c[0]) * k, (1 - c[1]) * k, (1 - c[2]) * k));
      }
      break;
    case ColourFamily::Other:
      break;
  }
  return std::nullopt;
}

OcState oc_off(const Document& doc, const Object& group) {
  const Object* root = doc.trailer.get("Root");
  const Dictionary* catalog = root == nullptr ? nullptr : resolve(doc, *root).as_dict();
  if (catalog == nullptr) return OcState::Unknown;
  const Object* props = catalog->get("OCProperties");
  if (props == nullptr) return OcState::On;
  const Dictionary* ocp = resolve(doc, *props).as_dict();
  if (ocp == nullptr) return OcState::Unknown;
  const Object* d_entry = ocp->get("D");
  const Dictionary* config = d_entry == nullptr ? nullptr : resolve(doc, *d_entry).as_dict();
  if (config == nullptr) return OcState::Unknown;
  if (const Object* base = config->get("BaseState"); base != nullptr) {
    if (resolve(doc, *base).is_name("OFF")) return OcState::Unknown;
  }
  std::vector<ObjectId> off;
  if (const Object* off_entry = config->get("OFF"); off_entry != nullptr) {
    const Array* list = resolve(doc, *off_entry).as_array();
    if (list == nullptr) return OcState::Unknown;
    for (const Object& e : *list) {
      if (const ObjectId* id = e.as_ref()) off.push_back(*id);
    }
  }
  const ObjectId* gid = group.as_ref();
  if (gid == nullptr) return OcState::Unknown;
  const Dictionary* g = resolve(doc, group).as_dict();
  if (g == nullptr) return OcState::Unknown;
  const Object* type = g->get("Type");
  if (type == nullptr || !resolve(doc, *type).is_name("OCG")) return OcState::Unknown;
  return std::find(off.begin(), off.end(), *gid) != off.end() ? OcState::Off : OcState::On;
}

std::array<Point, 4> rect_pts(const Mat3& m, double x, double y, double w, double h) {
  const auto map = [&m](double px, double py) {
    const auto [mx, my] = m.apply(px, py);
    return Point{mx, my};
  };
  return {map(x, y), map(x + w, y), map(x, y + h), map(x + w, y + h)};
}

}  // namespace velmora::pdf::textvis
