// The page list: order through nested trees, the refusals of broken trees
// (loops, missing kids, depth), inherited attributes and content lists.
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::pdf {
namespace {

using testkit::name;
using testkit::ref;

Array refs(std::initializer_list<uint32_t> nums) {
  Array a;
  for (uint32_t n : nums) a.push_back(ref(n));
  return a;
}

class PageTree {
 public:
  PageTree() {
    doc_.trailer.set("Root", ref(1));
    Dictionary catalog;
    catalog.set("Type", name("Catalog"));
    catalog.set("Pages", ref(2));
    doc_.objects[{1, 0}] = Object(catalog);
  }
  // A /Pages node; `parent` 0 for the root.
  Dictionary& node(uint32_t num, std::initializer_list<uint32_t> kids, uint32_t parent = 0) {
    Dictionary d;
    d.set("Type", name("Pages"));
    d.set("Kids", Object(refs(kids)));
    if (parent != 0) d.set("Parent", ref(parent));
    return *(doc_.objects[{num, 0}] = Object(d)).as_dict();
  }
  Dictionary& page(uint32_t num, uint32_t parent) {
    Dictionary d;
    d.set("Type", name("Page"));
    d.set("Parent", ref(parent));
    return *(doc_.objects[{num, 0}] = Object(d)).as_dict();
  }
  Document& doc() { return doc_; }

 private:
  Document doc_;
};

std::vector<uint32_t> numbers(const std::vector<ObjectId>& ids) {
  std::vector<uint32_t> out;
  for (ObjectId id : ids) out.push_back(id.num);
  return out;
}

// A memo in use answers for its document on this thread until its last use ends; a dropped memo
// lists the tree as it is now.
TEST(PageListMemoTest, UsesAnswerFromOneListingUntilTheLastEnds) {
  PageTree t;
  t.node(2, {3, 4});
  t.page(3, 2);
  t.page(4, 2);
  PageListMemo memo;
  const auto add_page = [&] {
    t.page(5, 2);
    t.doc().objects[{2, 0}].as_dict()->set("Kids", Object(refs({3, 4, 5})));
  };
  {
    const PageListUse outer(t.doc(), memo);
    EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3, 4}));
    {
      const PageListUse inner(t.doc(), memo);
      // Only a holder that breaks its promise changes the document here: the memo answers.
      add_page();
      EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3, 4}));
    }
    EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3, 4}));
    memo.drop();
    EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3, 4, 5}));
  }
  // No use: every call lists the tree.
  t.doc().objects[{2, 0}].as_dict()->set("Kids", Object(refs({4})));
  EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{4}));
  // A use of another document leaves this one listed afresh.
  Document other;
  PageListMemo other_memo;
  const PageListUse use(other, other_memo);
  EXPECT_FALSE(page_list(other));
  t.doc().objects[{2, 0}].as_dict()->set("Kids", Object(refs({3})));
  EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3}));
}

// Uses that overlap may end in any order: the newest use alive answers, from its own memo, and a
// memo whose use has ended (and that may be gone) is never asked again. page_list_afresh never
// asks a memo.
TEST(PageListMemoTest, OverlappingUsesEndInAnyOrder) {
  PageTree t;
  t.node(2, {3});
  t.page(3, 2);
  t.page(4, 2);
  const auto kids = [&](std::initializer_list<uint32_t> nums) {
    t.doc().objects[{2, 0}].as_dict()->set("Kids", Object(refs(nums)));
  };
  auto first_memo = std::make_unique<PageListMemo>();
  std::optional<PageListUse> first(std::in_place, t.doc(), *first_memo);
  EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3}));
  kids({3, 4});
  PageListMemo second_memo;
  {
    const PageListUse second(t.doc(), second_memo);
    EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(numbers(*page_list_afresh(t.doc())), (std::vector<uint32_t>{3, 4}));
    first.reset();
    first_memo.reset();
    EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{3, 4}));
    kids({4});
    EXPECT_EQ(numbers(*page_list_afresh(t.doc())), (std::vector<uint32_t>{4}));
  }
  EXPECT_EQ(numbers(*page_list(t.doc())), (std::vector<uint32_t>{4}));
}

TEST(PageListTest, NestedTreeInPageOrder) {
  PageTree t;
  t.node(2, {10, 3, 11});
  t.node(3, {12, 4}, 2);
  t.node(4, {13, 14}, 3);
  for (uint32_t p : {10, 11}) t.page(p, 2);
  t.page(12, 3);
  for (uint32_t p : {13, 14}) t.page(p, 4);
  // A kid without /Type and without /Kids counts as a page.
  t.doc().objects[{14, 0}].as_dict()->remove("Type");
  auto pages = page_list(t.doc());
  ASSERT_TRUE(pages.has_value()) << pages.error().message;
  EXPECT_EQ(numbers(*pages), (std::vector<uint32_t>{10, 12, 13, 14, 11}));
}

