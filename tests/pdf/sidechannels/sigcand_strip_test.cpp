// Signature-ink removal: what goes from the page's own content and what stays in place around it,
// the margin and the image tests, ink drawn by forms (removed whole or reported, never passed over
// in silence), the report's names, and the private pruning of the page's XObject resources.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/doc/gc.h"
#include "pdf/sidechannels/sigcand.h"
#include "pdf/surgery/page_content.h"
#include "pdf/text/pagectm.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::sigcand {
namespace {

using testkit::dict_of;
using testkit::name;

// The signature area of the fixtures, in the canonical frame of a Letter page (y down).
constexpr Box kSigstripRect{100, 100, 400, 200};

std::string sigstrip_ops_text(std::string_view content) {
  auto ops = decode_content_hardened(content);
  EXPECT_TRUE(ops.has_value());
  std::string out;
  for (const ContentOp& op : ops.value_or(std::vector<ContentOp>{}))
    out += (out.empty() ? "" : " ") + op.op;
  return out;
}

struct SigstripRun {
  std::optional<std::pair<std::string, StripReport>> result;
  std::string kept_ops;  // the operators of the new content, or of the old when nothing changed
};

SigstripRun sigstrip_run(const Document& doc, std::string_view content,
                         std::vector<Box> rects = {kSigstripRect}) {
  auto r = strip_within(doc, 0, content, rects);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  SigstripRun out;
  if (!r) return out;
  out.result = std::move(*r);
  out.kept_ops = sigstrip_ops_text(out.result ? std::string_view(out.result->first) : content);
  return out;
}

Document sigstrip_page(std::string_view content) {
  testkit::PdfBuilder b;
  b.add_page().content(content);
  return b.finish();
}

// A gray image w x h, white with a black block over columns [ix0, ix1) and rows [iy0, iy1).
std::string sigstrip_samples(int w, int h, int ix0, int ix1, int iy0, int iy1) {
  std::string s(static_cast<size_t>(w * h), '\xff');
  for (int y = iy0; y < iy1; ++y) {
    for (int x = ix0; x < ix1; ++x) s[static_cast<size_t>(y * w + x)] = '\0';
  }
  return s;
}

// Writes `bytes` as page 0's content.
void sigstrip_store(Document& doc, const std::string& bytes) {
  auto page = pagectm::page_id(doc, 0);
  ASSERT_TRUE(page.has_value());
  auto content = content_for_page(doc, *page);
  ASSERT_TRUE(content.has_value());
  ASSERT_TRUE(
      paint::page_content::write_page_content(doc, *page, content->stream_ids, bytes).has_value());
}

// The darkest grey of the raster inside the page box [x0, x1) x [y0, y1) (72 dpi, top-left origin).
int sigstrip_darkest(const testkit::Raster& r, int x0, int y0, int x1, int y1) {
  int darkest = 255;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) darkest = std::min(darkest, r.at(x, y));
  }
  return darkest;
}

TEST(SigcandStripTest, ScaledStrokeLosesItsPathOperatorsOnlyAndSavesClean) {
  // The ink is drawn at half scale: user (300, 1200) is page (150, 600), 192 from the top.
  std::string ink = "q 0.5 0 0 0.5 0 0 cm 3 w 300 1200 m";
  for (int i = 1; i <= 40; ++i)
    ink += fmt::format(" {} {} l", 300 + i * 12, i % 2 == 0 ? 1200 : 1260);
  ink += " S Q";
  const std::string content = "BT /F1 12 Tf 40 640 Td (Signature) Tj ET " + ink;
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(content);
  Document doc = b.finish();
  const SigstripRun run = sigstrip_run(doc, content);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.kept_ops, "BT Tf Td Tj ET q cm w Q");
  EXPECT_EQ(run.result->second.paths_removed, 1u);
  EXPECT_TRUE(run.result->second.unremovable.empty());

  auto before = gc::save_gc_bytes(doc);
  ASSERT_TRUE(before.has_value());
  sigstrip_store(doc, run.result->first);
  auto saved = gc::save_gc_bytes(doc);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  if (!testkit::kOracles) return;
  const std::string file = testkit::write_temp_file(saved->bytes).string();
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  const auto old_raster =
      testkit::render_pdftoppm(testkit::write_temp_file(before->bytes).string(), "-r 72 -gray");
  const auto raster = testkit::render_pdftoppm(file, "-r 72 -gray");
  ASSERT_TRUE(old_raster.has_value() && raster.has_value());
  EXPECT_LT(sigstrip_darkest(*old_raster, 150, 155, 400, 200), 128) << "the fixture draws no ink";
  EXPECT_EQ(sigstrip_darkest(*raster, 150, 155, 400, 200), 255);
  EXPECT_LT(sigstrip_darkest(*raster, 40, 140, 100, 155), 128) << "the label went too";
}

