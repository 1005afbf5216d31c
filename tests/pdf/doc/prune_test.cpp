// Dead XObject pruning: an entry goes only when no name token of anything
// its pages can draw (content, forms, patterns, annotation appearances)
// names it, every page was read in full, and no foreign object shares the
// dictionary. Image samples are never scanned.
#include "pdf/doc/prune.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::reshygiene {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::ref;

Object content(std::string_view ops) { return Object(Stream{Dictionary{}, std::string(ops)}); }
Object image(std::string samples = "\x01") {
  return Object(Stream{dict_of({{"Type", name("XObject")}, {"Subtype", name("Image")}}), std::move(samples)});
}
Object form(std::string_view ops, Object resources = Object(Null{})) {
  Dictionary d = dict_of({{"Type", name("XObject")}, {"Subtype", name("Form")}});
  if (!resources.is_null()) d.set("Resources", std::move(resources));
  return Object(Stream{std::move(d), std::string(ops)});
}

// Catalog 1, pages node 2 over `pages`; images 20, 21, 22 as Im1..Im3.
class PruneTest : public ::testing::Test {
 protected:
  void pages(std::initializer_list<uint32_t> ids, Dictionary node_extra = {}) {
    Array kids;
    for (uint32_t p : ids) kids.push_back(ref(p));
    Dictionary node = dict_of({{"Type", name("Pages")}, {"Kids", Object(std::move(kids))},
                            {"Count", Object(static_cast<int64_t>(ids.size()))}});
    for (auto& [k, v] : node_extra.entries()) node.set(k, v);
    doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
    doc.objects[{2, 0}] = Object(std::move(node));
    doc.trailer = dict_of({{"Root", ref(1)}});
    for (uint32_t i : {20U, 21U, 22U}) doc.objects[{i, 0}] = image();
  }
  void page(uint32_t id, Object resources, uint32_t content_id, std::string_view ops, Dictionary extra = {}) {
    Dictionary d = dict_of({{"Type", name("Page")}, {"Parent", ref(2)}, {"Contents", ref(content_id)}});
    if (!resources.is_null()) d.set("Resources", std::move(resources));
    for (auto& [k, v] : extra.entries()) d.set(k, v);
    doc.objects[{id, 0}] = Object(std::move(d));
    doc.objects[{content_id, 0}] = content(ops);
  }
  static Dictionary three_images() { return dict_of({{"Im1", ref(20)}, {"Im2", ref(21)}, {"Im3", ref(22)}}); }
  std::vector<std::string> xobject_keys(ObjectId holder, bool in_resources) {
    const Object* o = &doc.objects.at(holder);
    if (in_resources) o = o->as_dict()->get("Resources");
    const Dictionary* x = o->as_dict();
    if (in_resources || x->contains("XObject")) x = x->get("XObject")->as_dict();
    std::vector<std::string> out;
    for (const auto& [k, v] : *x) out.push_back(k);
    return out;
  }
  HygieneReport prune() {
    HygieneReport r;
    prune_dead_page_xobjects(doc, r);
    return r;
  }

  Document doc;
};

TEST_F(PruneTest, InlineDictionaryLosesWhatContentDoesNotDraw) {
  pages({3});
  page(3, Object(dict_of({{"XObject", Object(dict_of({{"Im1", ref(20)}, {"Im2", ref(21)}}))}})), 4, "q /Im1 Do Q");
  HygieneReport r = prune();
  EXPECT_EQ(r.xobjects_removed, 1U);
  EXPECT_EQ(r.pages_not_pruned, 0U);
  EXPECT_EQ(xobject_keys({3, 0}, true), (std::vector<std::string>{"Im1"}));
}

