// Appearance stamping: the placement matrix (BBox x Matrix onto /Rect, NoRotate against the page's
// /Rotate), the choice of the normal appearance by /AS, the page's own copies of shared resources,
// the XObject name that never takes over a name the page already draws, the off-clip scrub's
// count and notes, and a stamped page read back by qpdf and pdftotext.
#include "pdf/sidechannels/stamp.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::bake::page {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::number;
using testkit::ref;

// The builder plus the object id of its page font, kept together so that appearance streams added
// later can refer to the very font object the page uses.
struct StampTestDoc {
  testkit::PdfBuilder builder;
  ObjectId font;
};

StampTestDoc stamp_test_builder() {
  StampTestDoc t;
  t.builder.add_page().font("F1").content("BT /F1 12 Tf 72 720 Td (Page) Tj ET");
  // The id is read back out of the page's own /Resources, so /F1 must already be stored there as a
  // reference, which is why the font is added in the chain above.
  t.font = *t.builder.page_dict()
                .get("Resources")
                ->as_dict()
                ->get("Font")
                ->as_dict()
                ->get("F1")
                ->as_ref();
  return t;
}

// An appearance stream showing `content` with /F1; bbox and matrix optional.
ObjectId stamp_test_form(StampTestDoc& t, std::string_view content,
                         std::optional<testkit::Rect> bbox,
                         std::optional<Array> matrix = std::nullopt) {
  Stream s;
  // A missing box or matrix leaves its key out of the dictionary altogether instead of writing a
  // default, so the tests can tell an absent /BBox from an empty one.
  if (bbox) s.dict.set("BBox", testkit::rect_array(*bbox));
  if (matrix) s.dict.set("Matrix", Object(*matrix));
  s.dict.set("Resources", Object(dict_of({{"Font", Object(dict_of({{"F1", Object(t.font)}}))}})));
  s.data = std::string(content);
  return t.builder.add_object(Object(std::move(s)));
}

// Builds a /Square annotation whose /AP /N refers straight to the appearance, so no /AS is needed
// to choose it. With flags of 0, /F is left out.
Dictionary stamp_test_annot(testkit::Rect rect, ObjectId ap, int64_t flags = 0) {
  Dictionary d = dict_of({{"Type", name("Annot")},
                          {"Subtype", name("Square")},
                          {"Rect", testkit::rect_array(rect)},
                          {"AP", Object(dict_of({{"N", Object(ap)}}))}});
  if (flags != 0) d.set("F", Object(flags));
  return d;
}

// The expectation here does not stop the test, so an empty or failed page list gives a default id
// instead of reading the front of an empty list.
ObjectId stamp_test_first_page(const Document& doc) {
  auto pages = page_list(doc);
  EXPECT_TRUE(pages && !pages->empty());
  return pages && !pages->empty() ? pages->front() : ObjectId{};
}

// What one stamping leaves behind: the changed document, the ids needed to look into it, the
// report, and either the content operators or an error text. The helper below fills it by
// position, so the order of the members matters.
struct StampTestResult {
  Document doc;
  ObjectId page;
  ObjectId annot;
  ObjectId ap;
  BakeReport report;
  std::expected<std::string, std::string> snippet;
};

// Adds the annotation as the last object, finishes the document and stamps. The annotation is not
// listed in the page's /Annots; its dictionary is handed over directly. `ap` is only recorded for
// the checks, since the stamping finds the appearance through the annotation's /AP.
StampTestResult stamp_test_run(StampTestDoc& t, const Dictionary& annot, ObjectId ap) {
  const ObjectId id = t.builder.add_object(Object(annot));
  StampTestResult s{t.builder.finish(), {}, id, ap, {}, std::unexpected(std::string("not run"))};
  s.page = stamp_test_first_page(s.doc);
  // Stamping works on the document already held in the result, so the changes it makes to the page
  // and the appearance are what the tests then inspect.
  s.snippet = stamp_annot(s.doc, s.page, id, annot, s.report);
  return s;
}

// Looks at the page's own /Resources only and does not climb to the parent node, so an entry found
// here was written on the page itself. Null means there is no /XObject there.
const Dictionary* stamp_test_page_xobjects(const Document& doc, ObjectId page) {
  const Dictionary* res = doc.find(page)->as_dict()->get("Resources")->as_dict();
  const Object* xo = res != nullptr ? res->get("XObject") : nullptr;
  return xo != nullptr ? xo->as_dict() : nullptr;
}