// Operators standing inside a path's range stay where they were: removing a lone q or cm would
// move everything drawn after it, redaction bars included.
TEST(SigcandStripTest, StateOperatorsInsideAPathRangeStay) {
  const std::string content =
      "150 650 m q 1 0 0 1 0 0 cm /GS1 gs 1 0 0 RG BT ET 160 660 l S 0 0 m 10 10 l Q";
  const SigstripRun run = sigstrip_run(sigstrip_page(content), content);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.kept_ops, "q cm gs RG BT ET m l Q");
  EXPECT_EQ(run.result->second.paths_removed, 1u);
}

TEST(SigcandStripTest, PathsInsideTheGrownRectangleOnly) {
  struct Case {
    std::string_view name;
    std::string content;
    uint64_t removed;
    std::string kept_ops;
  };
  // Page y = 792 - user y; the rectangle spans user y 592..692, grown by 0.75.
  const std::vector<Case> cases = {
      {"within the margin", "99.25 692.75 m 400.75 591.25 l S", 1, ""},
      {"one point past the margin", "98.25 692 m 400 600 l S", 0, "m l S"},
      {"curve inside", "150 650 m 160 660 170 640 180 650 c f", 1, ""},
      {"rectangles only", "150 650 20 20 re f", 0, "re f"},
      {"half outside", "150 650 m 500 660 l S", 0, "m l S"},
      // The clip stays for what follows; only the stroke goes.
      {"clipping stroke", "q 150 650 m 160 660 l W S 0 0 m 9 9 l S Q", 1, "q m l W n m l S Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SigstripRun run = sigstrip_run(sigstrip_page(c.content), c.content);
    EXPECT_EQ(run.result.has_value(), c.removed > 0);
    EXPECT_EQ(run.kept_ops, c.kept_ops);
    if (run.result) {
      EXPECT_EQ(run.result->second.paths_removed, c.removed);
    }
  }
}

TEST(SigcandStripTest, ImagesByBoxOrInkBoxAndTheNamesReported) {
  struct Case {
    std::string_view name;
    std::string content;
    std::string kept_ops;
    uint64_t removed;
    std::vector<std::string> names;
  };
  // Ink: 300 x 100 at user (100, 600), so its box (100 92 400 192) leaves the rectangle at the
  // top; the ink itself is the middle of the picture. Blank: the same picture without ink.
  // Small: 50 x 50 inside the rectangle.
  const std::string ink = "q 300 0 0 100 100 600 cm /Ink Do Q";
  const std::string blank = "q 300 0 0 100 100 600 cm /Blank Do Q";
  const std::string small_in = "q 50 0 0 50 150 600 cm /Small Do Q";
  const std::string small_out = "q 50 0 0 50 450 100 cm /Small Do Q";
  const std::vector<Case> cases = {
      {"ink box inside", ink, "q cm Q", 1, {"Ink"}},
      {"no ink found", blank, "q cm Do Q", 0, {}},
      {"drawn again outside keeps its name", small_in + " " + small_out, "q cm Q q cm Do Q", 1, {}},
      {"names sorted and unique",
       small_in + " " + ink + " " + small_in,
       "q cm Q q cm Q q cm Q",
       3,
       {"Ink", "Small"}},
      {"inline image inside",
       "q 50 0 0 50 150 600 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q",
       "q cm Q",
       1,
       {}},
      {"the last operand is the one drawn",
       "q 50 0 0 50 150 600 cm /Blank /Small Do Q",
       "q cm Q",
       1,
       {"Small"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PdfBuilder b;
    b.add_page().image("Ink", 30, 10, sigstrip_samples(30, 10, 10, 20, 3, 7));
    b.image("Blank", 30, 10, sigstrip_samples(30, 10, 0, 0, 0, 0));
    b.image("Small", 4, 4, sigstrip_samples(4, 4, 1, 3, 1, 3));
    b.content(c.content);
    const SigstripRun run = sigstrip_run(b.finish(), c.content);
    EXPECT_EQ(run.kept_ops, c.kept_ops);
    EXPECT_EQ(run.result.has_value(), c.removed > 0);
    if (!run.result) continue;
    EXPECT_EQ(run.result->second.images_removed, c.removed);
    EXPECT_EQ(run.result->second.names, c.names);
  }
}

// The page edit never edits a form. Ink a form draws inside the rectangle goes with its draw when
// the form's box lies inside the rectangle; otherwise it is reported, not passed over as absent.
TEST(SigcandStripTest, InkInsideFormsIsRemovedWholeOrReported) {
  struct Case {
    std::string_view name;
    testkit::Rect bbox;
    std::string form_content;
    std::string kept_ops;
    uint64_t forms_removed;
    std::vector<Box> unremovable;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"form box inside", {0, 0, 100, 50}, "10 10 m 20 20 l S", "q cm Q", 1, {}, {"Fm"}},
      {"form box larger than the rectangle",
       {0, 0, 500, 500},
       "10 10 m 20 20 l S",
       "q cm Do Q",
       0,
       {{160, 172, 170, 182}},
       {}},
      {"form without ink there", {0, 0, 500, 500}, "400 400 m 420 420 l S", "q cm Do Q", 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PdfBuilder b;
    b.add_page().form_xobject("Fm", c.bbox, c.form_content);
    const std::string content = "q 1 0 0 1 150 600 cm /Fm Do Q";
    b.content(content);
    const SigstripRun run = sigstrip_run(b.finish(), content);
    EXPECT_EQ(run.kept_ops, c.kept_ops);
    const bool reported = c.forms_removed > 0 || !c.unremovable.empty();
    ASSERT_EQ(run.result.has_value(), reported);
    if (!run.result) continue;
    const StripReport& report = run.result->second;
    EXPECT_EQ(report.forms_removed, c.forms_removed);
    EXPECT_EQ(report.unremovable, c.unremovable);
    EXPECT_EQ(report.names, c.names);
    EXPECT_EQ(report.removed_any(), c.forms_removed > 0);
    if (!report.removed_any()) {
      EXPECT_EQ(run.result->first, content);
    }
  }
}

TEST(SigcandStripTest, NothingToDoReadsNothing) {
  const Document doc = sigstrip_page("10 10 m 20 20 l S");
  // Page 7 does not exist: the page is not looked at when there is nothing to remove.
  auto no_rects = strip_within(doc, 7, "10 10 m 20 20 l S", {});
  ASSERT_TRUE(no_rects.has_value());
  EXPECT_FALSE(no_rects->has_value());
  const Box rects[] = {kSigstripRect};
  auto no_content = strip_within(doc, 7, "", rects);
  ASSERT_TRUE(no_content.has_value());
  EXPECT_FALSE(no_content->has_value());
  auto past = strip_within(doc, 7, "10 10 m 20 20 l S", rects);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), PdfRsError::Kind::kPageOutOfRange);
}

TEST(SigcandStripTest, PruneGivesThePagePrivateResources) {
  testkit::PdfBuilder b;
  b.add_page();
  const ObjectId im1 = b.add_object(Object(dict_of({{"Subtype", name("Image")}})));
  const ObjectId im2 = b.add_object(Object(dict_of({{"Subtype", name("Image")}})));
  Document doc = b.finish();
  auto page = pagectm::page_id(doc, 0);
  ASSERT_TRUE(page.has_value());
  Dictionary& page_dict = *doc.find(*page)->as_dict();
  page_dict.remove("Resources");
  const ObjectId pages = *page_dict.get("Parent")->as_ref();
  const Dictionary shared =
      dict_of({{"XObject", Object(dict_of({{"Im1", Object(im1)}, {"Im2", Object(im2)}}))}});
  doc.find(pages)->as_dict()->set("Resources", Object(shared));

  const std::vector<std::string> absent = {"Im9"};
  auto none = prune_xobject_names(doc, 0, absent);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0u);
  EXPECT_FALSE(doc.find(*page)->as_dict()->contains("Resources"));

  const std::vector<std::string> names = {"Im1", "Im9"};
  auto pruned = prune_xobject_names(doc, 0, names);
  ASSERT_TRUE(pruned.has_value()) << pruned.error().text();
  EXPECT_EQ(*pruned, 1u);
  const Object* own = doc.find(*page)->as_dict()->get("Resources");
  ASSERT_NE(own, nullptr);
  const Dictionary* own_xobjects = own->as_dict()->get("XObject")->as_dict();
  EXPECT_FALSE(own_xobjects->contains("Im1"));
  EXPECT_TRUE(own_xobjects->contains("Im2"));
  EXPECT_EQ(*doc.find(pages)->as_dict()->get("Resources")->as_dict(), shared);
  EXPECT_EQ(prune_xobject_names(doc, 0, {}).value_or(99), 0u);
}

}  // namespace
}  // namespace velmora::pdf::sigcand
