// Page and form resources before and during a rewrite: inherited resources materialised per
// painted page (the holder gives its entry up only when no page below still inherits it), XObject
// bindings patched into direct dictionaries while shared ones stay as they were, form copies
// seeded with the resources they inherited, and fresh resource names.
#include "pdf/surgery/resources.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/hidden.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::paint::resources {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::ref;

constexpr ObjectId kResPages{2, 0};
constexpr ObjectId kResFirst{3, 0};
constexpr ObjectId kResSecond{4, 0};
constexpr ObjectId kResFont{10, 0};
constexpr ObjectId kResImage{11, 0};
constexpr ObjectId kResShared{20, 0};
constexpr ObjectId kResInner{5, 0};

Object res_stream(std::string data, Dictionary dict = {}) {
  dict.set("Length", Object(static_cast<int64_t>(data.size())));
  return Object(Stream{std::move(dict), std::move(data)});
}

Dictionary res_original() {
  return dict_of({{"Font", Object(dict_of({{"F1", ref(10)}}))},
                  {"XObject", Object(dict_of({{"Im0", ref(11)}}))}});
}

enum class ResTree {
  kDirect,        // /Pages holds the dictionary itself
  kReference,     // /Pages holds 20 0 R
  kForeignParent  // the second page names node 5 as its /Parent, which does not list it
};