Array stamp_test_matrix(std::initializer_list<double> v) {
  Array a;
  for (double x : v) a.push_back(number(x));
  return a;
}

// The /BBox is carried through /Matrix, and the upright box around the result is scaled and moved
// onto /Rect. NoRotate adds a turn about the rectangle's upper left corner. The operands are
// compared as text, so the way numbers are written is checked along with their values.
TEST(StampAnnotTest, PlacementMapsTheTransformedBoxOntoTheRect) {
  struct Case {
    std::string_view what;
    testkit::Rect rect;
    std::optional<testkit::Rect> bbox;
    std::optional<Array> matrix;
    int64_t flags;
    std::optional<int> rotate;
    std::string_view cm;
  };
  // For the zero-width box, x cannot be scaled and keeps factor 1, so it only moves by 100 - 10 =
  // 90, while y scales by 100 / 50 = 2. The turned form's box becomes x -50..0, y 0..100, which
  // needs a shift of 100 + 50 = 150. With NoRotate at 90, box corner (0, 50) lands on (-50 + 150,
  // 0 + 550) = (100, 550), the rectangle's upper left; 180 and 270 keep that same corner. -270
  // counts as 90, and 45 turns nothing.
  const std::vector<Case> cases = {
      {"same size",
       {100, 100, 200, 150},
       testkit::Rect{0, 0, 100, 50},
       {},
       0,
       {},
       "1 0 0 1 100 100"},
      {"half size",
       {100, 100, 200, 150},
       testkit::Rect{0, 0, 200, 100},
       {},
       0,
       {},
       "0.5 0 0 0.5 100 100"},
      {"zero-width box moves, not widened",
       {100, 100, 200, 200},
       testkit::Rect{10, 0, 10, 50},
       {},
       0,
       {},
       "1 0 0 2 90 100"},
      {"no box", {100, 100, 200, 150}, {}, {}, 0, {}, "1 0 0 1 100 100"},
      {"turned form",
       {100, 100, 150, 200},
       testkit::Rect{0, 0, 100, 50},
       stamp_test_matrix({0, 1, -1, 0, 0, 0}),
       0,
       {},
       "1 0 0 1 150 100"},
      {"NoRotate on /Rotate 90",
       {100, 500, 200, 550},
       testkit::Rect{0, 0, 100, 50},
       {},
       16,
       90,
       "0 1 -1 0 150 550"},
      {"NoRotate on /Rotate -270",
       {100, 500, 200, 550},
       testkit::Rect{0, 0, 100, 50},
       {},
       16,
       -270,
       "0 1 -1 0 150 550"},
      {"NoRotate on /Rotate 180",
       {100, 500, 200, 550},
       testkit::Rect{0, 0, 100, 50},
       {},
       16,
       180,
       "-1 0 0 -1 100 600"},
      {"NoRotate on /Rotate 270",
       {100, 500, 200, 550},
       testkit::Rect{0, 0, 100, 50},
       {},
       16,
       270,
       "0 -1 1 0 50 550"},
      {"NoRotate on /Rotate 45",
       {100, 500, 200, 550},
       testkit::Rect{0, 0, 100, 50},
       {},
       16,
       45,
       "1 0 0 1 100 500"},
      {"/Rotate 90 without NoRotate",
       {100, 500, 200, 550},
       testkit::Rect{0, 0, 100, 50},
       {},
       4,
       90,
       "1 0 0 1 100 500"},
  };
  for (const Case& c : cases) {
    // A new document for each case, because stamping changes both the page's resources and the
    // appearance's dictionary.
    StampTestDoc t = stamp_test_builder();
    if (c.rotate) t.builder.rotate(*c.rotate);
    const ObjectId ap = stamp_test_form(t, "0 0 m", c.bbox, c.matrix);
    StampTestResult s = stamp_test_run(t, stamp_test_annot(c.rect, ap, c.flags), ap);
    ASSERT_TRUE(s.snippet.has_value()) << c.what << ": " << s.snippet.error();
    // The q and Q pair keeps the placement matrix from reaching whatever the page draws
    // afterwards. The name comes from the annotation's object number, not the appearance's.
    EXPECT_EQ(*s.snippet, fmt::format("q\n{} cm\n/Annot{} Do\nQ\n", c.cm, s.annot.num)) << c.what;
    // The helper that builds the appearance sets neither /Type nor /Subtype, so finding them here
    // shows that the stamping filled them in. Do needs /Subtype to draw the stream as a form.
    const Stream& form = *s.doc.find(ap)->as_stream();
    EXPECT_TRUE(form.dict.get("Type")->is_name("XObject")) << c.what;
    EXPECT_TRUE(form.dict.get("Subtype")->is_name("Form")) << c.what;
    const Dictionary* xo = stamp_test_page_xobjects(s.doc, s.page);
    ASSERT_NE(xo, nullptr);
    // The page entry must be a reference to the appearance object itself, not a copy of the
    // stream.
    EXPECT_EQ(*xo->get(fmt::format("Annot{}", s.annot.num)), Object(ap)) << c.what;
  }
}

