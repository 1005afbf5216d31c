// Marked content of removed operations and the structure texts about it: the stack over nested
// BDC/BMC/EMC (inline MCIDs and property-list names), the replay at given operation indexes, and
// the alternate scrub, which selects only elements that reach a scrubbed MCID of this page (by a
// bare /K, a marked-content reference, the element's /Pg), whether the element is an object of its
// own or written inside another, and stays bounded on a structure tree shared as a graph.
#include "pdf/surgery/structtree.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::paint::structtree {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;

std::vector<ContentOp> st_ops(std::string_view content) {
  auto ops = decode_content_hardened(content);
  EXPECT_TRUE(ops) << ops.error().text();
  return ops ? *ops : std::vector<ContentOp>{};
}

struct StackCase {
  std::string_view label;
  std::string_view content;
  std::vector<size_t> removed;
  std::set<int64_t> mcids;
  std::set<std::string> names;
};

TEST(StructtreeMcidStack, RecordsWhatEnclosesEachRemovedOperation) {
  const std::vector<StackCase> cases = {
      {"inline MCID", "/Span <</MCID 3>> BDC (x) Tj EMC", {1}, {3}, {}},
      {"property-list name", "/Span /P1 BDC (x) Tj EMC", {1}, {}, {"P1"}},
      {"nested sequences",
       "/P <</MCID 2>> BDC /Span <</MCID 7>> BDC (x) Tj EMC EMC",
       {2},
       {2, 7},
       {}},
      {"the EMC closes its own sequence",
       "/P <</MCID 2>> BDC /Span <</MCID 7>> BDC (x) Tj EMC (y) Tj EMC",
       {3},
       {2},
       {}},
      {"after the inner sequence",
       "/P <</MCID 2>> BDC /Span <</MCID 7>> BDC EMC (y) Tj EMC",
       {3},
       {2},
       {}},
      {"BMC gives no MCID but keeps the nesting",
       "/P <</MCID 2>> BDC /Artifact BMC (x) Tj EMC (y) Tj EMC",
       {2, 4},
       {2},
       {}},
      {"stray EMC ignored", "EMC EMC /P <</MCID 4>> BDC (x) Tj EMC", {3}, {4}, {}},
      {"a real MCID is no MCID", "/P <</MCID 4.0>> BDC (x) Tj EMC", {1}, {}, {}},
      {"outside every sequence", "/P <</MCID 4>> BDC EMC (x) Tj", {2}, {}, {}},
      {"index past the list", "/P <</MCID 4>> BDC (x) Tj EMC", {9}, {}, {}},
      {"names and MCIDs together",
       "/Sect /P9 BDC /P <</MCID 5>> BDC (x) Tj EMC EMC (y) Tj",
       {2, 5},
       {5},
       {"P9"}},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<ContentOp> ops = st_ops(c.content);
    ScrubbedMcids scrubbed;
    record_mcids_at_indices(scrubbed, ops, c.removed);
    EXPECT_EQ(scrubbed.mcids, c.mcids);
    EXPECT_EQ(scrubbed.property_keys, c.names);
  }
}

// The rewrite tracks every operation and records at those it changes; the
// stack remembers what it already recorded, so recording again after pops
// and pushes, or into a second set, still gets every enclosing MCID.
TEST(StructtreeMcidStack, RecordsAgainAfterPopsAndIntoAnotherSet) {
  const std::vector<ContentOp> ops =
      st_ops("/P <</MCID 1>> BDC /S <</MCID 2>> BDC EMC /S <</MCID 3>> BDC EMC EMC");
  ASSERT_EQ(ops.size(), 6u);
  McidStack stack;
  ScrubbedMcids first;
  ScrubbedMcids second;
  track_mcid_stack(stack, ops[0]);
  track_mcid_stack(stack, ops[1]);
  record_active_mcids(first, stack);
  track_mcid_stack(stack, ops[2]);
  track_mcid_stack(stack, ops[3]);
  record_active_mcids(first, stack);
  record_active_mcids(second, stack);
  EXPECT_EQ(first.mcids, (std::set<int64_t>{1, 2, 3}));
  EXPECT_EQ(second.mcids, (std::set<int64_t>{1, 3}));
  for (size_t i = 4; i < ops.size(); ++i) track_mcid_stack(stack, ops[i]);
  EXPECT_TRUE(stack.open.empty());
}

// Catalog 1, page tree 2, pages 3 and 4: the builder numbers objects in order.
constexpr ObjectId kStPage{3, 0};
constexpr ObjectId kStOther{4, 0};

