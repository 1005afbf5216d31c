// Document baking: the refusal of a document still encrypted (and the bake of one opened with its
// password), /NeedAppearances, the kept-link finishing, the field-tree walk and its limit, the
// orphan strip, /AcroForm and /Perms, the flags; then what a reader sees of a baked form: pdftotext
// finds the value inside the field, pdftoppm draws comb and multiline values in their cells, and
// qpdf passes the saved file.
#include "pdf/sidechannels/bake.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::bake {
namespace {

namespace fs = std::filesystem;
using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::ref;

// Tests here build a small PDF in memory, bake it in place with bake_document, and compare the
// returned report with the objects left in the document. The later ones also save the result and
// let outside tools read it. The rectangle and the ink below describe the same box: x 100 to 300
// and y 600 to 620 is the 200 by 20 fill that starts at 100 600.
constexpr testkit::Rect kBakeDocRect{100, 600, 300, 620};
constexpr std::string_view kBakeDocInk = "0 0 1 rg 100 600 200 20 re f";

// Falls back to a shared empty dictionary when the object is absent or no dictionary, so a lookup
// never dereferences null. A check that a key is gone therefore also passes for an object that was
// swept. Tests that need the object to survive check a remaining key such as /Rect as well. The
// returned reference points into the document.
const Dictionary& bake_doc_test_dict(const Document& doc, ObjectId id) {
  static const Dictionary kEmpty;
  const Object* o = doc.find(id);
  return o != nullptr && o->as_dict() != nullptr ? *o->as_dict() : kEmpty;
}

// Expects /Root to be present and to be a reference; both are dereferenced without a test.
const Dictionary& bake_doc_test_catalog(const Document& doc) {
  return bake_doc_test_dict(doc, *doc.trailer.get("Root")->as_ref());
}

// Call this directly after adding an annotation: it takes the last entry of the current page's
// /Annots, so a later addition would change the answer. The array must exist, be non-empty and
// hold references.
ObjectId bake_doc_test_last_annot(testkit::PdfBuilder& b) {
  return *b.page_dict().get("Annots")->as_array()->back().as_ref();
}

// Saved through the garbage-collecting writer, encrypted again when the input was.
fs::path bake_doc_test_save(const Document& doc) {
  // A save failure is recorded with EXPECT because the ASSERT macros return without a value and
  // cannot be used in a function that returns a path. The test then goes on with an empty file.
  auto out = gc::save_gc_bytes(doc);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return testkit::write_temp_file(out ? out->bytes : std::string());
}

// Pass the password only for a file that was saved encrypted; an empty one leaves the option off
// the command line.
void bake_doc_test_expect_qpdf_clean(const fs::path& file, std::string_view password = {}) {
  const std::string pw =
      password.empty() ? "" : "--password=" + testkit::shell_quote(password) + " ";
  // Standard error is merged into the output so that a failure message shows what qpdf complained
  // about. Status 0 is strict, since qpdf also exits with a nonzero status when it has nothing but
  // warnings.
  const testkit::ToolRun q = testkit::run_tool(
      "qpdf " + pw + "--check " + testkit::shell_quote(file.string()), 60, testkit::Stderr::kMerge);
  EXPECT_EQ(q.status, 0) << q.output;
}

TEST(BakeDocumentTest, DocumentStillEncryptedIsRefusedUnchangedAndOneOpenedWithItsPasswordBakes) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g").text_field("name", kBakeDocRect, "Jane");
  b.encrypt(4, 4, 128, "user", "owner");
  const std::string bytes = b.build();

  // Loading without a password succeeds here, but leaves no security state. That combination,
  // /Encrypt present and nothing decrypted, is what the bake has to refuse.
  auto locked = load_from_memory(bytes, loadopts::bounded());
  ASSERT_TRUE(locked.has_value());
  ASSERT_EQ(locked->security, nullptr);
  // A full copy taken before the call, so that the comparisons below show the refusal came before
  // any object or trailer entry was changed.
  const Document before = *locked;
  auto refused = bake_document(*locked, true, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PdfRsError::Kind::kSurgeryFailed);
  EXPECT_EQ(refused.error().text(),
            "content-stream surgery failed: bake: encrypted document (decrypt before baking)");
  EXPECT_EQ(locked->objects, before.objects);
  EXPECT_EQ(locked->trailer, before.trailer);

