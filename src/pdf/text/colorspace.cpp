// Colour spaces are read leniently: whatever cannot be understood becomes
// the "other" kind with one component, so a malformed resource never stops
// a page's vector walk; it only makes its fills convert by component count.
#include "pdf/text/colorspace.h"

#include <algorithm>
#include <cmath>

#include "pdf/pdf_error.h"
#include "pdf/text/objview.h"
#include "types/checked.h"

namespace velmora::pdf::drawings {
namespace {

using objview::array_view;
using objview::deref;

CsEntry entry(CsKind kind, uint32_t components) {
  return CsEntry{.tint = std::nullopt, .components = components, .kind = kind};
}

CsEntry other_entry() { return entry(CsKind::kOther, 1); }

// The device families shared by names and single-name arrays.
std::optional<CsEntry> device_family(std::string_view name) {
  if (name == "G" || name == "CalGray" || name == "DeviceGray") return entry(CsKind::kGray, 1);
  if (name == "RGB" || name == "CalRGB" || name == "DeviceRGB") return entry(CsKind::kRgb, 3);
  if (name == "CMYK" || name == "DeviceCMYK") return entry(CsKind::kCmyk, 4);
  if (name == "Pattern") return entry(CsKind::kPattern, 0);
  return std::nullopt;
}

// A file-given component count raised to 1 and capped.
uint32_t bounded_components(uint64_t n) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, kMaxCsComponents));
}

bool is_device_kind(CsKind k) {
  return k == CsKind::kGray || k == CsKind::kRgb || k == CsKind::kCmyk;
}

const Object* element(const Array& a, size_t i) { return i < a.size() ? &a[i] : nullptr; }

CsEntry classify_icc(const Document& doc, const Array& arr) {
  const Object* profile = element(arr, 1);
  if (profile == nullptr) return other_entry();
  const Stream* s = deref(doc, *profile).as_stream();
  const Object* n_obj = s != nullptr ? s->dict.get("N") : nullptr;
  const int64_t* n = n_obj != nullptr ? deref(doc, *n_obj).as_int() : nullptr;
  if (n == nullptr || *n < 0) return other_entry();
  switch (*n) {
    case 1:
      return entry(CsKind::kGray, 1);
    case 3:
      return entry(CsKind::kRgb, 3);
    case 4:
      return entry(CsKind::kCmyk, 4);
    default:
      return entry(CsKind::kOther, bounded_components(static_cast<uint64_t>(*n)));
  }
}

// Separation, and DeviceN with a single colorant (or no readable colorant
// list): one tint with the tint transform of elements 2 and 3.
CsEntry single_tint(const Document& doc, const Array& arr, uint32_t depth) {
  CsEntry e = entry(CsKind::kTinted, 1);
  e.tint = read_tint_fn(doc, element(arr, 2), element(arr, 3), depth);
  return e;
}

CsEntry classify_device_n(const Document& doc, const Array& arr, uint32_t depth) {
  const Object* names_obj = element(arr, 1);
  const Array* names = names_obj != nullptr ? array_view(deref(doc, *names_obj)) : nullptr;
  if (names != nullptr && names->size() != 1) {
    return entry(CsKind::kTinted, bounded_components(names->size()));
  }
  return single_tint(doc, arr, depth);
}

CsEntry classify_array(const Document& doc, const Array& arr, uint32_t depth) {
  const Name* family = deref(doc, arr.front()).as_name();
  if (family == nullptr) return other_entry();
  const std::string_view name = family->bytes;
  if (auto dev = device_family(name)) return *dev;
  if (name == "Lab") return entry(CsKind::kOther, 3);
  if (name == "ICCBased") return classify_icc(doc, arr);
  if (name == "Separation") return single_tint(doc, arr, depth);
  if (name == "DeviceN") return classify_device_n(doc, arr, depth);
  return other_entry();  // Indexed and every unknown family
}

// /C0 or /C1: one value per array element (a non-number gives `def`), or
// `count` copies of `def` when the entry is missing or not an array.
std::vector<double> read_values(const Document& doc, const Dictionary& fn, std::string_view key,
                                double def, uint32_t count) {
  const Object* v = fn.get(key);
  const Array* arr = v != nullptr ? array_view(deref(doc, *v)) : nullptr;
  if (arr == nullptr) return std::vector<double>(std::min<size_t>(count, kMaxTintValues), def);
  std::vector<double> out;
  out.reserve(std::min(arr->size(), kMaxTintValues));
  for (const Object& el : *arr) {
    if (out.size() == kMaxTintValues) break;
    double d = def;
    if (!deref(doc, el).number(d)) d = def;
    out.push_back(d);
  }
  return out;
}

Rgb gray(double g) { return Rgb{g, g, g}; }

Rgb cmyk(double c, double m, double y, double k) {
  return Rgb{1.0 - std::min(c + k, 1.0), 1.0 - std::min(m + k, 1.0), 1.0 - std::min(y + k, 1.0)};
}

// The values read as `kind` when their count is the kind's; none otherwise.
std::optional<Rgb> as_kind(CsKind kind, std::span<const double> v) {
  if (kind == CsKind::kGray && v.size() == 1) return gray(v[0]);
  if (kind == CsKind::kRgb && v.size() == 3) return Rgb{v[0], v[1], v[2]};
  if (kind == CsKind::kCmyk && v.size() == 4) return cmyk(v[0], v[1], v[2], v[3]);
  return std::nullopt;
}

