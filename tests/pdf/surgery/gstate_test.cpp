// Opaque redaction bars: whatever the page's content leaves in force at its end (an open q with a
// scale, a cm outside any q, alpha, a blend mode, a transfer function, open optional content), the
// bars appended after it render pure black over exactly their rectangle; a residual matrix that
// cannot be undone is refused; the opaque ExtGState is bound under a free name in the page's own
// resources; bars grow over scrubbed image areas by at most two units a side.
#include "pdf/surgery/gstate.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/encode.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "pdf/surgery/bar_grow.h"
#include "pdf/surgery/page_content.h"
#include "support/content_ops.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::paint::gstate {
namespace {

using testkit::content_op;
using testkit::dict_of;
using testkit::name;

// Pairs the finished document with the id of its first page, so a test can alter the document
// through `doc` and still look the page up by `page`.
struct GstateTestPage {
  Document doc;
  ObjectId page;
};

// Finishes the builder, so everything a test wants in the file must be added before this call. If
// the page list fails or is empty, the test is marked failed and `page` keeps its default id.
GstateTestPage gstate_test_page(testkit::PdfBuilder& b) {
  GstateTestPage out{b.finish(), {}};
  auto pages = page_list(out.doc);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and cannot
  // be used in a function that returns one.
  EXPECT_TRUE(pages && !pages->empty());
  if (pages && !pages->empty()) out.page = pages->front();
  return out;
}

std::vector<ContentOp> gstate_test_ops(std::string_view content) {
  auto ops = decode_content_hardened(content);
  // The text after `<<` is evaluated only when the check fails, so `error()` is not reached on a
  // successful result. The same pattern recurs below.
  EXPECT_TRUE(ops.has_value()) << ops.error().text();
  return ops ? *ops : std::vector<ContentOp>{};
}

// The encoded operations from position `from` on: what the bar step added.
std::string gstate_test_tail(const std::vector<ContentOp>& ops, size_t from) {
  // `from` must not exceed the size of `ops`, or `subspan` is undefined. Callers pass the count
  // taken before the bars were appended, or 0 for a list that started empty.
  auto text = encode_ops(std::span(ops).subspan(from));
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text ? *text : std::string{};
}

// A missing object and one that is not a dictionary both read as the empty dictionary, so lookups
// can be chained without null checks. The empty one is static because the function returns a
// reference; otherwise the reference points into `doc`.
const Dictionary& gstate_test_dict(const Document& doc, ObjectId id) {
  static const Dictionary kEmpty;
  const Object* obj = doc.find(id);
  return obj != nullptr && obj->as_dict() != nullptr ? *obj->as_dict() : kEmpty;
}

// Looks up just the page object by id and reads /Resources and /ExtGState from what it holds
// directly, without finding any further object. A non-null result therefore also shows that the
// page carries its own copies, which the shared-resources test relies on.
const Dictionary* gstate_test_page_ext_gstate(const Document& doc, ObjectId page) {
  const Object* res = gstate_test_dict(doc, page).get("Resources");
  if (res == nullptr || res->as_dict() == nullptr) return nullptr;
  const Object* ext = res->as_dict()->get("ExtGState");
  return ext == nullptr ? nullptr : ext->as_dict();
}

// ---- the q/Q walk and the residual matrix ----

constexpr std::string_view kGstateTestBar = "q\n/G gs\n0 0 0 rg\n10 20 20 20 re\nf\nQ\n";

TEST(GstateRebalanceTest, ClosesWhatTheContentLeavesOpenAndUndoesItsMatrix) {
  const std::string bar(kGstateTestBar);
  struct Case {
    const char* what;
    const char* content;
    // The exact text expected after the page's own operations: closing operators first, then the
    // inverse matrix if one is needed, then the bar.
    std::string appended;
  };
  // Take the fourth case: two q are open, and the outer one saved a shift by (5, 7). Two Q bring
  // that shift back, and the later scale by 2 is dropped with them. The inverse, a shift by (-5,
  // -7), is then applied inside a q/Q pair of its own around the bar. In the text object case the
  // closers run ET, EMC, EMC, Q.
  const std::vector<Case> cases = {
      {"balanced content: the bars alone", "q 2 0 0 2 0 0 cm Q", bar},
      {"an open q saved the identity: closed, no cm", "q 2 0 0 2 0 0 cm", "Q\n" + bar},
      {"the same cm outside any q is undone", "2 0 0 2 0 0 cm",
       "q\n0.5 0 0 0.5 0 0 cm\n" + bar + "Q\n"},
      {"the outermost open q's matrix is the one left", "1 0 0 1 5 7 cm q 2 0 0 2 0 0 cm q",
       "Q\nQ\nq\n1 0 0 1 -5 -7 cm\n" + bar + "Q\n"},
      {"a cm with a name operand and a stray Q are ignored", "Q 2 0 0 2 0 0 cm /X 0 0 1 0 0 cm",
       "q\n0.5 0 0 0.5 0 0 cm\n" + bar + "Q\n"},
      {"an open text object and open marked content are closed",
       "/OC /OC1 BDC /Span BMC q BT /F1 12 Tf (x) Tj", "ET\nEMC\nEMC\nQ\n" + bar},
      {"a stray EMC is ignored", "EMC /P BMC EMC", bar},
  };
  for (const Case& c : cases) {
    std::vector<ContentOp> ops = gstate_test_ops(c.content);
    // Taken before the call, since the bar step appends to the same vector and everything from
    // this index on is its output.
    const size_t n = ops.size();
    // The smaller corner is (10, 20) and the sides are 30 - 10 = 20 and 40 - 20 = 20, hence `10 20
    // 20 20 re` in the expected text.
    const Rect bars[] = {{30, 40, 10, 20}};  // corners in either order
    auto out = rebalance_then_append_bars(ops, bars, "G");
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error().text();
    EXPECT_EQ(gstate_test_tail(ops, n), c.appended) << c.what;
  }
}

TEST(GstateRebalanceTest, RefusesAResidualMatrixItCannotUndo) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<ContentOp> ops;
    // A refusal does not leave the operations as they were: closers for open q are already
    // appended when the matrix is judged.
    std::string closing;  // appended before the refusal
  };
  // Builds the operation directly instead of decoding text, because PDF number syntax has no way
  // to write infinity or NaN.
  const auto cm = [](float a, float b, float c, float d, float e, float f) {
    return content_op("cm", {Object(a), Object(b), Object(c), Object(d), Object(e), Object(f)});
  };
  // The matrix 1 2 2 4 has determinant 1*4 - 2*2 = 0, so no inverse exists. The last matrix does
  // have one, but its shift is -1e34 / 1e-5 = -1e39, beyond the largest float of about 3.4e38.
  const std::vector<Case> cases = {
      {"six zero operands", {cm(0, 0, 0, 0, 0, 0)}, ""},
      {"a singular matrix left by the outermost open q",
       {cm(1, 2, 2, 4, 0, 0), content_op("q")},
       "Q\n"},
      // A cm of non-numbers would be written as zeros and place the bars
      // at the origin, or nowhere.
      {"an infinite scale", {cm(kInf, 0, 0, 1, 0, 0)}, ""},
      {"a NaN entry", {cm(1, 0, 0, 1, kNan, 0)}, ""},
      {"an inverse too large for a real operand", {cm(1e-5f, 0, 0, 1e-5f, 1e34f, 0)}, ""},
  };
  for (const Case& c : cases) {
    // Works on a copy, so that `c.ops.size()` still marks where the appended part begins.
    std::vector<ContentOp> ops = c.ops;
    const Rect bars[] = {{10, 20, 30, 40}};
    auto out = rebalance_then_append_bars(ops, bars, "G");
    ASSERT_FALSE(out.has_value()) << c.what;
    EXPECT_EQ(out.error().kind(), PdfRsError::Kind::kSurgeryFailed) << c.what;
    EXPECT_EQ(out.error().text(),
              "content-stream surgery failed: page leaves a DEGENERATE residual CTM \u2014 cannot "
              "place redaction bars safely")
        << c.what;
    EXPECT_EQ(gstate_test_tail(ops, c.ops.size()), c.closing) << c.what;
  }
}