  // The loader keeps /Encrypt in the trailer of a document it decrypted.
  auto opened = load_from_memory(bytes, loadopts::bounded_with_password("user"));
  ASSERT_TRUE(opened.has_value());
  ASSERT_NE(opened->security, nullptr);
  // Shows that /Encrypt alone cannot be the ground for refusal: it is present here too, and the
  // bake has to succeed because the security state is set.
  ASSERT_TRUE(opened->trailer.contains("Encrypt"));
  auto baked = bake_document(*opened, true, true);
  ASSERT_TRUE(baked.has_value()) << baked.error().text();
  EXPECT_EQ(baked->widgets_stamped, 1U);
  EXPECT_FALSE(bake_doc_test_catalog(*opened).contains("AcroForm"));
  // The saved file is encrypted again, so qpdf needs the user password to check it.
  if (testkit::kOracles) bake_doc_test_expect_qpdf_clean(bake_doc_test_save(*opened), "user");
}

TEST(BakeDocumentTest, NeedAppearancesCountsOnlyWhenItResolvesToTrue) {
  struct Case {
    std::string_view label;
    std::optional<Object> value;
    bool indirect;
    uint64_t synthesized;
  };
  // Only a boolean true, direct or behind a reference, asks for a new appearance. The integer 1
  // and the name /true look similar but are other object types and count as not set.
  const Case cases[] = {
      {"missing", std::nullopt, false, 0},          {"true", Object(true), false, 1},
      {"reference to true", Object(true), true, 1}, {"integer 1", Object(1), false, 0},
      {"name /true", name("true"), false, 0},       {"false", Object(false), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g").text_field("name", kBakeDocRect, "Jane");
    // The widget has an appearance of its own: only /NeedAppearances asks for a new one.
    const ObjectId widget = bake_doc_test_last_annot(b);
    const ObjectId ap = b.add_object(Object(
        Stream{dict_of({{"Subtype", name("Form")}, {"BBox", testkit::rect_array(kBakeDocRect)}}),
               std::string(kBakeDocInk)}));
    // With /AP /N in place the widget can be stamped as it is, so the synthesized count goes to 1
    // only when /NeedAppearances took effect.
    b.document().objects.at(widget).as_dict()->set("AP", Object(dict_of({{"N", Object(ap)}})));
    Document doc = b.finish();
    if (c.value) {
      // For the indirect case the value set in the form is a reference to the first free object
      // number, and the boolean itself is stored under that number. With a highest number of 7,
      // the form would hold 8 0 R and object 8 would be true.
      Object v = c.indirect ? Object(ObjectId{doc.max_object_number() + 1, 0}) : *c.value;
      if (c.indirect) doc.objects[*v.as_ref()] = *c.value;
      const ObjectId catalog = *doc.trailer.get("Root")->as_ref();
      doc.objects.at(catalog).as_dict()->get("AcroForm")->as_dict()->set("NeedAppearances", v);
    }
    auto report = bake_document(doc, true, true);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->appearances_synthesized, c.synthesized);
    // One stamp in each case: whether the appearance was the widget's own or a synthesized one,
    // the field ends up on the page.
    EXPECT_EQ(report->widgets_stamped, 1U);
  }
}

