// Resource-name use and binding pruning: a name stays bound while any draw still reaches it (the
// page's own Do, a form without resources that inherits it, a Type 3 glyph procedure); a walk
// that cannot follow everything (unreadable stream, opaque Type 3 font, spent budget, and in
// strict mode unbound names) is incomplete and prunes nothing.
#include "pdf/surgery/bindings.h"

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::paint::bindings {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::ref;

constexpr ObjectId kBindPage{3, 0};
constexpr ObjectId kBindCopy{20, 0};

Object bind_stream(std::string data, Dictionary dict) {
  dict.set("Length", Object(static_cast<int64_t>(data.size())));
  return Object(Stream{std::move(dict), std::move(data)});
}

Object bind_form(std::string data) {
  return bind_stream(std::move(data), dict_of({{"Subtype", name("Form")}}));
}

// Page 3 binds /Fm0 (form 10, no resources of its own, draws /Im0), /Im0
// (image 11), /Fm1 (form 14, undecodable), Type 3 font /T3 (12, whose glyph
// procedure 13 draws /Im0) and Helvetica /F1 (16). Form 20 is a scrubbed
// copy of form 10 that draws nothing.
Document bind_doc() {
  Document doc;
  doc.trailer.set("Root", ref(1));
  doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  doc.objects[{2, 0}] = Object(
      dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{ref(3)})}, {"Count", Object(1)}}));
  const Dictionary xobjects = dict_of({{"Fm0", ref(10)}, {"Im0", ref(11)}, {"Fm1", ref(14)}});
  const Dictionary fonts = dict_of({{"T3", ref(12)}, {"F1", ref(16)}});
  doc.objects[kBindPage] = Object(dict_of(
      {{"Type", name("Page")},
       {"Parent", ref(2)},
       {"Resources", Object(dict_of({{"XObject", Object(xobjects)}, {"Font", Object(fonts)}}))}}));
  doc.objects[{10, 0}] = bind_form("q /Im0 Do Q");
  doc.objects[{11, 0}] = bind_stream("\x80", dict_of({{"Subtype", name("Image")},
                                                      {"Width", Object(1)},
                                                      {"Height", Object(1)},
                                                      {"BitsPerComponent", Object(8)},
                                                      {"ColorSpace", name("DeviceGray")}}));
  doc.objects[{12, 0}] =
      Object(dict_of({{"Type", name("Font")},
                      {"Subtype", name("Type3")},
                      {"CharProcs", Object(dict_of({{"a", ref(13)}}))},
                      {"FontMatrix", Object(Array{Object(0.001F), Object(0), Object(0),
                                                  Object(0.001F), Object(0), Object(0)})}}));
  doc.objects[{13, 0}] = bind_stream("1000 0 d0 /Im0 Do", {});
  doc.objects[{14, 0}] = bind_stream(
      "not deflate", dict_of({{"Subtype", name("Form")}, {"Filter", name("FlateDecode")}}));
  doc.objects[{16, 0}] = Object(dict_of(
      {{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}));
  doc.objects[kBindCopy] = bind_form("q Q");
  return doc;
}

std::vector<ContentOp> bind_ops(std::string_view content) {
  auto ops = decode_content_hardened(content);
  EXPECT_TRUE(ops.has_value());
  return ops ? *ops : std::vector<ContentOp>{};
}

TEST(SurgeryBindings, PruningDropsOnlyNamesThatLostTheirLastUse) {
  struct Case {
    const char* label;
    const char* ops;
    std::vector<Binding> added;
    std::set<std::string> candidates;
    std::vector<std::string> pruned;
  };
  const std::vector<Case> cases = {
      {"a form drawn twice, one draw repointed: kept",
       "q /Fm0 Do Q q /Fm0R1 Do Q",
       {{"Fm0R1", kBindCopy}},
       {"Fm0"},
       {}},
      {"both draws repointed: dropped",
       "q /Fm0R1 Do Q q /Fm0R2 Do Q",
       {{"Fm0R1", kBindCopy}, {"Fm0R2", kBindCopy}},
       {"Fm0"},
       {"Fm0"}},
      {"drawn by a form that inherits it: kept", "/Fm0 Do", {}, {"Im0"}, {}},
      {"the copy draws neither: both dropped, sorted",
       "/Fm0R1 Do",
       {{"Fm0R1", kBindCopy}},
       {"Im0", "Fm0"},
       {"Fm0", "Im0"}},
      {"a Type 3 glyph procedure draws it: kept", "BT /T3 12 Tf (a) Tj ET", {}, {"Im0"}, {}},
      {"no text, no procedure: dropped", "q Q", {}, {"Im0"}, {"Im0"}},
      {"an undecodable form: nothing pruned", "/Fm1 Do", {}, {"Im0"}, {}},
      {"no candidates", "/Fm0 Do", {}, {}, {}},
  };
  const Document doc = bind_doc();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto ops = bind_ops(c.ops);
    EXPECT_EQ(xobject::prune_page_bindings(doc, kBindPage, c.added, c.candidates, ops), c.pruned);
  }
}

