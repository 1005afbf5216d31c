// The page's removal rewrite: what it removes from the page's own operations (glyphs, paths painted
// wholly under a rectangle), the marked content it records, and the draws it refuses because they
// cannot be made clean (images, forms past the page's budget); the text of pattern cells and
// mask groups is cut in their own streams.
#include "pdf/surgery/rewrite.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/encode.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/walker.h"
#include "pdf/surgery/xobject.h"
#include "support/pdf_objects.h"

namespace velmora::pdf::paint {
namespace rewrite_test {

using testkit::load_objects;
using testkit::one_page_bodies;
using testkit::stream_body;

constexpr ObjectId kPage{3, 0};
constexpr std::string_view kHelveticaPage = "/Resources << /Font << /F1 5 0 R >> >>";
constexpr std::string_view kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The rectangle every case below removes: a text line's height around y = 705.
constexpr Rect kUnder{100, 690, 200, 720};

struct RewriteRun {
  std::expected<std::vector<ContentOp>, PdfRsError> ops;
  structtree::ScrubbedMcids mcids;
  std::vector<std::string> notes;
};

RewriteRun run_rewrite(Document& doc, std::string_view content,
                       std::vector<Rect> rects = {kUnder}) {
  RewriteRun run;
  std::vector<Rect> areas;
  run.ops = canonical::rewrite_page_ops_for_removal(doc, kPage, content, rects, run.notes,
                                                    run.mcids, areas);
  return run;
}

std::string operators_of(const std::vector<ContentOp>& ops) {
  std::string out;
  for (const ContentOp& op : ops) {
    if (!out.empty()) out += ' ';
    out += op.op;
  }
  return out;
}

std::string text_of(const std::vector<ContentOp>& ops, const Document& doc) {
  auto fonts = fonts::fonts_for_page(doc, kPage);
  EXPECT_TRUE(fonts) << fonts.error().text();
  auto bytes = encode_ops_bi_safe(ops);
  EXPECT_TRUE(bytes) << bytes.error().text();
  auto walked = walk_content_from(*bytes, *fonts, nullptr);
  EXPECT_TRUE(walked) << walked.error().text();
  std::string text;
  for (const TextItem& it : walked->items) text += it.text;
  return text;
}

Document text_page(std::string_view content, std::vector<std::string> extra = {},
                   std::string_view more_resources = "") {
  std::vector<std::string> bodies = {std::string(kHelvetica)};
  for (std::string& e : extra) bodies.push_back(std::move(e));
  return load_objects(one_page_bodies(
      content, fmt::format("/Resources << /Font << /F1 5 0 R >> {} >>", more_resources), bodies));
}

TEST(RewritePageOps, EmptyContentReadsNothing) {
  Document doc;  // no page at all: nothing may be looked up
  RewriteRun run = run_rewrite(doc, "");
  ASSERT_TRUE(run.ops) << run.ops.error().text();
  EXPECT_TRUE(run.ops->empty());
}

TEST(RewritePageOps, GlyphsUnderTheRectangleGoAndMarkedContentIsRecorded) {
  const std::string content =
      "/P << /MCID 7 >> BDC BT /F1 10 Tf 120 700 Td (SECRET) Tj ET EMC "
      "/P << /MCID 8 >> BDC BT /F1 10 Tf 300 700 Td (public) Tj ET EMC";
  Document doc = text_page(content);
  RewriteRun run = run_rewrite(doc, content);
  ASSERT_TRUE(run.ops) << run.ops.error().text();
  const std::string text = text_of(*run.ops, doc);
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("public"), std::string::npos) << text;
  EXPECT_EQ(run.mcids.mcids, (std::set<int64_t>{7}));
}

// Paths under a bar can be read back by deleting the bar (outlined text, a
// drawn signature): a path whose whole painted area lies under a removal
// rectangle goes; one that reaches past the rectangle stays, and so does a
// clip.
TEST(RewritePageOps, PathsPaintedWhollyUnderARectangleGo) {
  struct Case {
    const char* name;
    const char* content;
    const char* operators_after;
  };
  const Case cases[] = {
      {"outlined glyph (filled)", "0 g 110 700 m 115 712 l 120 700 l h f 0 0 1 rg", "g rg"},
      {"curve stroked thin", "1 j 0.5 w 110 700 m 120 715 130 695 140 705 c S", "j w"},
      {"rectangle under a scaling cm", "q 0.5 0 0 0.5 100 350 cm 20 700 10 10 re f* Q", "q cm Q"},
      {"rule crossing the rectangle's edge", "90 705 m 300 705 l S", "m l S"},
      {"stroke whose miter reaches out", "20 w 150 705 m 160 705 l 155 706 l S", "w m l l S"},
      {"path beside the rectangle", "300 700 10 10 re f", "re f"},
      {"clip kept, its fill gone", "q 110 700 20 10 re W f Q", "q re W n Q"},
      {"clip only", "q 110 700 20 10 re W n Q", "q re W n Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = text_page(c.content);
    RewriteRun run = run_rewrite(doc, c.content);
    ASSERT_TRUE(run.ops) << run.ops.error().text();
    EXPECT_EQ(operators_of(*run.ops), c.operators_after);
  }
}

TEST(RewritePageOps, RemovedPathRecordsItsMarkedContent) {
  const std::string content = "/Figure << /MCID 3 >> BDC 110 700 m 115 712 l 120 700 l f EMC";
  Document doc = text_page(content);
  RewriteRun run = run_rewrite(doc, content);
  ASSERT_TRUE(run.ops) << run.ops.error().text();
  EXPECT_EQ(operators_of(*run.ops), "BDC EMC");
  EXPECT_EQ(run.mcids.mcids, (std::set<int64_t>{3}));
}

// Image samples cannot be scrubbed yet: an image drawn under a rectangle
// refuses the page (naming it) instead of staying drawn under the bar.
TEST(RewritePageOps, ImageUnderARectangleIsScrubbedOrTakenOut) {
  const std::string image = stream_body(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      "\x80");
  struct Case {
    const char* name;
    const char* content;
    const char* operators;
    const char* drawn;  // the name the Do draws afterwards; empty: no Do is left
    const char* note;   // a note the page gets; empty: none about images
  };
  const Case cases[] = {
      {"XObject inside", "q 20 0 0 10 120 700 cm /Im1 Do Q", "q cm q Q Q", "", ""},
      {"XObject reaching in", "q 200 0 0 100 0 650 cm /Im1 Do Q", "q cm Do Q", "Im1R1", ""},
      {"inline image inside", "q 20 0 0 10 120 700 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q",
       "q cm q Q Q", "", "image draw @op2: inline image overlapping redaction neutralized"},
      {"XObject beside", "q 20 0 0 10 300 700 cm /Im1 Do Q", "q cm Do Q", "Im1", ""},
      {"XObject touching the edge", "q 20 0 0 10 80 700 cm /Im1 Do Q", "q cm Do Q", "Im1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = text_page(c.content, {image}, "/XObject << /Im1 6 0 R >>");
    RewriteRun run = run_rewrite(doc, c.content);
    ASSERT_TRUE(run.ops) << run.ops.error().text();
    EXPECT_EQ(operators_of(*run.ops), c.operators);
    for (const ContentOp& op : *run.ops) {
      if (op.op == "Do") {
        EXPECT_EQ(op.operands.at(0).as_name()->bytes, c.drawn);
      }
    }
    bool noted = false;
    for (const std::string& note : run.notes) {
      noted = noted || note.starts_with("image draw");
      if (*c.note != '\0') {
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
      }
    }
    EXPECT_EQ(noted, *c.note != '\0');
  }
}

// A form left unchanged past the page's budget would keep drawing what lies
// under the rectangle, and the residual check reads only the page's own
// operations: the page is refused instead.
TEST(RewritePageOps, FormPastThePageBudgetRefusesThePage) {
  const std::string form =
      stream_body("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg 2 2 4 4 re f");
  auto page_drawing = [&](size_t draws) {
    std::string content;
    for (size_t k = 0; k < draws; ++k) content += "q 1 0 0 1 120 700 cm /Fm1 Do Q\n";
    return content;
  };
  const std::string at_budget = page_drawing(xobject::kMaxOtherFormRewrites);
  {
    Document doc = text_page(at_budget, {form}, "/XObject << /Fm1 6 0 R >>");
    RewriteRun run = run_rewrite(doc, at_budget);
    EXPECT_TRUE(run.ops) << run.ops.error().text();
  }
  const std::string past = page_drawing(xobject::kMaxOtherFormRewrites + 1);
  Document doc = text_page(past, {form}, "/XObject << /Fm1 6 0 R >>");
  RewriteRun run = run_rewrite(doc, past);
  ASSERT_FALSE(run.ops);
  const std::string text = run.ops.error().text();
  EXPECT_TRUE(text.starts_with("content-stream surgery failed: CONTENT_UNREADABLE: form 6 0 R"))
      << text;
}

// The text a container object of the document shows with its own fonts.
std::string container_text(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  EXPECT_TRUE(obj != nullptr && obj->is_stream());
  if (obj == nullptr || !obj->is_stream()) return {};
  const Stream& s = *obj->as_stream();
  auto walked = walk_content_from(s.data, fonts::fonts_for_xobject(doc, s.dict), nullptr);
  EXPECT_TRUE(walked) << walked.error().text();
  std::string text;
  for (const TextItem& it : walked ? walked->items : std::vector<TextItem>{}) text += it.text;
  return text;
}

// A form that shows text under the rectangle is cut in a copy that the page draws under a new
// name, and the original is left to other pages. The page's own text is read without entering
// the form, so its cuts fall on its own shows alone.
TEST(RewritePageOps, TextFormUnderTheRectangleIsCutInACopyAndThePageKeepsItsOwnText) {
  const std::string form = stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << /Font << /F1 5 0 R >> >>",
      "BT /F1 10 Tf 0 0 Td (FORMSECRET) Tj ET");
  const std::string content =
      "BT /F1 10 Tf 120 700 Td (SECRET) Tj ET q 1 0 0 1 120 705 cm /Fm1 Do Q "
      "BT /F1 10 Tf 300 700 Td (public) Tj ET";
  Document doc = text_page(content, {form}, "/XObject << /Fm1 6 0 R >>");
  RewriteRun run = run_rewrite(doc, content);
  ASSERT_TRUE(run.ops) << run.ops.error().text();
  EXPECT_EQ(operators_of(*run.ops), "BT Tf Td TJ ET q cm Do Q BT Tf Td Tj ET");
  const std::string text = text_of(*run.ops, doc);
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("public"), std::string::npos) << text;

  const ContentOp& draw = (*run.ops)[7];
  ASSERT_EQ(draw.operands.size(), 1U);
  const Name* name = draw.operands[0].as_name();
  ASSERT_NE(name, nullptr);
  EXPECT_NE(name->bytes, "Fm1");
  const Object* page = doc.find(kPage);
  ASSERT_TRUE(page != nullptr && page->is_dict());
  const Object* bound =
      page->as_dict()->get("Resources")->as_dict()->get("XObject")->as_dict()->get(name->bytes);
  ASSERT_TRUE(bound != nullptr && bound->as_ref() != nullptr);
  EXPECT_EQ(container_text(doc, *bound->as_ref()).find("SECRET"), std::string::npos);
  EXPECT_EQ(container_text(doc, ObjectId{6, 0}), "FORMSECRET");
}

// Text in a pattern cell is in the cell's own stream: painted under a
// rectangle, the cell loses the glyphs that any tile shows under it.
TEST(RewritePageOps, PatternCellTextUnderARectangleIsCutInTheCell) {
  const std::string cell = stream_body(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 20] /XStep 50 /YStep 20 "
      "/Resources << /Font << /F1 5 0 R >> >>",
      "BT /F1 8 Tf 2 6 Td (SECRET) Tj ET");
  struct Case {
    const char* name;
    const char* content;
    const char* cell_text;
  };
  const Case cases[] = {
      {"painted across the rectangle", "/Pattern cs /P1 scn 0 690 300 20 re f", ""},
      {"painted away from it", "/Pattern cs /P1 scn 300 400 100 20 re f", "SECRET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = text_page(c.content, {cell}, "/Pattern << /P1 6 0 R >>");
    RewriteRun run = run_rewrite(doc, c.content);
    ASSERT_TRUE(run.ops) << run.ops.error().text();
    EXPECT_EQ(container_text(doc, ObjectId{6, 0}), c.cell_text);
  }
}

// The cell is found wherever the page's resources keep it: inherited from the page tree, or
// behind references to the resource dictionary and to its /Pattern entry.
TEST(RewritePageOps, PatternCellTextIsCutWhereverThePageResourcesKeepTheCell) {
  const std::string cell = stream_body(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 20] /XStep 50 /YStep 20 "
      "/Resources << /Font << /F1 5 0 R >> >>",
      "BT /F1 8 Tf 2 6 Td (SECRET) Tj ET");
  const std::string content = "/Pattern cs /P1 scn 0 690 300 20 re f";
  const std::string resources = "/Resources << /Font << /F1 5 0 R >> /Pattern << /P1 6 0 R >> >>";
  struct Case {
    const char* name;
    std::string page_entries;
    std::string tree_entries;
  };
  const Case cases[] = {
      {"inherited from the page tree", "", resources},
      {"behind references", "/Resources 7 0 R", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = load_objects(one_page_bodies(
        content, c.page_entries,
        {std::string(kHelvetica), cell, "<< /Font << /F1 5 0 R >> /Pattern 8 0 R >>",
         "<< /P1 6 0 R >>"},
        c.tree_entries));
    RewriteRun run = run_rewrite(doc, content);
    ASSERT_TRUE(run.ops) << run.ops.error().text();
    EXPECT_EQ(container_text(doc, ObjectId{6, 0}), "");
  }
}

// A soft mask's group shapes what the page paints and its text reads back:
// the glyphs under the rectangle leave the group's stream, and the marked
// content around the draw of a group that lost some is recorded.
TEST(RewritePageOps, MaskGroupTextUnderARectangleIsCutAndItsDrawRecorded) {
  const std::string group = stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Group << /S /Transparency >> "
      "/Resources << /Font << /F1 5 0 R >> >>",
      "BT /F1 10 Tf 10 20 Td (SECRET public) Tj ET");
  // At 100 680 the group's "SECRET" spans x 110 to 150.56 on baseline 700.
  const std::string content =
      "/P << /MCID 4 >> BDC q 1 0 0 1 100 680 cm /GS1 gs 0 0 300 50 re f Q EMC "
      "BT /F1 10 Tf 300 650 Td (outside) Tj ET";
  struct Case {
    const char* name;
    Rect rect;
    const char* group_text;
    std::set<int64_t> mcids;
  };
  const Case cases[] = {
      {"over the group's first word", Rect{105, 690, 152, 720}, "public", {4}},
      {"away from its text", Rect{100, 600, 200, 650}, "SECRET public", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = text_page(content, {group},
                             "/ExtGState << /GS1 << /SMask << /S /Luminosity /G 6 0 R >> >> >>");
    RewriteRun run = run_rewrite(doc, content, {c.rect});
    ASSERT_TRUE(run.ops) << run.ops.error().text();
    EXPECT_EQ(container_text(doc, ObjectId{6, 0}), c.group_text);
    EXPECT_EQ(run.mcids.mcids, c.mcids);
    EXPECT_EQ(text_of(*run.ops, doc), "outside");
  }
}

}  // namespace rewrite_test
}  // namespace velmora::pdf::paint