// Catalog 1, /Pages 2 with two pages 3 and 4 that inherit its /Resources,
// font 10 and image 11. kForeignParent gives page 4 the /Parent 5 (a node
// below /Pages that does not list it), so /Pages's subtree is not a tree.
Document res_two_page_doc(ResTree tree) {
  Document doc;
  doc.trailer.set("Root", ref(1));
  doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  Dictionary pages = dict_of(
      {{"Type", name("Pages")}, {"Kids", Object(Array{ref(3), ref(4)})}, {"Count", Object(2)}});
  if (tree == ResTree::kReference) {
    pages.set("Resources", ref(20));
    doc.objects[kResShared] = Object(res_original());
  } else {
    pages.set("Resources", Object(res_original()));
  }
  doc.objects[kResPages] = Object(std::move(pages));
  for (const ObjectId page : {kResFirst, kResSecond}) {
    doc.objects[page] = Object(dict_of({{"Type", name("Page")}, {"Parent", ref(2)}}));
  }
  if (tree == ResTree::kForeignParent) {
    doc.objects[kResInner] =
        Object(dict_of({{"Type", name("Pages")}, {"Parent", ref(2)}, {"Count", Object(0)}}));
    doc.objects[kResSecond].as_dict()->set("Parent", ref(5));
  }
  doc.objects[kResFont] = Object(dict_of(
      {{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}));
  doc.objects[kResImage] = res_stream("\x80", dict_of({{"Subtype", name("Image")},
                                                       {"Width", Object(1)},
                                                       {"Height", Object(1)},
                                                       {"BitsPerComponent", Object(8)},
                                                       {"ColorSpace", name("DeviceGray")}}));
  return doc;
}

const Dictionary& res_dict(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  EXPECT_TRUE(o != nullptr && o->is_dict());
  static const Dictionary kEmpty;
  return o != nullptr && o->is_dict() ? *o->as_dict() : kEmpty;
}

// The resources page `page` draws with: its own or the inherited ones,
// one reference followed.
Dictionary res_effective(const Document& doc, ObjectId page) {
  const Object* r = inherited_attribute(doc, page, InheritedKey::kResources);
  if (r == nullptr) return {};
  const Object& v = doc.resolve(*r);
  return v.is_dict() ? *v.as_dict() : Dictionary{};
}

std::optional<ObjectId> res_entry_ref(const Document& doc, ObjectId page) {
  const Object* r = res_dict(doc, page).get("Resources");
  if (r == nullptr || !r->is_ref()) return std::nullopt;
  return *r->as_ref();
}

struct MaterialiseCase {
  const char* label;
  ResTree tree;
  std::vector<ObjectId> painted;
  bool holder_keeps;             // /Pages still holds /Resources afterwards
  std::set<ObjectId> own_entry;  // pages given a /Resources entry
  bool new_object;               // the direct dictionary was stored as a new object
};

TEST(SurgeryResources, MaterialiseGivesPaintedPagesTheirOwnEntryAndSparesTheSibling) {
  const std::vector<MaterialiseCase> cases = {
      {"direct, both painted",
       ResTree::kDirect,
       {kResFirst, kResSecond},
       false,
       {kResFirst, kResSecond},
       true},
      {"direct, one painted: the tree proves both",
       ResTree::kDirect,
       {kResFirst},
       false,
       {kResFirst, kResSecond},
       true},
      {"reference, no new object",
       ResTree::kReference,
       {kResFirst},
       false,
       {kResFirst, kResSecond},
       false},
      {"foreign /Parent: only the target",
       ResTree::kForeignParent,
       {kResFirst},
       true,
       {kResFirst},
       true},
  };
  for (const MaterialiseCase& c : cases) {
    SCOPED_TRACE(c.label);
    Document doc = res_two_page_doc(c.tree);
    const uint32_t before_max = doc.max_object_number();
    ASSERT_TRUE(materialise_inherited_resources_for(doc, c.painted).has_value());

    EXPECT_EQ(res_dict(doc, kResPages).contains("Resources"), c.holder_keeps);
    const ObjectId expected_ref = c.new_object ? ObjectId{before_max + 1, 0} : kResShared;
    EXPECT_EQ(doc.max_object_number(), before_max + (c.new_object ? 1 : 0));
    for (const ObjectId page : {kResFirst, kResSecond}) {
      if (c.own_entry.contains(page)) {
        EXPECT_EQ(res_entry_ref(doc, page), expected_ref) << page.num;
      } else {
        EXPECT_FALSE(res_dict(doc, page).contains("Resources")) << page.num;
      }
      // Every page, painted or not, still draws with the original dictionary.
      EXPECT_EQ(res_effective(doc, page), res_original()) << page.num;
    }
    // A second call finds no page inheriting and changes nothing.
    const auto objects = doc.objects;
    ASSERT_TRUE(materialise_inherited_resources_for(doc, c.painted).has_value());
    EXPECT_EQ(doc.objects, objects);
  }
}

TEST(SurgeryResources, HolderSearchStopsAtOwnKeysAndLoops) {
  Document doc = res_two_page_doc(ResTree::kDirect);
  EXPECT_EQ(resource_holder(doc, kResFirst), kResPages);
  // A null /Resources is a key of the page's own: nothing is inherited.
  doc.objects[kResFirst].as_dict()->set("Resources", Object());
  EXPECT_EQ(resource_holder(doc, kResFirst), std::nullopt);
  // A /Parent loop that never meets a holder.
  Document looped = res_two_page_doc(ResTree::kDirect);
  looped.objects[kResPages].as_dict()->remove("Resources");
  looped.objects[kResPages].as_dict()->set("Parent", ref(3));
  EXPECT_EQ(resource_holder(looped, kResFirst), std::nullopt);
  ASSERT_TRUE(materialise_inherited_resources_for(looped, std::vector{kResFirst}).has_value());
  EXPECT_FALSE(res_dict(looped, kResFirst).contains("Resources"));
}

TEST(SurgeryResources, PatchingAPageNeverChangesTheSharedDictionaries) {
  // Both pages refer to object 20; the first is patched.
  Document doc = res_two_page_doc(ResTree::kReference);
  ASSERT_TRUE(materialise_inherited_resources_for(doc, std::vector{kResFirst}).has_value());
  const Object shared_before = doc.objects.at(kResShared);
  const std::vector<Binding> add = {{"Im0R1", {30, 0}}, {"Gone", {31, 0}}};
  const std::vector<std::string> drop = {"Im0", "Gone"};
  ASSERT_TRUE(patch_page_xobject_resources(doc, kResFirst, add, drop).has_value());

  EXPECT_EQ(doc.objects.at(kResShared), shared_before);
  const Object* own = res_dict(doc, kResFirst).get("Resources");
  ASSERT_TRUE(own != nullptr && own->is_dict());
  const Object* xobjects = own->as_dict()->get("XObject");
  ASSERT_TRUE(xobjects != nullptr && xobjects->is_dict());
  // An addition and a removal of one name: removed.
  EXPECT_EQ(*xobjects->as_dict(), dict_of({{"Im0R1", ref(30)}}));
  EXPECT_EQ(*own->as_dict()->get("Font"), Object(dict_of({{"F1", ref(10)}})));
  EXPECT_EQ(res_effective(doc, kResSecond), res_original());
}

TEST(SurgeryResources, PatchingAPageRefusesDanglingResourcesAndLeavesItUnchanged) {
  struct Case {
    const char* label;
    Object resources;
    ObjErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"dangling /Resources", ref(99), ObjErrorKind::kNotFound},
      {"/Resources names an image", ref(11), ObjErrorKind::kCorrupt},
      {"dangling /XObject", Object(dict_of({{"XObject", ref(98)}})), ObjErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Document doc = res_two_page_doc(ResTree::kDirect);
    doc.objects[kResFirst].as_dict()->set("Resources", c.resources);
    const auto objects = doc.objects;
    const std::vector<Binding> add = {{"Im0R1", {30, 0}}};
    const auto done = patch_page_xobject_resources(doc, kResFirst, add, {});
    ASSERT_FALSE(done.has_value());
    const auto* model = done.error().get_if<PdfRsError::ObjectModel>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->error.kind, c.kind);
    EXPECT_EQ(doc.objects, objects);
  }
}

