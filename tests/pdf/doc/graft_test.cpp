// Page grafting: a page of one document replaces a page of another with a
// deep copy of everything it refers to (shared objects once, cycles ended,
// references to the source page pointing at the destination page), the
// source's inherited attributes written on the copy, the destination's
// place in the page tree kept, and failures leaving the page as it was.
#include "pdf/doc/graft.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/doc/xmp.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/limits.h"
#include "pdf/objmodel/loader.h"
#include "doc_test_util.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::graft {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::ref;

Object box(int w, int h) { return Object(Array{Object(0), Object(0), Object(w), Object(h)}); }

// Catalog 1, pages 2 with MediaBox and Rotate, page 3 drawing streams 4 and
// 5, with font 6 shared by two resource names, an annotation 7 pointing back
// at the page, and objects 8 and 9 referring to each other.
Document source() {
  Document doc;
  doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  doc.objects[{2, 0}] = Object(dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{ref(3)})}, {"Count", Object(1)},
                                     {"MediaBox", box(300, 400)}, {"Rotate", Object(90)}}));
  doc.objects[{3, 0}] = Object(dict_of(
      {{"Type", name("Page")},
       {"Parent", ref(2)},
       {"Contents", Object(Array{ref(4), ref(5)})},
       {"Resources", Object(dict_of({{"Font", Object(dict_of({{"F1", ref(6)}, {"F2", ref(6)}}))}}))},
       {"Annots", Object(Array{ref(7)})},
       {"Loop", ref(8)},
       {"Gone", ref(77)}}));
  doc.objects[{4, 0}] = Object(Stream{dict_of({{"Filter", name("FlateDecode")}}), flate_encode("q Q")});
  doc.objects[{5, 0}] = Object(Stream{Dictionary{}, "BT (source page) Tj ET"});
  doc.objects[{6, 0}] = Object(dict_of({{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}));
  doc.objects[{7, 0}] = Object(dict_of({{"Type", name("Annot")}, {"Subtype", name("Text")}, {"P", ref(3)},
                                     {"Rect", box(10, 10)}}));
  doc.objects[{8, 0}] = Object(dict_of({{"Next", ref(9)}}));
  doc.objects[{9, 0}] = Object(dict_of({{"Next", ref(8)}}));
  doc.trailer = dict_of({{"Root", ref(1)}});
  return doc;
}

// Catalog 1, pages 2 over pages 3 and 4 (3 draws 5).
Document destination() {
  Document doc;
  doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  doc.objects[{2, 0}] = Object(dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{ref(3), ref(4)})},
                                     {"Count", Object(2)}}));
  doc.objects[{3, 0}] = Object(dict_of({{"Type", name("Page")}, {"Parent", ref(2)}, {"MediaBox", box(612, 792)},
                                     {"Contents", ref(5)}}));
  doc.objects[{4, 0}] = Object(dict_of({{"Type", name("Page")}, {"Parent", ref(2)}, {"MediaBox", box(612, 792)}}));
  doc.objects[{5, 0}] = Object(Stream{Dictionary{}, "BT (redacted page) Tj ET"});
  doc.trailer = dict_of({{"Root", ref(1)}});
  return doc;
}

