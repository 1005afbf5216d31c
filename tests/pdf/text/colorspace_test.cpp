// Fill colour spaces: classification of names and arrays, exponential tint
// transforms, /ColorSpace maps and form overlays, initial colours and the
// conversion to red, green and blue. Objects are built in code; references
// point into a small document's object table.
#include "pdf/text/colorspace.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf/pdf_error.h"
#include "pdf/text/objview.h"

namespace velmora::pdf::drawings {
namespace {

using ::testing::ElementsAre;

// The builders below make Object values directly, so no parser takes part. The name is copied into
// its own string, and the result does not depend on the storage behind the view.
Object nm(std::string_view n) { return Name{std::string(n)}; }
// The generation is fixed at 0, so a test must file its targets under {num, 0}. A number with no
// such entry gives a dangling reference, which several cases use on purpose, for example ref(99).
Object ref(uint32_t num) { return ObjectId{num, 0}; }
Object arr(std::initializer_list<Object> items) { return Array(items); }
Dictionary dict(std::initializer_list<std::pair<std::string, Object>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}
// The data is left empty because these tests depend only on the stream's dictionary, such as /N or
// /Resources, and on the object being a stream rather than a dictionary.
Object stream(Dictionary d) { return Stream{std::move(d), ""}; }

// Starts from a type 2 function with domain 0 to 1 and then sets the extra entries. Calling it
// with {} leaves out /C0, /C1 and /N, which is how the cases reach the default values of the
// reader.
Object exp_fn(std::initializer_list<std::pair<std::string, Object>> extra) {
  Dictionary d = dict({{"FunctionType", 2}, {"Domain", arr({0, 1})}});
  for (const auto& [k, v] : extra) d.set(k, v);
  return d;
}

std::vector<Object> nums(std::initializer_list<double> v) {
  std::vector<Object> out;
  for (double d : v) {
    if (d == std::floor(d)) {
      out.emplace_back(static_cast<int64_t>(d));
    } else {
      out.emplace_back(static_cast<float>(d));
    }
  }
  return out;
}
Object num_arr(std::initializer_list<double> v) { return Array(nums(v)); }

// Builds the expected value for comparisons. Designated initialisers must follow the order in
// which TintFn declares its members, so reordering that struct breaks this helper, and the same
// holds for CsEntry in plain().
TintFn tint(std::vector<double> c0, std::vector<double> c1, double n, CsKind alt) {
  return TintFn{.c0 = std::move(c0), .c1 = std::move(c1), .exponent = n, .alternate = alt};
}
// An expected entry without a tint function. For a kTinted space this is a real outcome: the space
// is recognised, but its transform could not be used.
CsEntry plain(CsKind k, uint32_t n) {
  return CsEntry{.tint = std::nullopt, .components = n, .kind = k};
}

// ---- Object readers ----------------------------------------------------

TEST(ObjView, DerefFollowsBoundedChainsAndStopsAtMissingTargets) {
  Document doc;
  doc.objects[{1, 0}] = ref(2);
  doc.objects[{2, 0}] = nm("DeviceRGB");
  doc.objects[{3, 0}] = ref(99);  // dangling
  doc.objects[{4, 0}] = ref(4);   // cycle
  // A chain of 16 references ends in a name one step beyond the bound.
  for (uint32_t i = 10; i < 26; ++i) doc.objects[{i, 0}] = ref(i + 1);
  doc.objects[{26, 0}] = nm("Deep");

  const Object direct = nm("X");
  // Comparing addresses proves that an object which is not a reference comes back as itself and
  // not as a copy. The result can therefore alias the argument, so the calls below that pass a
  // temporary use the result within the same statement.
  EXPECT_EQ(&objview::deref(doc, direct), &direct);
  EXPECT_TRUE(objview::deref(doc, ref(1)).is_name("DeviceRGB"));
  // The result is the last reference that could not be resolved, 99, and not the starting one, 3.
  // Callers see an object that is still a reference instead of a null.
  EXPECT_EQ(*objview::deref(doc, ref(3)).as_ref(), (ObjectId{99, 0}));
  // Object 4 points to itself, so only the step bound ends the walk, and what is left is still a
  // reference.
  EXPECT_TRUE(objview::deref(doc, ref(4)).is_ref());
  EXPECT_TRUE(objview::deref(doc, ref(12)).is_name("Deep"));  // 14 steps + the name
  EXPECT_TRUE(objview::deref(doc, ref(10)).is_ref());         // 16 steps: stopped
  EXPECT_EQ(objview::array_view(nm("A")), nullptr);
  // Only the null check matters here. The pointer leads into a temporary array that is gone after
  // this statement, so it must not be kept.
  ASSERT_NE(objview::array_view(arr({1, 2})), nullptr);
}

// ---- Classification ----------------------------------------------------

TEST(ClassifyCsName, ExactNamesOnly) {
  // Matching is case sensitive, so "devicergb" falls to kOther. Unknown names get one component,
  // while Pattern gets none. Lab as a bare name also has one component, unlike the Lab array in
  // the next test, which has three.
  const std::vector<std::pair<std::string, CsEntry>> cases = {
      {"G", plain(CsKind::kGray, 1)},          {"CalGray", plain(CsKind::kGray, 1)},
      {"DeviceGray", plain(CsKind::kGray, 1)}, {"RGB", plain(CsKind::kRgb, 3)},
      {"CalRGB", plain(CsKind::kRgb, 3)},      {"DeviceRGB", plain(CsKind::kRgb, 3)},
      {"CMYK", plain(CsKind::kCmyk, 4)},       {"DeviceCMYK", plain(CsKind::kCmyk, 4)},
      {"Pattern", plain(CsKind::kPattern, 0)}, {"devicergb", plain(CsKind::kOther, 1)},
      {"Indexed", plain(CsKind::kOther, 1)},   {"Lab", plain(CsKind::kOther, 1)},
      {"", plain(CsKind::kOther, 1)},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(classify_cs_name(name), want) << name;
}

struct CsCase {
  const char* what;
  Object cs;
  CsEntry want;
};

TEST(ClassifyColorspace, ArraysByFamily) {
  Document doc;
  doc.objects[{5, 0}] = stream(dict({{"N", 3}}));
  doc.objects[{6, 0}] = stream(dict({{"N", 2}}));
  doc.objects[{7, 0}] = stream(dict({{"N", 1000}}));
  doc.objects[{8, 0}] = nm("DeviceCMYK");
  doc.objects[{9, 0}] =
      arr({nm("DeviceN"), arr({nm("C"), nm("M"), nm("Y")}), nm("DeviceCMYK"), exp_fn({})});
  doc.objects[{10, 0}] = ref(7);  // /N by reference below
  // Here /N is itself a reference, to the integer 4 in object 12, so the count has to be
  // dereferenced before it can select CMYK.
  doc.objects[{11, 0}] = stream(dict({{"N", ref(12)}}));
  doc.objects[{12, 0}] = 4;
  const Object cmyk_fn =
      exp_fn({{"C0", num_arr({0, 0, 0, 0})}, {"C1", num_arr({0, 1, 1, 0})}, {"N", 1}});
  // The space has one component, the tint, although its alternate has four. The component count
  // describes what the content supplies, and the four-value C0 and C1 describe what the transform
  // yields.
  const CsEntry sep_cmyk{.tint = tint({0, 0, 0, 0}, {0, 1, 1, 0}, 1, CsKind::kCmyk),
                         .components = 1,
                         .kind = CsKind::kTinted};
  // The parentheses in Array(40, ...) make forty copies of the name; braces would make a list of
  // two elements, 40 and the name.
  Array forty{nm("DeviceN"), Array(40, nm("C")), nm("DeviceGray"), exp_fn({})};

  // Component counts are held between 1 and 32: an ICCBased /N of 1000 gives 32, while 0 and -3
  // give 1. /N must be an integer, so 3.0 is not read as RGB. A DeviceN space counts its names,
  // and its tint function is kept only for a single name. An empty name list is also raised to one
  // component but keeps no tint, whereas a names entry that is not an array is treated like one
  // name and does keep it.
  const std::vector<CsCase> cases = {
      {"name", nm("DeviceGray"), plain(CsKind::kGray, 1)},
      {"single-name array", arr({nm("DeviceRGB")}), plain(CsKind::kRgb, 3)},
      {"CalRGB with its dictionary", arr({nm("CalRGB"), dict({})}), plain(CsKind::kRgb, 3)},
      {"Lab", arr({nm("Lab"), dict({})}), plain(CsKind::kOther, 3)},
      {"Indexed", arr({nm("Indexed"), nm("DeviceRGB"), 255, String{"lookup", false}}),
       plain(CsKind::kOther, 1)},
      {"uncoloured pattern", arr({nm("Pattern"), nm("DeviceRGB")}), plain(CsKind::kPattern, 0)},
      {"ICCBased N 3", arr({nm("ICCBased"), ref(5)}), plain(CsKind::kRgb, 3)},
      {"ICCBased N 2", arr({nm("ICCBased"), ref(6)}), plain(CsKind::kOther, 2)},
      {"ICCBased N capped at 32", arr({nm("ICCBased"), ref(7)}), plain(CsKind::kOther, 32)},
      {"ICCBased N by reference", arr({nm("ICCBased"), ref(11)}), plain(CsKind::kCmyk, 4)},
      {"ICCBased N 0 raised to 1", arr({nm("ICCBased"), stream(dict({{"N", 0}}))}),
       plain(CsKind::kOther, 1)},
      {"ICCBased N negative", arr({nm("ICCBased"), stream(dict({{"N", -3}}))}),
       plain(CsKind::kOther, 1)},
      {"ICCBased N real", arr({nm("ICCBased"), stream(dict({{"N", 3.0f}}))}),
       plain(CsKind::kOther, 1)},
      {"ICCBased profile not a stream", arr({nm("ICCBased"), dict({{"N", 3}})}),
       plain(CsKind::kOther, 1)},
      {"ICCBased without profile", arr({nm("ICCBased")}), plain(CsKind::kOther, 1)},
      {"Separation over CMYK", arr({nm("Separation"), nm("Spot"), nm("DeviceCMYK"), cmyk_fn}),
       sep_cmyk},
      {"Separation alternate by reference", arr({nm("Separation"), nm("Spot"), ref(8), cmyk_fn}),
       sep_cmyk},
      {"Separation with type 4 transform",
       arr({nm("Separation"), nm("Spot"), nm("DeviceCMYK"), stream(dict({{"FunctionType", 4}}))}),
       plain(CsKind::kTinted, 1)},
      {"Separation without transform", arr({nm("Separation"), nm("Spot"), nm("DeviceCMYK")}),
       plain(CsKind::kTinted, 1)},
      {"bare Separation", arr({nm("Separation")}), plain(CsKind::kTinted, 1)},
      {"DeviceN of two",
       arr({nm("DeviceN"), arr({nm("Cyan"), nm("Magenta")}), nm("DeviceCMYK"), cmyk_fn}),
       plain(CsKind::kTinted, 2)},
      {"DeviceN by reference", ref(9), plain(CsKind::kTinted, 3)},
      {"DeviceN of forty capped", forty, plain(CsKind::kTinted, 32)},
      {"DeviceN of none", arr({nm("DeviceN"), arr({}), nm("DeviceCMYK"), cmyk_fn}),
       plain(CsKind::kTinted, 1)},
      {"DeviceN of one reads its tint",
       arr({nm("DeviceN"), arr({nm("Spot")}), nm("DeviceCMYK"), cmyk_fn}), sep_cmyk},
      {"DeviceN names not an array", arr({nm("DeviceN"), nm("Spot"), nm("DeviceCMYK"), cmyk_fn}),
       sep_cmyk},
      {"empty array", arr({}), plain(CsKind::kOther, 1)},
      {"first element not a name", arr({1, 2}), plain(CsKind::kOther, 1)},
      {"unknown family", arr({nm("NChannel")}), plain(CsKind::kOther, 1)},
      {"integer", 3, plain(CsKind::kOther, 1)},
      {"dangling reference", ref(99), plain(CsKind::kOther, 1)},
  };
  // Classification starts at depth 0, as for a space that is not nested in another one.
  for (const auto& c : cases) EXPECT_EQ(classify_colorspace(doc, c.cs, 0), c.want) << c.what;
}

// Depth 8 is the last level accepted, and at 9 even a plain device name becomes kOther. The last
// check passes the largest uint32_t as depth: if adding one wrapped to 0, the RGB alternate would
// be accepted and the valid type 2 function would yield a tint, so nullopt shows that the bound
// still holds.
TEST(ClassifyColorspace, NestingDeeperThanEightIsOther) {
  Document doc;
  const Object rgb = arr({nm("DeviceRGB")});
  EXPECT_EQ(classify_colorspace(doc, rgb, 8), plain(CsKind::kRgb, 3));
  EXPECT_EQ(classify_colorspace(doc, rgb, 9), plain(CsKind::kOther, 1));
  EXPECT_EQ(classify_colorspace(doc, nm("DeviceRGB"), 9), plain(CsKind::kOther, 1));

  // A Separation whose alternate is itself: the depth bound ends the cycle
  // and the outer space keeps no tint (its alternate is never gray/RGB/CMYK).
  doc.objects[{5, 0}] = arr({nm("Separation"), nm("S"), ref(5), exp_fn({})});
  // The innermost visit past the bound gives kOther, so the level above it is a kTinted space
  // without a tint. Each further level outwards then sees a kTinted alternate, which is no device
  // kind either, and the result at the top is the same.
  EXPECT_EQ(classify_colorspace(doc, ref(5), 0), plain(CsKind::kTinted, 1));

  // A depth near the top of the range does not wrap back to 0 when the
  // alternate is classified one level down.
  EXPECT_EQ(read_tint_fn(doc, &rgb, &doc.objects[{5, 0}].as_array()->at(3),
                         std::numeric_limits<uint32_t>::max()),
            std::nullopt);
}

// ---- Tint functions ----------------------------------------------------

struct TintCase {
  const char* what;
  // An empty optional is handed to the reader as a null pointer, which stands for an array too
  // short to hold this element.
  std::optional<Object> alternate;
  std::optional<Object> transform;
  std::optional<TintFn> want;
};

// A tint is produced only if the alternate resolves to gray, RGB or CMYK and the transform is a
// dictionary whose /FunctionType is the integer 2. Failing either condition gives nullopt, while
// bad or absent /C0, /C1 and /N fall back to defaults.
TEST(ReadTintFn, ExponentialFunctionsOnly) {
  Document doc;
  // Only /C1 is given, so the matching case shows /C0 and /N being defaulted independently of it.
  doc.objects[{5, 0}] = exp_fn({{"C1", num_arr({1, 0, 0})}});
  doc.objects[{6, 0}] = num_arr({0.5, 0.25});
  std::vector<Object> hundred(100, Object(0.5f));
  // Defaults take their length from the alternate: over RGB, C0 is three zeros and C1 three ones,
  // over CMYK four of each, and the exponent is 1. An array that is present keeps its own length,
  // up to 32, even if that differs from the alternate, as the two-value C0 over gray shows. A
  // non-number inside C1 becomes 1, so [/x 0.5] reads as 1, 0.5.
  const std::vector<TintCase> cases = {
      {"no alternate", std::nullopt, exp_fn({}), std::nullopt},
      {"no transform", nm("DeviceRGB"), std::nullopt, std::nullopt},
      {"alternate not a device kind", arr({nm("Indexed"), nm("DeviceRGB"), 1, String{}}),
       exp_fn({}), std::nullopt},
      {"alternate Lab", arr({nm("Lab"), dict({})}), exp_fn({}), std::nullopt},
      {"type 4", nm("DeviceRGB"), stream(dict({{"FunctionType", 4}})), std::nullopt},
      {"type 0", nm("DeviceRGB"), stream(dict({{"FunctionType", 0}})), std::nullopt},
      {"type 2 written as a real", nm("DeviceRGB"), dict({{"FunctionType", 2.0f}}), std::nullopt},
      {"no FunctionType", nm("DeviceRGB"), dict({{"N", 1}}), std::nullopt},
      {"transform not a dictionary", nm("DeviceRGB"), arr({2}), std::nullopt},
      {"defaults over RGB", nm("DeviceRGB"), exp_fn({}),
       tint({0, 0, 0}, {1, 1, 1}, 1, CsKind::kRgb)},
      {"defaults over ICC gray", arr({nm("ICCBased"), stream(dict({{"N", 1}}))}), exp_fn({}),
       tint({0}, {1}, 1, CsKind::kGray)},
      {"transform as a stream by reference", nm("DeviceRGB"), ref(5),
       tint({0, 0, 0}, {1, 0, 0}, 1, CsKind::kRgb)},
      {"C0 by reference, non-numbers take the default, N real", nm("DeviceGray"),
       exp_fn({{"C0", ref(6)}, {"C1", arr({nm("x"), 0.5f})}, {"N", 2.5f}}),
       tint({0.5, 0.25}, {1, 0.5}, 2.5, CsKind::kGray)},
      {"C0 not an array, N not a number", nm("DeviceCMYK"), exp_fn({{"C0", 7}, {"N", nm("two")}}),
       tint({0, 0, 0, 0}, {1, 1, 1, 1}, 1, CsKind::kCmyk)},
      {"long C0 kept to 32 values", nm("DeviceRGB"), exp_fn({{"C0", Array(hundred)}}),
       tint(std::vector<double>(32, 0.5), {1, 1, 1}, 1, CsKind::kRgb)},
  };
  for (const auto& c : cases) {
    // The pointers lead into the case table, which outlives the call.
    const Object* alt = c.alternate ? &*c.alternate : nullptr;
    const Object* fn = c.transform ? &*c.transform : nullptr;
    EXPECT_EQ(read_tint_fn(doc, alt, fn, 0), c.want) << c.what;
  }
}

// ---- Resource maps and form overlays ----------------------------------

TEST(ColorspaceMap, EntriesFromResourcesKeyedByNameKey) {
  Document doc;
  doc.objects[{5, 0}] = stream(dict({{"N", 3}}));
  // Reached through a reference from /ColorSpace. The second key holds raw bytes that are not
  // valid UTF-8, and "Bad" has an integer where a colour space belongs.
  doc.objects[{6, 0}] =
      dict({{"CS0", arr({nm("Indexed"), nm("DeviceRGB"), 255, String{"x", false}})},
            {"CS1", arr({nm("ICCBased"), ref(5)})},
            {"\xff\x01", nm("DeviceCMYK")},
            {"Bad", 12}});
  const Dictionary res = dict({{"ColorSpace", ref(6)}});
  ColorSpaceMap map = colorspace_map_from_resources(doc, res);
  // An unusable value is not dropped: "Bad" stays in the map as kOther with one component, so a
  // lookup of that name still finds an entry.
  ColorSpaceMap want = {{"CS0", plain(CsKind::kOther, 1)},
                        {"CS1", plain(CsKind::kRgb, 3)},
                        {name_key("\xff\x01"), plain(CsKind::kCmyk, 4)},
                        {"Bad", plain(CsKind::kOther, 1)}};
  EXPECT_EQ(map, want);
  // Ordinary names such as CS0 are their own key, while the bytes FF 01 become U+FFFF in UTF-8
  // followed by their hex digits. The literal is split because a hex escape takes in every hex
  // digit after it; joined, \xBF would swallow FF01 as well.
  EXPECT_EQ(name_key("\xff\x01"),
            "\xEF\xBF\xBF"
            "FF01");

  // A missing entry, a value of the wrong type and a dangling reference all give an empty map and
  // no error.
  EXPECT_TRUE(colorspace_map_from_resources(doc, dict({})).empty());
  EXPECT_TRUE(colorspace_map_from_resources(doc, dict({{"ColorSpace", arr({})}})).empty());
  EXPECT_TRUE(colorspace_map_from_resources(doc, dict({{"ColorSpace", ref(99)}})).empty());
}

TEST(ColorspaceMap, FormOverlayAddsItsOwnSpacesOverTheCallers) {
  Document doc;
  doc.objects[{5, 0}] = stream(dict({{"Resources", dict({})}}));
  doc.objects[{6, 0}] = stream(dict({{"Resources", ref(7)}}));
  doc.objects[{7, 0}] =
      dict({{"ColorSpace", dict({{"CS0", nm("DeviceGray")}, {"CS9", nm("DeviceRGB")}})}});
  // Object 7 is copied by value here, so it must be filled before this line. With usable resources
  // in place, the only thing that rules this object out is that it is not a stream.
  doc.objects[{8, 0}] = dict({{"Resources", doc.objects[{7, 0}]}});  // a dictionary, not a form
  doc.objects[{9, 0}] = stream(dict({}));
  const ColorSpaceMap caller = {{"CS0", plain(CsKind::kCmyk, 4)}, {"CS1", plain(CsKind::kRgb, 3)}};

  // nullopt says that the form brings no colour spaces of its own, which is distinct from
  // returning a map that happens to equal the caller's.
  EXPECT_EQ(xobject_cs_overlay(doc, {5, 0}, caller), std::nullopt) << "no /ColorSpace";
  EXPECT_EQ(xobject_cs_overlay(doc, {9, 0}, caller), std::nullopt) << "no /Resources";
  EXPECT_EQ(xobject_cs_overlay(doc, {8, 0}, caller), std::nullopt) << "not a stream";
  EXPECT_EQ(xobject_cs_overlay(doc, {99, 0}, caller), std::nullopt) << "missing";
  // The form's CS0 replaces the caller's CMYK entry with gray, CS1 is inherited unchanged and CS9
  // is new. The result is a complete map, so lookups inside the form need no second search in the
  // caller's.
  const ColorSpaceMap want = {{"CS0", plain(CsKind::kGray, 1)},
                              {"CS1", plain(CsKind::kRgb, 3)},
                              {"CS9", plain(CsKind::kRgb, 3)}};
  EXPECT_EQ(xobject_cs_overlay(doc, {6, 0}, caller), want);
}

// ---- Initial colours and conversion -----------------------------------

TEST(InitialFillColor, PerKind) {
  const TintFn fn = tint({0}, {1}, 1, CsKind::kGray);
  // Initial colours are black for the device kinds, which for CMYK means K = 1, and full tint for
  // tinted spaces. A count of 0 still gives one value for kTinted and kOther, while a pattern has
  // none. The count of 4000000000 yields only 32 values, so an extreme entry cannot cause a huge
  // allocation.
  const std::vector<std::pair<CsEntry, std::vector<double>>> cases = {
      {plain(CsKind::kGray, 1), {0}},
      {plain(CsKind::kRgb, 3), {0, 0, 0}},
      {plain(CsKind::kCmyk, 4), {0, 0, 0, 1}},
      {plain(CsKind::kTinted, 3), {1, 1, 1}},
      {plain(CsKind::kTinted, 0), {1}},
      {plain(CsKind::kPattern, 0), {}},
      {plain(CsKind::kOther, 2), {0, 0}},
      {plain(CsKind::kOther, 0), {0}},
      {plain(CsKind::kOther, 4000000000U), std::vector<double>(32, 0.0)},
  };
  for (const auto& [space, want] : cases) {
    FillColor c = initial_fill_color(space);
    EXPECT_EQ(c.components, want) << static_cast<int>(space.kind) << "/" << space.components;
    EXPECT_EQ(c.kind, space.kind);
  }
  CsEntry tinted = plain(CsKind::kTinted, 1);
  tinted.tint = fn;
  // The colour carries the tint function of its space, because fill_rgb receives only the colour
  // and could not look the space up again.
  EXPECT_EQ(initial_fill_color(tinted).tint, fn);
}

struct RgbCase {
  const char* what;
  FillColor color;
  // Empty when no conversion exists, which differs from black: malformed components still give
  // Rgb{0, 0, 0}.
  std::optional<Rgb> want;
};

FillColor col(CsKind k, std::vector<double> comps, std::optional<TintFn> fn = std::nullopt) {
  return FillColor{.components = std::move(comps), .tint = std::move(fn), .kind = k};
}

TEST(FillRgb, ConversionPerKind) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Over the tint range this runs from no ink to full magenta and yellow, so a tint of 1 converts
  // to red.
  const TintFn spot = tint({0, 0, 0, 0}, {0, 1, 1, 0}, 1, CsKind::kCmyk);
  // CMYK converts as 1 - min(1, ink + K): for 0.5, 0.25, 0, 0.25 the sums are 0.75, 0.5, 0.25,
  // giving 0.25, 0.5, 0.75. Outside tinted and pattern colours the number of values decides, not
  // the kind, so three values in a gray space read as RGB and an unusable count gives black.
  // Without a function, a tinted colour becomes gray at 1 minus its largest tint, limited to 0 to
  // 1. With one, each value is C0 + t^N * (C1 - C0): t = 0.5 and N = 2 give 0.25.
  const std::vector<RgbCase> cases = {
      {"gray", col(CsKind::kGray, {0.25}), Rgb{0.25, 0.25, 0.25}},
      {"gray out of range is not clamped", col(CsKind::kGray, {1.5}), Rgb{1.5, 1.5, 1.5}},
      {"rgb", col(CsKind::kRgb, {0.1, 0.2, 0.3}), Rgb{0.1, 0.2, 0.3}},
      {"cmyk", col(CsKind::kCmyk, {0.5, 0.25, 0, 0.25}), Rgb{0.25, 0.5, 0.75}},
      {"cmyk sums above 1 give 0", col(CsKind::kCmyk, {1, 0.5, 0.9, 0.5}), Rgb{0, 0, 0}},
      {"gray space given three values reads them as RGB", col(CsKind::kGray, {1, 0, 0}),
       Rgb{1, 0, 0}},
      {"rgb space given two values", col(CsKind::kRgb, {1, 1}), Rgb{0, 0, 0}},
      {"other with one value reads as gray", col(CsKind::kOther, {0.5}), Rgb{0.5, 0.5, 0.5}},
      {"other with two values", col(CsKind::kOther, {0.5, 0.5}), Rgb{0, 0, 0}},
      {"other with four values reads as CMYK", col(CsKind::kOther, {0, 0, 0, 1}), Rgb{0, 0, 0}},
      {"other with none", col(CsKind::kOther, {}), Rgb{0, 0, 0}},
      {"pattern is never converted", col(CsKind::kPattern, {0.5}), std::nullopt},
      {"tinted without components", col(CsKind::kTinted, {}), Rgb{0, 0, 0}},
      {"tint 0.25 without function", col(CsKind::kTinted, {0.25}), Rgb{0.75, 0.75, 0.75}},
      {"tinted takes the largest tint", col(CsKind::kTinted, {0.25, 0.5}), Rgb{0.5, 0.5, 0.5}},
      {"tint above 1 is limited", col(CsKind::kTinted, {3}), Rgb{0, 0, 0}},
      {"negative tint counts as 0", col(CsKind::kTinted, {-2}), Rgb{1, 1, 1}},
      {"NaN tint counts as 0", col(CsKind::kTinted, {kNaN}), Rgb{1, 1, 1}},
      {"spot through CMYK at 0.5", col(CsKind::kTinted, {0.5}, spot), Rgb{1, 0.5, 0.5}},
      {"spot through CMYK at 1", col(CsKind::kTinted, {1}, spot), Rgb{1, 0, 0}},
      {"exponent 2 at 0.5", col(CsKind::kTinted, {0.5}, tint({0}, {1}, 2, CsKind::kGray)),
       Rgb{0.25, 0.25, 0.25}},
      {"rgb defaults at 0.25",
       col(CsKind::kTinted, {0.25}, tint({0, 0, 0}, {1, 1, 1}, 1, CsKind::kRgb)),
       Rgb{0.25, 0.25, 0.25}},
      {"the shorter of C0 and C1 counts",
       col(CsKind::kTinted, {1}, tint({0, 0, 0, 9}, {1, 0, 0}, 1, CsKind::kRgb)), Rgb{1, 0, 0}},
      {"value count not the alternate's",
       col(CsKind::kTinted, {1}, tint({0, 0}, {1, 1}, 1, CsKind::kCmyk)), Rgb{0, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::optional<Rgb> got = fill_rgb(c.color);
    // This has to be an ASSERT: if only one side had a value, going on would either skip the
    // mismatch or read an empty c.want below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    // Compares within a few units in the last place, since values reached by sums and subtractions
    // need not match the literals bit for bit.
    EXPECT_DOUBLE_EQ(got->r, c.want->r) << c.what;
    EXPECT_DOUBLE_EQ(got->g, c.want->g) << c.what;
    EXPECT_DOUBLE_EQ(got->b, c.want->b) << c.what;
  }
}

TEST(FillRgb, SeparationFromResourcesToRgb) {
  // The whole road a "cs" / "scn" pair takes: resource map, initial colour
  // (full tint), then a tint of 0.5 set by the content.
  Document doc;
  doc.objects[{4, 0}] =
      exp_fn({{"C0", num_arr({0, 0, 0, 0})}, {"C1", num_arr({0, 1, 1, 0})}, {"N", 1}});
  const Dictionary res =
      dict({{"ColorSpace",
             dict({{"CS0", arr({nm("Separation"), nm("Spot"), nm("DeviceCMYK"), ref(4)})}})}});
  const ColorSpaceMap map = colorspace_map_from_resources(doc, res);
  // Stops the test before at() could throw on a missing key.
  ASSERT_EQ(map.count("CS0"), 1U);
  FillColor c = initial_fill_color(map.at("CS0"));
  EXPECT_THAT(c.components, ElementsAre(1.0));
  // At tint 1 the transform gives C, M, Y, K = 0, 1, 1, 0, and taking each ink from 1 leaves red.
  EXPECT_EQ(fill_rgb(c), (Rgb{1, 0, 0}));
  // Only the components change; kind and tint function stay from the initial colour. The transform
  // now gives 0, 0.5, 0.5, 0, hence 1, 0.5, 0.5. These values are exact in binary, so plain
  // equality is enough.
  c.components = {0.5};
  EXPECT_EQ(fill_rgb(c), (Rgb{1, 0.5, 0.5}));
}

}  // namespace
}  // namespace velmora::pdf::drawings
