// Text visibility: verdicts on whole built pages (one fixture per way of hiding text, checked
// against pdftoppm's rendering of the glyph area), the state the walk records at a text
// operation, the painted areas and annotation rectangles, and the judge's rules on hand-made
// models. Fixture PDFs are built from object bodies in code.
#include "pdf/text/textvis.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pdf_objects.h"
#include "support/tools.h"

namespace velmora::pdf::textvis {
namespace {

using velmora::testkit::load_objects;
using velmora::testkit::pdf_from_objects;
using velmora::testkit::stream_body;

// Builds small PDF pages in memory, runs the visibility walk over them and compares what the walk
// records and what the judge decides with expected values. Page descriptions become an ordered
// list of object bodies; the model tests load that list directly, and the verdict tests also turn
// the same list into a file for pdftoppm, so model and renderer look at the same page. Boxes use a
// frame with y pointing down from the page top, so content at height y lies at 792 - y. The last
// group skips parsing and feeds the judge hand-made models, which lets it probe thresholds and the
// order of the rules.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A one-page document, US Letter, Helvetica under /F1. Objects: 1 catalog,
// 2 pages, 3 page, 4 content, 5 font, then `extra` from object 6 on.
struct PageSpec {
  // Goes in as the stream of object 4. Operators are counted from 0 in this string, and those
  // counts are the indexes the tests expect, so inserting an operator shifts the numbers after it.
  std::string content;
  std::string resources = {};  // more entries of the page's /Resources
  // The first entry becomes object 6 and the second object 7. Fixtures write these numbers out as
  // "6 0 R" and "7 0 R", so reordering the entries silently points the references at other
  // objects.
  std::vector<std::string> extra = {};
  std::string catalog = {};  // more entries of the catalog
  std::string page = {};     // more entries of the page dictionary
};

// The position in the returned vector fixes the object number: index 0 is object 1, index 4 is
// object 5. The fixed bodies refer to one another by these numbers (the page's /Parent is 2 0 R,
// its /Contents 4 0 R), so a new fixed body would have to renumber the references here and in the
// fixtures.
std::vector<std::string> bodies_of(const PageSpec& s) {
  std::vector<std::string> bodies{
      fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", s.catalog),
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                  "/F1 5 0 R >> {} >> /Contents 4 0 R {} >>",
                  s.resources, s.page),
      stream_body("", s.content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  // Appended after the five fixed bodies, which is what makes the first extra one object 6.
  bodies.insert(bodies.end(), s.extra.begin(), s.extra.end());
  return bodies;
}

// Loads the fixture and asks for the model of page index 0. A failure is recorded without ending
// the test, and the caller then gets an empty model, so callers that index into the result must
// first check that it holds something.
PageTextVis vis_of(const PageSpec& s) {
  // The document is local and ends with this function, while the model is handed out; whatever the
  // tests read from the model must therefore not depend on the document still being alive.
  const Document doc = load_objects(bodies_of(s));
  auto vis = page_text_vis(doc, 0);
  // The check does not stop the test, because gtest's ASSERT macros need a function returning void
  // and this one returns a value.
  EXPECT_TRUE(vis.has_value()) << (vis ? "" : vis.error().text());
  return vis ? std::move(*vis) : PageTextVis{};
}

// The state of the page's only text operation (a default state when there
// is not exactly one, after failing the test).
TextOpState only_text_op(const PageTextVis& vis) {
  // Two show operators in one fixture would make the choice of state ambiguous, so the count is
  // checked before the first entry is taken.
  EXPECT_EQ(vis.ops.size(), 1u);
  return vis.ops.empty() ? TextOpState{} : vis.ops.begin()->second;
}

// One drawn character reduced to the three things the judge asks for: the index of the operation
// that drew it, its box and its font size.
struct Glyph {
  uint64_t op = 0;
  Rect box;
  double size = 0;
};

// Walks blocks, lines and characters of the structured text and flattens them in that order. An
// empty page gives an empty list, which callers have to rule out before they take the first glyph
// or trust a loop over the list.
std::vector<Glyph> glyphs_of(const PageTextVis& vis) {
  std::vector<Glyph> out;
  for (const auto& block : vis.stext.blocks) {
    for (const auto& line : block.lines) {
      for (const auto& c : line.chars) {
        // Spaces leave no ink and characters flagged synthetic are not held against the page, so
        // neither could be compared with pixels.
        if (c.synthetic || c.ch == U' ') continue;
        const stext::CharBox b = c.bbox();
        // The character's bounding box is copied field by field into the rectangle type the judge
        // takes; both use the same frame, so no axis is flipped here.
        out.push_back(Glyph{c.op_index, Rect{b.x0, b.y0, b.x1, b.y1}, c.size});
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Verdicts on built pages, with the renderer as the outside judge.

// What pdftoppm must show inside the glyphs' boxes.
enum class Ink { kSome, kNone, kNotChecked };

// A page with the verdict expected of it. One verdict stands for the whole page: the test applies
// it to each glyph found, so a fixture must not mix visible and hidden text.
struct VerdictCase {
  std::string name;
  PageSpec page;
  GlyphVis expected;
  // A second opinion that does not depend on the judge. It is set to kNotChecked where pixels
  // cannot settle the matter, for example black text on a black fill, whose box is dark although
  // the text cannot be read.
  Ink ink;
};

// Grayscale pixels of page 1 rendered at 72 dpi, so that one pixel is one
// point of the frame. Empty when pdftoppm fails.
using velmora::testkit::Raster;

// pdftoppm reads from a file, so the bytes go to a temporary one first. A failed run comes back as
// a raster of width 0, which the caller must tell apart from a blank page.
Raster render(const std::string& pdf) {
  const auto file = velmora::testkit::write_temp_file(pdf);
  return velmora::testkit::render_pdftoppm(file.string(), "-r 72 -gray").value_or(Raster{});
}

// The darkest pixel inside the boxes (255 when none lies on the page).
int darkest_in(const Raster& g, const std::vector<Glyph>& glyphs) {
  // Starting at white means that boxes lying wholly outside the raster, whose loops below run zero
  // times, count as showing no ink.
  int darkest = 255;
  for (const Glyph& gl : glyphs) {
    // Floor on the low side and ceiling on the high side widen the box to whole pixels, and the
    // clamps keep the indexes inside the raster. A box from x 100.3 to 117.6 covers columns 100 to
    // 117, since the upper bound 118 is exclusive. At 72 dpi no scaling is needed.
    const int x0 = std::max(0, static_cast<int>(std::floor(gl.box.x0)));
    const int y0 = std::max(0, static_cast<int>(std::floor(gl.box.y0)));
    const int x1 = std::min(g.width, static_cast<int>(std::ceil(gl.box.x1)));
    const int y1 = std::min(g.height, static_cast<int>(std::ceil(gl.box.y1)));
    for (int y = y0; y < y1; ++y) {
      // The darkest value over all glyphs is kept, so a single inked glyph is enough for the page
      // to count as inked, while a page expected to be blank must be light in all the boxes.
      for (int x = x0; x < x1; ++x) darkest = std::min(darkest, g.at(x, y));
    }
  }
  return darkest;
}

// The operators are BT 0, Tf 1, Td 2, Tj 3 and ET 4, so the text operation has index 3 when
// nothing precedes it. The baseline at 700 lies 92 points below the page top in the frame.
const std::string kHello = "BT /F1 24 Tf 100 700 Td (Hello) Tj ET";
// Lists object 6 as a group that is off by default. A fixture using it must therefore supply the
// group as its first extra body.
const std::string kOcProps =
    "/OCProperties << /OCGs [6 0 R] /D << /Order [6 0 R] /OFF [6 0 R] >> >>";

class TextVisVerdict : public ::testing::TestWithParam<VerdictCase> {};

// Judges the model first and then lets the renderer confirm the result from the same object
// bodies. If the verdict is wrong but the pixels are as expected, the judge or the walk is at
// fault; if the pixels are off, the fixture does not show what its case claims.
TEST_P(TextVisVerdict, EveryGlyphGetsTheVerdictAndTheRendererAgrees) {
  const VerdictCase& c = GetParam();
  const PageTextVis vis = vis_of(c.page);
  const std::vector<Glyph> glyphs = glyphs_of(vis);
  // Without this the loop below would have nothing to check and a fixture whose text was not
  // extracted would pass.
  ASSERT_FALSE(glyphs.empty());
  for (const Glyph& g : glyphs) {
    EXPECT_EQ(vis.judge(g.op, g.box, g.size), c.expected)
        << "glyph at " << g.box.x0 << "," << g.box.y0 << " reason "
        << vis.judge(g.op, g.box, g.size).reason;
  }
  // Leaves before the renderer is started, so these cases rest on the model alone.
  if (c.ink == Ink::kNotChecked) return;
  // The bodies are built again from the same description, so the file given to pdftoppm has the
  // same objects and numbers as the document the model came from.
  const Raster img = render(pdf_from_objects(bodies_of(c.page)));
  ASSERT_GT(img.width, 0) << "pdftoppm did not render the fixture";
  const int darkest = darkest_in(img, glyphs);
  // Visible text needs a pixel darker than mid grey. Black at alpha 0.6 over white gives about 0.4
  // * 255 = 102, which still passes the limit of 128. Hidden text may leave faint marks: a grey of
  // 0.95 gives about 242, above the limit of 224.
  if (c.ink == Ink::kSome) {
    EXPECT_LT(darkest, 128);
  } else {
    // Within the hidden contrast of white paper.
    EXPECT_GT(darkest, 255 - 31);
  }
}

// The later fills separate a shape from its bounding box. The triangle's slanted edge runs from
// (90, 600) to (500, 790), so at x = 100 it is only at about y = 605 and the text at 700 lies
// outside, although the box holds it. The rotated square does hold the text: the point (100, 700)
// maps back to (36, 98) within its 200 by 200 sides. Text starting at x = 605 with a 24 pt H runs
// past the page edge at 612. Case names become test names, so they must stay unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    TextVisPages, TextVisVerdict,
    ::testing::Values(
        VerdictCase{"PlainBlackText", {kHello}, GlyphVis::visible(), Ink::kSome},
        VerdictCase{
            "LowContrastGray", {"0.95 g " + kHello}, GlyphVis::hidden("low-contrast"), Ink::kNone},
        VerdictCase{"HalfTransparent",
                    {"/GS1 gs " + kHello, "/ExtGState << /GS1 << /ca 0.6 >> >>"},
                    GlyphVis::uncertain("transparency"),
                    Ink::kSome},
        VerdictCase{"OptionalContentOff",
                    {"/OC /L1 BDC " + kHello + " EMC",
                     "/Properties << /L1 6 0 R >>",
                     {"<< /Type /OCG /Name (Layer) >>"},
                     kOcProps},
                    GlyphVis::hidden("optional-content-off"),
                    Ink::kNone},
        VerdictCase{"CoveredByLaterWhiteFill",
                    {kHello + " 1 g 0 0 612 792 re f"},
                    GlyphVis::hidden("covered"),
                    Ink::kNone},
        VerdictCase{"ClippedAway",
                    {"q 0 0 50 50 re W n " + kHello + " Q"},
                    GlyphVis::hidden("clipped"),
                    Ink::kNone},
        VerdictCase{"PartlyOffThePage",
                    {"BT /F1 24 Tf 605 700 Td (H) Tj ET"},
                    GlyphVis::uncertain("partly-off-page"),
                    Ink::kNotChecked},
        VerdictCase{"RenderModeInvisible",
                    {"BT 3 Tr /F1 24 Tf 100 700 Td (Hello) Tj ET"},
                    GlyphVis::hidden("render-mode"),
                    Ink::kNone},
        VerdictCase{"BlackOnBlackFill",
                    {"0 g 90 680 200 60 re f " + kHello},
                    GlyphVis::hidden("low-contrast"),
                    Ink::kNotChecked},
        VerdictCase{"FillClippedAwayCoversNothing",
                    {kHello + " q 0 0 50 50 re W n 1 g 0 0 612 792 re f Q"},
                    GlyphVis::visible(),
                    Ink::kSome},
        VerdictCase{"FillInOptionalContentOffCoversNothing",
                    {kHello + " /OC /L1 BDC 1 g 0 0 612 792 re f EMC",
                     "/Properties << /L1 6 0 R >>",
                     {"<< /Type /OCG /Name (Layer) >>"},
                     kOcProps},
                    GlyphVis::visible(),
                    Ink::kSome},
        // Filled white and stroked black: the outline shows.
        VerdictCase{"WhiteFillBlackStroke",
                    {"BT 2 Tr 1 g 0 G /F1 24 Tf 100 700 Td (Hello) Tj ET"},
                    GlyphVis::visible(),
                    Ink::kSome},
        // Only a fill whose shape holds the glyph covers it; a frame
        // filled even-odd leaves its hole, a triangle the rest of its box.
        VerdictCase{"InTheHoleOfAnEvenOddFrameDrawnOver",
                    {kHello + " 0 g 50 650 300 130 re 90 690 150 40 re f*"},
                    GlyphVis::uncertain("drawn-over"),
                    Ink::kSome},
        VerdictCase{"BesideATriangleWhoseBoxHoldsIt",
                    {kHello + " 1 g 90 600 m 500 600 l 500 790 l h f"},
                    GlyphVis::uncertain("drawn-over"),
                    Ink::kSome},
        VerdictCase{"InTheHoleOfAnEvenOddFrameBelow",
                    {"0 g 50 650 300 130 re 90 690 150 40 re f* " + kHello},
                    GlyphVis::uncertain("background"),
                    Ink::kSome},
        VerdictCase{"CoveredByARotatedRectangle",
                    {kHello + " q 1 g 0.8 0.6 -0.6 0.8 130 600 cm 0 0 200 200 re f Q"},
                    GlyphVis::hidden("covered"),
                    Ink::kNone},
        VerdictCase{"LaterImageOverText",
                    {kHello + " q 612 0 0 792 0 0 cm /Im1 Do Q"},
                    GlyphVis::uncertain("drawn-over"),
                    Ink::kNotChecked}),
    [](const auto& info) { return info.param.name; });

// The model records states for text operators in the page's own content and not for those inside a
// form, so the judge has no state to work with and must answer uncertain rather than guess.
TEST(TextVisPage, TextInsideAFormIsJudgedByItsPlacingOperation) {
  // The form's text carries the index of the Do that placed it, which is no
  // text operation of the page.
  const PageTextVis vis = vis_of(
      {"/Fm1 Do",
       "/XObject << /Fm1 6 0 R >>",
       {stream_body("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << "
                    "/F1 5 0 R >> >>",
                    kHello)}});
  // The glyphs are still found, because the structured text does descend into the form.
  const std::vector<Glyph> glyphs = glyphs_of(vis);
  ASSERT_FALSE(glyphs.empty());
  // Do is the page's single operator, hence index 0.
  EXPECT_EQ(glyphs[0].op, 0u);
  // The glyph's index is valid but has no entry here, and that absence is what leads the judge to
  // its reason below.
  EXPECT_TRUE(vis.ops.empty());
  EXPECT_EQ(vis.judge(glyphs[0].op, glyphs[0].box, glyphs[0].size),
            GlyphVis::uncertain("not a page-content text operator"));
  // The form is remembered with the index of its Do and its placed box. The /BBox covers the whole
  // page, so turning y round maps it onto itself.
  ASSERT_EQ(vis.forms.size(), 1u);
  EXPECT_EQ(vis.forms[0], (PlacedForm{0, Rect{0, 0, 612, 792}}));
}

// Structured text and visibility model count operations separately, and the judge looks up a glyph
// by its index, so the two counts must agree. If they drifted, glyphs would be judged by the state
// of another operator.
TEST(TextVisPage, OperationIndexesMatchTheStructuredText) {
  const PageTextVis vis = vis_of({"q 1 0 0 1 0 0 cm " + kHello + " Q " +
                                  "BT /F1 12 Tf 100 600 Td (A) Tj [(B) -200 (C)] TJ ET"});
  // Counting from 0: q 0, cm 1, BT 2, Tf 3, Td 4, Tj 5, ET 6, Q 7, then BT 8, Tf 9, Td 10, Tj 11,
  // TJ 12 and ET 13, which makes 14 operators. Operators that draw nothing are counted too.
  EXPECT_EQ(vis.op_count, 14u);
  std::vector<uint64_t> keys;
  for (const auto& [k, st] : vis.ops) {
    keys.push_back(k);
    EXPECT_EQ(st.op, k);
  }
  // The comparison is in order, so it also relies on the map being walked by rising key.
  EXPECT_EQ(keys, (std::vector<uint64_t>{5, 11, 12}));
  // Each glyph of the page must find its state under its own index; this is the lookup the judge
  // does.
  for (const Glyph& g : glyphs_of(vis)) EXPECT_TRUE(vis.ops.contains(g.op)) << g.op;
  // The spacing number -200 between the two strings of the TJ array is left out of the recorded
  // strings, and the strings are not joined.
  EXPECT_EQ(vis.ops.at(12).strings, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(vis.ops.at(12).operator_, "TJ");
  // The frame takes its size from the /MediaBox, 612 by 792.
  EXPECT_EQ(vis.width, 612);
  EXPECT_EQ(vis.height, 792);
  EXPECT_EQ(vis.page, 0u);
}

// An empty content stream is a valid page: the model exists and is empty, and no error is raised.
// The helper would fail the test if the walk returned one.
TEST(TextVisPage, EmptyContentHasNoOperationsAndNoPaint) {
  const PageTextVis vis = vis_of({""});
  EXPECT_TRUE(vis.ops.empty());
  EXPECT_TRUE(vis.painted.empty());
  EXPECT_EQ(vis.op_count, 0u);
}

// Page indexes start at 0, so index 3 asks for a fourth page of a document that has one. The error
// has to come through with its kind and text unchanged, since callers may tell errors apart by
// either.
TEST(TextVisPage, MissingPageFailsAsThePageFrameDoes) {
  const Document doc = load_objects(bodies_of({kHello}));
  auto vis = page_text_vis(doc, 3);
  ASSERT_FALSE(vis.has_value());
  EXPECT_EQ(vis.error().kind(), PdfRsError::Kind::kPageOutOfRange);
  EXPECT_EQ(vis.error().text(), "page index 3 out of range (page count = 1)");
}

// The weights are 0.299, 0.587 and 0.114 for red, green and blue. Pure green gives 0.587, and CMYK
// (0, 1, 1, 0) is pure red and gives 0.299. Values out of range are clamped, so grey 2 becomes 1
// and blue -1 gives 0. A wrong number of components yields no value instead of a guess.
TEST(TextVisObjects, LuminanceOfEachFamily) {
  const double kNaNValue = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    ColourFamily family;
    std::vector<double> components;
    std::optional<double> expected;
  };
  const std::vector<Row> rows{
      {ColourFamily::Gray, {0.25}, 0.25},
      {ColourFamily::Gray, {2}, 1.0},
      {ColourFamily::Gray, {0.25, 0.5}, std::nullopt},
      {ColourFamily::Rgb, {0, 1, 0}, 0.587},
      {ColourFamily::Rgb, {0, 0, -1}, 0.0},
      {ColourFamily::Rgb, {1, 1}, std::nullopt},
      {ColourFamily::Cmyk, {0, 0, 0, 1}, 0.0},
      {ColourFamily::Cmyk, {0, 1, 1, 0}, 0.299},
      {ColourFamily::Cmyk, {0, 0, 0}, std::nullopt},
      {ColourFamily::Other, {0.5}, std::nullopt},
      // A component that is not a number never passes for a known colour.
      {ColourFamily::Gray, {kNaNValue}, std::nullopt},
      {ColourFamily::Rgb, {kInf, -kInf, 0}, std::nullopt},
  };
  for (const Row& r : rows) {
    const std::optional<double> got = lum_for(r.family, r.components);
    // Stops at the first row that disagrees on whether there is a value, because the comparison
    // below dereferences both sides.
    ASSERT_EQ(got.has_value(), r.expected.has_value()) << static_cast<int>(r.family);
    if (got) {
      // The tolerance can be this tight because the components are passed as doubles and do not go
      // through the parser.
      EXPECT_NEAR(*got, *r.expected, 1e-12) << static_cast<int>(r.family);
    }
  }
}

// The lookup climbs from the page to its tree node through /Parent when the page itself has no
// resources, and the result then serves as the starting point for lookups by category and name.
TEST(TextVisObjects, ResourcesAreInheritedAlongParent) {
  // The page has no /Resources; its tree node has them.
  const Document doc = load_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 4 0 R >> >> >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  const Dictionary* res = page_resources(doc, ObjectId{3, 0});
  ASSERT_NE(res, nullptr);
  // The entry is a reference to object 4, but the lookup returns the font dictionary behind it;
  // the /BaseFont check below would fail on a bare reference.
  const Object* font = resource(doc, res, "Font", "F1");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->as_dict()->get_name("BaseFont"), "Helvetica");
  // An unknown name, an unknown category and a page object that does not exist all give a null
  // pointer, so callers need one check for the three cases.
  EXPECT_EQ(resource(doc, res, "Font", "F2"), nullptr);
  EXPECT_EQ(resource(doc, res, "XObject", "F1"), nullptr);
  EXPECT_EQ(page_resources(doc, ObjectId{9, 0}), nullptr);
}

// Page 3 names node 2 as its parent and node 2 names page 3. Neither has /Resources, so the climb
// finds nothing to stop at and must end by itself; a plain loop over /Parent would never return
// here.
TEST(TextVisObjects, ResourcesOfAParentCycleAreNone) {
  const Document doc = load_objects({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 3 0 R >>",
                                     "<< /Type /Page /Parent 2 0 R >>"});
  EXPECT_EQ(page_resources(doc, ObjectId{3, 0}), nullptr);
}

// Following references needs an upper limit so that a chain leading back to itself comes to an
// end. The test pins the limit from both sides, one start that just fits and one that is a step
// too long.
TEST(TextVisObjects, ReferenceChainsEndAfterFifteen) {
  // Object n (n < 20) refers to object n + 1; object 20 is the integer 7.
  std::vector<std::string> bodies{"<< /Type /Catalog >>"};
  // Objects 2 to 19 each hold one reference to the next object, and the body pushed after the loop
  // becomes object 20.
  for (int n = 2; n < 20; ++n) bodies.push_back(fmt::format("{} 0 R", n + 1));
  bodies.push_back("7");
  const Document doc = load_objects(bodies);
  // The object passed in is itself the first reference, to object 6. Objects 6 to 19 hold 14 more,
  // which makes 15 and reaches the integer. Starting at object 5 adds one and gives null.
  EXPECT_EQ(resolve(doc, Object(ObjectId{6, 0})), Object(int64_t{7}));  // 15 references
  EXPECT_TRUE(resolve(doc, Object(ObjectId{5, 0})).is_null());          // 16 references
  // There is no object 40 in this document; a dangling reference resolves to null just as an
  // overlong chain does.
  EXPECT_TRUE(resolve(doc, Object(ObjectId{40, 0})).is_null());
}

// When the group's state cannot be read the answer must be Unknown and not On, so that text in
// such a section is not declared visible on the strength of a damaged or absent configuration.
TEST(TextVisObjects, GroupStateWithoutAUsableCatalog) {
  const Document no_root;
  // A default-constructed document has no catalog to look in, so there is nothing to say about any
  // group.
  EXPECT_EQ(oc_off(no_root, Object(ObjectId{1, 0})), OcState::Unknown);
  // /OFF names the right group but as a bare reference instead of an array. The walk does not take
  // this as a list of one.
  const Document doc =
      load_objects({"<< /Type /Catalog /OCProperties << /OCGs [2 0 R] /D << /OFF 2 0 R >> >> >>",
                    "<< /Type /OCG /Name (L) >>"});
  // /OFF must be an array.
  EXPECT_EQ(oc_off(doc, Object(ObjectId{2, 0})), OcState::Unknown);
  // Groups are matched by reference, so a name object cannot be looked up in /OFF at all.
  EXPECT_EQ(oc_off(doc, Object(Name{"L1"})), OcState::Unknown);
}

// ---------------------------------------------------------------------------
// The state recorded at one text operation.

struct StateCase {
  std::string name;
  // Must contain exactly one text operation, since the test reads the state of that single entry.
  PageSpec page;
  std::function<void(TextOpState&)> expect;  // turns the default state into the expected one
};

// Two absent values count as equal and an absent one never equals a number, so "unknown" cannot
// pass for black or for alpha 1. The ASSERT leaves just this helper; the calling test goes on with
// its other comparisons.
void expect_near(std::optional<double> got, std::optional<double> want, const char* what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (got) {
    // A fill of 0.9 stored as a 32-bit float differs from the double 0.9 by about 2e-8, well
    // inside this tolerance.
    EXPECT_NEAR(*got, *want, 1e-6) << what;
  }
}

class TextVisState : public ::testing::TestWithParam<StateCase> {};

// Starts from the graphics state of a fresh page, lets the case change what its operators should
// change, and compares field by field. A case thus also checks that its operators leave the other
// fields alone.
TEST_P(TextVisState, RecordsTheStateInForce) {
  TextOpState expected;
  // Both colours start as black, which has luminance 0, and alpha starts as fully opaque.
  expected.fill = 0.0;
  expected.stroke = 0.0;
  expected.alpha = 1.0;
  // An empty list means that no clip is in force. An absent list means something else: a clip is
  // in force whose shape is not known as rectangles.
  expected.clip = std::vector<Rect>{};
  GetParam().expect(expected);
  const TextOpState got = only_text_op(vis_of(GetParam().page));
  // Only the state is compared here; operands and indexes have their own
  // test. Colours are compared to float precision: the object model keeps
  // reals as 32-bit floats.
  expect_near(got.fill, expected.fill, "fill");
  expect_near(got.stroke, expected.stroke, "stroke");
  expect_near(got.alpha, expected.alpha, "alpha");
  // Presence is compared first, so a clip that is wrongly unknown fails here even though the
  // comparison of contents below is then skipped.
  EXPECT_EQ(got.clip.has_value(), expected.clip.has_value());
  if (got.clip && expected.clip) {
    EXPECT_EQ(*got.clip, *expected.clip);
  }
  EXPECT_EQ(got.render_mode, expected.render_mode);
  EXPECT_EQ(got.in_oc, expected.in_oc);
  EXPECT_EQ(got.font_flag, expected.font_flag);
  EXPECT_EQ(got.oc, expected.oc);
}

// The leading space lets the string follow any operator sequence directly. It selects its own
// font, so a font set earlier by gs would be replaced.
const std::string kShow = " BT /F1 12 Tf 100 700 Td (x) Tj ET";
// Selects no font, which leaves the one from the /Font entry of an /ExtGState in force at the Tj.
const std::string kShowNoFont = " BT 100 700 Td (x) Tj ET";

// Gives the braced page description and the lambda a concrete type; inside the Values call below,
// a bare braced list could not be deduced.
StateCase state(std::string name, PageSpec page, std::function<void(TextOpState&)> f) {
  return StateCase{std::move(name), std::move(page), std::move(f)};
}

// Unreadable operands make a field unknown instead of leaving its old value: a cm with five
// numbers loses track of the matrix and with it the clip, until Q restores the saved state.
// Unknown alpha is sticky in the same way, so a later /ca 1 does not clear it, but Q does. A Tr
// operand is cut towards zero, so -2.7 becomes -2, and Tr without a number records -1. Stroke
// alpha /CA does not touch the recorded alpha. Selecting a colour space with cs resets the colour,
// which is why 0.5 g followed by cs is black again.
INSTANTIATE_TEST_SUITE_P(
    TextVisWalk, TextVisState,
    ::testing::Values(
        state("Defaults", {kShow}, [](TextOpState&) {}),
        state("TrWithoutNumber", {"Tr" + kShow}, [](TextOpState& s) { s.render_mode = -1; }),
        state("TrThree", {"3 Tr" + kShow}, [](TextOpState& s) { s.render_mode = 3; }),
        state("TrRealTruncated", {"-2.7 Tr" + kShow}, [](TextOpState& s) { s.render_mode = -2; }),
        state("ClipRectangleInFrame", {"10 20 100 50 re W n" + kShow},
              [](TextOpState& s) {
                // The rectangle spans y 20 to 70 on the page. Measured from the top this is 792 -
                // 70 = 722 to 792 - 20 = 772, so the upper edge comes first.
                s.clip = std::vector<Rect>{{10, 722, 110, 772}};
              }),
        state("TwoClipsBothApply", {"10 20 100 50 re W n 0 0 50 50 re W* n" + kShow},
              [](TextOpState& s) {
                // Clips are kept as a list in the order they were set and are not intersected; the
                // judge goes through them one by one.
                s.clip = std::vector<Rect>{{10, 722, 110, 772}, {0, 742, 50, 792}};
              }),
        state("RotatedClipIsNotRectangular",
              {"0.7071 0.7071 -0.7071 0.7071 0 0 cm 10 10 50 50 re W n" + kShow},
              [](TextOpState& s) { s.clip.reset(); }),
        state("CurveClip", {"10 10 m 20 20 30 30 40 10 c W n" + kShow},
              [](TextOpState& s) { s.clip.reset(); }),
        state("TwoRectanglesInOneClipPath", {"0 0 10 10 re 20 20 10 10 re W n" + kShow},
              [](TextOpState& s) { s.clip.reset(); }),
        state("EmptyClipPath", {"W n" + kShow},
              [](TextOpState& s) {
                // Clipping to an empty path leaves nothing to draw on. It is recorded as a
                // rectangle without area, which differs from both "no clip" and "unknown clip".
                s.clip = std::vector<Rect>{{0, 0, 0, 0}};
              }),
        state("FiveNumberCm", {"1 0 0 1 0 cm" + kShow}, [](TextOpState& s) { s.clip.reset(); }),
        state("FiveNumberCmUndoneByQ", {"q 1 0 0 1 0 cm Q" + kShow}, [](TextOpState&) {}),
        state("UnbalancedQIgnored", {"Q Q 0.5 g" + kShow}, [](TextOpState& s) { s.fill = 0.5; }),
        state("GrayFill", {"0.9 g" + kShow}, [](TextOpState& s) { s.fill = 0.9; }),
        state("GrayClamped", {"1.5 g -2 G" + kShow},
              [](TextOpState& s) {
                // Out-of-range greys are clamped to the nearest end, 1.5 to white and -2 to black,
                // and stay known colours.
                s.fill = 1.0;
                s.stroke = 0.0;
              }),
        state("GrayWithTwoNumbers", {"0.5 0.5 g" + kShow}, [](TextOpState& s) { s.fill.reset(); }),
        state("RedFill", {"1 0 0 rg" + kShow}, [](TextOpState& s) { s.fill = 0.299; }),
        state("CmykBlack", {"0 0 0 1 k" + kShow}, [](TextOpState& s) { s.fill = 0.0; }),
        state("CmykWhiteStroke", {"0 0 0 0 K" + kShow}, [](TextOpState& s) { s.stroke = 1.0; }),
        state("PatternFillUnknown", {"/Pattern cs /P0 scn" + kShow},
              [](TextOpState& s) { s.fill.reset(); }),
        state("IndexedSpaceUnknownUntilKnownColour",
              {"/CS0 cs 1 sc" + kShow, "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <000000>] >>"},
              [](TextOpState& s) { s.fill.reset(); }),
        state("IndexedThenGray",
              {"/CS0 cs 1 sc 0.25 g" + kShow,
               "/ColorSpace << /CS0 [/Indexed /DeviceRGB 0 <000000>] >>"},
              [](TextOpState& s) { s.fill = 0.25; }),
        state("CsSetsBlack", {"0.5 g /DeviceRGB cs" + kShow}, [](TextOpState&) {}),
        state("IccRgbStroke",
              {"/CS1 CS 0 1 0 SC" + kShow,
               "/ColorSpace << /CS1 [/ICCBased 6 0 R] >>",
               {stream_body("/N 3", "")}},
              [](TextOpState& s) { s.stroke = 0.587; }),
        state("IccTwoComponentsIsOther",
              {"/CS1 cs 0.5 0.5 sc" + kShow,
               "/ColorSpace << /CS1 [/ICCBased 6 0 R] >>",
               {stream_body("/N 2", "")}},
              [](TextOpState& s) { s.fill.reset(); }),
        state("NamedDeviceSpace", {"/CS2 cs 0.4 sc" + kShow, "/ColorSpace << /CS2 /DeviceGray >>"},
              [](TextOpState& s) { s.fill = 0.4; }),
        state("NormalExtGState",
              {"/GS1 gs" + kShow, "/ExtGState << /GS1 << /ca 1 /SMask /None /BM /Normal >> >>"},
              [](TextOpState&) {}),
        state("MultiplyBlend", {"/GS1 gs" + kShow, "/ExtGState << /GS1 << /BM /Multiply >> >>"},
              [](TextOpState& s) { s.alpha.reset(); }),
        state("BlendArrayNormal",
              {"/GS1 gs" + kShow, "/ExtGState << /GS1 << /BM [/Compatible /Multiply] >> >>"},
              [](TextOpState&) {}),
        state("SoftMaskDictionary",
              {"/GS1 gs" + kShow, "/ExtGState << /GS1 << /SMask << /S /Luminosity >> >> >>"},
              [](TextOpState& s) { s.alpha.reset(); }),
        state("UnknownAlphaStaysUnknown",
              {"/GS1 gs /GS2 gs" + kShow,
               "/ExtGState << /GS1 << /BM /Screen >> /GS2 << /ca 1 >> >>"},
              [](TextOpState& s) { s.alpha.reset(); }),
        state("UnknownAlphaEndsAtQ",
              {"q /GS1 gs Q" + kShow, "/ExtGState << /GS1 << /BM /Screen >> >>"},
              [](TextOpState&) {}),
        state("StrokeAlphaIgnored", {"/GS1 gs" + kShow, "/ExtGState << /GS1 << /CA 0.5 >> >>"},
              [](TextOpState&) {}),
        state("HalfAlpha", {"/GS1 gs" + kShow, "/ExtGState << /GS1 << /ca 0.5 >> >>"},
              [](TextOpState& s) { s.alpha = 0.5; }),
        state("MissingExtGState", {"/GSx gs" + kShow}, [](TextOpState& s) { s.alpha.reset(); }),
        state("ExtGStateFont",
              {"/GS1 gs" + kShowNoFont, "/ExtGState << /GS1 << /Font [5 0 R 12] >> >>"},
              [](TextOpState& s) { s.font_flag = true; }),
        state("Type3Font",
              {"BT /T3 12 Tf 100 700 Td (x) Tj ET",
               "/Font << /T3 6 0 R >>",
               {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                "/CharProcs << >> /Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 "
                "/Widths [0] >>"}},
              [](TextOpState& s) { s.font_flag = true; }),
        state("FontNotInResources", {"BT /F9 12 Tf 100 700 Td (x) Tj ET"},
              [](TextOpState& s) { s.font_flag = true; }),
        state("OcgListedOff",
              {"/OC /L1 BDC" + kShow + " EMC",
               "/Properties << /L1 6 0 R >>",
               {"<< /Type /OCG /Name (L) >>"},
               kOcProps},
              [](TextOpState& s) {
                // The section's group is object 6, which /OFF lists. The state and the fact of
                // being inside an optional section are recorded separately, so both change.
                s.oc = OcState::Off;
                s.in_oc = true;
              }),
        state("OcgNotListedOffIsOn",
              {"/OC /L2 BDC" + kShow + " EMC",
               "/Properties << /L1 6 0 R /L2 7 0 R >>",
               {"<< /Type /OCG /Name (L) >>", "<< /Type /OCG /Name (M) >>"},
               kOcProps},
              [](TextOpState& s) { s.in_oc = true; }),
        state("InlineGroupUnknown",
              {"/OC /L1 BDC" + kShow + " EMC",
               "/Properties << /L1 << /Type /OCG >> >>",
               {},
               kOcProps},
              [](TextOpState& s) {
                // The group is written directly in /Properties and has no object number, so it
                // cannot be found in /OFF by reference and its state stays open.
                s.oc = OcState::Unknown;
                s.in_oc = true;
              }),
        state("OffInsideOnIsOff",
              {"/OC /L2 BDC /OC /L1 BDC" + kShow + " EMC EMC",
               "/Properties << /L1 6 0 R /L2 7 0 R >>",
               {"<< /Type /OCG /Name (L) >>", "<< /Type /OCG /Name (M) >>"},
               kOcProps},
              [](TextOpState& s) {
                // The outer group is on and the inner one off. Content shows when all enclosing
                // sections show, so one that is off decides for the whole nesting.
                s.oc = OcState::Off;
                s.in_oc = true;
              }),
        state("BaseStateOff",
              {"/OC /L1 BDC" + kShow + " EMC",
               "/Properties << /L1 6 0 R >>",
               {"<< /Type /OCG /Name (L) >>"},
               "/OCProperties << /OCGs [6 0 R] /D << /BaseState /OFF /ON [6 0 R] >> >>"},
              [](TextOpState& s) {
                // With /BaseState /OFF, a group not listed in /OFF may still be off, so the plain
                // rule "not listed means on" does not hold. The walk answers Unknown even for a
                // group that /ON lists.
                s.oc = OcState::Unknown;
                s.in_oc = true;
              }),
        state("NoOcPropertiesIsOn",
              {"/OC /L1 BDC" + kShow + " EMC",
               "/Properties << /L1 6 0 R >>",
               {"<< /Type /OCG /Name (L) >>"}},
              [](TextOpState& s) { s.in_oc = true; }),
        state("MembershipDictionaryUnknown",
              {"/OC /M1 BDC" + kShow + " EMC",
               "/Properties << /M1 6 0 R >>",
               {"<< /Type /OCMD /OCGs [7 0 R] >>", "<< /Type /OCG /Name (L) >>"},
               kOcProps},
              [](TextOpState& s) {
                // A membership dictionary combines the states of several groups by a policy. The
                // walk does not work that out and reports Unknown.
                s.oc = OcState::Unknown;
                s.in_oc = true;
              }),
        state("OcWithoutProperties", {"/OC BDC" + kShow + " EMC"},
              [](TextOpState& s) {
                // The tag alone marks the section as optional content. Without a properties
                // operand there is no group to look up, so the text counts as inside a section of
                // unknown state.
                s.oc = OcState::Unknown;
                s.in_oc = true;
              }),
        state("OtherMarkedContent",
              {"/Span << /ActualText (y) >> BDC /Tag BMC" + kShow + " EMC EMC"},
              [](TextOpState&) {}),
        state("OffSectionClosedBeforeText",
              {"/OC /L1 BDC EMC EMC" + kShow,
               "/Properties << /L1 6 0 R >>",
               {"<< /Type /OCG /Name (L) >>"},
               kOcProps},
              [](TextOpState&) {})),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Painted areas, placed forms and annotation rectangles.

struct PaintCase {
  std::string name;
  PageSpec page;
  // The full list in painting order. An empty list is a claim of its own: nothing was recorded for
  // the page.
  std::vector<PaintedArea> expected;
};

class TextVisPaint : public ::testing::TestWithParam<PaintCase> {};

// Compares exactly, without a tolerance. This works because the fixtures use whole coordinates and
// luminances such as 0, 0.5 and 1, which a 32-bit float holds exactly.
TEST_P(TextVisPaint, RecordsWhatIsPainted) {
  EXPECT_EQ(vis_of(GetParam().page).painted, GetParam().expected);
}

// Stands for paint whose extent is not known. Being infinite on all sides it overlaps any glyph,
// so such paint can make a verdict less certain but is never overlooked.
const Rect kEverywhere{-kInf, -kInf, kInf, kInf};

// The corners the walk records for `x y w h re` on the page (y up), in the
// frame (y down): (x, y), (x + w, y), (x + w, y + h), (x, y + h).
std::array<Point, 4> page_re(double x, double y, double w, double h) {
  // The order of the corners matters, since the recorded shape is compared as an array. For 10 20
  // 100 50 it begins with (10, 772) and ends with (10, 722).
  return {Point{x, 792 - y}, Point{x + w, 792 - y}, Point{x + w, 792 - y - h},
          Point{x, 792 - y - h}};
}

// The fields are luminance, operation index, box, opacity and, for a single rectangle, its
// corners. In "0.5 g 10 20 100 50 re f" the fill is operator 2. Images, shadings and forms have no
// single colour, so their luminance is absent. A fill under an unreadable clip or in a section of
// unknown state also loses its luminance, because it may not be painted where its box says. The
// form's 10 by 20 box is doubled by its matrix and moved by 100, which gives x 100 to 120 and,
// from the top, 652 to 692.
INSTANTIATE_TEST_SUITE_P(
    TextVisWalk, TextVisPaint,
    ::testing::Values(
        PaintCase{"OpaqueFill",
                  {"0.5 g 10 20 100 50 re f"},
                  {{0.5, 2, {10, 722, 110, 772}, true, page_re(10, 20, 100, 50)}}},
        PaintCase{"HalfAlphaFill",
                  {"/GS1 gs 10 20 100 50 re f", "/ExtGState << /GS1 << /ca 0.5 >> >>"},
                  {{0.0, 2, {10, 722, 110, 772}, false, page_re(10, 20, 100, 50)}}},
        PaintCase{"StrokeNotRecorded", {"10 20 100 50 re S 0 0 m 10 10 l s"}, {}},
        PaintCase{
            "PolygonFill", {"10 10 m 60 10 l 30 40 l h f*"}, {{0.0, 4, {10, 752, 60, 782}, true}}},
        PaintCase{"EvenOddFrameHasNoShape",
                  {"0 0 100 100 re 10 10 20 20 re f*"},
                  {{0.0, 2, {0, 692, 100, 792}, true}}},
        PaintCase{"RectangleAfterAMoveHasNoShape",
                  {"5 5 m 0 0 100 100 re f"},
                  {{0.0, 2, {0, 692, 100, 792}, true}}},
        PaintCase{"EmptyPathFillNothing", {"f"}, {}},
        PaintCase{"ImageOverUnitSquare",
                  {"q 100 0 0 50 10 20 cm /Im1 Do Q"},
                  {{std::nullopt, 2, {10, 722, 110, 772}, true}}},
        PaintCase{"InlineImage",
                  {"q 20 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q"},
                  {{std::nullopt, 2, {0, 782, 20, 792}, true}}},
        PaintCase{"ShadingEverywhere", {"/Sh1 sh"}, {{std::nullopt, 0, kEverywhere, true}}},
        PaintCase{"ShadingInsideClip",
                  {"0 0 100 100 re W n /Sh1 sh"},
                  {{std::nullopt, 3, {0, 692, 100, 792}, true}}},
        PaintCase{"FillOutsideClipNotRecorded", {"0 0 10 10 re W n 1 g 50 50 10 10 re f"}, {}},
        PaintCase{"FillUnderCurvedClipHasUnknownLuminance",
                  {"0 0 m 100 0 l 50 100 l W n 1 g 0 0 612 792 re f"},
                  {{std::nullopt, 7, {0, 0, 612, 792}, true, page_re(0, 0, 612, 792)}}},
        PaintCase{"FillInUnknownOptionalContent",
                  {"/OC BDC 1 g 0 0 10 10 re f EMC"},
                  {{std::nullopt, 3, {0, 782, 10, 792}, true, page_re(0, 0, 10, 10)}}},
        PaintCase{
            "FormWithMatrix",
            {"q 1 0 0 1 100 100 cm /Fm1 Do Q",
             "/XObject << /Fm1 6 0 R >>",
             {stream_body("/Type /XObject /Subtype /Form /BBox [0 0 10 20] /Matrix [2 0 0 2 0 0]",
                          "")}},
            {{std::nullopt, 2, {100, 652, 120, 692}, true}}},
        PaintCase{"FormWithoutBBoxEverywhere",
                  {"/Fm1 Do",
                   "/XObject << /Fm1 6 0 R >>",
                   {stream_body("/Type /XObject /Subtype /Form", "")}},
                  {{std::nullopt, 0, kEverywhere, true}}}),
    [](const auto& info) { return info.param.name; });

struct AnnotCase {
  std::string name;
  std::string annot;  // the body of object 6, listed in /Annots
  // Rectangles in the frame with y down; an empty list means that the annotation is ignored.
  std::vector<Rect> expected;
};

class TextVisAnnots : public ::testing::TestWithParam<AnnotCase> {};

// Puts one annotation on an ordinary text page. The annotation is object 6 and a small form
// follows as object 7, which a case can name as its appearance stream through /AP.
TEST_P(TextVisAnnots, ListsAnnotationsThatCanDrawOverText) {
  const PageTextVis vis =
      vis_of({kHello,
              "",
              {GetParam().annot, stream_body("/Subtype /Form /BBox [0 0 1 1]", "")},
              "",
              "/Annots [6 0 R]"});
  EXPECT_EQ(vis.annots, GetParam().expected);
}

// Links and popups without an appearance draw nothing over the page and are left out, while a
// square is listed even without one. /F 6 sets the hidden bit (2) and the print bit (4), and the
// hidden bit removes the annotation; /F 4 is print alone and keeps it. The corners [30 40 10 20]
// are given in reverse and still come out ordered as 10, 752, 30, 772. An annotation without a
// usable /Rect could be anywhere, so it gets the infinite rectangle.
INSTANTIATE_TEST_SUITE_P(
    TextVisPage, TextVisAnnots,
    ::testing::Values(
        AnnotCase{"LinkWithoutAppearance", "<< /Subtype /Link /Rect [10 20 30 40] >>", {}},
        AnnotCase{"PopupWithoutAppearance", "<< /Subtype /Popup /Rect [10 20 30 40] >>", {}},
        AnnotCase{"LinkWithAppearance",
                  "<< /Subtype /Link /Rect [30 40 10 20] /AP << /N 7 0 R >> >>",
                  {{10, 752, 30, 772}}},
        AnnotCase{"HiddenFlag", "<< /Subtype /Square /F 6 /Rect [10 20 30 40] >>", {}},
        AnnotCase{"PrintFlagOnly",
                  "<< /Subtype /Square /F 4 /Rect [10 20 30 40] >>",
                  {{10, 752, 30, 772}}},
        AnnotCase{"NoRect", "<< /Subtype /Text >>", {kEverywhere}},
        AnnotCase{"ThreeNumberRect", "<< /Subtype /Square /Rect [1 2 3] >>", {kEverywhere}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The judge's rules on hand-made models: a page 612 x 792, one black text
// operation at index 5 without clip, an earlier and a later operation free.

struct JudgeCase {
  std::string name;
  // Runs on the prepared model and state before the state is filed in the model, so it can change
  // the operation index as well as the colours, clip and painted areas.
  std::function<void(PageTextVis&, TextOpState&)> setup;
  Rect glyph;
  double size;
  GlyphVis expected;
};

class TextVisJudge : public ::testing::TestWithParam<JudgeCase> {};

// Builds the smallest model that gives a visible verdict and lets a case spoil one thing at a
// time. Where a case breaks several rules at once, the reason returned shows which of them the
// judge applies first.
TEST_P(TextVisJudge, FirstApplyingRuleDecides) {
  PageTextVis vis;
  vis.width = 612;
  vis.height = 792;
  TextOpState st;
  st.fill = 0.0;
  st.stroke = 0.0;
  st.alpha = 1.0;
  // No clip is in force. Leaving the field absent would mean an unknown clip and turn the plain
  // case uncertain.
  st.clip = std::vector<Rect>{};
  // Index 5 leaves room on both sides: areas with index 4 or lower lie under the text and those
  // with 6 or higher are painted over it.
  st.op = 5;
  GetParam().setup(vis, st);
  // Filed under the index the setup left behind. A case that sets it to 4 leaves nothing under 5,
  // and the judge call below then meets a glyph without a text operation.
  vis.ops.emplace(st.op, st);
  EXPECT_EQ(vis.judge(5, GetParam().glyph, GetParam().size), GetParam().expected);
}

const Rect kG{100, 100, 110, 112};  // an ordinary glyph box
// Used where the glyph box or the size alone makes the case, and for the plain case that the
// others depart from.
const auto kNoChange = [](PageTextVis&, TextOpState&) {};

// Reorders the fields so that the box and the size, which most cases leave alone, can take
// defaults. The default size of 12 is well above the limits for small text.
JudgeCase judged(std::string name, std::function<void(PageTextVis&, TextOpState&)> setup,
                 GlyphVis expected, Rect glyph = kG, double size = 12) {
  return JudgeCase{std::move(name), std::move(setup), glyph, size, expected};
}

// Changes the render mode alone; fill and stroke stay black, so a verdict other than visible comes
// from the mode.
std::function<void(PageTextVis&, TextOpState&)> with_mode(int64_t mode) {
  return [mode](PageTextVis&, TextOpState& s) { s.render_mode = mode; };
}
// Sets the fill of text in the default mode, which on white paper makes the contrast 1 - lum.
std::function<void(PageTextVis&, TextOpState&)> with_fill(double lum) {
  return [lum](PageTextVis&, TextOpState& s) { s.fill = lum; };
}
// Replaces the empty clip list with a single rectangle.
std::function<void(PageTextVis&, TextOpState&)> with_clip(Rect r) {
  return [r](PageTextVis&, TextOpState& s) { s.clip = std::vector<Rect>{r}; };
}
// A fill of the rectangle `box` (the model's quadrilateral goes round it).
PaintedArea filled(std::optional<double> lum, uint64_t op, Rect box, bool opaque = true) {
  // The corners are what allow the judge to prove that the fill holds a glyph. The same area
  // without them is known by its box alone and leads to an uncertain verdict.
  return {lum, op, box, opaque,
          std::array<Point, 4>{Point{box.x0, box.y0}, Point{box.x1, box.y0}, Point{box.x1, box.y1},
                               Point{box.x0, box.y1}}};
}
// Captures the area by value, since the setup runs long after the expression that built it has
// ended.
std::function<void(PageTextVis&, TextOpState&)> with_paint(PaintedArea a) {
  return [a](PageTextVis& v, TextOpState&) { v.painted.push_back(a); };
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cases sit close to the limits. Width 0.05 is degenerate and 0.06 is not; half a point over the
// page edge is tolerated and 0.6 is not; sizes 0.99, 3.99 and 4 give tiny, small and visible. On
// white paper fills of 0.9, 0.75 and 0.6 have contrasts 0.1, 0.25 and 0.4 and come out as hidden,
// uncertain and visible. Shapes that merely share an edge do not overlap: a clip starting at x =
// 110 hides a glyph ending there, and a later fill starting there leaves it visible.
INSTANTIATE_TEST_SUITE_P(TextVisRules, TextVisJudge,
                         ::
                             testing::Values(judged("PlainBlack", kNoChange, GlyphVis::visible()),
                                             judged(
                                                 "NoTextOperation",
                                                 [](PageTextVis&, TextOpState& s) { s.op = 4; },
                                                 GlyphVis::uncertain(
                                                     "not a page-content text operator")),
                                             judged("Mode3", with_mode(3),
                                                    GlyphVis::hidden("render-mode")),
                                             judged("Mode7", with_mode(7),
                                                    GlyphVis::hidden("render-mode")),
                                             judged("Mode4", with_mode(4),
                                                    GlyphVis::uncertain("render-mode")),
                                             judged("Mode6", with_mode(6),
                                                    GlyphVis::uncertain("render-mode")),
                                             judged("ModeUnread", with_mode(-1),
                                                    GlyphVis::uncertain("render-mode")),
                                             judged("Mode2", with_mode(2), GlyphVis::visible()),
                                             judged(
                                                 "Mode2WhiteFillBlackStroke",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // Mode 2 fills and strokes, so the glyph shows if
                                                   // either colour stands out. The white fill vanishes
                                                   // on the paper, but the black outline remains.
                                                   s.render_mode = 2;
                                                   s.fill = 1.0;
                                                 },
                                                 GlyphVis::visible()),
                                             judged(
                                                 "Mode2BlackFillWhiteStroke",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // The mirror image of the case above: here the
                                                   // stroke vanishes and the fill carries the glyph.
                                                   s.render_mode = 2;
                                                   s.stroke = 1.0;
                                                 },
                                                 GlyphVis::visible()),
                                             judged(
                                                 "Mode2BothWhite",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // Hidden needs both colours to lack contrast, 1 - 1
                                                   // = 0 for the fill and for the stroke.
                                                   s.render_mode = 2;
                                                   s.fill = 1.0;
                                                   s.stroke = 1.0;
                                                 },
                                                 GlyphVis::hidden("low-contrast")),
                                             judged(
                                                 "Mode2WhiteFillUnknownStroke",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // The fill is known to be invisible, but the stroke
                                                   // might show. An unknown colour can neither prove
                                                   // nor rule out ink, so the verdict is uncertain.
                                                   s.render_mode = 2;
                                                   s.fill = 1.0;
                                                   s.stroke.reset();
                                                 },
                                                 GlyphVis::uncertain("colour")),
                                             judged(
                                                 "Mode1WhiteStrokeBlackFill",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // Mode 1 strokes without filling, so the black fill
                                                   // left over from the default state must not rescue
                                                   // the glyph.
                                                   s.render_mode = 1;
                                                   s.stroke = 1.0;
                                                 },
                                                 GlyphVis::hidden("low-contrast")),
                                             judged(
                                                 "Mode1UsesStroke",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // The fill is still known and black, yet it plays no
                                                   // part in mode 1, and the colour that does is
                                                   // unknown.
                                                   s.render_mode = 1;
                                                   s.stroke.reset();
                                                 },
                                                 GlyphVis::uncertain("colour")),
                                             judged(
                                                 "Mode0UnknownFill",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // Mode 0 paints with the fill, so losing that colour
                                                   // leaves the contrast open.
                                                   s.fill.reset();
                                                 },
                                                 GlyphVis::uncertain("colour")),
                                             judged(
                                                 "Mode0IgnoresStroke",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // The counterpart for mode 0: an unknown stroke
                                                   // colour has no effect on text that is filled only.
                                                   s.stroke.reset();
                                                 },
                                                 GlyphVis::visible()),
                                             judged(
                                                 "OcOffBeforeGeometry",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // The glyph box of this case has no extent and would
                                                   // be degenerate by itself. Getting the
                                                   // optional-content reason shows that this rule runs
                                                   // before the box is looked at.
                                                   s.oc = OcState::Off;
                                                 },
                                                 GlyphVis::hidden("optional-content-off"),
                                                 Rect{0, 0, 0, 0}),
                                             judged(
                                                 "OcUnknownInSection",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // The state is set together with the section flag,
                                                   // as the walk does for a section whose group it
                                                   // cannot read.
                                                   s.oc = OcState::Unknown;
                                                   s.in_oc = true;
                                                 },
                                                 GlyphVis::uncertain("optional-content")),
                                             judged("Width005Degenerate", kNoChange,
                                                    GlyphVis::uncertain("degenerate-glyph"),
                                                    Rect{0, 100, 0.05, 112}),
                                             judged("Width006Passes", kNoChange,
                                                    GlyphVis::visible(), Rect{1, 100, 1.06, 112}),
                                             judged("NaNCoordinate", kNoChange,
                                                    GlyphVis::uncertain("degenerate-glyph"),
                                                    Rect{100, kNaN, 110, 112}),
                                             judged("InfiniteCoordinate", kNoChange,
                                                    GlyphVis::uncertain("degenerate-glyph"),
                                                    Rect{100, 100, kInf, 112}),
                                             judged("StartsAtRightEdge", kNoChange,
                                                    GlyphVis::hidden("off-page"),
                                                    Rect{612, 100, 620, 112}),
                                             judged("EndsAtTopEdge", kNoChange,
                                                    GlyphVis::hidden("off-page"),
                                                    Rect{
                                                        100, -12, 110, 0}),
                                             judged(
                                                 "HalfPointOverEdgePasses", kNoChange,
                                                 GlyphVis::visible(), Rect{600, 100, 612.5, 112}),
                                             judged(
                                                 "MoreThanHalfPointOver", kNoChange,
                                                 GlyphVis::uncertain("partly-off-page"),
                                                 Rect{600, 100, 612.6, 112}),
                                             judged(
                                                 "Size099", kNoChange,
                                                 GlyphVis::hidden("tiny"), kG, 0.99),
                                             judged(
                                                 "Size399", kNoChange,
                                                 GlyphVis::uncertain("small"), kG, 3.99),
                                             judged("Size4", kNoChange, GlyphVis::visible(), kG, 4),
                                             judged("SizeNaNPasses",
                                                    kNoChange, GlyphVis::visible(), kG, kNaN),
                                             judged(
                                                 "ClipNotRectangular",
                                                 [](PageTextVis&,
                                                    TextOpState& s) { s.clip.reset(); },
                                                 GlyphVis::uncertain("clip-not-rectangular")),
                                             judged("EmptyClipRectangle", with_clip({0, 0, 0, 0}),
                                                    GlyphVis::hidden("clipped")),
                                             judged("EmptyClipRectangleAtOrigin",
                                                    with_clip({0, 0, 0, 0}),
                                                    GlyphVis::hidden("clipped"),
                                                    Rect{-0.2, -0.2, 10, 12}),
                                             judged(
                                                 "ClipContainsWithinHalf",
                                                 with_clip({100.4, 100.4, 109.6, 111.6}),
                                                 GlyphVis::visible()),
                                             judged(
                                                 "ClipCuts", with_clip({100, 100, 105, 112}), GlyphVis::uncertain("partly-clipped")),
                                             judged("ClipTouchingOnly",
                                                    with_clip({110, 0, 200, 200}),
                                                    GlyphVis::hidden("clipped")),
                                             judged(
                                                 "FirstDecidingClipWins",
                                                 [](PageTextVis&, TextOpState& s) {
                                                   // The first rectangle cuts the glyph at x = 105 and
                                                   // the second misses it altogether. Going through the
                                                   // list in order, the judge stops at the first clip
                                                   // that does not hold the glyph, so the verdict is
                                                   // the milder one; swapping the two would give
                                                   // "clipped".
                                                   s.clip = std::vector<Rect>{{100, 100, 105, 112},
                                                                              {300, 300, 400, 400}};
                                                 },
                                                 GlyphVis::uncertain("partly-clipped")),
                                             judged(
                                                 "FontFlag",
                                                 [](PageTextVis&,
                                                    TextOpState& s) { s.font_flag = true; },
                                                 GlyphVis::uncertain("font")),
                                             judged(
                                                 "AlphaExactlyOne",
                                                 [](PageTextVis&,
                                                    TextOpState& s) { s.alpha = 1.0; },
                                                 GlyphVis::visible()),
                                             judged(
                                                 "Alpha0999",
                                                 [](PageTextVis&,
                                                    TextOpState& s) { s.alpha = 0.999; },
                                                 GlyphVis::uncertain("transparency")),
                                             judged(
                                                 "AlphaZero",
                                                 [](PageTextVis&,
                                                    TextOpState& s) { s.alpha = 0.0; },
                                                 GlyphVis::uncertain("transparency")),
                                             judged(
                                                 "AlphaUnknown",
                                                 [](PageTextVis&,
                                                    TextOpState& s) { s.alpha.reset(); },
                                                 GlyphVis::uncertain("transparency")),
                                             judged(
                                                 "AnnotationOver",
                                                 [](PageTextVis& v, TextOpState&) {
                                                   // Overlaps the glyph only in the corner from x 105
                                                   // to 110 and y 100 to 105. Any shared area is
                                                   // enough, because what the annotation draws inside
                                                   // its rectangle is not known to the model.
                                                   v.annots.push_back({105, 0, 200, 105});
                                                 },
                                                 GlyphVis::uncertain("annotation-over")),
                                             judged(
                                                 "AnnotationTouching",
                                                 [](PageTextVis& v, TextOpState&) {
                                                   // Begins exactly where the glyph ends, at x = 110. A
                                                   // shared edge has no area and does not count as
                                                   // overlap.
                                                   v.annots.push_back({110, 0, 200, 200});
                                                 },
                                                 GlyphVis::visible()),
                                             judged("Lum09", with_fill(0.9),
                                                    GlyphVis::hidden("low-contrast")),
                                             judged("Lum075", with_fill(0.75),
                                                    GlyphVis::uncertain("low-contrast")),
                                             judged("Lum06", with_fill(0.6), GlyphVis::visible()),
                                             judged("LaterOpaqueContains",
                                                    with_paint(filled(1.0, 6, {0, 0, 612, 792})),
                                                    GlyphVis::hidden("covered")),
                                             judged("LaterOpaqueContainsExactly",
                                                    with_paint(filled(0.0, 6, kG)),
                                                    GlyphVis::hidden("covered")),
                                             judged("LaterOpaquePartly",
                                                    with_paint(filled(1.0, 6, {105, 0, 612, 792})),
                                                    GlyphVis::uncertain("drawn-over")),
                                             judged("LaterOpaqueBoxOfUnknownShape",
                                                    with_paint({1.0, 6, {0, 0, 612, 792}, true}),
                                                    GlyphVis::uncertain("drawn-over")),
                                             // A diamond whose box holds the glyph; the glyph lies
                                             // outside it.
                                             judged(
                                                 "LaterQuadMissesTheGlyph",
                                                 with_paint(
                                                     {1.0,
                                                      6,
                                                      {0, 0, 612, 792},
                                                      true,
                                                      std::array<Point, 4>{Point{306, 0},
                                                                           Point{612, 396},
                                                                           Point{306, 792}, Point{0, 396}}}),
                                                 GlyphVis::uncertain("drawn-over")),
                                             judged("LaterTranslucent",
                                                    with_paint(filled(1.0, 6, {0, 0, 612, 792},
                                                                      false)),
                                                    GlyphVis::uncertain("translucent-over")),
                                             judged("LaterImageContains",
                                                    with_paint(
                                                        {std::nullopt, 6, {0, 0, 612, 792}, true}),
                                                    GlyphVis::uncertain("drawn-over")),
                                             judged(
                                                 "OnlyFirstLaterAreaCounts",
                                                 [](PageTextVis& v, TextOpState&) {
                                                   // An image has no known luminance and no corners, so
                                                   // by itself it gives "drawn-over".
                                                   v.painted.push_back(
                                                       {std::nullopt, 6, {0, 0, 612, 792}, true});
                                                   // Alone, this later white fill would make the glyph
                                                   // "covered". It comes second, and the first
                                                   // overlapping area has already decided.
                                                   v.painted.push_back(
                                                       filled(1.0, 7, {0, 0, 612, 792}));
                                                 },
                                                 GlyphVis::uncertain("drawn-over")),
                                             judged("LaterTouchingIgnored",
                                                    with_paint(filled(1.0, 6, {110, 0, 612, 792})),
                                                    GlyphVis::visible()),
                                             judged("EarlierImage",
                                                    with_paint(
                                                        {std::nullopt, 4, {0, 0, 612, 792}, true}),
                                                    GlyphVis::uncertain("background")),
                                             judged("EarlierWhiteContains",
                                                    with_paint(filled(1.0, 4, {0, 0, 612, 792})),
                                                    GlyphVis::visible()),
                                             judged("EarlierBoxOfUnknownShape",
                                                    with_paint({1.0, 4, {0, 0, 612, 792}, true}),
                                                    GlyphVis::uncertain("background")),
                                             judged("EarlierPartly",
                                                    with_paint(filled(1.0, 4, {105, 0, 612, 792})),
                                                    GlyphVis::uncertain("background")),
                                             judged("EarlierTranslucent",
                                                    with_paint(filled(1.0, 4, {0, 0, 612, 792},
                                                                      false)),
                                                    GlyphVis::uncertain("background")),
                                             judged(
                                                 "LastEarlierAreaDecides",
                                                 [](PageTextVis& v, TextOpState&) {
                                                   // Were this image the nearest paint under the text,
                                                   // the background would be unknown.
                                                   v.painted.push_back(
                                                       {std::nullopt, 3, {0, 0, 612, 792}, true});
                                                   // Painted after the image and holding the whole
                                                   // glyph, it replaces whatever lay below as the
                                                   // background. Black text on 0.1 has a contrast of
                                                   // 0.1, which counts as hidden.
                                                   v.painted.push_back(
                                                       filled(0.1, 4, {0, 0, 612, 792}));
                                                 },
                                                 GlyphVis::hidden("low-contrast")),
                                             judged(
                                                 "DarkBackgroundLightText",
                                                 [](PageTextVis& v, TextOpState& s) {
                                                   // White text would be lost on bare paper, so a
                                                   // visible verdict here depends on the background
                                                   // being taken from the fill.
                                                   s.fill = 1.0;
                                                   // The contrast is now 1 - 0 = 1. It counts in both
                                                   // directions, light on dark just as dark on light.
                                                   v.painted.push_back(
                                                       filled(0.0, 4, {0, 0, 612, 792}));
                                                 },
                                                 GlyphVis::visible())),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::pdf::textvis