TEST(StampAnnotTest, NormalAppearanceFollowsTheAppearanceState) {
  StampTestDoc t = stamp_test_builder();
  const ObjectId on = stamp_test_form(t, "", testkit::Rect{0, 0, 10, 10});
  const ObjectId off = stamp_test_form(t, "", testkit::Rect{0, 0, 10, 10});
  // An object whose whole value is a reference to another object, so a lookup has to follow two
  // references to arrive at the stream.
  const ObjectId hop = t.builder.add_object(Object(on));
  const Dictionary states = dict_of({{"On", Object(hop)}, {"Off", Object(off)}});
  const ObjectId states_obj = t.builder.add_object(Object(states));
  Document doc = t.builder.finish();
  struct Case {
    std::string_view what;
    std::optional<Object> n;
    std::optional<std::string_view> as;
    std::optional<ObjectId> expected;
  };
  // The expected id is that of the stream at the end of the chain, so going through the hop gives
  // `on` and not `hop`. A stream written inline has no object number a page could refer to, so it
  // yields nothing. States without a matching /AS yield nothing too; no state is picked as a
  // fallback.
  const std::vector<Case> cases = {
      {"stream", Object(on), {}, on},
      {"reference to a reference to the stream", Object(hop), {}, on},
      {"inline states, /AS On through a hop", Object(states), "On", on},
      {"inline states, /AS Off", Object(states), "Off", off},
      {"referenced states", Object(states_obj), "Off", off},
      {"states without /AS", Object(states), {}, std::nullopt},
      {"states with an /AS it lacks", Object(states), "Maybe", std::nullopt},
      {"inline state value", Object(dict_of({{"On", Object(Stream{})}})), "On", std::nullopt},
      {"inline stream", Object(Stream{}), {}, std::nullopt},
      {"missing /N", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Dictionary annot;
    Dictionary ap;
    // Without /N the annotation still carries an empty /AP; the check after the loop covers an
    // annotation with no /AP at all.
    if (c.n) ap.set("N", *c.n);
    annot.set("AP", Object(std::move(ap)));
    if (c.as) annot.set("AS", name(*c.as));
    EXPECT_EQ(appearance_stream_id(doc, annot), c.expected) << c.what;
  }
  EXPECT_EQ(appearance_stream_id(doc, Dictionary{}), std::nullopt);
}

TEST(StampAnnotTest, ExistingPageXObjectNamesKeepWhatTheyDraw) {
  struct Case {
    // Name patterns in which {} stands for the annotation's base name, as its object number is
    // known only once the document is built.
    std::vector<std::string> taken;
    bool taken_by_this_appearance;
    std::string_view expected_suffix;
  };
  // If the annotation is object 9 and both Annot9 and Annot9_1 draw something else, the stamp
  // takes Annot9_2. A taken Annot9_1 alone does not matter while Annot9 is free, and a name that
  // already refers to this very appearance is used again.
  const std::vector<Case> cases = {
      {{"{}"}, false, "_1"},
      {{"{}", "{}_1"}, false, "_2"},
      {{"{}_1"}, false, ""},
      {{"{}"}, true, ""},
  };
  for (const Case& c : cases) {
    StampTestDoc t = stamp_test_builder();
    const ObjectId own = stamp_test_form(t, "", testkit::Rect{0, 0, 10, 10});
    const ObjectId ap = stamp_test_form(t, "", testkit::Rect{0, 0, 10, 10});
    // The annotation's number is worked out before it exists, because the taken names must contain
    // it. This holds only as long as no object is added between here and the run, which adds the
    // annotation next; the assertion after the run checks it.
    const ObjectId annot_id{t.builder.document().max_object_number() + 1, 0};
    Dictionary xo;
    for (const std::string& pattern : c.taken) {
      xo.set(fmt::format(fmt::runtime(pattern), fmt::format("Annot{}", annot_id.num)),
             Object(c.taken_by_this_appearance ? ap : own));
    }
    t.builder.page_dict().get("Resources")->as_dict()->set("XObject", Object(xo));
    StampTestResult s = stamp_test_run(t, stamp_test_annot({0, 0, 10, 10}, ap), ap);
    ASSERT_EQ(s.annot, annot_id);
    ASSERT_TRUE(s.snippet.has_value()) << s.snippet.error();
    const std::string key = fmt::format("Annot{}{}", annot_id.num, c.expected_suffix);
    EXPECT_NE(s.snippet->find("/" + key + " Do"), std::string::npos) << *s.snippet;
    const Dictionary* after = stamp_test_page_xobjects(s.doc, s.page);
    ASSERT_NE(after->get(key), nullptr) << key;
    EXPECT_EQ(*after->get(key), Object(ap));
    for (const auto& [k, v] : xo) {
      if (k != key) {
        EXPECT_EQ(*after->get(k), v) << k;
      }
    }
    // One entry is added for a new name and none when the name was already there, so a second
    // entry for the same appearance would be caught.
    EXPECT_EQ(after->size(), xo.size() + (xo.contains(key) ? 0 : 1));
  }
}

// Runs the same checks with the resources reached in two ways: by the page's own reference to a
// shared object, and by inheritance from the page tree node. Writing into the shared object would
// change every page that uses it.
TEST(StampAnnotTest, SharedAndInheritedResourcesAreCopiedNotChanged) {
  for (const bool inherited_from_tree : {false, true}) {
    StampTestDoc t = stamp_test_builder();
    const ObjectId shared = t.builder.add_object(Object(dict_of(
        {{"Font", Object(dict_of({{"F1", Object(t.font)}}))}, {"XObject", Object(dict_of({}))}})));
    t.builder.page_dict().remove("Resources");
    if (!inherited_from_tree) t.builder.page_dict().set("Resources", Object(shared));
    const ObjectId ap = stamp_test_form(t, "", testkit::Rect{0, 0, 10, 10});
    const ObjectId annot = t.builder.add_object(Object(stamp_test_annot({0, 0, 10, 10}, ap)));
    Document doc = t.builder.finish();
    const ObjectId page = stamp_test_first_page(doc);
    // The tree node is reached through the page's /Parent, so it is edited in the finished
    // document, before the stamping looks up the resources.
    if (inherited_from_tree) {
      const ObjectId tree = *doc.find(page)->as_dict()->get("Parent")->as_ref();
      doc.find(tree)->as_dict()->set("Resources", Object(shared));
    }
    BakeReport report;
    auto snippet = stamp_annot(doc, page, annot, *doc.find(annot)->as_dict(), report);
    ASSERT_TRUE(snippet.has_value()) << snippet.error();
    const Object* own = doc.find(page)->as_dict()->get("Resources");
    // The entry must now be a dictionary held directly by the page, no longer a reference to the
    // shared object. The copy must also carry /Font, or the page's own text would lose /F1.
    ASSERT_TRUE(own->is_dict()) << inherited_from_tree;
    EXPECT_NE(own->as_dict()->get("Font"), nullptr);
    EXPECT_NE(stamp_test_page_xobjects(doc, page)->get(fmt::format("Annot{}", annot.num)), nullptr);
    EXPECT_TRUE(doc.find(shared)->as_dict()->get("XObject")->as_dict()->empty())
        << inherited_from_tree;
  }
}

TEST(StampAnnotTest, FailuresAreTextsAndStampNothing) {
  StampTestDoc t = stamp_test_builder();
  const ObjectId ap = stamp_test_form(t, "", testkit::Rect{0, 0, 10, 10});
  Document doc = t.builder.finish();
  const ObjectId page = stamp_test_first_page(doc);
  BakeReport report;
  Dictionary no_ap = stamp_test_annot({0, 0, 10, 10}, ap);
  no_ap.remove("AP");
  // The id {50, 0} is just a label for these calls, since the annotation's dictionary is passed in
  // beside it.
  EXPECT_EQ(stamp_annot(doc, page, {50, 0}, no_ap, report).error(), "no appearance stream");
  Dictionary no_rect = stamp_test_annot({0, 0, 10, 10}, ap);
  // Three numbers do not make a rectangle, so a malformed /Rect is reported in the same words as a
  // missing one.
  no_rect.set("Rect", Object(Array{number(0), number(0), number(10)}));
  EXPECT_EQ(stamp_annot(doc, page, {50, 0}, no_rect, report).error(), "annot has no /Rect");
  const ObjectId not_page = t.builder.add_object(Object(int64_t{7}));
  Document doc2 = t.builder.finish();
  EXPECT_EQ(
      stamp_annot(doc2, not_page, {50, 0}, stamp_test_annot({0, 0, 10, 10}, ap), report).error(),
      "page object missing required field: page object is not a dictionary");
  // An image named as the appearance stays an image.
  Dictionary image_ap = stamp_test_annot({0, 0, 10, 10}, ap);
  // The refusal has to come before the dictionary is marked as a form, which the next check shows
  // by finding /Image still in place.
  doc.find(ap)->as_stream()->dict.set("Subtype", name("Image"));
  EXPECT_EQ(stamp_annot(doc, page, {50, 0}, image_ap, report).error(), "AP target is an image");
  EXPECT_TRUE(doc.find(ap)->as_stream()->dict.get("Subtype")->is_name("Image"));
  // Taking /Subtype away again makes the appearance usable, so that the last failure below comes
  // from the page's /XObject and not from the image check.
  doc.find(ap)->as_stream()->dict.remove("Subtype");
  // A /XObject that is a dangling reference.
  doc.find(page)->as_dict()->get("Resources")->as_dict()->set("XObject", ref(900));
  EXPECT_EQ(stamp_annot(doc, page, {50, 0}, stamp_test_annot({0, 0, 10, 10}, ap), report).error(),
            "page object missing required field: /XObject reference dangling");
}

// Glyphs lying outside the appearance's /BBox are removed and counted. When the content cannot be
// scrubbed, the reason becomes a note and the stamping still succeeds.
TEST(StampAnnotTest, OffclipScrubCountsAndNotesGoToTheReport) {
  struct Case {
    std::string_view content;
    bool with_bbox;
    uint64_t removed;
    std::string_view note;
  };
  // In the first case Jane starts at x 2, and the second Td moves the line start to 2 + 100 = 102,
  // past the box's right edge at 100, so the 5 glyphs of Smith go. In the inline image case the
  // text at 150 is outside as well, yet the count stays 0 because the whole scrub is skipped.
  const std::vector<Case> cases = {
      {"1 1 98 18 re W n BT /F1 10 Tf 2 5 Td (Jane) Tj 100 0 Td (Smith) Tj ET", true, 5, ""},
      // Without a /BBox nothing is scrubbed.
      {"1 1 98 18 re W n BT /F1 10 Tf 2 5 Td (Jane) Tj 100 0 Td (Smith) Tj ET", false, 0, ""},
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI BT /F1 10 Tf 150 5 Td (Hidden) Tj ET", true, 0,
       "off-clip scrub skipped: AP has inline image; not scrubbed"},
      // Bytes that do not inflate: the decoder's error, and the stamp goes on.
      {"not flate", true, 0, "off-clip scrub skipped: AP content: "},
  };
  for (const Case& c : cases) {
    StampTestDoc t = stamp_test_builder();
    const ObjectId ap = stamp_test_form(
        t, c.content, c.with_bbox ? std::optional(testkit::Rect{0, 0, 100, 20}) : std::nullopt);
    // The filter is added after the raw text is stored, so the stream claims to be deflated while
    // its bytes are not.
    if (c.content == "not flate")
      t.builder.document().objects[ap].as_stream()->dict.set("Filter", name("FlateDecode"));
    StampTestResult s = stamp_test_run(t, stamp_test_annot({100, 100, 200, 120}, ap), ap);
    ASSERT_TRUE(s.snippet.has_value()) << s.snippet.error();
    EXPECT_EQ(s.report.offclip_glyphs_removed, c.removed) << c.content;
    if (c.note.empty()) {
      EXPECT_TRUE(s.report.notes.empty()) << s.report.notes.front();
    } else {
      // Only the start of the note is compared, which leaves room for the decoder's own message
      // after the last prefix.
      ASSERT_EQ(s.report.notes.size(), 1u);
      EXPECT_TRUE(
          s.report.notes.front().starts_with(fmt::format("annot {}: {}", fmt_id(s.annot), c.note)))
          << s.report.notes.front();
    }
  }
}