// With no name there is no `gs` operator, so the bars are drawn with whatever graphics state is in
// force; the render test uses this as its unguarded variant. The second bar has its corners
// reversed: x runs 5 to 8 and y 1.5 to 6, giving `5 1.5 3 4.5 re`.
TEST(GstateBarOpsTest, WithoutANameFiveOperationsPerBarInOrder) {
  std::vector<ContentOp> ops;
  const Rect bars[] = {{1, 2, 3, 4}, {8, 6, 5, 1.5}};
  append_bar_ops(ops, bars, std::nullopt);
  EXPECT_EQ(gstate_test_tail(ops, 0),
            "q\n0 0 0 rg\n1 2 2 2 re\nf\nQ\nq\n0 0 0 rg\n5 1.5 3 4.5 re\nf\nQ\n");
}

// ---- the rendered bar ----

// The page is 200 x 200 points and renders at 72 dpi, a pixel per point;
// the bar spans x 60..140, y 40..100 in user space.
constexpr Rect kGstateTestRenderBar{60, 40, 140, 100};

struct GstateRenderCase {
  const char* what;
  const char* content;
  // Runs after the page and its content are added and before the builder is finished, so it can
  // change the page's resources and the catalog.
  void (*setup)(testkit::PdfBuilder&);
};

// With N = 1 the function gives 1 + x * (0 - 1) = 1 - x, so black (0) comes out as white (1).
void gstate_test_hostile_gs(testkit::PdfBuilder& b) {
  // A transfer function that maps black to white.
  const ObjectId invert =
      b.add_object(Object(dict_of({{"FunctionType", Object(2)},
                                   {"Domain", Object(Array{Object(0), Object(1)})},
                                   {"C0", Object(Array{Object(1)})},
                                   {"C1", Object(Array{Object(0)})},
                                   {"N", Object(1)}})));
  // Needs a page already added whose /Resources is a direct dictionary, since the result is
  // dereferenced unchecked.
  Dictionary* res = b.page_dict().get("Resources")->as_dict();
  res->set("ExtGState", Object(dict_of({{"GS0", Object(dict_of({{"Type", name("ExtGState")},
                                                                {"ca", Object(0.3f)},
                                                                {"CA", Object(0.3f)}}))},
                                        {"GSB", Object(dict_of({{"BM", name("Screen")}}))},
                                        {"GST", Object(dict_of({{"TR", Object(invert)}}))}})));
}