testkit::PdfBuilder st_two_pages() {
  testkit::PdfBuilder b;
  b.add_page();
  b.add_page();
  return b;
}

Document st_finish(const testkit::PdfBuilder& b) {
  Document doc = b.finish();
  auto pages = page_list(doc);
  EXPECT_TRUE(pages && *pages == (std::vector<ObjectId>{kStPage, kStOther}));
  return doc;
}

const Dictionary* st_dict(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  return o != nullptr ? o->as_dict() : nullptr;
}

struct ScrubCase {
  std::string_view label;
  Object k;
  bool own_pg;  // the element's /Pg names this page
  bool scrubbed;
};

TEST(StructtreeScrub, SelectsOnlyElementsReachingAScrubbedMcidOfThisPage) {
  const std::vector<ScrubCase> cases = {
      {"bare MCID with the element's /Pg", Object(int64_t{5}), true, true},
      {"bare MCID without /Pg", Object(int64_t{5}), false, false},
      {"bare MCID not scrubbed", Object(int64_t{6}), true, false},
      {"MCR without /Pg takes the element's", Object(dict_of({{"Type", name("MCR")}, {"MCID", 5}})),
       true, true},
      {"MCR naming another page",
       Object(dict_of({{"Type", name("MCR")}, {"Pg", Object(kStOther)}, {"MCID", 5}})), true,
       false},
      {"MCR naming this page on an element without /Pg",
       Object(dict_of({{"Type", name("MCR")}, {"Pg", Object(kStPage)}, {"MCID", 5}})), false, true},
      {"MCR written without /Type", Object(dict_of({{"Pg", Object(kStPage)}, {"MCID", 5}})), false,
       true},
      {"array of MCIDs", Object(Array{Object(int64_t{9}), Object(int64_t{5})}), true, true},
      {"OBJR", Object(dict_of({{"Type", name("OBJR")}, {"Obj", Object(kStPage)}})), true, false},
      {"nested element with its own /Pg",
       Object(dict_of({{"S", name("Span")}, {"Pg", Object(kStPage)}, {"K", 5}})), false, true},
      {"nested element does not inherit /Pg", Object(dict_of({{"S", name("Span")}, {"K", 5}})),
       true, false},
  };
  for (const ScrubCase& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b = st_two_pages();
    Dictionary elem = dict_of({{"S", name("Figure")}, {"ActualText", literal("John Smith")}});
    if (c.own_pg) elem.set("Pg", Object(kStPage));
    elem.set("K", c.k);
    const ObjectId id = b.add_object(Object(elem));
    ScrubbedMcids scrubbed;
    scrubbed.mcids = {5};
    Document doc = st_finish(b);
    EXPECT_EQ(scrub_struct_text_alternates(doc, kStPage, scrubbed), c.scrubbed ? 1u : 0u);
    const Dictionary* after = st_dict(doc, id);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->contains("ActualText"), !c.scrubbed);
  }
}

TEST(StructtreeScrub, RemovesEveryAlternateAndCountsTheElementOnce) {
  testkit::PdfBuilder b = st_two_pages();
  const ObjectId id = b.add_object(Object(dict_of({{"S", name("Span")},
                                                   {"Pg", Object(kStPage)},
                                                   {"K", 5},
                                                   {"ActualText", literal("John Smith")},
                                                   {"Alt", literal("John")},
                                                   {"E", literal("J. Smith")},
                                                   {"T", literal("Smith")},
                                                   {"Lang", literal("en")}})));
  Document doc = st_finish(b);
  ScrubbedMcids scrubbed;
  scrubbed.mcids = {5};
  EXPECT_EQ(scrub_struct_text_alternates(doc, kStPage, scrubbed), 1u);
  const Dictionary* after = st_dict(doc, id);
  ASSERT_NE(after, nullptr);
  for (std::string_view key : {"ActualText", "Alt", "E", "T"})
    EXPECT_FALSE(after->contains(key)) << key;
  EXPECT_TRUE(after->contains("Lang"));
  EXPECT_TRUE(after->contains("K"));
}