std::vector<std::string> keys(const Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST(GraftTest, CopiesThePageWithEverythingItNeeds) {
  Document dst = destination();
  const Document src = source();
  ASSERT_TRUE(graft_page_into(dst, src, {3, 0}, {3, 0}).has_value());
  const Dictionary& page = *dst.objects.at({3, 0}).as_dict();
  EXPECT_EQ(keys(page), (std::vector<std::string>{"Type", "Contents", "Resources", "Annots", "Loop", "Gone",
                                                  "MediaBox", "Rotate", "Parent"}));
  EXPECT_EQ(*page.get("Parent"), ref(2));
  EXPECT_EQ(*page.get("MediaBox"), box(300, 400));
  EXPECT_EQ(*page.get("Rotate"), Object(90));

  // Two content streams, new objects with the stored bytes, in order.
  const Array& contents = *page.get("Contents")->as_array();
  ASSERT_EQ(contents.size(), 2U);
  const Stream& first = *dst.objects.at(*contents[0].as_ref()).as_stream();
  EXPECT_EQ(first.data, flate_encode("q Q"));
  EXPECT_TRUE(first.dict.get("Filter")->is_name("FlateDecode"));
  EXPECT_EQ(dst.objects.at(*contents[1].as_ref()).as_stream()->data, "BT (source page) Tj ET");
  EXPECT_GT(contents[0].as_ref()->num, 5U);

  // One font object for both names; the annotation's /P is the destination page.
  const Dictionary& fonts = *page.get("Resources")->as_dict()->get("Font")->as_dict();
  EXPECT_EQ(*fonts.get("F1"), *fonts.get("F2"));
  const Dictionary& annot = *dst.objects.at(*page.get("Annots")->as_array()->front().as_ref()).as_dict();
  EXPECT_EQ(*annot.get("P"), ref(3));

  // The cycle 8 <-> 9 became a cycle of two new objects.
  ObjectId a = *page.get("Loop")->as_ref();
  ObjectId b = *dst.objects.at(a).as_dict()->get("Next")->as_ref();
  EXPECT_EQ(*dst.objects.at(b).as_dict()->get("Next")->as_ref(), a);
  // A reference to a missing source object is a new null object.
  EXPECT_TRUE(dst.objects.at(*page.get("Gone")->as_ref()).is_null());

  // The grafted document saves cleanly.
  auto saved = gc::save_gc_bytes(dst);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_EQ(saved->bytes.find("redacted page"), std::string::npos);
  doctest::QpdfRun qpdf = doctest::qpdf_check_bytes(saved->bytes);
  EXPECT_EQ(qpdf.status, 0) << qpdf.output;
}

TEST(GraftTest, OwnResourcesWinOverInherited) {
  Document src = source();
  src.objects.at({2, 0}).as_dict()->set("Resources", Object(dict_of({{"ProcSet", Object(Array{name("PDF")})}})));
  Document dst = destination();
  ASSERT_TRUE(graft_page_into(dst, src, {3, 0}, {4, 0}).has_value());
  const Dictionary& page = *dst.objects.at({4, 0}).as_dict();
  EXPECT_TRUE(page.get("Resources")->as_dict()->contains("Font"));
  EXPECT_FALSE(page.get("Resources")->as_dict()->contains("ProcSet"));
}

// A null /Rotate on a node between the page and the root counts as not set
// there, so the copy carries the root's value, as a viewer shows the page.
TEST(GraftTest, NullOnAnAncestorFallsThroughToTheRoot) {
  Document src = source();
  src.objects[{10, 0}] = Object(dict_of({{"Type", name("Pages")}, {"Parent", ref(2)}, {"Kids", Object(Array{ref(3)})},
                                         {"Count", Object(1)}, {"Rotate", Object(Null{})}}));
  src.objects.at({3, 0}).as_dict()->set("Parent", ref(10));
  Document dst = destination();
  ASSERT_TRUE(graft_page_into(dst, src, {3, 0}, {4, 0}).has_value());
  const Dictionary& page = *dst.objects.at({4, 0}).as_dict();
  ASSERT_NE(page.get("Rotate"), nullptr);
  EXPECT_EQ(*page.get("Rotate"), Object(90));
}

TEST(GraftTest, Refusals) {
  Document src = source();
  Document dst = destination();
  const Document dst_before = dst;
  auto not_page = graft_page_into(dst, src, {4, 0}, {3, 0});
  ASSERT_FALSE(not_page.has_value());
  EXPECT_EQ(not_page.error().text(), "content-stream surgery failed: graft: source page (4, 0) is not a dictionary");
  dst.objects.at({4, 0}).as_dict()->remove("Parent");
  auto no_parent = graft_page_into(dst, src, {3, 0}, {4, 0});
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_EQ(no_parent.error().text(), "content-stream surgery failed: graft: destination page (4, 0) has no /Parent");
  EXPECT_EQ(dst.objects.size(), dst_before.objects.size());  // nothing was copied
}

// A page entry holding arrays nested so that the innermost element sits at `level`.
Object nested(size_t level) {
  Object o(1);
  for (size_t i = 0; i < level; ++i) o = Object(Array{std::move(o)});
  return o;
}

TEST(GraftTest, DepthCapAt128) {
  Document src = source();
  src.objects.at({3, 0}).as_dict()->set("Deep", nested(kMaxCopyDepth));
  Document dst = destination();
  EXPECT_TRUE(graft_page_into(dst, src, {3, 0}, {3, 0}).has_value());

  src.objects.at({3, 0}).as_dict()->set("Deep", nested(kMaxCopyDepth + 1));
  dst = destination();
  const Object old_page = dst.objects.at({3, 0});
  auto r = graft_page_into(dst, src, {3, 0}, {3, 0});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "content-stream surgery failed: graft: object nesting exceeds depth cap");
  EXPECT_EQ(dst.objects.at({3, 0}), old_page);
}