// The content's `/OC /OC1 BDC` finds its group through the page's /Properties. The group is listed
// under OFF in the default configuration, so a viewer hides whatever is drawn until the matching
// EMC, including a bar appended before it.
void gstate_test_hidden_oc(testkit::PdfBuilder& b) {
  const ObjectId ocg =
      b.add_object(Object(dict_of({{"Type", name("OCG")}, {"Name", testkit::literal("x")}})));
  b.catalog().set("OCProperties",
                  Object(dict_of({{"OCGs", Object(Array{Object(ocg)})},
                                  {"D", Object(dict_of({{"OFF", Object(Array{Object(ocg)})}}))}})));
  b.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("Properties", Object(dict_of({{"OC1", Object(ocg)}})));
}

// Lets a case without extra resources share the unconditional `setup` call.
void gstate_test_no_setup(testkit::PdfBuilder&) {}

// Builds the page, appends one bar, writes the document and rasterises it. `guarded` selects the
// full path, with the opaque state and the rebalancing, over bare bar operations. Steps that yield
// no usable result fail the test and return nullopt.
std::optional<testkit::Raster> gstate_test_render(const GstateRenderCase& c, bool guarded) {
  testkit::PdfBuilder b;
  b.add_page({0, 0, 200, 200}).content(c.content);
  c.setup(b);
  GstateTestPage p = gstate_test_page(b);
  auto content = content_for_page(p.doc, p.page);
  EXPECT_TRUE(content.has_value());
  if (!content) return std::nullopt;
  std::vector<ContentOp> ops = gstate_test_ops(content->bytes);
  const Rect bars[] = {kGstateTestRenderBar};
  if (guarded) {
    // Must come before the bars are placed, because the name it returns is the operand of their
    // `gs` and has to exist in the page's resources.
    auto gs = ensure_page_opaque_gs(p.doc, p.page);
    EXPECT_TRUE(gs.has_value()) << gs.error().text();
    if (!gs) return std::nullopt;
    auto placed = rebalance_then_append_bars(ops, bars, *gs);
    EXPECT_TRUE(placed.has_value()) << placed.error().text();
  } else {
    append_bar_ops(ops, bars, std::nullopt);
  }
  auto bytes = encode_ops_bi_safe(ops);
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return std::nullopt;
  EXPECT_TRUE(
      page_content::write_page_content(p.doc, p.page, content->stream_ids, *bytes).has_value());
  auto written = write_document(p.doc);
  EXPECT_TRUE(written.has_value());
  if (!written) return std::nullopt;
  const auto file = testkit::write_temp_file(written->bytes);
  // Antialiasing is off for both text and vector drawing, so edge pixels are not blended to grey
  // and the black test can be exact.
  return testkit::render_pdftoppm(file.string(), "-r 72 -gray -aa no -aaVector no");
}

