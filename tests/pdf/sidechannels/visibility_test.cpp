// Annotation visibility: the flags, and the optional-content matrix (group
// states under /ON, /OFF and /BaseState, membership dictionaries by /P,
// visibility expressions, malformed and too deep entries) as one table.
#include "pdf/sidechannels/visibility.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"

namespace velmora::pdf::bake::page {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::number;
using testkit::ref;

// Groups: 12 is in /OFF, 13 in /ON, 14 in both, 15 in neither.
Document oc_test_doc(std::string_view base_state) {
  Document doc;
  // Each group is an object of its own, because the rows and the configuration's lists name groups
  // by reference.
  for (uint32_t g : {12U, 13U, 14U, 15U}) {
    doc.objects[{g, 0}] = Object(dict_of({{"Type", name("OCG")}, {"Name", literal("g")}}));
  }
  // The plain number 13 in /OFF is no reference and must count for nothing: group 13 is expected
  // on. /ON is itself a reference to object 3, so it has to be resolved before its entries can be
  // read.
  Dictionary d = dict_of({{"OFF", Object(Array{ref(12), ref(14), number(13)})}, {"ON", ref(3)}});
  // An empty argument leaves the key out, which is not the same input as an empty name.
  if (!base_state.empty()) d.set("BaseState", name(base_state));
  doc.objects[{3, 0}] = Object(Array{ref(13), ref(14)});
  // The matrix test fetches the configuration straight from object 2; shown_on_screen gets only
  // the document and has to come here through /Root, /OCProperties and /D.
  doc.objects[{2, 0}] = Object(std::move(d));
  doc.objects[{1, 0}] = Object(
      dict_of({{"Type", name("Catalog")}, {"OCProperties", Object(dict_of({{"D", ref(2)}}))}}));
  // 20 -> 21: a reference chain to a membership dictionary.
  doc.objects[{20, 0}] = ref(21);
  // Without a /Type, this has to be taken as a membership dictionary by its entries. Group 12 is
  // off, so /AllOff holds and a row that names object 20 expects kOn.
  doc.objects[{21, 0}] = Object(dict_of({{"OCGs", ref(12)}, {"P", name("AllOff")}}));
  doc.trailer.set("Root", ref(1));
  return doc;
}

// With `p` empty there is no /P, and the [off on] row then expects the same answer as under
// /AnyOn. `ocgs` can be any object, so that rows may put a dictionary or a number in the array's
// place.
Object ocmd(Object ocgs, std::string_view p = {}) {
  Dictionary d = dict_of({{"Type", name("OCMD")}, {"OCGs", std::move(ocgs)}});
  if (!p.empty()) d.set("P", name(p));
  return Object(std::move(d));
}

Object ve(Array expr) { return Object(dict_of({{"VE", Object(std::move(expr))}})); }

// Group 13 is on, so an even number of levels gives on again. Both 10 and 40 are even: if the 40
// were walked to the end the row would read kOn, so its kUndetermined shows the depth limit.
Object nested_not(int levels) {
  Object e = ref(13);
  for (int i = 0; i < levels; ++i) e = Object(Array{name("Not"), std::move(e)});
  return e;
}

TEST(OcVisibleTest, Matrix) {
  using enum OcVisibility;
  struct Row {
    std::string_view what;
    std::string_view base_state;
    Object oc;
    OcVisibility want;
  };
  // An operand that cannot be determined makes its expression undetermined, as in [/Or off
  // dangling]. Where a dictionary has both keys, /VE decides: /OCGs with group 12 alone would give
  // kOff, but /Or over group 13 gives kOn.
  const std::vector<Row> rows = {
      {"group in /OFF", "", ref(12), kOff},
      {"group in /ON", "", ref(13), kOn},
      {"group in /OFF and /ON", "", ref(14), kOff},
      {"group in neither, BaseState ON", "ON", ref(15), kOn},
      {"group in neither, BaseState Unchanged", "Unchanged", ref(15), kOn},
      {"group in neither, BaseState OFF", "OFF", ref(15), kOff},
      {"group in /ON, BaseState OFF", "OFF", ref(13), kOn},
      {"inline group", "", Object(dict_of({{"Type", name("OCG")}})), kUndetermined},
      {"dangling group", "", ref(99), kUndetermined},
      {"OCMD [off on] /AnyOn", "", ocmd(Object(Array{ref(12), ref(13)}), "AnyOn"), kOn},
      {"OCMD [off on] no /P", "", ocmd(Object(Array{ref(12), ref(13)})), kOn},
      {"OCMD [off on] /AllOn", "", ocmd(Object(Array{ref(12), ref(13)}), "AllOn"), kOff},
      {"OCMD [off on] /AnyOff", "", ocmd(Object(Array{ref(12), ref(13)}), "AnyOff"), kOn},
      {"OCMD [off on] /AllOff", "", ocmd(Object(Array{ref(12), ref(13)}), "AllOff"), kOff},
      {"OCMD [off off] /AllOff", "", ocmd(Object(Array{ref(12), ref(14)}), "AllOff"), kOn},
      {"OCMD [on on] /AnyOff", "", ocmd(Object(Array{ref(13), ref(13)}), "AnyOff"), kOff},
      {"OCMD [off] /AnyOn", "", ocmd(Object(Array{ref(12), number(13)}), "AnyOn"), kOff},
      {"OCMD off /AllOff via a chain", "", ref(20), kOn},
      {"OCMD without /OCGs", "", Object(dict_of({{"Type", name("OCMD")}})), kOn},
      {"OCMD /OCGs []", "", ocmd(Object(Array{}), "AllOn"), kOn},
      {"OCMD inline /OCGs dict", "", ocmd(Object(dict_of({{"Type", name("OCG")}})), "AllOff"), kOn},
      {"OCMD /OCGs 5", "", ocmd(number(5)), kUndetermined},
      {"VE [/Not on]", "", ve({name("Not"), ref(13)}), kOff},
      {"VE [/Not on off]", "", ve({name("Not"), ref(13), ref(12)}), kUndetermined},
      {"VE [/Not]", "", ve({name("Not")}), kUndetermined},
      {"VE [/And]", "", ve({name("And")}), kOn},
      {"VE [/Or]", "", ve({name("Or")}), kOff},
      {"VE [/And off on]", "", ve({name("And"), ref(12), ref(13)}), kOff},
      {"VE [/Or off on]", "", ve({name("Or"), ref(12), ref(13)}), kOn},
      {"VE [/Or off dangling]", "", ve({name("Or"), ref(12), ref(99)}), kUndetermined},
      {"VE [/Xor on]", "", ve({name("Xor"), ref(13)}), kUndetermined},
      {"VE [(And) on]", "", ve({literal("And"), ref(13)}), kUndetermined},
      {"VE []", "", ve({}), kUndetermined},
      {"VE [/And [/Not off] OCMD]", "",
       ve({name("And"), Object(Array{name("Not"), ref(12)}), ref(20)}), kOn},
      {"VE with /Type OCMD and /OCGs", "",
       Object(dict_of({{"OCGs", ref(12)}, {"VE", Object(Array{name("Or"), ref(13)})}})), kOn},
      {"VE [/Not] nested 10 deep", "", ve({name("And"), nested_not(10)}), kOn},
      {"VE [/Not] nested 40 deep", "", ve({name("And"), nested_not(40)}), kUndetermined},
      {"a number", "", number(1), kUndetermined},
  };
  for (const Row& r : rows) {
    Document doc = oc_test_doc(r.base_state);
    const Dictionary* d = doc.find({2, 0})->as_dict();
    // The context points into `doc`, so each row's document has to outlive the call. The flag is
    // true for OFF alone; "Unchanged" gives false, and group 15, which no list names, is then
    // expected on.
    OcContext ctx{d, &doc, r.base_state == "OFF"};
    EXPECT_EQ(oc_visible(doc, r.oc, ctx, 0), r.want) << r.what;
  }
}

TEST(ShownOnScreenTest, FlagsAndOptionalContent) {
  using enum ScreenVisibility;
  struct Row {
    std::string_view what;
    Dictionary annot;
    ScreenVisibility want;
  };
  // The bits 1, 2 and 32 each hide on their own, and 4 does not. A real number is not read as
  // flags, so 2.0 hides nothing. Optional content that cannot be determined counts as shown, and
  // when both reasons apply the flags are the one reported.
  const std::vector<Row> rows = {
      {"/F 4 (Print)", dict_of({{"F", number(4)}}), kShown},
      {"/F 1", dict_of({{"F", number(1)}}), kHiddenByFlags},
      {"/F 2", dict_of({{"F", number(2)}}), kHiddenByFlags},
      {"/F 32", dict_of({{"F", number(32)}}), kHiddenByFlags},
      {"/F -1", dict_of({{"F", number(-1)}}), kHiddenByFlags},
      {"/F 2.0", dict_of({{"F", Object(2.0F)}}), kShown},
      {"/OC off group", dict_of({{"OC", ref(12)}}), kHiddenByOptionalContent},
      {"/OC on group", dict_of({{"OC", ref(13)}}), kShown},
      {"/OC inline group", dict_of({{"OC", Object(dict_of({}))}}), kShown},
      {"/F 2 and /OC off", dict_of({{"F", number(2)}, {"OC", ref(12)}}), kHiddenByFlags},
  };
  for (const Row& r : rows) {
    Document doc = oc_test_doc("");
    EXPECT_EQ(shown_on_screen(doc, r.annot), r.want) << r.what;
  }
  // The same /OC gives kHiddenByOptionalContent in the table above; the two documents below differ
  // only in how the catalog is reached or what it holds.
  Dictionary off = dict_of({{"OC", ref(12)}});
  Document inline_root = oc_test_doc("");
  // The trailer now holds a copy of the catalog instead of a reference to it. The /OFF list is
  // still in the document, but the annotation is expected to be shown.
  inline_root.trailer.set("Root", Object(*inline_root.find({1, 0})->as_dict()));
  EXPECT_EQ(shown_on_screen(inline_root, off), kShown);
  Document no_props = oc_test_doc("");
  // Objects 2 and 3 stay in place, but nothing leads to them from the catalog any more.
  no_props.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}}));
  EXPECT_EQ(shown_on_screen(no_props, off), kShown);
  // A negative /F is widened with its sign, so -1 sets all 64 bits and not just the lower 32.
  EXPECT_EQ(annot_flags(no_props, dict_of({{"F", number(-1)}})), ~uint64_t{0});
}

}  // namespace
}  // namespace velmora::pdf::bake::page