TEST(PageListTest, BrokenTreesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(PageTree&)> setup;
    ObjErrorKind kind;
    std::string message;
  } cases[] = {
      {"loop back to an ancestor",
       [](PageTree& t) {
         t.node(2, {3});
         t.node(3, {2}, 2);
       },
       ObjErrorKind::kCorrupt, "page tree loops back to object 2 0"},
      {"node that is its own kid",
       [](PageTree& t) {
         t.node(2, {3});
         t.node(3, {4, 3}, 2);
         t.page(4, 3);
       },
       ObjErrorKind::kCorrupt, "page tree loops back to object 3 0"},
      {"pages node shared by two parents",
       [](PageTree& t) {
         t.node(2, {3, 4});
         t.node(3, {5}, 2);
         t.node(4, {5}, 2);
         t.node(5, {6}, 3);
         t.page(6, 5);
       },
       ObjErrorKind::kCorrupt, "page tree reaches object 5 0 twice"},
      {"missing kid", [](PageTree& t) { t.node(2, {9}); }, ObjErrorKind::kNotFound,
       "object ID 9 0 not found"},
      {"kid not a reference",
       [](PageTree& t) { t.node(2, {}).set("Kids", Object(Array{Object(3)})); },
       ObjErrorKind::kCorrupt, "page tree node 2 0 has a kid that is not a reference"},
      {"pages node without kids", [](PageTree& t) { t.node(2, {}).remove("Kids"); },
       ObjErrorKind::kCorrupt, "page tree node 2 0 has no /Kids array"},
      {"node not a dictionary",
       [](PageTree& t) {
         t.doc().objects[{2, 0}] = Object(7);
       },
       ObjErrorKind::kCorrupt, "page tree node 2 0 is not a dictionary"},
      {"catalog without pages",
       [](PageTree& t) {
         t.doc().objects[{1, 0}].as_dict()->remove("Pages");
       },
       ObjErrorKind::kCorrupt, "catalog has no /Pages reference"},
      {"no root", [](PageTree& t) { t.doc().trailer.remove("Root"); }, ObjErrorKind::kCorrupt,
       "trailer has no /Root reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageTree t;
    c.setup(t);
    auto pages = page_list(t.doc());
    ASSERT_FALSE(pages.has_value());
    EXPECT_EQ(pages.error().kind, c.kind);
    EXPECT_EQ(pages.error().message, c.message);
  }
}

// A page listed more than once is a page at each place (as qpdf counts
// it); after make_repeated_pages_distinct every place has an object of its
// own, and the list names each once.
TEST(PageListTest, RepeatedPagesAreListedAndMadeDistinct) {
  struct Case {
    const char* name;
    std::function<void(PageTree&)> setup;
    std::vector<uint32_t> listed;
    size_t copies;
  } cases[] = {
      {"twice in one /Kids",
       [](PageTree& t) {
         t.node(2, {5, 6, 5});
         t.page(5, 2);
         t.page(6, 2);
       },
       {5, 6, 5},
       1},
      {"under two nodes",
       [](PageTree& t) {
         t.node(2, {3, 4});
         t.node(3, {5}, 2);
         t.node(4, {5, 5}, 2);
         t.page(5, 3);
       },
       {5, 5, 5},
       2},
      {"two nodes sharing one indirect /Kids array",
       [](PageTree& t) {
         t.node(2, {3, 4});
         t.node(3, {}, 2).set("Kids", ref(9));
         t.node(4, {}, 2).set("Kids", ref(9));
         t.doc().objects[{9, 0}] = Object(refs({5}));
         t.page(5, 3);
       },
       {5, 5},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageTree t;
    c.setup(t);
    auto pages = page_list(t.doc());
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    EXPECT_EQ(numbers(*pages), c.listed);

    auto copies = make_repeated_pages_distinct(t.doc());
    ASSERT_TRUE(copies.has_value()) << copies.error().message;
    EXPECT_EQ(*copies, c.copies);
    auto after = page_list(t.doc());
    ASSERT_TRUE(after.has_value()) << after.error().message;
    ASSERT_EQ(after->size(), c.listed.size());
    EXPECT_EQ(after->front(), pages->front());
    std::set<ObjectId> distinct(after->begin(), after->end());
    EXPECT_EQ(distinct.size(), after->size());
    for (ObjectId id : *after) {
      const Dictionary& page = *t.doc().find(id)->as_dict();
      // Each copy names the node that lists it as its parent.
      const ObjectId parent = *page.get("Parent")->as_ref();
      const Object& kids = t.doc().resolve(*t.doc().find(parent)->as_dict()->get("Kids"));
      EXPECT_NE(std::find(kids.as_array()->begin(), kids.as_array()->end(), Object(id)),
                kids.as_array()->end());
    }
    EXPECT_EQ(*make_repeated_pages_distinct(t.doc()), 0U);
  }
  // No number left for a copy: a kLimit error, nothing wrapped to 0.
  PageTree t;
  t.node(2, {5, 5});
  t.page(5, 2);
  t.doc().declared_size = 0xFFFFFFFF;
  auto full = make_repeated_pages_distinct(t.doc());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, ObjErrorKind::kLimit);
  EXPECT_FALSE(t.doc().objects.contains({0, 0}));
}