TEST(GstateRenderTest, BarsArePureBlackOverExactlyTheirRectangle) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  // In the first two cases the leftover matrix moves an unguarded bar off the sampled point. The
  // first stretches it to x 120..280, y 80..200; the second to x 90..250, y 100..220. The other
  // two leave the bar in place but turn it white or hide it.
  const std::vector<GstateRenderCase> cases = {
      {"q and a scale left open, alpha 0.3 set outside any q",
       "/GS0 gs q 2 0 0 2 0 0 cm 1 0 0 rg 0 0 5 5 re f", gstate_test_hostile_gs},
      {"a scale and a shift outside any q", "2 0 0 2 -30 20 cm 0 0 1 rg 0 0 5 5 re f",
       gstate_test_no_setup},
      {"an inverting transfer function", "/GST gs", gstate_test_hostile_gs},
      {"hidden optional content left open", "/OC /OC1 BDC", gstate_test_hidden_oc},
  };
  // Pixel (x, y) covers user space x..x+1, 199-y..200-y.
  const int cx = 100;
  // Row 130 covers user y 69..70, so the sample lies at the middle of the bar's height, as x = 100
  // does of its width.
  const int cy = 200 - 70;
  for (const GstateRenderCase& c : cases) {
    // What the page leaves in force must spoil a bar drawn without the
    // guards, or the case proves nothing.
    const auto naive = gstate_test_render(c, false);
    ASSERT_TRUE(naive.has_value()) << c.what;
    EXPECT_NE(naive->at(cx, cy), 0) << c.what;

    const auto r = gstate_test_render(c, true);
    ASSERT_TRUE(r.has_value()) << c.what;
    // The size is checked before the pixel loops, which index a fixed 200 by 200 grid.
    ASSERT_EQ(r->width, 200) << c.what;
    ASSERT_EQ(r->height, 200) << c.what;
    EXPECT_EQ(r->at(cx, cy), 0) << c.what;
    // Every pixel inside the bar is black, and none in the two-unit frame
    // around it.
    int inside_not_black = 0;
    int outside_black = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 200; ++x) {
        // Tests pixel centres, which lie on halves and so never fall on the bar's whole-number
        // edges. Row 130, for example, has its centre at 199.5 - 130 = 69.5.
        const double ux = x + 0.5;
        const double uy = 199.5 - y;
        const bool inside = ux > 60 && ux < 140 && uy > 40 && uy < 100;
        // The frame holds 84 * 64 - 80 * 60 = 576 pixels. No case paints page content there, so a
        // black pixel can come only from a bar that is too large or misplaced.
        const bool near_outside = !inside && ux > 58 && ux < 142 && uy > 38 && uy < 102;
        if (inside && r->at(x, y) != 0) ++inside_not_black;
        if (near_outside && r->at(x, y) == 0) ++outside_black;
      }
    }
    EXPECT_EQ(inside_not_black, 0) << c.what;
    EXPECT_EQ(outside_black, 0) << c.what;
  }
}

// ---- the opaque ExtGState ----