TEST(BakeDocumentTest, KeptLinksAreFinishedByTheirVisibility) {
  struct Case {
    std::string_view label;
    int flags;
    bool off_layer;
    std::optional<int64_t> final_flags;  // nothing: /F as it was (absent)
    bool borderless;
  };
  // A link already hidden by its flags keeps them, so 32 stays 32. One hidden by its layer gets
  // the hidden bit added, 4 | 2 = 6, so that it stays hidden by its flags alone. A shown link gets
  // no /F at all.
  const Case cases[] = {
      {"shown", 0, false, std::nullopt, false},
      {"hidden by flags", 32, false, 32, true},
      {"hidden by optional content", 4, true, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g").annotation("Link", kBakeDocRect, kBakeDocInk);
    const ObjectId link = bake_doc_test_last_annot(b);
    Dictionary& d = *b.document().objects.at(link).as_dict();
    // /AS and /BS are set so that their removal can be seen; /A is the link's action and has to
    // survive, or the link would lead nowhere.
    d.set("AS", name("On"));
    d.set("BS", Object(dict_of({{"W", Object(2)}})));
    d.set("A", Object(dict_of({{"S", name("URI")}, {"URI", literal("https://example.org")}})));
    if (c.flags != 0) d.set("F", Object(c.flags));
    if (c.off_layer) {
      const ObjectId group =
          b.add_object(Object(dict_of({{"Type", name("OCG")}, {"Name", literal("L")}})));
      b.document().objects.at(link).as_dict()->set("OC", Object(group));
      // Listing the group under /OFF in the default configuration /D is what makes the layer, and
      // with it the link, invisible.
      b.catalog().set(
          "OCProperties",
          Object(dict_of({{"OCGs", Object(Array{Object(group)})},
                          {"D", Object(dict_of({{"OFF", Object(Array{Object(group)})}}))}})));
    }
    Document doc = b.finish();
    auto report = bake_document(doc, true, true);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    const Dictionary& after = bake_doc_test_dict(doc, link);
    EXPECT_EQ(report->links_finished, 1U);
    // Finishing and stamping are counted apart: each link here is finished, but its appearance is
    // drawn on the page only if neither flags nor layer hide it.
    EXPECT_EQ(report->links_stamped, c.flags == 0 && !c.off_layer ? 1U : 0U);
    EXPECT_FALSE(after.contains("AP"));
    EXPECT_FALSE(after.contains("AS"));
    EXPECT_TRUE(after.contains("A"));
    EXPECT_EQ(after.contains("BS"), !c.borderless);
    // An explicit zero border is needed besides dropping /BS, because a missing /Border means a
    // border one unit wide by default.
    if (c.borderless) {
      EXPECT_EQ(*after.get("Border"), Object(Array{Object(0), Object(0), Object(0)}));
    }
    const Object* f = after.get("F");
    if (c.final_flags) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(*f, Object(*c.final_flags));
    } else {
      EXPECT_EQ(f, nullptr);
    }
  }
}

TEST(BakeDocumentTest, StampedAnnotationsLoseTheirStringsWhereStillReferenced) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g").annotation("Square", kBakeDocRect, kBakeDocInk, "Jane Doe's note");
  const ObjectId square = bake_doc_test_last_annot(b);
  b.document().objects.at(square).as_dict()->set("T", literal("Jane Doe"));
  b.annotation("Popup", kBakeDocRect);  // no appearance: removed
  const ObjectId popup = bake_doc_test_last_annot(b);
  b.document().objects.at(popup).as_dict()->set("Contents", literal("Jane Doe's note"));
  b.document().objects.at(popup).as_dict()->set("Parent", Object(square));
  // Something outside the page keeps both alive.
  b.catalog().set("KeepAlive", Object(Array{Object(square), Object(popup)}));
  Document doc = b.finish();
  auto report = bake_document(doc, true, true);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // The square, which is stamped, and the popup, which is removed, both count as stripped.
  EXPECT_EQ(report->annots_stripped, 2U);
  for (const ObjectId id : {square, popup}) {
    const Dictionary& d = bake_doc_test_dict(doc, id);
    for (const std::string_view key : ANNOT_STRIP_KEYS) EXPECT_FALSE(d.contains(key)) << key;
    // Proves that the object still exists; for a swept one the key checks above would pass on the
    // empty dictionary.
    EXPECT_TRUE(d.contains("Rect"));
  }
}

// A form whose /Fields names `roots`, each a field dictionary (with /FT) that the test wires.
struct BakeDocTestForm {
  Document doc;
  // The root comes first, followed by its kids in /Kids order, so nodes[1] is the first kid.
  std::vector<ObjectId> nodes;
};

