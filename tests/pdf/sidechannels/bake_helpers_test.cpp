// The baking helpers on loosely built objects: inherited lookups through
// /Parent chains (grandparents, loops, null values), reference chains past
// the hop bound, rectangles of every shape, the text-string encodings, the
// number format of baked content and the /Contents rebuild.
#include "pdf/sidechannels/bake_helpers.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"

namespace velmora::pdf::bake {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::number;
using testkit::ref;

Document helpers_test_doc() {
  Document doc;
  return doc;
}

void put(Document& doc, uint32_t num, Object o) { doc.objects[ObjectId{num, 0}] = std::move(o); }

TEST(BakeInheritedTest, ParentChains) {
  Document doc = helpers_test_doc();
  // 10 <- 11 <- 12: the grandparent holds /DA and /V; 11 holds /V (x).
  put(doc, 10, Object(dict_of({{"DA", literal("/Helv 0 Tf")}, {"V", literal("root")}})));
  put(doc, 11, Object(dict_of({{"Parent", ref(10)}, {"V", ref(20)}})));
  put(doc, 20, Object(literal("x")));
  put(doc, 12, Object(dict_of({{"Parent", ref(11)}, {"V", Object(Null{})}})));
  // A loop 30 -> 31 -> 30 that never holds the key.
  put(doc, 30, Object(dict_of({{"Parent", ref(31)}})));
  put(doc, 31, Object(dict_of({{"Parent", ref(30)}})));
  // A /Parent that dangles, and one that names a number.
  put(doc, 40, Object(dict_of({{"Parent", ref(99)}})));
  put(doc, 41, Object(dict_of({{"Parent", ref(42)}})));
  put(doc, 42, Object(int64_t{7}));

  struct Case {
    uint32_t start;
    std::string_view key;
    std::optional<Object> want;
  };
  const std::vector<Case> cases = {
      {12, "DA", literal("/Helv 0 Tf")},  // two levels up
      {12, "V", literal("x")},   // null on the widget falls through, the parent's ref resolved
      {30, "DA", std::nullopt},  // a loop ends the search
      {40, "DA", std::nullopt},          {41, "DA", std::nullopt},
  };
  for (const Case& c : cases) {
    const Dictionary* start = doc.find(ObjectId{c.start, 0})->as_dict();
    EXPECT_EQ(inherited(doc, *start, c.key), c.want) << c.start << " " << c.key;
  }
  // A direct /Parent dictionary is walked too.
  Dictionary leaf = dict_of({{"Parent", Object(dict_of({{"Parent", ref(10)}}))}});
  EXPECT_EQ(inherited(doc, leaf, "DA"), literal("/Helv 0 Tf"));
}

TEST(BakeInheritedTest, StopsAfterTheLevelBound) {
  Document doc = helpers_test_doc();
  // A chain 1 -> 2 -> ... -> 100 whose last node holds the key.
  constexpr uint32_t kChain = 100;
  for (uint32_t n = 1; n < kChain; ++n) put(doc, n, Object(dict_of({{"Parent", ref(n + 1)}})));
  put(doc, kChain, Object(dict_of({{"K", number(1)}})));
  const uint32_t last_found = kChain - kMaxInheritLevels + 1;
  EXPECT_EQ(inherited(doc, *doc.find({last_found, 0})->as_dict(), "K"), number(1));
  EXPECT_EQ(inherited(doc, *doc.find({last_found - 1, 0})->as_dict(), "K"), std::nullopt);
}

TEST(BakeResolveTest, HopBoundAndDanglingReferences) {
  Document doc = helpers_test_doc();
  // 1 -> 2 -> ... -> 40 (an integer).
  for (uint32_t n = 1; n < 40; ++n) put(doc, n, ref(n + 1));
  put(doc, 40, number(5));
  // From ref(n) the number is n - 40 + 1 hops away.
  EXPECT_EQ(resolve(doc, ref(41 - kMaxRefHops)), number(5));
  EXPECT_EQ(resolve(doc, ref(40 - kMaxRefHops)), ref(40));  // the 33rd reference comes back
  EXPECT_EQ(resolve(doc, ref(77)), ref(77));
  EXPECT_EQ(page::resolve_to_dict_id(doc, {1, 0}), std::nullopt);
  put(doc, 50, ref(51));
  put(doc, 51, Object(dict_of({})));
  EXPECT_EQ(page::resolve_to_dict_id(doc, {50, 0}), (ObjectId{51, 0}));
}

TEST(BakeRect4Test, Shapes) {
  Document doc = helpers_test_doc();
  put(doc, 5, number(10));
  put(doc, 6, Object(Array{number(0), number(0), ref(5), number(20.5)}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Object in;
    std::optional<Rect4f> want;
  };
  const std::vector<Case> cases = {
      {Object(Array{number(100), number(50), number(0), number(0)}), Rect4f{0, 0, 100, 50}},
      {Object(Array{number(0), number(0), number(10)}), std::nullopt},
      {Object(Array{number(0), number(0), literal("a"), number(10)}), std::nullopt},
      {ref(6), Rect4f{0, 0, 10, 20.5F}},
      {Object(Array{Object(nan), number(1), number(4), number(3)}), Rect4f{4, 1, 4, 3}},
      {number(3), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rect4(doc, c.in), c.want);
}

TEST(BakeDecodeTextTest, Encodings) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {std::string_view("\xFE\xFF\x00\x41\xD8\x00", 6), "A\xEF\xBF\xBD"},
      {std::string_view("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xEF\xBB\xBF"
       "A",
       "A"},
      {"\xEF\xBB\xBF"
       "A\xFF",
       "A\xEF\xBF\xBD"},
      {"A\xE9", "A\xC3\xA9"},
      {"\x80", "\xC2\x80"},
      {"\xFE\xFF", ""},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_pdf_text(c.in), c.want);
}

TEST(BakeFnumTest, NumberFormat) {
  struct Case {
    float in;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {1.0F / 3.0F, "0.3333"},
      {1.5F, "1.5"},
      {0.00001F, "0"},
      {-0.00001F, "0"},
      {12345678.0F, "12345678"},
      {-0.0F, "0"},
      {-3.0F, "-3"},
      {612.0F, "612"},
      {-2.25F, "-2.25"},
      // Non-finite input would put "nan" or "inf" into a content stream.
      {std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::infinity(), "0"},
      {-std::numeric_limits<float>::infinity(), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(page::fnum(c.in), c.want) << c.in;
}

TEST(BakeRebuildContentsTest, PrefixPresentSuffix) {
  struct Case {
    std::optional<Object> contents;  // the page's /Contents
    std::optional<ObjectId> prefix;
    Array want;
  };
  const std::vector<Case> cases = {
      {ref(3), ObjectId{8, 0}, Array{ref(8), ref(3), ref(9)}},
      {std::nullopt, ObjectId{8, 0}, Array{ref(8), ref(9)}},
      {std::nullopt, std::nullopt, Array{ref(9)}},
      {ref(4), std::nullopt, Array{ref(3), ref(5), ref(9)}},  // a shared array, copied
      {Object(Array{ref(3)}), std::nullopt, Array{ref(3), ref(9)}},
      {number(1), std::nullopt, Array{ref(9)}},
  };
  for (const Case& c : cases) {
    Document doc = helpers_test_doc();
    put(doc, 3, Object(Stream{}));
    put(doc, 5, Object(Stream{}));
    put(doc, 4, Object(Array{ref(3), ref(5)}));
    Dictionary page = dict_of({{"Type", name("Page")}});
    if (c.contents) page.set("Contents", *c.contents);
    put(doc, 2, Object(std::move(page)));
    ASSERT_TRUE(plumbing::rebuild_page_contents(doc, {2, 0}, c.prefix, 9));
    EXPECT_EQ(*doc.find({2, 0})->as_dict()->get("Contents"), Object(c.want));
    EXPECT_EQ(*doc.find({4, 0}), Object(Array{ref(3), ref(5)}));
  }
  Document doc = helpers_test_doc();
  put(doc, 2, number(1));
  auto r = plumbing::rebuild_page_contents(doc, {2, 0}, std::nullopt, 9);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "page object missing required field: page object is not a dictionary");
}

}  // namespace
}  // namespace velmora::pdf::bake
