// Font maps: inheritance up the page tree with the nearest name winning, one shared record per font object,
// the page-tree failures, the level bound, graphics-state font records, name keys and form resources.
#include "pdf/content/fontmap.h"

#include <gtest/gtest.h>

#include <memory>

#include "font_fixtures.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::fonts {
namespace {

using namespace testing;

Object font_named(std::string_view base) { return dobj({{"Type", nm("Font")}, {"Subtype", nm("Type1")}, {"BaseFont", nm(base)}}); }

TEST(FontMapTest, NearestDefinitionWinsAndFontObjectsAreShared) {
  TestDoc t;
  ObjectId f5 = t.add(font_named("Five"));
  ObjectId f7 = t.add(font_named("Seven"));
  ObjectId bad = t.add(arr({}));
  ObjectId parent = t.add(dobj({{"Type", nm("Pages")},
                                {"Resources", dobj({{"Font", dobj({{"F1", Object(f7)},
                                                                   {"F2", Object(f5)},
                                                                   {"F3", Object(bad)},
                                                                   {"F4", Object(bad)}})}})}}));
  ObjectId page = t.add(dobj({{"Type", nm("Page")},
                              {"Parent", Object(parent)},
                              {"Resources", t.ref(dobj({{"Font", dobj({{"F1", Object(f5)}})}}))}}));
  auto map = fonts_for_page(t.doc, page);
  ASSERT_TRUE(map.has_value()) << map.error().text();
  ASSERT_TRUE(map->contains("F1") && map->contains("F2"));
  EXPECT_EQ(map->at("F1")->base_font, "Five");
  EXPECT_EQ(map->at("F1"), map->at("F2"));  // one parse, one shared record
  EXPECT_FALSE(map->contains("F3"));        // a font that does not parse is not in the map
  EXPECT_FALSE(map->contains("F4"));
  EXPECT_EQ(map->size(), 2u);
}

TEST(FontMapTest, SharingCacheRemembersFailuresAndSkipsDirectFonts) {
  TestDoc t;
  ObjectId bad = t.add(nm("NotAFont"));
  FontCache cache;
  EXPECT_EQ(parse_font_shared(t.doc, Object(bad), cache), nullptr);
  ASSERT_TRUE(cache.contains(bad));
  EXPECT_EQ(cache.at(bad), nullptr);  // the failure is remembered: no second parse
  EXPECT_EQ(parse_font_shared(t.doc, Object(ObjectId{40, 0}), cache), nullptr);  // missing object
  Object direct = font_named("Direct");
  SharedFont a = parse_font_shared(t.doc, direct, cache);
  SharedFont b = parse_font_shared(t.doc, direct, cache);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);  // direct dictionaries are not cached
  EXPECT_EQ(cache.size(), 2u);
}

// Two pages selecting one font object: while a memo is in use the pages' maps share one parse of
// it, and only a dropped memo (the holder's answer to an edit) or the use's end parses it again.
// Uses may overlap and end in any order; a use of another document changes nothing here, and a
// memo past its size starts afresh.
TEST(FontMapTest, AMemoInUseSharesEachFontBetweenPages) {
  TestDoc t;
  ObjectId font = t.add(font_named("Shared"));
  ObjectId pages = t.add(dobj({{"Type", nm("Pages")},
                               {"Resources", dobj({{"Font", dobj({{"F1", Object(font)}})}})}}));
  ObjectId one = t.add(dobj({{"Type", nm("Page")}, {"Parent", Object(pages)}}));
  ObjectId two = t.add(dobj({{"Type", nm("Page")}, {"Parent", Object(pages)}}));
  const auto f1 = [&](ObjectId page) {
    auto map = fonts_for_page(t.doc, page);
    EXPECT_TRUE(map.has_value() && map->contains("F1"));
    return map.has_value() && map->contains("F1") ? map->at("F1") : nullptr;
  };
  const auto rename = [&](std::string_view base) {
    t.doc.objects[font].as_dict()->set("BaseFont", nm(base));
  };
  EXPECT_NE(f1(one), f1(two));  // no memo: each map parses the font itself

  FontMemo memo;
  auto outer = std::make_unique<FontMemoUse>(t.doc, memo);
  SharedFont first = f1(one);
  EXPECT_EQ(f1(two), first);
  rename("Edited");
  EXPECT_EQ(f1(two)->base_font, "Shared");  // only a holder that broke its promise sees this
  memo.drop();
  EXPECT_EQ(f1(two)->base_font, "Edited");

  FontMemo newer;
  {
    const FontMemoUse inner(t.doc, newer);
    rename("Newer");
    EXPECT_EQ(f1(one)->base_font, "Newer");  // the newest use answers, from its own memo
    outer.reset();
    EXPECT_EQ(f1(two), f1(one));
    Document other;
    FontMemo other_memo;
    const FontMemoUse elsewhere(other, other_memo);
    EXPECT_EQ(f1(two)->base_font, "Newer");
  }
  rename("After");
  EXPECT_EQ(f1(one)->base_font, "After");  // every use ended: parsed afresh

  FontMemo full;
  const FontMemoUse use(t.doc, full);
  EXPECT_EQ(f1(one)->base_font, "After");
  for (size_t i = 0; i < kFontMemoMaxFonts; ++i) {
    ObjectId extra = t.add(font_named("Extra"));
    ObjectId page = t.add(dobj({{"Type", nm("Page")},
                                {"Resources", dobj({{"Font", dobj({{"F1", Object(extra)}})}})}}));
    ASSERT_TRUE(fonts_for_page(t.doc, page).has_value());
  }
  rename("Refilled");
  EXPECT_EQ(f1(one)->base_font, "Refilled");  // past its size, the memo began afresh
}