// Spaces we cannot read (or colours that do not fit their space) are read by
// how many components the content gave.
Rgb by_count(std::span<const double> v) {
  switch (v.size()) {
    case 1:
      return *as_kind(CsKind::kGray, v);
    case 3:
      return *as_kind(CsKind::kRgb, v);
    case 4:
      return *as_kind(CsKind::kCmyk, v);
    default:
      return Rgb{};
  }
}

Rgb tinted_rgb(const FillColor& color) {
  if (color.components.empty()) return Rgb{};
  // The strongest tint, within [0, 1]; fmax skips a NaN component, so a
  // NaN tint reads as no ink rather than poisoning the colour.
  double t = 0.0;
  for (double c : color.components) t = std::fmax(t, c);
  t = std::fmin(t, 1.0);
  if (!color.tint) return gray(std::clamp(1.0 - t, 0.0, 1.0));
  const TintFn& fn = *color.tint;
  const double p = std::pow(t, fn.exponent);
  const size_t n = std::min(fn.c0.size(), fn.c1.size());
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = fn.c0[i] + p * (fn.c1[i] - fn.c0[i]);
  return as_kind(fn.alternate, v).value_or(Rgb{});
}

}  // namespace

CsEntry classify_cs_name(std::string_view name) {
  return device_family(name).value_or(other_entry());
}

CsEntry classify_colorspace(const Document& doc, const Object& cs, uint32_t depth) {
  if (depth > kMaxCsDepth) return other_entry();
  const Object& o = deref(doc, cs);
  if (const Name* n = o.as_name()) return classify_cs_name(n->bytes);
  const Array* arr = array_view(o);
  if (arr == nullptr || arr->empty()) return other_entry();
  return classify_array(doc, *arr, depth);
}

std::optional<TintFn> read_tint_fn(const Document& doc, const Object* alternate,
                                   const Object* transform, uint32_t depth) {
  if (alternate == nullptr) return std::nullopt;
  const CsEntry alt = classify_colorspace(doc, *alternate, types::saturating_add(depth, 1U));
  if (transform == nullptr || !is_device_kind(alt.kind)) return std::nullopt;
  const Dictionary* fn = deref(doc, *transform).dict_or_stream_dict();
  if (fn == nullptr) return std::nullopt;
  const Object* type = fn->get("FunctionType");
  const int64_t* type_num = type != nullptr ? deref(doc, *type).as_int() : nullptr;
  if (type_num == nullptr || *type_num != 2) return std::nullopt;
  TintFn out;
  out.c0 = read_values(doc, *fn, "C0", 0.0, alt.components);
  out.c1 = read_values(doc, *fn, "C1", 1.0, alt.components);
  const Object* n = fn->get("N");
  if (n == nullptr || !deref(doc, *n).number(out.exponent)) out.exponent = 1.0;
  out.alternate = alt.kind;
  return out;
}

ColorSpaceMap colorspace_map_from_resources(const Document& doc, const Dictionary& resources) {
  ColorSpaceMap map;
  const Object* cs = resources.get("ColorSpace");
  if (cs == nullptr) return map;
  const Dictionary* spaces = deref(doc, *cs).dict_or_stream_dict();
  if (spaces == nullptr) return map;
  for (const auto& [key, value] : *spaces) {
    map.insert_or_assign(name_key(key), classify_colorspace(doc, deref(doc, value), 0));
  }
  return map;
}

std::optional<ColorSpaceMap> xobject_cs_overlay(const Document& doc, ObjectId form,
                                                const ColorSpaceMap& caller) {
  const Object* found = doc.find(form);
  if (found == nullptr) return std::nullopt;
  const Stream* s = deref(doc, *found).as_stream();
  const Object* res = s != nullptr ? s->dict.get("Resources") : nullptr;
  const Dictionary* res_dict = res != nullptr ? deref(doc, *res).dict_or_stream_dict() : nullptr;
  if (res_dict == nullptr) return std::nullopt;
  ColorSpaceMap own = colorspace_map_from_resources(doc, *res_dict);
  if (own.empty()) return std::nullopt;
  ColorSpaceMap merged = caller;
  for (auto& [key, value] : own) merged.insert_or_assign(key, std::move(value));
  return merged;
}

FillColor initial_fill_color(const CsEntry& space) {
  FillColor c{.components = {}, .tint = space.tint, .kind = space.kind};
  // Entries from classify_colorspace are already capped; the clamp keeps a
  // hand-made entry from asking for a huge list.
  const size_t n = std::clamp<uint32_t>(space.components, 1, kMaxCsComponents);
  switch (space.kind) {
    case CsKind::kGray:
      c.components = {0.0};
      break;
    case CsKind::kRgb:
      c.components = {0.0, 0.0, 0.0};
      break;
    case CsKind::kCmyk:
      c.components = {0.0, 0.0, 0.0, 1.0};
      break;
    case CsKind::kTinted:
      c.components.assign(n, 1.0);
      break;
    case CsKind::kPattern:
      break;
    case CsKind::kOther:
      c.components.assign(n, 0.0);
      break;
  }
  return c;
}

std::optional<Rgb> fill_rgb(const FillColor& color) {
  switch (color.kind) {
    case CsKind::kPattern:
      return std::nullopt;
    case CsKind::kTinted:
      return tinted_rgb(color);
    case CsKind::kGray:
    case CsKind::kRgb:
    case CsKind::kCmyk:
      if (auto exact = as_kind(color.kind, color.components)) return exact;
      return by_count(color.components);
    case CsKind::kOther:
      return by_count(color.components);
  }
  return by_count(color.components);
}

}  // namespace velmora::pdf::drawings