// Builds one root field with the given number of kids straight in the object map, numbering them
// upward from the first free object number. The result has kids + 1 nodes. Each kid carries /FT,
// /V and a /Parent link back to the root, so reaching any kid also reaches the root.
BakeDocTestForm bake_doc_test_flat_form(size_t kids) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g");
  Document doc = b.finish();
  BakeDocTestForm out;
  uint32_t next = doc.max_object_number() + 1;
  const ObjectId root{next++, 0};
  Array kid_refs;
  for (size_t i = 0; i < kids; ++i) {
    const ObjectId kid{next++, 0};
    doc.objects[kid] =
        Object(dict_of({{"FT", name("Tx")}, {"V", literal("Jane")}, {"Parent", Object(root)}}));
    kid_refs.emplace_back(kid);
    out.nodes.push_back(kid);
  }
  doc.objects[root] =
      Object(dict_of({{"FT", name("Tx")}, {"T", literal("root")}, {"Kids", Object(kid_refs)}}));
  out.nodes.insert(out.nodes.begin(), root);
  Dictionary& catalog = *doc.objects.at(*doc.trailer.get("Root")->as_ref()).as_dict();
  catalog.set("AcroForm", Object(dict_of({{"Fields", Object(Array{Object(root)})}})));
  // Keep every node reachable so that the sweep leaves them to be looked at.
  catalog.set("KeepAlive", Object(kid_refs));
  out.doc = std::move(doc);
  return out;
}

TEST(BakeDocumentTest, FieldTreeWalkStopsPastItsLimitAndTheOrphanStripFinishesTheRest) {
  // The limit's worth of kids plus the root makes limit + 1 nodes, the smallest form that sets off
  // the stop.
  BakeDocTestForm form = bake_doc_test_flat_form(kMaxFieldTreeNodes);  // one node over the limit
  auto report = bake_document(form.doc, true, true);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->notes, std::vector<std::string>{"field tree > 100k nodes; stopping walk"});
  // The total covers the root and all kids, so the nodes the walk did not reach were stripped by
  // the later pass, and none was counted twice.
  EXPECT_EQ(report->fields_stripped, kMaxFieldTreeNodes + 1);
  for (const ObjectId id : form.nodes) {
    const Dictionary& d = bake_doc_test_dict(form.doc, id);
    if (d.contains("V") || d.contains("FT")) {
      // Stops at the first field that kept its entries; otherwise a broken strip could report some
      // hundred thousand failures.
      ADD_FAILURE() << "field " << fmt_id(id) << " kept its entries";
      break;
    }
  }
}

// The links form a cycle through the root and a kid that is its own child. Three nodes must give a
// count of exactly 3. The empty notes matter too: a walk that kept revisiting nodes would run into
// the node limit and leave its message.
TEST(BakeDocumentTest, CyclicKidsAreWalkedOncePerNode) {
  BakeDocTestForm form = bake_doc_test_flat_form(2);
  // The second kid lists the root and the first kid again; the first kid lists itself.
  form.doc.objects.at(form.nodes[2])
      .as_dict()
      ->set("Kids", Object(Array{Object(form.nodes[0]), Object(form.nodes[1])}));
  form.doc.objects.at(form.nodes[1]).as_dict()->set("Kids", Object(Array{Object(form.nodes[1])}));
  auto report = bake_document(form.doc, true, true);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->fields_stripped, 3U);
  EXPECT_TRUE(report->notes.empty());
}

TEST(BakeDocumentTest, DetachedFieldLosesItsValueOnEveryAncestorOfAKeptWidget) {
  // Widget -> parent (value, no /FT) -> grandparent (/FT), none of them listed in /Fields; a
  // structure-tree-like reference keeps the widget and with it its ancestors.
  testkit::PdfBuilder b;
  b.add_page().content("0 g");
  const ObjectId grandparent =
      b.add_object(Object(dict_of({{"FT", name("Tx")}, {"T", literal("person")}})));
  const ObjectId parent = b.add_object(Object(
      dict_of({{"T", literal("name")}, {"V", literal("Jane")}, {"Parent", Object(grandparent)}})));
  const ObjectId widget =
      b.add_object(Object(dict_of({{"Subtype", name("Widget")}, {"Parent", Object(parent)}})));
  // The widget is not in the page's /Annots, so this entry is what keeps it, and through /Parent
  // both ancestors, from being swept.
  b.catalog().set("KeepAlive", Object(Array{Object(widget)}));
  Document doc = b.finish();
  auto report = bake_document(doc, true, true);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // The value sits on a node without /FT, whose type is inherited from the grandparent. A strip
  // that looked only at dictionaries with their own /FT would leave the name and value behind.
  EXPECT_FALSE(bake_doc_test_dict(doc, parent).contains("V"));
  EXPECT_FALSE(bake_doc_test_dict(doc, parent).contains("T"));
  EXPECT_FALSE(bake_doc_test_dict(doc, grandparent).contains("FT"));
  EXPECT_TRUE(bake_doc_test_dict(doc, widget).contains("Parent"));  // keys outside the list stay
}

