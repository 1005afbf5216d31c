// Page content write-back: a stream only this page draws is rewritten in place and stored plain;
// a stream another page also names (directly or through arrays at any depth), several streams or
// none give the page a new stream of its own, and the other pages keep what they drew.
#include "pdf/surgery/page_content.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::paint::page_content {
namespace {

using testkit::dict_of;
using testkit::name;

// A document with the ids of its pages in page order, so tests need not assume how the builder
// numbers objects.
struct TwoPageDoc {
  Document doc;
  ObjectId first;
  ObjectId second;
};

// Two pages with one content stream each, the first's Flate-compressed with
// /DecodeParms and an entry of its own that the write must keep.
TwoPageDoc page_content_two_pages() {
  testkit::PdfBuilder b;
  b.add_page().content("BT /F1 12 Tf (first) Tj ET", /*compress=*/true);
  b.add_page().content("BT /F1 12 Tf (second) Tj ET");
  TwoPageDoc out{b.finish(), {}, {}};
  auto pages = page_list(out.doc);
  EXPECT_TRUE(pages && pages->size() == 2);
  out.first = pages->at(0);
  out.second = pages->at(1);
  return out;
}

// Returns a reference into the document, not a copy, and requires that id names a dictionary:
// nothing here checks for a missing object.
const Dictionary& page_content_page(const Document& doc, ObjectId id) {
  return *doc.find(id)->as_dict();
}

// For pages expected to have one content stream. Another count fails the test but does not stop
// it, and an empty list yields a default id.
ObjectId page_content_only_stream(const Document& doc, ObjectId page) {
  const std::vector<ObjectId> ids = page_contents(doc, page);
  EXPECT_EQ(ids.size(), 1u);
  return ids.empty() ? ObjectId{} : ids.front();
}

TEST(PageContentReferenceTest, MatchesReferencesDirectAndInArraysAtAnyDepth) {
  const ObjectId s{7, 0};
  struct Case {
    const char* what;
    Object contents;
    bool expected;
  };
  // A match needs both number and generation, so 7 1 differs from 7 0. Only arrays are searched: a
  // dictionary holding the reference is no match, nor is the plain integer 7.
  const std::vector<Case> cases = {
      {"the reference", Object(s), true},
      {"another object", Object(ObjectId{8, 0}), false},
      {"another generation", Object(ObjectId{7, 1}), false},
      {"in an array", Object(Array{Object(ObjectId{3, 0}), Object(s)}), true},
      {"two arrays deep", Object(Array{Object(Array{Object(Array{Object(s)})})}), true},
      {"an array without it", Object(Array{Object(ObjectId{3, 0}), Object(7)}), false},
      {"a dictionary holding it", Object(dict_of({{"K", Object(s)}})), false},
      {"the number", Object(7), false},
      {"null", Object(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contents_reference_matches(c.contents, s), c.expected) << c.what;
}

TEST(PageContentWriteTest, AStreamOfThePageAloneIsRewrittenInPlaceAndPlain) {
  TwoPageDoc t = page_content_two_pages();
  const ObjectId s = page_content_only_stream(t.doc, t.first);
  Stream& before = *t.doc.find(s)->as_stream();
  ASSERT_TRUE(before.dict.contains("Filter"));
  // Set here on top of the Filter from the builder, so the write meets both entries that describe
  // an encoding, plus an unrelated one.
  before.dict.set("DecodeParms", Object(dict_of({{"Columns", Object(1)}})));
  before.dict.set("Keep", name("Me"));
  // Copies, not references, since the write changes the document these are compared with.
  const Object first_page_before = *t.doc.find(t.first);
  const Object second_stream_before = *t.doc.find(page_content_only_stream(t.doc, t.second));
  const uint32_t max_before = t.doc.max_object_number();

  ASSERT_TRUE(write_page_content(t.doc, t.first, std::vector<ObjectId>{s}, "q Q\n"));

  const Stream& after = *t.doc.find(s)->as_stream();
  EXPECT_EQ(after.data, "q Q\n");
  // The new data is stored unencoded, so Filter and DecodeParms must both go or a reader would try
  // to inflate plain text. Length is 4 for q, space, Q and newline, and the unrelated entry
  // survives.
  EXPECT_EQ(after.dict, dict_of({{"Length", Object(4)}, {"Keep", name("Me")}}));
  EXPECT_EQ(*t.doc.find(t.first), first_page_before);
  EXPECT_EQ(*t.doc.find(page_content_only_stream(t.doc, t.second)), second_stream_before);
  // An unchanged highest number, together with the unchanged page, shows the stream was reused
  // under its old id.
  EXPECT_EQ(t.doc.max_object_number(), max_before);
}

TEST(PageContentWriteTest, AStreamAnotherPageNamesStaysAndThePageGetsItsOwn) {
  // How the second page names the first page's stream.
  const auto as_ref = [](ObjectId s) { return Object(s); };
  // The unrelated reference comes first, so a search that looked only at the first element would
  // miss the sharing.
  const auto in_array = [](ObjectId s) {
    return Object(Array{Object(ObjectId{999, 0}), Object(s)});
  };
  const auto nested = [](ObjectId s) {
    return Object(Array{Object(Array{Object(Array{Object(s)})})});
  };
  // The unary plus turns each captureless lambda into a plain function pointer; without it the
  // three have different types and cannot share one initializer list.
  for (const auto& naming : {+as_ref, +in_array, +nested}) {
    TwoPageDoc t = page_content_two_pages();
    const ObjectId s = page_content_only_stream(t.doc, t.first);
    // From here on the first page's stream has two users, and rewriting it in place would change
    // what the second page draws.
    t.doc.find(t.second)->as_dict()->set("Contents", naming(s));
    const Object shared_before = *t.doc.find(s);
    const Object second_before = *t.doc.find(t.second);
    // Worked out before the write, which is expected to take the next free number.
    const ObjectId expected_new{t.doc.max_object_number() + 1, 0};

    ASSERT_TRUE(write_page_content(t.doc, t.first, std::vector<ObjectId>{s}, "0 g\n"));

    EXPECT_EQ(*t.doc.find(s), shared_before);
    EXPECT_EQ(*t.doc.find(t.second), second_before);
    EXPECT_EQ(*page_content_page(t.doc, t.first).get("Contents"), Object(expected_new));
    const Stream& fresh = *t.doc.find(expected_new)->as_stream();
    EXPECT_EQ(fresh.data, "0 g\n");
    // The new stream starts from an empty dictionary: Length is its only entry, and the Filter of
    // the shared stream is not carried along.
    EXPECT_EQ(fresh.dict, dict_of({{"Length", Object(4)}}));
  }
}

TEST(PageContentWriteTest, SeveralStreamsOrNoneAreReplacedByOneNewStream) {
  TwoPageDoc t = page_content_two_pages();
  // Three streams in an array on the first page; the second page has no /Contents.
  const ObjectId a = page_content_only_stream(t.doc, t.first);
  const ObjectId b = t.doc.next_object_id().value();
  t.doc.objects[b] = Object(Stream{Dictionary{}, "q"});
  const ObjectId c{b.num + 1, 0};
  t.doc.objects[c] = Object(Stream{Dictionary{}, "Q"});
  // The array makes c the highest object in use, so the stream written next is expected at c.num +
  // 1.
  t.doc.find(t.first)->as_dict()->set("Contents", Object(Array{Object(a), Object(b), Object(c)}));
  t.doc.find(t.second)->as_dict()->remove("Contents");

  const ObjectId new_first{c.num + 1, 0};
  ASSERT_TRUE(write_page_content(t.doc, t.first, std::vector<ObjectId>{a, b, c}, "1 g\n"));
  // The whole array gives way to one direct reference, as the new stream holds all the content of
  // the page.
  EXPECT_EQ(*page_content_page(t.doc, t.first).get("Contents"), Object(new_first));
  EXPECT_EQ(t.doc.find(new_first)->as_stream()->data, "1 g\n");
  EXPECT_EQ(t.doc.find(b)->as_stream()->data, "q");  // left to the garbage-collected save

  const ObjectId new_second{new_first.num + 1, 0};
  // An empty stream list is valid input: the page has no entry to replace, so the write adds one.
  // Its number follows on from the stream made for the first page.
  ASSERT_TRUE(write_page_content(t.doc, t.second, std::vector<ObjectId>{}, "2 g\n"));
  EXPECT_EQ(*page_content_page(t.doc, t.second).get("Contents"), Object(new_second));
  EXPECT_EQ(t.doc.find(new_second)->as_stream()->data, "2 g\n");
}

TEST(PageContentWriteTest, MissingAndMistypedObjectsFailWithTheObjectModelsErrors) {
  TwoPageDoc t = page_content_two_pages();
  const ObjectId missing{4242, 0};
  // Failures come back as an error value. The exact text is compared here, so rewording the object
  // model's messages breaks this test.
  auto gone = write_page_content(t.doc, t.first, std::vector<ObjectId>{missing}, "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "objmodel: object ID 4242 0 not found");

  // The page object itself named as the content stream.
  auto not_stream = write_page_content(t.doc, t.first, std::vector<ObjectId>{t.second}, "x");
  ASSERT_FALSE(not_stream);
  EXPECT_EQ(not_stream.error().text(),
            "objmodel: type mismatch: expected Stream, found Dictionary");

  const ObjectId odd = t.doc.next_object_id().value();
  t.doc.objects[odd] = Object(7);
  // With no streams to look up, the page argument itself is what fails: it names an integer, and a
  // content entry can only be set on a dictionary.
  auto not_dict = write_page_content(t.doc, odd, std::vector<ObjectId>{}, "x");
  ASSERT_FALSE(not_dict);
  EXPECT_EQ(not_dict.error().text(), "objmodel: type mismatch: expected Dictionary, found Integer");
}

}  // namespace
}  // namespace velmora::pdf::paint::page_content