TEST(PageListTest, DepthIsBounded) {
  // A chain of nodes one deeper than the bound, with a page at the bottom.
  auto chain = [](size_t levels) {
    PageTree t;
    uint32_t n = 2;
    for (size_t i = 0; i < levels; ++i, ++n) t.node(n, {n + 1}, n == 2 ? 0 : n - 1);
    t.page(n, n - 1);
    return t;
  };
  PageTree ok = chain(kMaxPageTreeDepth);
  auto pages = page_list(ok.doc());
  ASSERT_TRUE(pages.has_value()) << pages.error().message;
  EXPECT_EQ(pages->size(), 1U);
  PageTree deep = chain(kMaxPageTreeDepth + 1);
  auto refused = page_list(deep.doc());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ObjErrorKind::kLimit);
  EXPECT_TRUE(refused.error().message.starts_with("limit:page-tree-depth"))
      << refused.error().message;
}

TEST(PageAttributeTest, InheritedFromNearestAncestor) {
  PageTree t;
  Dictionary& root = t.node(2, {3});
  root.set("MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)}));
  root.set("Rotate", Object(90));
  root.set("Resources", ref(20));
  t.doc().objects[{20, 0}] = Object(Dictionary{});
  Dictionary& mid = t.node(3, {4}, 2);
  mid.set("Rotate", Object(180));
  Dictionary& page = t.page(4, 3);
  page.set("CropBox", Object(Array{Object(1), Object(2), Object(3), Object(4)}));

  ObjectId p{4, 0};
  const Object* rotate = inherited_attribute(t.doc(), p, InheritedKey::kRotate);
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(*rotate->as_int(), 180);
  const Object* media = inherited_attribute(t.doc(), p, InheritedKey::kMediaBox);
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(*(*media->as_array())[2].as_int(), 612);
  const Object* crop = inherited_attribute(t.doc(), p, InheritedKey::kCropBox);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(*(*crop->as_array())[0].as_int(), 1);
  // The reference is followed to the resources dictionary itself.
  const Object* res = inherited_attribute(t.doc(), p, InheritedKey::kResources);
  ASSERT_NE(res, nullptr);
  EXPECT_TRUE(res->is_dict());
  // A /Parent loop ends the walk instead of spinning.
  mid.remove("Rotate");
  t.doc().objects[{2, 0}].as_dict()->set("Parent", ref(3));
  t.doc().objects[{2, 0}].as_dict()->remove("Rotate");
  EXPECT_EQ(inherited_attribute(t.doc(), p, InheritedKey::kRotate), nullptr);
}

TEST(PageContentsTest, StreamArrayAndDirectForms) {
  PageTree t;
  t.node(2, {3, 4, 5, 6});
  t.page(3, 2).set("Contents", ref(10));
  t.doc().objects[{10, 0}] = Object(Stream{});
  t.page(4, 2).set("Contents", ref(11));
  t.doc().objects[{11, 0}] = Object(refs({12, 13}));
  t.page(5, 2).set("Contents", Object(Array{ref(14), Object(Null{}), ref(15)}));
  t.page(6, 2);
  auto ids = [&](uint32_t page) { return numbers(page_contents(t.doc(), ObjectId{page, 0})); };
  EXPECT_EQ(ids(3), (std::vector<uint32_t>{10}));
  EXPECT_EQ(ids(4), (std::vector<uint32_t>{12, 13}));
  EXPECT_EQ(ids(5), (std::vector<uint32_t>{14, 15}));
  EXPECT_TRUE(ids(6).empty());
  EXPECT_TRUE(ids(99).empty());
}

}  // namespace
}  // namespace velmora::pdf