// A trailer /Size of 2^32 - 1 claims numbers the file does not hold; new
// objects must still be numbered just past the table, not wrap to 0.
TEST(GraftTest, HugeTrailerSizeDoesNotSteerNewNumbers) {
  for (std::string_view size : {"4294967295", "4294967296", "8388608"}) {
    std::string bytes = testkit::PdfBuilder().content("BT (redacted page) Tj ET").build();
    const size_t at = bytes.rfind("/Size ");
    ASSERT_NE(at, std::string::npos);
    const size_t end = bytes.find_first_not_of("0123456789", at + 6);
    bytes.replace(at + 6, end - at - 6, size);
    auto loaded = load_from_memory(bytes, LoadOptions{});
    ASSERT_TRUE(loaded.has_value()) << size << ": " << loaded.error().text();
    Document dst = std::move(*loaded);
    const uint32_t top = dst.max_object_number();
    EXPECT_LT(top, 10U) << size;
    auto pages = page_list(dst);
    ASSERT_TRUE(pages.has_value() && pages->size() == 1) << size;
    ASSERT_TRUE(graft_page_into(dst, source(), {3, 0}, pages->front()).has_value()) << size;
    const Dictionary& page = *dst.objects.at(pages->front()).as_dict();
    // The copied content streams and the font the copied resources name.
    const Object& font = *page.get("Resources")->as_dict()->get("Font")->as_dict()->get("F1");
    for (const Object* v : {&page.get("Contents")->as_array()->front(), &font}) {
      ASSERT_TRUE(v->is_ref());
      EXPECT_GT(v->as_ref()->num, top) << size;
      EXPECT_LE(v->as_ref()->num, top + 10) << size;
    }
    EXPECT_FALSE(dst.objects.contains({0, 0})) << size;
    ASSERT_TRUE(xmp::embed_redaction_xmp(dst, "<x:xmpmeta/>").has_value()) << size;
    auto saved = gc::save_gc_bytes(dst);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_TRUE(load_from_memory(saved->bytes, LoadOptions{}).has_value()) << size;
  }
}

// At the object-number bound there is no number left: the graft fails
// instead of handing out a number the loader refuses (or 0).
TEST(GraftTest, NoNumberLeftIsRefused) {
  for (uint32_t declared : {limits::kMaxObjectNumber + 1, uint32_t{0xFFFFFFFF}}) {
    Document dst = destination();
    dst.declared_size = declared;
    const Object old_page = dst.objects.at({3, 0});
    auto r = graft_page_into(dst, source(), {3, 0}, {3, 0});
    ASSERT_FALSE(r.has_value()) << declared;
    EXPECT_NE(r.error().text().find("no object number left"), std::string::npos) << r.error().text();
    EXPECT_EQ(dst.objects.at({3, 0}), old_page);
    EXPECT_FALSE(dst.objects.contains({0, 0}));
    for (const auto& [id, o] : dst.objects) EXPECT_LE(id.num, limits::kMaxObjectNumber);
  }
}

}  // namespace
}  // namespace velmora::pdf::graft