TEST(SurgeryBindings, StrictWalksNeedEveryNameBound) {
  struct Case {
    const char* ops;
    bool strict_complete;
  };
  const std::vector<Case> cases = {
      {"BT (x) Tj ET", false},            // text before any font
      {"/Nowhere Do", false},             // an XObject no scope binds
      {"/P0 scn", false},                 // no pattern P0
      {"/G9 gs", false},                  // no graphics state G9
      {"BT /F9 12 Tf (x) Tj ET", false},  // a font no resources define
      {"BT /F1 12 Tf (x) Tj ET /Fm0 Do", true},
  };
  const Document doc = bind_doc();
  const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc, kBindPage));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    const auto ops = bind_ops(c.ops);
    BindingCache cache;
    EXPECT_EQ(name_use(doc, cache, root, kBindPage, ops, /*strict=*/true).complete,
              c.strict_complete);
    EXPECT_TRUE(name_use(doc, cache, root, kBindPage, ops, /*strict=*/false).complete);
  }
  // What the walk saw of the last case: Im0 reached through Fm0 and /a.
  BindingCache cache;
  const NameUse use =
      name_use(doc, cache, root, kBindPage, bind_ops("BT /F1 12 Tf (x) Tj ET /Fm0 Do"), true);
  EXPECT_EQ(use.drawn, (std::unordered_set<std::string>{"Fm0", "Im0"}));
  EXPECT_EQ(use.own_bound, (std::unordered_set<std::string>{"Fm0", "Im0"}));
}

// A Type 3 font written into the /Font dictionary itself, with resources of
// its own: its procedures look up names no object owns.
TEST(SurgeryBindings, DirectType3FontWithResourcesMakesTextWalksIncomplete) {
  Document doc = bind_doc();
  Dictionary& res = *doc.objects[kBindPage].as_dict()->get("Resources")->as_dict();
  res.get("Font")->as_dict()->set(
      "T4", Object(dict_of({{"Type", name("Font")},
                            {"Subtype", name("Type3")},
                            {"CharProcs", Object(dict_of({{"b", ref(13)}}))},
                            {"Resources",
                             Object(dict_of({{"XObject", Object(dict_of({{"X", ref(11)}}))}}))}})));
  const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc, kBindPage));
  BindingCache cache;
  EXPECT_FALSE(
      name_use(doc, cache, root, kBindPage, bind_ops("BT /F1 1 Tf (x) Tj ET"), false).complete);
  EXPECT_TRUE(name_use(doc, cache, root, kBindPage, bind_ops("/Fm0 Do"), false).complete);
}

TEST(SurgeryBindings, WalkGivesUpPastItsStreamBudget) {
  for (const size_t forms : {kMaxNameWalkStreams, kMaxNameWalkStreams + 1}) {
    SCOPED_TRACE(forms);
    Document doc = bind_doc();
    Dictionary& xobjects =
        *doc.objects[kBindPage].as_dict()->get("Resources")->as_dict()->get("XObject")->as_dict();
    std::vector<ContentOp> ops;
    for (size_t i = 0; i < forms; ++i) {
      const ObjectId id{static_cast<uint32_t>(1000 + i), 0};
      doc.objects[id] = bind_form("q Q");
      const std::string key = "X" + std::to_string(i);
      // Appended directly: set() looks every key up, quadratic at this size.
      xobjects.entries().emplace_back(key, Object(id));
      ops.push_back(ContentOp{"Do", {Object(Name{key})}});
    }
    const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc, kBindPage));
    BindingCache cache;
    EXPECT_EQ(name_use(doc, cache, root, kBindPage, ops, false).complete,
              forms <= kMaxNameWalkStreams);
  }
}

TEST(SurgeryBindings, OriginResourcesFollowThePageTreeOnlyThroughReferences) {
  Document doc = bind_doc();
  doc.objects[{2, 0}].as_dict()->set("Resources", Object(dict_of({{"ProcSet", name("PDF")}})));
  EXPECT_EQ(origin_resources(doc, kBindPage).size(), 2U);
  // A direct /Parent dictionary is not followed.
  doc.objects[kBindPage].as_dict()->set("Parent", *doc.find({2, 0}));
  EXPECT_EQ(origin_resources(doc, kBindPage).size(), 1U);
  EXPECT_TRUE(origin_resources(doc, {999, 0}).empty());
}

TEST(SurgeryBindings, ScopeWithBindsTheCopiesWithoutTouchingTheOriginal) {
  const Document doc = bind_doc();
  const hidden::HiddenScope original = hidden::stream_scope(doc, {10, 0}, {});
  const std::vector<Binding> added = {{"Fm0R1", kBindCopy}};
  const hidden::HiddenScope with = scope_with(original, added);
  EXPECT_TRUE(with.has_resources);
  EXPECT_EQ(with.xobjects.at("Fm0R1"), kBindCopy);
  EXPECT_FALSE(original.has_resources);
  EXPECT_TRUE(original.xobjects.empty());
}

}  // namespace
}  // namespace velmora::pdf::paint::bindings
