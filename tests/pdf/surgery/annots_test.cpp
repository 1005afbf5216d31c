// Link and free-text annotations under removal rectangles: which are taken off the page (subtypes,
// corners in any order, shared edges, places that cannot be read), what is emptied in the objects
// left behind (actions' URIs, inline URIs to their depth, /Contents and /T, free-text objects and
// popups whole), how /Annots is written back, and the saved file, read by qpdf, without the
// free-text value or the structure alternate of the removed text.
#include "pdf/surgery/annots.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/pages.h"
#include "pdf/surgery/structtree.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::paint::annots {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;

// Catalog 1, page tree 2, the page 3.
constexpr ObjectId kAnPage{3, 0};
// Spans x 150 to 200 and y 660 to 680 in page space. A box that starts at x 200 only shares the
// edge, and the table below expects it to stay.
constexpr Rect kAnRemoval{150, 660, 200, 680};

Object an_rect(double x0, double y0, double x1, double y1) {
  return testkit::rect_array({x0, y0, x1, y1});
}

// The tests address the page as kAnPage without looking it up, so the builder's numbering is
// checked here once. EXPECT is used because the ASSERT macros return without a value and cannot
// stand in a function that returns a document.
Document an_finish(const testkit::PdfBuilder& b) {
  Document doc = b.finish();
  auto pages = page_list(doc);
  EXPECT_TRUE(pages && !pages->empty() && pages->front() == kAnPage);
  return doc;
}

// Null when the page has no /Annots. A reference is followed, so direct and indirect arrays look
// alike to the caller; the pointer leads into `doc` and must not outlive it.
const Array* an_annots(const Document& doc) {
  const Dictionary* page = doc.find(kAnPage)->as_dict();
  const Object* annots = page->get("Annots");
  if (annots == nullptr) return nullptr;
  return doc.resolve(*annots).as_array();
}

struct AnCase {
  std::string_view label;
  Object subtype;
  Object rect;
  bool deleted;
};

TEST(AnnotsDelete, DeletesLinksAndFreeTextWhoseBoxMeetsARemoval) {
  // The first box, once its corners are sorted, spans x 100 to 300 and y 650 to 700 and so covers
  // the removal. A link or free text whose rectangle cannot be read is deleted, since it cannot be
  // shown to lie elsewhere. A widget or highlight in the very same place stays, because the
  // subtype is not one that is taken off.
  const std::vector<AnCase> cases = {
      {"link, corners in any order", name("Link"), an_rect(300, 700, 100, 650), true},
      {"free text over the removal", name("FreeText"), an_rect(160, 665, 190, 675), true},
      {"link sharing an edge", name("Link"), an_rect(200, 660, 260, 680), false},
      {"link elsewhere", name("Link"), an_rect(10, 10, 50, 50), false},
      {"widget over the removal", name("Widget"), an_rect(160, 665, 190, 675), false},
      {"highlight over the removal", name("Highlight"), an_rect(160, 665, 190, 675), false},
      {"rectangle of references", name("Link"),
       Object(Array{Object(ObjectId{90, 0}), Object(int64_t{665}), Object(int64_t{190}),
                    Object(int64_t{675})}),
       true},
      {"short rectangle: its place cannot be read", name("Link"),
       Object(Array{Object(int64_t{1}), Object(int64_t{2}), Object(int64_t{3})}), true},
      {"rectangle of strings", name("FreeText"),
       Object(Array{literal("1"), literal("2"), literal("3"), literal("4")}), true},
      {"a box without area inside the removal", name("Link"), an_rect(170, 665, 170, 675), true},
  };
  for (const AnCase& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page();
    b.page_dict().set("Annots",
                      Object(Array{Object(dict_of({{"Type", name("Annot")},
                                                   {"Subtype", c.subtype},
                                                   {"Rect", c.rect},
                                                   {"Contents", literal("John Smith")}}))}));
    Document doc = an_finish(b);
    // Set after the document is finished, under a fixed number that the case's rectangle already
    // names. Resolved, that rectangle is 160, 665, 190, 675 and lies inside the removal; the other
    // cases leave the object unused.
    doc.objects[ObjectId{90, 0}] = Object(int64_t{160});  // the referenced x0
    const Rect removals[] = {kAnRemoval};
    auto n = delete_touching_link_annots(doc, kAnPage, removals);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, c.deleted ? 1u : 0u);
    const Array* after = an_annots(doc);
    // Even when its one annotation goes, the page must keep an /Annots array, so null is a failure
    // here and not another form of empty.
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->size(), c.deleted ? 0u : 1u);
  }
}