TEST_F(PruneTest, SharedIndirectDictionaryKeepsWhatAnyPageDraws) {
  pages({3, 5});
  doc.objects[{10, 0}] = Object(three_images());
  page(3, Object(dict_of({{"XObject", ref(10)}})), 4, "/Im1 Do");
  page(5, Object(dict_of({{"XObject", ref(10)}})), 6, "/Im2 Do");
  HygieneReport r = prune();
  EXPECT_EQ(r.xobjects_removed, 1U);
  EXPECT_EQ(xobject_keys({10, 0}, false), (std::vector<std::string>{"Im1", "Im2"}));

  // The second page's content no longer decodes strictly: nothing goes.
  doc.objects[{10, 0}] = Object(three_images());
  doc.objects[{6, 0}] = Object(Stream{dict_of({{"Filter", name("DCTDecode")}}), "/Im2 Do"});
  r = prune();
  EXPECT_EQ(r.xobjects_removed, 0U);
  EXPECT_EQ(r.pages_not_pruned, 2U);
}

TEST_F(PruneTest, AppearancesAndFormsKeepTheirNames) {
  pages({3});
  doc.objects[{30, 0}] = form("/Im2 Do");  // an annotation appearance
  doc.objects[{31, 0}] = Object(dict_of({{"Subtype", name("Square")}, {"AP", Object(dict_of({{"N", ref(30)}}))},
                                      {"P", ref(3)}}));
  doc.objects[{32, 0}] = form("/Im3 Do");  // a form nobody draws, drawing Im3
  Dictionary x = three_images();
  x.set("Fm1", ref(32));
  page(3, Object(dict_of({{"XObject", Object(std::move(x))}})), 4, "/Im1 Do",
       dict_of({{"Annots", Object(Array{ref(31)})}}));
  HygieneReport r = prune();
  EXPECT_EQ(xobject_keys({3, 0}, true), (std::vector<std::string>{"Im1", "Im2", "Im3"}));
  EXPECT_EQ(r.xobjects_removed, 1U);  // Fm1
}

TEST_F(PruneTest, ImageSamplesAreNeverScannedAndEscapesDecode) {
  pages({3});
  doc.objects[{21, 0}] = image("/Im2 looks like a name inside samples");
  Dictionary x = dict_of({{"Im2", ref(21)}, {"A B", ref(20)}});
  page(3, Object(dict_of({{"XObject", Object(std::move(x))}})), 4, "/A#20B Do");
  prune();
  EXPECT_EQ(xobject_keys({3, 0}, true), (std::vector<std::string>{"A B"}));
}

TEST_F(PruneTest, EmptyPageLosesEveryImage) {
  pages({3});
  page(3, Object(dict_of({{"XObject", Object(three_images())}})), 4, "");
  EXPECT_EQ(prune().xobjects_removed, 3U);
}

TEST_F(PruneTest, WalkBudgetKeepsTheGroup) {
  pages({3});
  Array annots(kOrbitBudget, Object(Null{}));
  page(3, Object(dict_of({{"XObject", Object(three_images())}})), 4, "", dict_of({{"Annots", Object(std::move(annots))}}));
  HygieneReport r = prune();
  EXPECT_EQ(r.xobjects_removed, 0U);
  EXPECT_EQ(r.pages_not_pruned, 1U);
}

TEST_F(PruneTest, ForeignReferrersKeepSharedDictionaries) {
  // Shared resources 10 handed down by the pages node too; every page has its own /Resources.
  pages({3}, dict_of({{"Resources", ref(10)}}));
  doc.objects[{10, 0}] = Object(dict_of({{"XObject", Object(three_images())}}));
  page(3, ref(10), 4, "/Im1 Do");
  EXPECT_EQ(prune().xobjects_removed, 2U);

  // Now a second page inherits instead of naming its own /Resources.
  pages({3, 5}, dict_of({{"Resources", ref(10)}}));
  doc.objects[{10, 0}] = Object(dict_of({{"XObject", Object(three_images())}}));
  page(5, Object(Null{}), 6, "");
  HygieneReport r = prune();
  EXPECT_EQ(r.xobjects_removed, 0U);
  EXPECT_EQ(r.pages_not_pruned, 1U);

  // An indirect XObject dictionary that a form's resources also use.
  pages({3});
  doc.objects[{11, 0}] = Object(three_images());
  page(3, Object(dict_of({{"XObject", ref(11)}})), 4, "/Im1 Do");
  doc.objects[{33, 0}] = form("", Object(dict_of({{"XObject", ref(11)}})));
  r = prune();
  EXPECT_EQ(r.xobjects_removed, 0U);
  EXPECT_EQ(r.pages_not_pruned, 1U);
}