TEST(SurgeryResources, PatchingAFormDictionaryReadsWhatItCanAndNeverFails) {
  const Document doc = res_two_page_doc(ResTree::kDirect);
  const std::vector<Binding> add = {{"Fm0R1", {40, 0}}};
  // A dangling /Resources counts as empty: only the new entry is left.
  Dictionary dangling = dict_of({{"Subtype", name("Form")}, {"Resources", ref(99)}});
  patch_xobject_dict_resources(doc, dangling, add, {});
  EXPECT_EQ(*dangling.get("Resources"),
            Object(dict_of({{"XObject", Object(dict_of({{"Fm0R1", ref(40)}}))}})));
  // A /Resources reached through references is copied, the original kept.
  Document linked = res_two_page_doc(ResTree::kReference);
  Dictionary form = dict_of({{"Subtype", name("Form")}, {"Resources", ref(20)}});
  const std::vector<std::string> drop = {"Im0"};
  patch_xobject_dict_resources(linked, form, add, drop);
  EXPECT_EQ(linked.objects.at(kResShared), Object(res_original()));
  EXPECT_EQ(*form.get("Resources"),
            Object(dict_of({{"Font", Object(dict_of({{"F1", ref(10)}}))},
                            {"XObject", Object(dict_of({{"Fm0R1", ref(40)}}))}})));
}

// A form without /Resources draws text in the page's /F1. The copy the
// rewrite stores must still find /F1 after its XObject bindings are patched.
TEST(SurgeryResources, FormCopyWithoutResourcesKeepsWhatItInherited) {
  Document doc = res_two_page_doc(ResTree::kDirect);
  ASSERT_TRUE(materialise_inherited_resources_for(doc, std::vector{kResFirst}).has_value());
  const ObjectId form_id{50, 0};
  doc.objects[form_id] =
      res_stream("BT /F1 12 Tf (secret) Tj ET /Im0 Do", dict_of({{"Subtype", name("Form")}}));
  const hidden::SharedNode page_node = hidden::ScopeNode::root(hidden::page_scope(doc, kResFirst));
  const Stream& original = *doc.objects.at(form_id).as_stream();
  const hidden::SharedNode form_node =
      hidden::ScopeNode::push(page_node, std::make_shared<const hidden::HiddenScope>(
                                             hidden::stream_scope(doc, form_id, original.dict)));

  Stream copy = original;
  EXPECT_TRUE(seed_form_copy_resources(doc, copy.dict, form_node));
  const std::vector<Binding> add = {{"Im0R1", {41, 0}}};
  const std::vector<std::string> drop = {"Im0"};
  patch_xobject_dict_resources(doc, copy.dict, add, drop);

  const Dictionary* res = hidden::as_dict(doc, *copy.dict.get("Resources"));
  ASSERT_NE(res, nullptr);
  const Dictionary* fonts = hidden::as_dict(doc, *res->get("Font"));
  ASSERT_NE(fonts, nullptr);
  ASSERT_NE(fonts->get("F1"), nullptr);
  EXPECT_EQ(*fonts->get("F1"), ref(10));
  EXPECT_EQ(*res->get("XObject"), Object(dict_of({{"Im0R1", ref(41)}})));
  // The original form and the page's resources are as they were.
  EXPECT_FALSE(doc.objects.at(form_id).as_stream()->dict.contains("Resources"));
  EXPECT_EQ(res_effective(doc, kResFirst), res_original());

  // A form with resources of its own keeps them as they are.
  Dictionary owned = dict_of({{"Resources", Object(dict_of({{"Font", ref(10)}}))}});
  const Dictionary owned_before = owned;
  EXPECT_FALSE(seed_form_copy_resources(doc, owned, form_node));
  EXPECT_EQ(owned, owned_before);
}

TEST(SurgeryResources, UniqueNamesCountUpFromOne) {
  struct Case {
    std::string base;
    std::set<std::string> used;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Im0", {}, "Im0R1"},
      {"Im0", {"Im0R1", "Im0R3"}, "Im0R2"},
      {"Fm0", {"Fm0", "Fm0R1", "Fm0R2"}, "Fm0R3"},
      {name_key("\x80\x81"), {}, "XrR1"},
      {name_key("\x80\x81"), {"XrR1"}, "XrR2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unique_resource_name(c.base, c.used), c.expected) << c.base;
  }
}

}  // namespace
}  // namespace velmora::pdf::paint::resources