// A malformed subtype, given by reference, still names a link.
TEST(AnnotsDelete, SubtypeGivenByReferenceIsFollowed) {
  testkit::PdfBuilder b;
  b.add_page();
  // Stored as an object of its own, so the annotation holds a reference where a name belongs;
  // unless it is resolved, the link would not be recognised and would stay.
  const ObjectId subtype = b.add_object(name("Link"));
  b.page_dict().set("Annots",
                    Object(Array{Object(dict_of(
                        {{"Subtype", Object(subtype)}, {"Rect", an_rect(160, 665, 190, 675)}}))}));
  Document doc = an_finish(b);
  const Rect removals[] = {kAnRemoval};
  auto n = delete_touching_link_annots(doc, kAnPage, removals);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1u);
  EXPECT_TRUE(an_annots(doc)->empty());
}

TEST(AnnotsDelete, EmptiesTheStringsOfWhatIsLeftBehind) {
  testkit::PdfBuilder b;
  b.add_page();
  // The action is a separate object, so emptying the strings in the annotation's own dictionary
  // would not reach it; the walk has to follow /A. The second link below carries its action inline
  // and covers the other way.
  const ObjectId action = b.add_object(Object(
      dict_of({{"S", name("URI")}, {"URI", literal("https://example.com/?ssn=123-45-6789")}})));
  const ObjectId indirect_action_link = b.add_object(Object(dict_of(
      {{"Subtype", name("Link")}, {"Rect", an_rect(160, 665, 170, 675)}, {"A", Object(action)}})));
  const ObjectId inline_link = b.add_object(Object(dict_of(
      {{"Subtype", name("Link")},
       {"Rect", an_rect(175, 665, 185, 675)},
       {"Contents", literal("John Smith")},
       {"T", literal("Jane Roe")},
       {"A",
        Object(dict_of({{"S", name("URI")}, {"URI", literal("mailto:john@example.com")}}))}})));
  // Its box, 10 to 20 both ways, misses the removal, so it must stay listed with its /Contents
  // untouched.
  const ObjectId other = b.add_object(Object(dict_of({{"Subtype", name("Link")},
                                                      {"Rect", an_rect(10, 10, 20, 20)},
                                                      {"Contents", literal("kept")}})));
  b.page_dict().set(
      "Annots", Object(Array{Object(indirect_action_link), Object(inline_link), Object(other)}));
  Document doc = an_finish(b);
  const Rect removals[] = {kAnRemoval};
  auto n = delete_touching_link_annots(doc, kAnPage, removals);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(*an_annots(doc), (Array{Object(other)}));
  // The deleted links are off the page but still in the document's objects, where something else
  // could refer to them. Their strings are therefore expected to be present and empty, not
  // missing.
  EXPECT_EQ(*doc.find(action)->as_dict()->get("URI"), Object(String{}));
  const Dictionary& link = *doc.find(inline_link)->as_dict();
  EXPECT_EQ(*link.get("Contents"), Object(String{}));
  EXPECT_EQ(*link.get("T"), Object(String{}));
  EXPECT_EQ(*link.get("A")->as_dict()->get("URI"), Object(String{}));
  EXPECT_EQ(*doc.find(other)->as_dict()->get("Contents"), literal("kept"));
}

// Each nested dictionary or array is one level: a /URI eight levels below
// the annotation is emptied, one nine levels below is beyond the walk.
TEST(AnnotsDelete, InlineUrisAreEmptiedToTheirDepth) {
  for (const uint32_t levels : {8u, 9u}) {
    SCOPED_TRACE(levels);
    Object nested = Object(dict_of({{"URI", literal("https://example.com")}}));
    // Wraps the dictionary levels - 1 times, an array for odd i and a /Next dictionary for even i.
    // For 8 levels that is seven wraps, the outermost (i = 7) an array; as the value of /X it is
    // level 1, and the /URI dictionary is level 8.
    for (uint32_t i = 1; i < levels; ++i) {
      nested = (i % 2 == 1) ? Object(Array{nested}) : Object(dict_of({{"Next", nested}}));
    }
    Dictionary annot = dict_of({{"X", nested}});
    blank_inline_uris(annot, 0);
    const Object* v = annot.get("X");
    // Undoes the wrapping from the outside in, so i runs downwards with the same parity test as
    // the loop that built it.
    for (uint32_t i = levels - 1; i >= 1; --i)
      v = (i % 2 == 1) ? &v->as_array()->front() : v->as_dict()->get("Next");
    EXPECT_EQ(*v->as_dict()->get("URI"),
              levels <= kMaxUriDepth ? Object(String{}) : literal("https://example.com"));
  }
}