TEST(BakeDocumentTest, WidgetKeptAliveElsewhereLosesItsAnnotationStringsToo) {
  struct Case {
    std::string_view label;
    int flags;  // 2: hidden, removed rather than stamped
  };
  // Both routes out of the page are tried, since a widget that is removed without being drawn must
  // lose its strings just like a stamped one.
  for (const Case& c : {Case{"stamped", 0}, Case{"removed", 2}}) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content("0 g").text_field("name", kBakeDocRect, "Jane");
    const ObjectId widget = bake_doc_test_last_annot(b);
    Dictionary& d = *b.document().objects.at(widget).as_dict();
    d.set("Contents", literal("Jane Doe"));
    // The rich text repeats the contents, so clearing /Contents alone would leave the same words
    // in the file.
    d.set("RC", literal("<body><p>Jane Doe</p></body>"));
    if (c.flags != 0) d.set("F", Object(c.flags));
    b.catalog().set("KeepAlive", Object(Array{Object(widget)}));  // as a structure tree would
    Document doc = b.finish();
    auto report = bake_document(doc, true, true);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    const Dictionary& after = bake_doc_test_dict(doc, widget);
    EXPECT_FALSE(after.contains("Contents"));
    EXPECT_FALSE(after.contains("RC"));
    EXPECT_FALSE(after.contains("V"));
    // Guards the checks above: /Rect can be found only if the widget itself survived the sweep.
    EXPECT_TRUE(after.contains("Rect"));
  }
}

TEST(BakeDocumentTest, FlagsChooseWhatIsBakedAndTheSweepAlwaysRuns) {
  struct Case {
    bool annots;
    bool forms;
  };
  // All four combinations are run, so that a flag acting on the other one's objects would show up.
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("annotations {} forms {}", c.annots, c.forms));
    testkit::PdfBuilder b;
    b.add_page().content("0 g").text_field("name", kBakeDocRect, "Jane");
    const ObjectId widget = bake_doc_test_last_annot(b);
    b.annotation("Link", kBakeDocRect, kBakeDocInk);
    const ObjectId link = bake_doc_test_last_annot(b);
    b.catalog().set("Perms", Object(dict_of({{"DocMDP", Object(dict_of({}))}})));
    const ObjectId stray = b.add_object(Object(literal("unreferenced")));
    Document doc = b.finish();
    auto report = bake_document(doc, c.annots, c.forms);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    const Dictionary& catalog = bake_doc_test_catalog(doc);
    // The forms flag alone decides on /AcroForm, /Perms and the field value, while the annotations
    // flag alone decides whether the link loses its appearance.
    EXPECT_EQ(catalog.contains("AcroForm"), !c.forms);
    EXPECT_EQ(catalog.contains("Perms"), !c.forms);
    EXPECT_EQ(bake_doc_test_dict(doc, widget).contains("V"), !c.forms);
    EXPECT_EQ(bake_doc_test_dict(doc, link).contains("AP"), !c.annots);
    // The stray string is referenced from nowhere, so it must be gone even with both flags off,
    // when nothing is baked.
    EXPECT_EQ(doc.find(stray), nullptr);
    // At least 1 rather than an exact count, because baking can itself leave further objects
    // unreferenced.
    EXPECT_GE(report->objects_swept, 1U);
  }
}

// /Perms has to go even when there is no /AcroForm, so its removal must not depend on finding a
// form.
TEST(BakeDocumentTest, PermsLeaveADocumentWithoutAForm) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g");
  b.catalog().set("Perms", Object(dict_of({{"UR3", Object(dict_of({}))}})));
  Document doc = b.finish();
  ASSERT_TRUE(bake_document(doc, true, true).has_value());
  EXPECT_FALSE(bake_doc_test_catalog(doc).contains("Perms"));
}