TEST(GstateOpaqueTest, AddsTheOpaqueDictionaryAndBindsItUnderTheFirstFreeName) {
  testkit::PdfBuilder b;
  b.add_page();
  b.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("ExtGState", Object(dict_of({{"VelmoraOpq", Object(Dictionary{})},
                                         {"VelmoraOpq0", Object(Dictionary{})}})));
  GstateTestPage p = gstate_test_page(b);
  // New objects take the next number, so this predicts the id of the state that the call adds.
  const uint32_t before = p.doc.max_object_number();

  auto first = ensure_page_opaque_gs(p.doc, p.page);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, "VelmoraOpq1");
  const ObjectId gs_id{before + 1, 0};
  // Each entry resets one thing the page may have left set: fill and stroke alpha, blend mode,
  // soft mask and transfer function. An ExtGState changes only the parameters it names, so a
  // missing key would let the page's value through to the bar.
  const Dictionary expected = dict_of({{"Type", name("ExtGState")},
                                       {"ca", Object(1.0f)},
                                       {"CA", Object(1.0f)},
                                       {"BM", name("Normal")},
                                       {"SMask", name("None")},
                                       {"TR", name("Identity")}});
  EXPECT_EQ(gstate_test_dict(p.doc, gs_id), expected);
  const Dictionary* ext = gstate_test_page_ext_gstate(p.doc, p.page);
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(ext->get("VelmoraOpq1"), nullptr);
  // The resource entry is a reference to the new object, not an inline copy of the dictionary.
  EXPECT_EQ(*ext->get("VelmoraOpq1"), Object(gs_id));
  EXPECT_TRUE(ext->contains("VelmoraOpq"));

  // A second paint adds a second object under the next name.
  auto second = ensure_page_opaque_gs(p.doc, p.page);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "VelmoraOpq2");
  EXPECT_EQ(p.doc.max_object_number(), before + 2);
}

// Two pages point at one resources object, which itself points at a separate /ExtGState object.
// Binding the name for the first page must not alter either, or the second page would change too.
TEST(GstateOpaqueTest, SharedResourcesAndExtGStateAreCopiedIntoThePage) {
  testkit::PdfBuilder b;
  const ObjectId ext =
      b.add_object(Object(dict_of({{"GS0", Object(dict_of({{"ca", Object(0.3f)}}))}})));
  const ObjectId shared = b.add_object(Object(dict_of({{"ExtGState", Object(ext)}})));
  b.add_page().page_dict().set("Resources", Object(shared));
  b.add_page().page_dict().set("Resources", Object(shared));
  Document doc = b.finish();
  auto pages = page_list(doc);
  ASSERT_TRUE(pages && pages->size() == 2);
  // Copies of the objects, not pointers, so the later comparison is against their state before the
  // call.
  const Object shared_before = *doc.find(shared);
  const Object ext_before = *doc.find(ext);

  auto gs = ensure_page_opaque_gs(doc, pages->at(0));
  ASSERT_TRUE(gs.has_value()) << gs.error().text();
  EXPECT_EQ(*gs, "VelmoraOpq");
  const Dictionary* own = gstate_test_page_ext_gstate(doc, pages->at(0));
  ASSERT_NE(own, nullptr);
  // Existing entries must come along in the copy, since the page's own content may still select
  // them by name.
  EXPECT_TRUE(own->contains("GS0"));
  EXPECT_TRUE(own->contains("VelmoraOpq"));
  EXPECT_EQ(*gstate_test_dict(doc, pages->at(1)).get("Resources"), Object(shared));
  EXPECT_EQ(*doc.find(shared), shared_before);
  EXPECT_EQ(*doc.find(ext), ext_before);
}