TEST(AnnotsDelete, WritesAnnotsBackWhereTheyWere) {
  const Object link =
      Object(dict_of({{"Subtype", name("Link")}, {"Rect", an_rect(160, 665, 190, 675)}}));
  {
    SCOPED_TRACE("indirect /Annots keeps its object");
    testkit::PdfBuilder b;
    b.add_page();
    // A text annotation in the same place as the link: it stays for its subtype, which leaves the
    // array something to keep.
    const Object kept =
        Object(dict_of({{"Subtype", name("Text")}, {"Rect", an_rect(160, 665, 190, 675)}}));
    const ObjectId array = b.add_object(Object(Array{link, kept}));
    b.page_dict().set("Annots", Object(array));
    Document doc = an_finish(b);
    const Rect removals[] = {kAnRemoval};
    // An error turns into 0 here and so fails the comparison with 1.
    ASSERT_EQ(delete_touching_link_annots(doc, kAnPage, removals).value_or(0), 1u);
    // The page must hold the same reference as before, with the shortened array written into the
    // object behind it; any other holder of that reference then sees the change too.
    EXPECT_EQ(*doc.find(kAnPage)->as_dict()->get("Annots"), Object(array));
    EXPECT_EQ(*doc.find(array), Object(Array{kept}));
  }
  {
    SCOPED_TRACE("direct /Annots becomes an empty array");
    testkit::PdfBuilder b;
    b.add_page();
    b.page_dict().set("Annots", Object(Array{link}));
    Document doc = an_finish(b);
    const Rect removals[] = {kAnRemoval};
    ASSERT_EQ(delete_touching_link_annots(doc, kAnPage, removals).value_or(0), 1u);
    EXPECT_EQ(*doc.find(kAnPage)->as_dict()->get("Annots"), Object(Array{}));
  }
}

TEST(AnnotsDelete, NothingToDoWritesNothing) {
  testkit::PdfBuilder b;
  b.add_page();
  Document bare = an_finish(b);
  const Rect removals[] = {kAnRemoval};
  // The fallback 9 can't be mistaken for the expected 0, so an error fails the check instead of
  // passing as nothing to do.
  EXPECT_EQ(delete_touching_link_annots(bare, kAnPage, removals).value_or(9), 0u);
  EXPECT_FALSE(bare.find(kAnPage)->as_dict()->contains("Annots"));

  // The builder is used again after its first finish; `bare` is a separate document and does not
  // gain this annotation.
  b.page_dict().set(
      "Annots", Object(Array{Object(
                    dict_of({{"Subtype", name("Link")}, {"Rect", an_rect(160, 665, 190, 675)}}))}));
  Document doc = an_finish(b);
  const Document before = doc;
  // The link lies inside kAnRemoval, but the list of removals is empty, so the call must leave
  // every object equal to the copy taken before.
  EXPECT_EQ(delete_touching_link_annots(doc, kAnPage, {}).value_or(9), 0u);
  EXPECT_EQ(doc.objects, before.objects);

  // A page that does not exist is an error, unlike a page without annotations, which gives 0.
  auto missing = delete_touching_link_annots(doc, ObjectId{77, 0}, removals);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("object ID 77 0 not found"), std::string::npos)
      << missing.error().text();
}