TEST(BakeDocumentTest, PageListedTwiceIsBakedOnce) {
  testkit::PdfBuilder b;
  b.add_page().content("0 g").annotation("Link", kBakeDocRect, kBakeDocInk);
  Document doc = b.finish();
  // Object 2 0 is the page tree node in the builder's output; its /Kids is edited directly to list
  // the same page reference a second time.
  Dictionary& tree = *doc.objects.at(ObjectId{2, 0}).as_dict();
  Array& kids = *tree.get("Kids")->as_array();
  kids.push_back(kids.front());
  // /Count is raised along with /Kids so that the page tree stays consistent.
  tree.set("Count", Object(2));
  auto report = bake_document(doc, true, true);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // Both counts would be 2 if the page were processed once per listing, and the link's appearance
  // would be drawn twice.
  EXPECT_EQ(report->links_stamped, 1U);
  EXPECT_EQ(report->links_seen, 1U);
}

// ---- What a reader of the baked file sees ----

// pdftotext -bbox words: text and box (top-left origin, points).
using BakeDocTestWord = testkit::BboxWord;

// Joins the words of all pages into one list in page order, so the page a word came from is lost.
// The closing dash in the command sends the result to standard output, where it is captured.
std::vector<BakeDocTestWord> bake_doc_test_words(const fs::path& pdf) {
  const testkit::ToolRun run =
      testkit::run_tool("pdftotext -bbox -enc UTF-8 " + testkit::shell_quote(pdf.string()) + " -");
  EXPECT_TRUE(run.ok()) << run.output;
  std::vector<BakeDocTestWord> out;
  for (testkit::BboxPage& page : testkit::parse_bbox_html(run.output)) {
    for (testkit::BboxWord& word : page.words) out.push_back(std::move(word));
  }
  return out;
}

// What is left of the interactive layer in the saved file.
void bake_doc_test_expect_no_form(const fs::path& pdf) {
  // Reads the file back from disk, so the check covers what was written and not the document in
  // memory.
  auto back = load_from_memory(testkit::read_file(pdf), loadopts::bounded());
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(bake_doc_test_catalog(*back).contains("AcroForm"));
  // Goes through every object and not just the pages' /Annots, so a widget that is still stored
  // but no longer listed is found as well.
  for (const auto& [id, object] : back->objects) {
    const Dictionary* d = object.dict_or_stream_dict();
    if (d != nullptr && d->get_name("Subtype") == "Widget")
      ADD_FAILURE() << "widget " << fmt_id(id) << " left";
  }
}

TEST(BakeDocumentTest, TextFieldWithoutAppearanceShowsItsValueInsideTheFieldOnceBaked) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  testkit::PdfBuilder b;
  b.add_page().content("0 g").text_field("name", kBakeDocRect, "Jane");
  Document doc = b.finish();
  auto report = bake_document(doc, true, true);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // The builder gave the field a value but no appearance, so the bake had to make one before it
  // could draw anything.
  EXPECT_EQ(report->appearances_synthesized, 1U);
  const fs::path out = bake_doc_test_save(doc);
  bake_doc_test_expect_qpdf_clean(out);
  bake_doc_test_expect_no_form(out);
  const std::vector<BakeDocTestWord> words = bake_doc_test_words(out);
  // Exactly one word: none would mean that the value was not drawn, two that it was drawn twice.
  ASSERT_EQ(words.size(), 1U);
  const BakeDocTestWord& w = words[0];
  EXPECT_EQ(w.text, "Jane");
  // The field's /Rect in pdftotext's top-left frame: x 100..300, y 792-620..792-600.
  EXPECT_GE(w.x0, kBakeDocRect.x0);
  EXPECT_LE(w.x1, kBakeDocRect.x1);
  // In numbers, the word must lie between 171.5 and 192.5 from the top: 792 - 620 = 172 and 792 -
  // 600 = 192, with half a point of tolerance on each side.
  EXPECT_GE(w.y0, 792 - kBakeDocRect.y1 - 0.5);
  EXPECT_LE(w.y1, 792 - kBakeDocRect.y0 + 0.5);
}