TEST(NameTokensTest, DelimitersAndEscapes) {
  NameSet names;
  collect_name_tokens("/F1 12 Tf(/InString)Tj/Im#412/Sp#20ce/Bad#zz/Trail#4 [/Arr]<</K/V>>/ %", names);
  EXPECT_EQ(names, (NameSet{"F1", "InString", "ImA2", "Sp ce", "Bad#zz", "Trail#4", "Arr", "K", "V"}));
}

// Pages that share a font program and a form: each shared stream is decoded
// once for the whole pass, not once per page that can reach it, and a
// shared stream that does not decode still keeps every page that reaches it
// from being pruned.
TEST_F(PruneTest, SharedStreamsAreDecodedOncePerPass) {
  constexpr uint32_t kPages = 300;
  for (bool broken_form : {false, true}) {
    SCOPED_TRACE(broken_form ? "broken shared form" : "shared form");
    doc = Document{};
    Array kids;
    for (uint32_t i = 0; i < kPages; ++i) kids.push_back(ref(1000 + 2 * i));
    doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
    doc.objects[{2, 0}] = Object(dict_of({{"Type", name("Pages")}, {"Kids", Object(std::move(kids))},
                                       {"Count", Object(int64_t{kPages})}}));
    doc.trailer = dict_of({{"Root", ref(1)}});
    for (uint32_t i : {20U, 21U, 22U}) doc.objects[{i, 0}] = image();
    // Font 30 -> descriptor 31 -> program 32; form 33; shared XObjects 34.
    doc.objects[{30, 0}] = Object(dict_of({{"Type", name("Font")}, {"Subtype", name("TrueType")},
                                        {"FontDescriptor", ref(31)}}));
    doc.objects[{31, 0}] = Object(dict_of({{"Type", name("FontDescriptor")}, {"FontFile2", ref(32)}}));
    doc.objects[{32, 0}] = Object(Stream{dict_of({{"Filter", name("FlateDecode")}}),
                                         flate_encode(std::string(1 << 16, 'f'))});
    Object fm = form("/Im2 Do");
    if (broken_form) {
      fm.as_stream()->dict.set("Filter", name("FlateDecode"));
      fm.as_stream()->data = "not deflate data";
    }
    doc.objects[{33, 0}] = std::move(fm);
    Dictionary xobjects = three_images();
    xobjects.set("Fm1", ref(33));
    doc.objects[{34, 0}] = Object(std::move(xobjects));
    Object resources(dict_of({{"Font", Object(dict_of({{"F1", ref(30)}}))}, {"XObject", ref(34)}}));
    for (uint32_t i = 0; i < kPages; ++i) page(1000 + 2 * i, resources, 1001 + 2 * i, "/F1 9 Tf /Im1 Do /Fm1 Do");
    HygieneReport r = prune();
    // One decode per page content, then the font program and the form once.
    if (broken_form) {
      EXPECT_LE(r.streams_decoded, kPages + 2);
    } else {
      EXPECT_EQ(r.streams_decoded, kPages + 2);
    }
    if (broken_form) {
      EXPECT_EQ(r.pages_not_pruned, kPages);
      EXPECT_EQ(r.xobjects_removed, 0U);
    } else {
      EXPECT_EQ(r.pages_not_pruned, 0U);
      EXPECT_EQ(xobject_keys({34, 0}, false), (std::vector<std::string>{"Im1", "Im2", "Fm1"}));
    }
  }
}

}  // namespace
}  // namespace velmora::pdf::reshygiene