// The words pdftotext -bbox finds on page 1, with their boxes (y from the top).
struct StampTestWord {
  std::string text;
  double x0, y0, x1, y1;
};
// Scans the tool's output for word elements instead of parsing it as XML, so character entities in
// the text stay as written.
std::vector<StampTestWord> stamp_test_words(const std::string& path) {
  const testkit::ToolRun run =
      testkit::run_tool("pdftotext -bbox -f 1 -l 1 " + testkit::shell_quote(path) + " -", 60);
  EXPECT_TRUE(run.ok()) << run.output;
  std::vector<StampTestWord> out;
  for (size_t at = run.output.find("<word "); at != std::string::npos;
       at = run.output.find("<word ", at + 1)) {
    StampTestWord w{};
    const size_t close = run.output.find('>', at);
    const size_t end = run.output.find("</word>", close);
    // A tag that does not yield all four numbers is skipped, and the search goes on from the next
    // character.
    if (std::sscanf(run.output.substr(at, close - at).c_str(),
                    "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.x0, &w.y0,
                    &w.x1, &w.y1) != 4) {
      continue;
    }
    w.text = run.output.substr(close + 1, end - close - 1);
    out.push_back(w);
  }
  return out;
}

TEST(StampAnnotTest, StampedPageShowsTheAppearanceInsideTheRect) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off";
  StampTestDoc t = stamp_test_builder();
  // Drawn in a 200 x 40 box onto a 100 x 20 rectangle: half size.
  const ObjectId ap = stamp_test_form(t, "BT /F1 20 Tf 10 10 Td (StampTestResult) Tj ET",
                                      testkit::Rect{0, 0, 200, 40});
  // The text origin (10, 10) is halved to (5, 5) and moved to (305, 405) on the page, which puts
  // the baseline 792 - 405 = 387 from the top, inside the expected band.
  StampTestResult s = stamp_test_run(t, stamp_test_annot({300, 400, 400, 420}, ap), ap);
  ASSERT_TRUE(s.snippet.has_value()) << s.snippet.error();
  // Stamping returns the drawing operators without adding them to the page, so the test writes a
  // new content stream holding the page's text followed by the snippet.
  Stream content;
  content.data = "BT /F1 12 Tf 72 720 Td (Page) Tj ET\n" + *s.snippet;
  // One past the highest number in use, so the new stream cannot replace an object already in the
  // document.
  const ObjectId cid{s.doc.max_object_number() + 1, 0};
  s.doc.objects[cid] = Object(std::move(content));
  s.doc.find(s.page)->as_dict()->set("Contents", Object(cid));
  auto written = write_document(s.doc);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  const auto file = testkit::write_temp_file(written->bytes);
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  bool found = false;
  for (const StampTestWord& w : stamp_test_words(file.string())) {
    if (w.text != "StampTestResult") continue;
    found = true;
    // The rectangle is x 300..400, y 792-420..792-400 from the top.
    EXPECT_GE(w.x0, 300 - 0.5);
    EXPECT_LE(w.x1, 400 + 0.5);
    EXPECT_GE(w.y0, 372 - 0.5);
    EXPECT_LE(w.y1, 392 + 0.5);
  }
  // Without this check the test would pass when the word is missing, since the box comparisons run
  // only for a match.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace velmora::pdf::bake::page