// Elements written inside another object (the root's /K array, a parent's
// /K array) hold the same texts as those of their own.
TEST(StructtreeScrub, ReachesElementsWrittenInsideOtherObjects) {
  testkit::PdfBuilder b = st_two_pages();
  Dictionary inner = dict_of({{"S", name("Span")},
                              {"Pg", Object(kStPage)},
                              {"K", 5},
                              {"ActualText", literal("John Smith")}});
  Dictionary untouched =
      dict_of({{"S", name("Span")}, {"Pg", Object(kStPage)}, {"K", 6}, {"Alt", literal("kept")}});
  Dictionary parent = dict_of({{"S", name("P")}, {"K", Array{Object(inner), Object(untouched)}}});
  const ObjectId root = b.add_object(
      Object(dict_of({{"Type", name("StructTreeRoot")}, {"K", Array{Object(parent)}}})));
  Document doc = st_finish(b);
  ScrubbedMcids scrubbed;
  scrubbed.mcids = {5};
  EXPECT_EQ(scrub_struct_text_alternates(doc, kStPage, scrubbed), 1u);
  const Dictionary* after = st_dict(doc, root);
  ASSERT_NE(after, nullptr);
  const Array& kids = *after->get("K")->as_array()->front().as_dict()->get("K")->as_array();
  EXPECT_FALSE(kids[0].as_dict()->contains("ActualText"));
  EXPECT_TRUE(kids[1].as_dict()->contains("Alt"));
}

// `/Span /P1 BDC`: the MCID lives in the page's /Properties, the property
// list written there directly or through a reference.
TEST(StructtreeScrub, ResolvesPropertyListNamesThroughThePageResources) {
  for (const bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "indirect property list" : "direct property list");
    testkit::PdfBuilder b = st_two_pages();
    Dictionary list = dict_of({{"MCID", 5}});
    Object entry = Object(list);
    if (indirect) entry = Object(b.add_object(Object(list)));
    const ObjectId elem = b.add_object(Object(dict_of({{"S", name("Span")},
                                                       {"Pg", Object(kStPage)},
                                                       {"K", 5},
                                                       {"ActualText", literal("John")}})));
    Document doc = st_finish(b);
    doc.find(kStPage)->as_dict()->set(
        "Resources", Object(dict_of({{"Properties", Object(dict_of({{"P1", entry}}))}})));

    ScrubbedMcids scrubbed;
    record_mcids_at_indices(scrubbed, st_ops("/Span /P1 BDC (John) Tj EMC"),
                            std::vector<size_t>{1});
    ASSERT_FALSE(scrubbed.empty());
    EXPECT_EQ(scrub_struct_text_alternates(doc, kStPage, scrubbed), 1u);
    EXPECT_FALSE(st_dict(doc, elem)->contains("ActualText"));
  }
}

TEST(StructtreeScrub, UnknownPropertyListNameSelectsNothing) {
  testkit::PdfBuilder b = st_two_pages();
  b.add_object(Object(
      dict_of({{"S", name("Span")}, {"Pg", Object(kStPage)}, {"K", 5}, {"Alt", literal("x")}})));
  Document doc = st_finish(b);
  ScrubbedMcids scrubbed;
  scrubbed.property_keys = {"P1"};
  EXPECT_EQ(scrub_struct_text_alternates(doc, kStPage, scrubbed), 0u);
}

// A tree whose levels each name the next one eight times: 8^10 paths from
// the top, far more than any real tree holds. The scrub stops at its step
// budget and scrubs what it could not clear, instead of running for hours.
TEST(StructtreeScrub, SharedSubtreesEndAtTheStepBudget) {
  testkit::PdfBuilder b = st_two_pages();
  constexpr size_t kLevels = 11;
  std::vector<ObjectId> ids;
  ids.push_back(
      b.add_object(Object(dict_of({{"S", name("Span")}, {"K", 7}, {"Alt", literal("x")}}))));
  for (size_t level = 1; level < kLevels; ++level) {
    Array kids(8, Object(ids.back()));
    ids.push_back(
        b.add_object(Object(dict_of({{"S", name("Div")}, {"K", kids}, {"Alt", literal("x")}}))));
  }
  Document doc = st_finish(b);
  ScrubbedMcids scrubbed;
  scrubbed.mcids = {5};
  const uint64_t changed = scrub_struct_text_alternates(doc, kStPage, scrubbed);
  // The lower levels (lower numbers, examined first) are cleared within the
  // budget; it runs out somewhere above them.
  EXPECT_GE(changed, 1u);
  EXPECT_LT(changed, kLevels);
  EXPECT_TRUE(st_dict(doc, ids.front())->contains("Alt"));
  EXPECT_FALSE(st_dict(doc, ids.back())->contains("Alt"));
}

}  // namespace
}  // namespace velmora::pdf::paint::structtree