TEST(FontMapTest, PageTreeFailures) {
  TestDoc t;
  ObjectId orphan = t.add(dobj({{"Type", nm("Page")}, {"Parent", Object(ObjectId{99, 0})}}));
  auto missing_parent = fonts_for_page(t.doc, orphan);
  ASSERT_FALSE(missing_parent.has_value());
  ASSERT_EQ(missing_parent.error().kind(), PdfRsError::Kind::kObjectModel);
  EXPECT_EQ(missing_parent.error().text(), "objmodel: object ID 99 0 not found");

  auto missing_page = fonts_for_page(t.doc, ObjectId{77, 0});
  ASSERT_FALSE(missing_page.has_value());
  EXPECT_EQ(missing_page.error().text(), "objmodel: object ID 77 0 not found");

  ObjectId not_dict = t.add(arr({}));
  auto wrong = fonts_for_page(t.doc, not_dict);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "objmodel: type mismatch: expected Dictionary, found Array");

  ObjectId dangling = t.add(Object(ObjectId{88, 0}));  // an object that is only a broken reference
  EXPECT_EQ(fonts_for_page(t.doc, dangling).error().text(), "objmodel: object ID 88 0 not found");

  // A /Parent that is not a reference simply ends the walk.
  ObjectId direct_parent = t.add(dobj({{"Parent", dobj({})}, {"Resources", dobj({})}}));
  EXPECT_TRUE(fonts_for_page(t.doc, direct_parent).has_value());
}

TEST(FontMapTest, AtMostSixtyFourLevelsAreRead) {
  TestDoc t;
  // Level k (1 = the page) defines font "L{k}"; the chain is 70 deep.
  std::vector<ObjectId> ids(71);
  for (int k = 1; k <= 70; ++k) ids[k] = ObjectId{static_cast<uint32_t>(k), 0};
  for (int k = 1; k <= 70; ++k) {
    Dictionary node = dict({{"Resources", dobj({{"Font", dobj({{"L" + std::to_string(k), font_named("x")}})}})}});
    if (k < 70) node.set("Parent", Object(ids[k + 1]));
    t.doc.objects[ids[k]] = Object(std::move(node));
  }
  auto map = fonts_for_page(t.doc, ids[1]);
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->contains("L1"));
  EXPECT_TRUE(map->contains("L64"));
  EXPECT_FALSE(map->contains("L65"));
  EXPECT_EQ(map->size(), 64u);
}

TEST(FontMapTest, GraphicsStateFontRecords) {
  TestDoc t;
  Object font = t.ref(font_named("GsFont"));
  Object size_ref = t.ref(num(12));
  Object ext = dobj({
      {"GS1", dobj({{"Font", arr({font, size_ref})}})},
      {"GS2", dobj({})},
      {"GS3", dobj({{"Font", arr({font})}})},
      {"GS4", dobj({{"Font", arr({Object(), num(9.5)})}})},
      {"GS5", dobj({{"Font", arr({t.ref(arr({})), num(9.5)})}})},
      {"GS6", t.ref(dobj({{"Font", t.ref(arr({font, num(7)}))}}))},
      {"GS7", num(3)},
  });
  FontMap map;
  map.emplace(gs_font_key("GS7"), nullptr);  // already defined by a nearer level: left alone
  absorb_gs_fonts(t.doc, dict({{"ExtGState", ext}}), map);
  struct Case {
    const char* name;
    GsKind kind;
    double size;
    const char* base;
  };
  const Case cases[] = {
      {"GS1", GsKind::kFontAndSize, 12, "GsFont"}, {"GS2", GsKind::kNothing, 0, ""},
      {"GS3", GsKind::kNothing, 0, ""},            {"GS4", GsKind::kSizeOnly, 9.5, ""},
      {"GS5", GsKind::kSizeOnly, 9.5, ""},         {"GS6", GsKind::kFontAndSize, 7, "GsFont"},
  };
  for (const auto& c : cases) {
    const std::string key = gs_font_key(c.name);
    ASSERT_TRUE(map.contains(key)) << c.name;
    const SharedFont& f = map.at(key);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->gs_kind, c.kind) << c.name;
    EXPECT_EQ(f->base_font, c.base) << c.name;
    if (c.kind != GsKind::kNothing) {
      EXPECT_NEAR(f->gs_size, c.size, 1e-6) << c.name;
    }
  }
  EXPECT_EQ(map.at(gs_font_key("GS7")), nullptr);
  EXPECT_EQ(gs_font_key("GS1"), "\xEF\xBF\xBFgs:GS1");
}

TEST(FontMapTest, NamesThatAreNotUtf8AreKeyedByHex) {
  TestDoc t;
  ObjectId page = t.add(dobj({{"Resources", dobj({{"Font", dobj({{std::string("F\xFF", 2), font_named("x")}})}})}}));
  auto map = fonts_for_page(t.doc, page);
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->contains("\xEF\xBF\xBF" "46FF"));
  EXPECT_EQ(map->begin()->first, name_key(std::string("F\xFF", 2)));
}

TEST(FontMapTest, FormsReadOnlyTheirOwnResources) {
  TestDoc t;
  EXPECT_TRUE(fonts_for_xobject(t.doc, dict({{"Subtype", nm("Form")}})).empty());
  Object shared = t.ref(font_named("Shared"));
  Dictionary form = dict({{"Resources", t.ref(dobj({{"Font", t.ref(dobj({{"A", shared}, {"B", shared}}))},
                                                    {"ExtGState", dobj({{"G", dobj({})}})}}))}});
  FontMap map = fonts_for_xobject(t.doc, form);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("A"), map.at("B"));
  EXPECT_EQ(map.at(gs_font_key("G"))->gs_kind, GsKind::kNothing);
}

}  // namespace
}  // namespace velmora::pdf::fonts