// Share of dark pixels of the 72-dpi grey render inside [x0, x1) x [y0, y1) (PDF points,
// bottom-left origin, page 792 high).
double bake_doc_test_ink(const testkit::Raster& r, double x0, double y0, double x1, double y1) {
  size_t dark = 0, all = 0;
  // At 72 dpi one pixel is one point, so coordinates serve directly as indexes once y is flipped.
  // For y 603 to 615 the rows run from 177 up to, but not including, 189.
  for (int y = static_cast<int>(792 - y1); y < static_cast<int>(792 - y0); ++y) {
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
      ++all;
      dark += r.at(x, y) < 128;
    }
  }
  // An empty region yields 0 instead of dividing by zero, so a caller testing for no ink must pass
  // a region that covers some pixels.
  return all == 0 ? 0 : static_cast<double>(dark) / static_cast<double>(all);
}

TEST(BakeDocumentTest, CombAndMultilineValuesAreDrawnInTheirCells) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  // Comb: five 20-point cells of a 100 x 20 field at (100, 600). Multiline: 200 x 60 at (100, 400),
  // size 12, two lines: baselines 44.6 and 31.2 above the field's bottom, a W 8.6 high.
  testkit::PdfBuilder b;
  b.add_page().content("0 g").text_field("comb", {100, 600, 200, 620}, "WWWWW");
  Dictionary& comb = *b.document().objects.at(bake_doc_test_last_annot(b)).as_dict();
  // 16777216 is 1 << 24, the comb flag of a text field. It works together with /MaxLen, which
  // gives the number of cells: 100 points / 5 = 20 points each.
  comb.set("Ff", Object(16777216));
  comb.set("MaxLen", Object(5));
  comb.set("DA", literal("/Helv 12 Tf 0 g"));
  b.text_field("notes", {100, 400, 300, 460}, "WWWW\nWWWW");
  // 4096 is 1 << 12, the multiline flag, which lets the newline in the value start a second line.
  b.document().objects.at(bake_doc_test_last_annot(b)).as_dict()->set("Ff", Object(4096));
  Document doc = b.finish();
  auto report = bake_document(doc, true, true);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->appearances_synthesized, 2U);
  const fs::path out = bake_doc_test_save(doc);
  bake_doc_test_expect_qpdf_clean(out);
  const std::optional<testkit::Raster> r = testkit::render_pdftoppm(out.string(), "-r 72 -gray");
  ASSERT_TRUE(r.has_value());
  // For cell 2 the left edge is at 140, so ink is wanted between 146 and 154 and none between 140
  // and 142. A value set as ordinary running text would not keep these gaps at every 20 points.
  for (int cell = 0; cell < 5; ++cell) {
    const double x0 = 100 + 20.0 * cell;
    SCOPED_TRACE(fmt::format("comb cell {}", cell));
    // A W centred in its cell: ink in the middle, none at the cell's edges.
    EXPECT_GT(bake_doc_test_ink(*r, x0 + 6, 603, x0 + 14, 615), 0.1);
    EXPECT_EQ(bake_doc_test_ink(*r, x0, 602, x0 + 2, 618), 0.0);
  }
  // With glyphs 8.6 high, the first line covers 44.6 to 53.2 above the field's bottom and the
  // second 31.2 to 39.8; the sampled bands follow from that.
  EXPECT_GT(bake_doc_test_ink(*r, 104, 400 + 46, 150, 400 + 53), 0.1);  // first line
  EXPECT_GT(bake_doc_test_ink(*r, 104, 400 + 33, 150, 400 + 40), 0.1);  // second line
  EXPECT_EQ(bake_doc_test_ink(*r, 104, 400 + 42, 298, 400 + 45), 0.0);  // between them
  // The baselines are 13.4 apart, so a third line would sit at 17.8 and reach up to 26.4, inside
  // this band. Ink here would mean that the text was wrapped or broken once too often.
  EXPECT_EQ(bake_doc_test_ink(*r, 104, 402, 298, 428), 0.0);            // no third line
}

}  // namespace
}  // namespace velmora::pdf::bake
