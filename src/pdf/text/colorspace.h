// Fill colour spaces for the vector-drawing reader: classifies PDF colour
// spaces into a few kinds, reads exponential tint transforms, builds the
// /ColorSpace map of a resource dictionary (and a form's overlay on it) and
// turns a fill colour into red, green and blue. Walking content is left to
// the drawing reader; everything here is lenient and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::drawings {

enum class CsKind : uint8_t {
  kGray = 0,     // one gray component
  kRgb = 1,      // red, green, blue
  kCmyk = 2,     // cyan, magenta, yellow, black
  kTinted = 3,   // Separation or DeviceN: tints, optionally with a tint function
  kPattern = 4,  // pattern space: its fills draw nothing we report
  kOther = 5,    // Indexed, Lab, unknown names, malformed entries
};

// An exponential-interpolation tint transform (function type 2):
// v[i] = c0[i] + t^exponent * (c1[i] - c0[i]), read in `alternate`.
struct TintFn {
  std::vector<double> c0;
  std::vector<double> c1;
  double exponent = 1.0;
  CsKind alternate = CsKind::kGray;  // always gray, RGB or CMYK
  friend bool operator==(const TintFn&, const TintFn&) = default;
};

// A classified colour space.
struct CsEntry {
  std::optional<TintFn> tint;
  uint32_t components = 1;
  CsKind kind = CsKind::kOther;
  friend bool operator==(const CsEntry&, const CsEntry&) = default;
};

// The current nonstroking colour of a vector walk; saved and restored whole.
struct FillColor {
  std::vector<double> components;
  std::optional<TintFn> tint;  // only for tinted spaces
  CsKind kind = CsKind::kGray;
  friend bool operator==(const FillColor&, const FillColor&) = default;
};

struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// name_key of a /ColorSpace resource name -> its classified space.
using ColorSpaceMap = std::unordered_map<std::string, CsEntry>;

// Colour spaces nested deeper than this (through Separation/DeviceN
// alternates) classify as other: real files nest one level, and the bound
// ends reference cycles between colour-space arrays.
inline constexpr uint32_t kMaxCsDepth = 8;
// Component counts read from a file (ICCBased /N, DeviceN colorants) are
// capped here: DeviceN allows 32 colorants, and no ICC profile has more.
inline constexpr uint32_t kMaxCsComponents = 32;
// C0/C1 lists keep at most this many values. Every conversion of more than
// four values gives black, so a longer list converts the same as its first
// kMaxTintValues values; the cap only bounds the copy made per walk.
inline constexpr size_t kMaxTintValues = 32;

// Classifies a colour-space name by exact bytes; the tint is always absent.
[[nodiscard]] CsEntry classify_cs_name(std::string_view name);

// Classifies a colour-space object (a name or an array; references are
// followed). Over-deep nesting, malformed arrays and unknown families give
// other with one component. Never fails.
[[nodiscard]] CsEntry classify_colorspace(const Document& doc, const Object& cs, uint32_t depth);

// The exponential tint transform of a Separation/DeviceN space from its
// alternate space and tint-transform objects (either may be absent); none
// when the alternate is not gray, RGB or CMYK or the transform is not a
// type 2 function. Never fails.
[[nodiscard]] std::optional<TintFn> read_tint_fn(const Document& doc, const Object* alternate,
                                                 const Object* transform, uint32_t depth);

// The /ColorSpace map of a resource dictionary; empty when it has none or
// it is malformed. Never fails.
[[nodiscard]] ColorSpaceMap colorspace_map_from_resources(const Document& doc,
                                                          const Dictionary& resources);

// The map in force inside form `form`: the caller's map with the form's own
// /ColorSpace entries over it, or none when the form has no colour spaces of
// its own (or cannot be read), in which case the caller's map applies.
[[nodiscard]] std::optional<ColorSpaceMap> xobject_cs_overlay(const Document& doc, ObjectId form,
                                                              const ColorSpaceMap& caller);

// The fill colour after content selects `space`: black for gray, RGB and
// CMYK, full tint for tinted spaces, no components for patterns.
[[nodiscard]] FillColor initial_fill_color(const CsEntry& space);

// The colour as red, green and blue, or none for a pattern colour (whose
// fills draw no event). Components are not clamped beyond what the CMYK and
// tint formulas do.
[[nodiscard]] std::optional<Rgb> fill_rgb(const FillColor& color);

}  // namespace velmora::pdf::drawings