// A free-text annotation also referenced from the structure tree stays in
// the saved file unless it is emptied whole: its /RC and appearance carry
// the value. The structure element over the removed text loses its
// alternate, written inside the root's /K.
TEST(AnnotsDelete, SavedFileHoldsNeitherTheFreeTextValueNorTheAlternate) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.content("/Span /P1 BDC BT /F1 12 Tf 160 668 Td (Smith) Tj ET EMC");
  b.annotation("FreeText", {160, 640, 200, 655}, "BT /F1 9 Tf 2 2 Td (Jane Roe) Tj ET", "Jane Roe");
  Document doc = an_finish(b);
  Dictionary& page = *doc.find(kAnPage)->as_dict();
  const Array* annots = doc.resolve(*page.get("Annots")).as_array();
  // The annotation has to be listed by reference, because the popup's /Parent and the structure
  // tree below both name it by its object ID.
  ASSERT_TRUE(annots != nullptr && annots->size() == 1 && annots->front().is_ref());
  const ObjectId free_text = *annots->front().as_ref();
  Dictionary& ft = *doc.find(free_text)->as_dict();
  ft.set("RC", literal("<body><p>Jane Roe rich</p></body>"));
  const ObjectId popup = doc.next_object_id().value();
  // The popup's box, 300 to 400 both ways, is far from the removal, and its subtype is not deleted
  // by itself. Its text can go only by way of the free text it belongs to, and the count further
  // down stays at 1.
  doc.objects[popup] = Object(dict_of({{"Subtype", name("Popup")},
                                       {"Rect", an_rect(300, 300, 400, 400)},
                                       {"Parent", Object(free_text)},
                                       {"Contents", literal("Jane Roe popup")}}));
  ft.set("Popup", Object(popup));
  Array listed = *annots;
  listed.push_back(Object(popup));
  page.set("Annots", Object(listed));
  Object* resources_object = page.get("Resources");
  ASSERT_NE(resources_object, nullptr);
  // The page may hold its resources directly or by reference; /Properties has to go into the
  // dictionary that is really used.
  if (resources_object->as_ref() != nullptr) resources_object = doc.find(*resources_object->as_ref());
  ASSERT_NE(resources_object, nullptr);
  Dictionary* resources = resources_object != nullptr ? resources_object->as_dict() : nullptr;
  ASSERT_NE(resources, nullptr);
  // Ties the content to the structure tree: the BDC names /P1, /P1 gives MCID 0, and the element's
  // /K lists 0.
  resources->set("Properties", Object(dict_of({{"P1", Object(dict_of({{"MCID", 0}}))}})));
  const ObjectId root = doc.next_object_id().value();
  // The OBJR entry keeps the free text reachable after it leaves /Annots, so the save still writes
  // its object. Without it the annotation could drop out as garbage, and the test would pass
  // without anything having been emptied.
  doc.objects[root] = Object(dict_of(
      {{"Type", name("StructTreeRoot")},
       {"K", Array{Object(dict_of(
                 {{"S", name("Span")},
                  {"Pg", Object(kAnPage)},
                  {"K", Array{Object(int64_t{0}), Object(dict_of({{"Type", name("OBJR")},
                                                                  {"Obj", Object(free_text)}}))}},
                  {"ActualText", literal("John Quincy Smith")}}))}}}));
  Dictionary& catalog = *doc.find(ObjectId{1, 0})->as_dict();
  catalog.set("StructTreeRoot", Object(root));
  catalog.set("MarkInfo", Object(dict_of({{"Marked", true}})));

  // What the rewrite records when it removes the Tj inside /P1.
  auto ops = decode_content_hardened("/Span /P1 BDC BT /F1 12 Tf 160 668 Td (Smith) Tj ET EMC");
  ASSERT_TRUE(ops);
  structtree::ScrubbedMcids scrubbed;
  // Counted from 0 the operations are BDC, BT, Tf, Td, Tj, ET, EMC, so 4 is the Tj. This call sees
  // no document and can't turn /P1 into a number; that is left to the scrub, which is given the
  // page.
  structtree::record_mcids_at_indices(scrubbed, *ops, std::vector<size_t>{4});
  EXPECT_EQ(structtree::scrub_struct_text_alternates(doc, kAnPage, scrubbed), 1u);
  // Reaches down to y 630, because the free text spans y 640 to 655 and would lie below
  // kAnRemoval.
  const Rect removals[] = {{150, 630, 210, 680}};
  auto n = delete_touching_link_annots(doc, kAnPage, removals);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1u);

  auto saved = gc::save_gc_bytes(doc);
  ASSERT_TRUE(saved) << saved.error().text();
  const auto path = testkit::write_temp_file(saved->bytes);
  const testkit::ToolRun qdf = testkit::qdf_dump(path);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  // The tree must still be in the file; otherwise the missing strings would only show that the
  // whole tree was dropped.
  EXPECT_NE(qdf.output.find("/StructTreeRoot"), std::string::npos);
  // "Smith" alone is no use as a mark, since this test leaves the page content as it is and the Tj
  // still shows it. "Jane Roe" covers the appearance, /RC and the popup in one search.
  for (std::string_view mark : {"Jane Roe", "John Quincy"}) {
    EXPECT_EQ(qdf.output.find(mark), std::string::npos) << mark;
  }
}

}  // namespace
}  // namespace velmora::pdf::paint::annots