TEST(GstateOpaqueTest, PageAndResourceErrorsLeaveTheNewObjectInTheDocument) {
  struct Case {
    const char* what;
    // A case may set `page` to aim the call at another object; one that leaves it alone gets the
    // builder's first page.
    void (*setup)(testkit::PdfBuilder&, ObjectId& page);
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a missing page",
       [](testkit::PdfBuilder&, ObjectId& page) {
         page = ObjectId{900, 0};
       },
       "objmodel: object ID 900 0 not found"},
      {"a page that is not a dictionary",
       [](testkit::PdfBuilder& b, ObjectId& page) { page = b.add_object(Object(int64_t{3})); },
       "objmodel: type mismatch: expected Dictionary, found Integer"},
      {"/Resources naming an array",
       [](testkit::PdfBuilder& b, ObjectId&) {
         const ObjectId arr = b.add_object(Object(Array{}));
         b.page_dict().set("Resources", Object(arr));
       },
       "objmodel: type mismatch: expected Dictionary, found Array"},
      {"/ExtGState naming an integer",
       [](testkit::PdfBuilder& b, ObjectId&) {
         const ObjectId one = b.add_object(Object(int64_t{1}));
         b.page_dict().get("Resources")->as_dict()->set("ExtGState", Object(one));
       },
       "objmodel: type mismatch: expected Dictionary, found Integer"},
  };
  for (const Case& c : cases) {
    testkit::PdfBuilder b;
    b.add_page();
    ObjectId page{};
    c.setup(b, page);
    GstateTestPage p = gstate_test_page(b);
    // A default id means that setup chose no page of its own.
    if (page == ObjectId{}) page = p.page;
    // Read after setup and finish, so objects added by a case are not mistaken for the one the
    // call adds.
    const uint32_t before = p.doc.max_object_number();
    auto out = ensure_page_opaque_gs(p.doc, page);
    ASSERT_FALSE(out.has_value()) << c.what;
    EXPECT_EQ(out.error().kind(), PdfRsError::Kind::kObjectModel) << c.what;
    EXPECT_EQ(out.error().text(), c.text) << c.what;
    // The state object is added before the page and its resources are checked, so each of these
    // failures leaves one extra object behind.
    EXPECT_EQ(p.doc.max_object_number(), before + 1) << c.what;
  }
}

// ---- bar growing ----

TEST(GstateBarGrowTest, TheMostOverlappedBarGrowsByAtMostTwoUnitsASide) {
  struct Case {
    const char* what;
    std::vector<Rect> bars;
    std::vector<Rect> scrubbed;
    std::vector<Rect> grown;
  };
  // For equal overlaps, the area covers 5 * 10 = 50 of both bars, and the first one's right edge
  // goes to min(15, 10 + 2) = 12. In the next case the overlaps are 20 and 50, so the second bar
  // grows. The limit applies per scrubbed area, not in total: two identical areas take x from
  // 10..20 to 8..22 and then 6..24, while y stays because 12..18 is already inside.
  const std::vector<Case> cases = {
      {"an area reaching far past the bar: two units a side",
       {{10, 10, 20, 20}},
       {{0, 0, 30, 30}},
       {{8, 8, 22, 22}}},
      {"an area reaching one unit past one edge",
       {{10, 10, 20, 20}},
       {{12, 12, 21, 18}},
       {{10, 10, 21, 20}}},
      {"equal overlaps: only the earlier bar grows",
       {{0, 0, 10, 10}, {10, 0, 20, 10}},
       {{5, 0, 15, 11}},
       {{0, 0, 12, 11}, {10, 0, 20, 10}}},
      {"the larger overlap wins",
       {{0, 0, 10, 10}, {10, 0, 20, 10}},
       {{8, 0, 15, 12}},
       {{0, 0, 10, 10}, {8, 0, 20, 12}}},
      {"a touching area is no overlap", {{0, 0, 10, 10}}, {{10, 0, 20, 10}}, {{0, 0, 10, 10}}},
      {"later areas see the grown bar",
       {{10, 10, 20, 20}},
       {{0, 12, 30, 18}, {0, 12, 30, 18}},
       {{6, 10, 24, 20}}},
  };
  for (const Case& c : cases) {
    // The function changes the bars in place, so the case's own list is copied first.
    std::vector<Rect> bars = c.bars;
    canonical::grow_bars_over_scrubbed_areas(bars, c.scrubbed);
    ASSERT_EQ(bars.size(), c.grown.size()) << c.what;
    for (size_t i = 0; i < bars.size(); ++i) {
      // Exact comparison works because the coordinates are small whole numbers, which floating
      // point holds without rounding.
      EXPECT_EQ(bars[i].x0, c.grown[i].x0) << c.what << " bar " << i;
      EXPECT_EQ(bars[i].y0, c.grown[i].y0) << c.what << " bar " << i;
      EXPECT_EQ(bars[i].x1, c.grown[i].x1) << c.what << " bar " << i;
      EXPECT_EQ(bars[i].y1, c.grown[i].y1) << c.what << " bar " << i;
    }
  }
}

}  // namespace
}  // namespace velmora::pdf::paint::gstate
