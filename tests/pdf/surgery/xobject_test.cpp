// Copy-on-write form rewrites: a form with text under a rectangle is copied and cut, the draw under
// the rectangle names the copy under a fresh name while other draws and the form itself stay as
// they were, forms drawing themselves draw the copy, nesting and budgets bound the work.
#include "pdf/surgery/xobject.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "pdf/surgery/canonical.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::paint::xobject {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::ref;

// The baseline starts at (10, 10) in the form's space, so a form placed at 100 600 shows the word
// from (110, 610) on. Tests look for "Secret" in stored streams to tell an uncut form from a cut
// one.
constexpr std::string_view kXobjectTestText = "BT /F1 12 Tf 10 10 Td (Secret) Tj ET";

// A form stream with a 200 x 50 /BBox (or none), `resources` when given.
Object xobject_test_form(std::string_view content, std::optional<Dictionary> resources,
                         bool with_bbox = true) {
  // No /Filter is set, so the stored data is the plain content and a test can search it or compare
  // it byte for byte.
  Stream s;
  s.dict = dict_of({{"Type", name("XObject")}, {"Subtype", name("Form")}});
  if (with_bbox) s.dict.set("BBox", testkit::rect_array({0, 0, 200, 50}));
  // Leaving the key out is not the same as an empty dictionary: a form without /Resources takes
  // its names from the page that draws it, which the inheritance test relies on.
  if (resources) s.dict.set("Resources", Object(std::move(*resources)));
  s.data = std::string(content);
  return Object(std::move(s));
}

struct XobjectTestDoc {
  // Handed back unfinished, so that a test can still add forms and bind them in the page's
  // resources before it calls finish().
  testkit::PdfBuilder builder;
  // The object id of the page's /F1; forms name it in their own resources, so the page and its
  // forms share one font object.
  ObjectId font;
};

// A page with Helvetica as /F1 in its own resources.
XobjectTestDoc xobject_test_page(std::string_view page_content) {
  XobjectTestDoc out;
  out.builder.add_page().font("F1").content(page_content);
  // The lookups are dereferenced unchecked: they hold because font("F1") above has just put a
  // reference under /Resources /Font.
  const Object* f1 =
      out.builder.page_dict().get("Resources")->as_dict()->get("Font")->as_dict()->get("F1");
  out.font = *f1->as_ref();
  return out;
}

Dictionary xobject_test_resources(ObjectId font,
                                  std::vector<std::pair<std::string, ObjectId>> xobjects) {
  Dictionary res;
  res.set("Font", Object(dict_of({{"F1", Object(font)}})));
  Dictionary xo;
  for (auto& [key, id] : xobjects) xo.set(key, Object(id));
  // With no nested forms the /XObject key is left out instead of being written as an empty
  // dictionary.
  if (!xo.empty()) res.set("XObject", Object(std::move(xo)));
  return res;
}

ObjectId xobject_test_first_page(const Document& doc) {
  auto pages = page_list(doc);
  // A fatal ASSERT returns void and cannot stand in a helper that returns a value, so the failure
  // is recorded with EXPECT and a default id goes back.
  EXPECT_TRUE(pages && !pages->empty());
  return pages && !pages->empty() ? pages->front() : ObjectId{};
}

// What the page's operation rewrite does for one of its own draw sites:
// the form drawn with `placement` under the page rectangles `rects`.
std::expected<RewriteResult, PdfRsError> xobject_test_rewrite(Document& doc, ObjectId form,
                                                              const Mat3& placement,
                                                              std::vector<Rect> rects,
                                                              PageRewriteState& state) {
  const ObjectId page = xobject_test_first_page(doc);
  auto resolved = resolve_xobject_by_id(doc, form);
  EXPECT_TRUE(resolved && *resolved);
  if (!resolved || !*resolved)
    return std::unexpected(PdfRsError::surgery("test: form does not resolve"));
  // Cutting happens in the form's own space, so the page rectangles are mapped first: with the
  // placement 100 600, [100 600 300 640] becomes [0 0 200 40].
  const std::vector<Rect> projected = project_into(**resolved, placement, rects);
  // The scope chain leads from the page to the form, so that names a form without /Resources uses
  // can still be found on the page.
  const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc, page));
  const hidden::SharedNode node = hidden::ScopeNode::push(root, (*resolved)->scope);
  auto page_fonts = fonts::fonts_for_page(doc, page);
  EXPECT_TRUE(page_fonts.has_value());
  // The page's fonts are combined with the form's for the same reason: text in a form that
  // inherits /F1 could not be measured without them.
  const fonts::FontMap fonts =
      compose_fonts(page_fonts ? *page_fonts : fonts::FontMap{}, (*resolved)->fonts);
  // The path starts with the form itself, as if the page had just entered it. A form that draws
  // itself then meets an id that is already on the path.
  std::vector<ObjectId> path{form};
  return rewrite_xobject_paint(doc, **resolved, node, fonts, TextState::initial(placement),
                               projected, 1, path, state);
}

const Stream& xobject_test_stream(const Document& doc, ObjectId id) {
  const Object* obj = doc.find(id);
  EXPECT_NE(obj, nullptr);
  // The function returns a reference, so the fallback needs static storage; a local stream would
  // be gone before the caller reads it.
  static const Stream kNoStream;
  return obj != nullptr && obj->is_stream() ? *obj->as_stream() : kNoStream;
}

// The copy's /Resources /XObject entry `key`, as an object id.
std::optional<ObjectId> xobject_test_binding(const Document& doc, ObjectId copy,
                                             std::string_view key) {
  const Object* res = xobject_test_stream(doc, copy).dict.get("Resources");
  const Dictionary* rd = res != nullptr ? hidden::as_dict(doc, *res) : nullptr;
  const Object* xo = rd != nullptr ? rd->get("XObject") : nullptr;
  const Dictionary* xd = xo != nullptr ? hidden::as_dict(doc, *xo) : nullptr;
  const Object* entry = xd != nullptr ? xd->get(key) : nullptr;
  // A break anywhere along the lookup gives nullopt, and so does an entry that is not a reference.
  // Tests can therefore use this both for names that must be bound and for names that must have
  // been pruned.
  if (entry == nullptr || !entry->is_ref()) return std::nullopt;
  return *entry->as_ref();
}

// Binds `copy` in place of the page's /XObject `key`, as the page rewrite
// does for its own draw (the page's content is left as it is).
void xobject_test_bind_on_page(Document& doc, std::string_view key, ObjectId copy) {
  Dictionary* page = doc.find(xobject_test_first_page(doc))->as_dict();
  // The content still says the old name, so from now on each draw of that name on the page shows
  // the copy. That suits a page that draws the form once.
  page->get("Resources")->as_dict()->get("XObject")->as_dict()->set(std::string(key), Object(copy));
}

size_t xobject_test_count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  // The search moves on by one byte and not by the needle's length, so overlapping matches count
  // too: "aa" is found twice in "aaa".
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// An outer form O (drawn by the page at 100 600) drawing the text form I at
// its origin and 100 units above: the page rectangle covers the first draw.
struct TwoDraws {
  Document doc;
  ObjectId inner;
  ObjectId outer;
};
TwoDraws xobject_test_two_draws(std::string_view outer_content) {
  XobjectTestDoc d = xobject_test_page("q 1 0 0 1 100 600 cm /FmO Do Q");
  const ObjectId inner =
      d.builder.add_object(xobject_test_form(kXobjectTestText, xobject_test_resources(d.font, {})));
  // Dereferencing the temporary's stream copies it into `outer` within this one expression, so
  // nothing points at the temporary afterwards.
  Stream outer = *xobject_test_form(outer_content, xobject_test_resources(d.font, {{"FmI", inner}}))
                      .as_stream();
  // The default box is 50 units high and would clip away the second draw, which occupies y 100 to
  // 150 of the outer form.
  outer.dict.set("BBox", testkit::rect_array({0, 0, 300, 300}));
  const ObjectId outer_id = d.builder.add_object(Object(std::move(outer)));
  Dictionary xo = dict_of({{"FmO", Object(outer_id)}});
  // The page binds the outer form alone; the inner one is reachable just through the outer form's
  // resources, under /FmI.
  d.builder.page_dict().get("Resources")->as_dict()->set("XObject", Object(std::move(xo)));
  return TwoDraws{d.builder.finish(), inner, outer_id};
}

TEST(XobjectRewriteTest, OnlyTheDrawUnderTheRectangleNamesTheCopyAndTheSavedFileKeepsTheFarDraw) {
  TwoDraws t = xobject_test_two_draws("q /FmI Do Q q 1 0 0 1 0 100 cm /FmI Do Q");
  // A copy of the string, not a reference, because it is compared with the stream's data after the
  // rewrite has run.
  const std::string inner_before = xobject_test_stream(t.doc, t.inner).data;
  PageRewriteState state;
  // In the outer form's space the rectangle is [0 0 200 40]. The first draw has its baseline at y
  // 10 and falls under it; the second has it at 110 and stays clear.
  auto r = xobject_test_rewrite(t.doc, t.outer, Mat3::translate(100, 600),
                                {Rect{100, 600, 300, 640}}, state);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->changed);
  // The outer form finds /FmI in its own resources, so the rewrite gives up no binding of the
  // page. Compare the test of a form without /Resources, where one is released.
  EXPECT_TRUE(r->released.empty());

  const std::string& outer_copy = xobject_test_stream(t.doc, r->copy).data;
  // A fresh name is the old one plus "R" and a number. "/FmI Do" is not part of "/FmIR1 Do", so
  // the two searches cannot match the same draw, and the order check shows that it was the first
  // draw that changed.
  EXPECT_NE(outer_copy.find("/FmIR1 Do"), std::string::npos) << outer_copy;
  EXPECT_NE(outer_copy.find("/FmI Do"), std::string::npos) << outer_copy;
  EXPECT_LT(outer_copy.find("/FmIR1 Do"), outer_copy.find("/FmI Do")) << outer_copy;
  EXPECT_EQ(xobject_test_binding(t.doc, r->copy, "FmI"), t.inner);
  const std::optional<ObjectId> inner_copy = xobject_test_binding(t.doc, r->copy, "FmIR1");
  ASSERT_TRUE(inner_copy.has_value());
  EXPECT_NE(*inner_copy, t.inner);
  EXPECT_EQ(xobject_test_stream(t.doc, t.inner).data, inner_before);
  EXPECT_EQ(xobject_test_stream(t.doc, *inner_copy).data.find("Secret"), std::string::npos);
  // One nested form was rewritten and one unit spent. The outer form was handed in by the helper
  // and costs nothing here, nor does the far draw.
  EXPECT_EQ(state.text_forms_left, kMaxTextFormRewrites - 1);

  // The checks on the document in memory have all run by now; what follows needs external programs
  // and is skipped without them.
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off";
  // The helper rewrites the form but not the page, so without this the saved page would still draw
  // the original outer form.
  xobject_test_bind_on_page(t.doc, "FmO", r->copy);
  auto written = write_document(t.doc);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  const auto file = testkit::write_temp_file(written->bytes);
  // QDF output holds the streams uncompressed, which makes their content searchable as text.
  const testkit::ToolRun qdf = testkit::qdf_dump(file);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  // The far draw keeps the unchanged form, the only stream left that holds the word.
  EXPECT_EQ(xobject_test_count(qdf.output, "(Secret)"), 1u);
  // The dump shows what the file stores, while this shows what the page draws: the far word must
  // still be readable and the near one gone.
  const testkit::ToolRun text =
      testkit::run_tool("pdftotext -layout " + testkit::shell_quote(file.string()) + " -", 60);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(xobject_test_count(text.output, "Secret"), 1u) << text.output;
}

TEST(XobjectRewriteTest, TwoDrawsUnderRectanglesGetTwoCopiesUnderTwoNames) {
  TwoDraws t = xobject_test_two_draws("q /FmI Do Q q 1 0 0 1 0 100 cm /FmI Do Q");
  PageRewriteState state;
  // In the outer form's space the rectangles are [0 0 200 40] and [0 100 200 140], and the
  // baselines at y 10 and 110 fall one under each.
  auto r = xobject_test_rewrite(t.doc, t.outer, Mat3::translate(100, 600),
                                {Rect{100, 600, 300, 640}, Rect{100, 700, 300, 740}}, state);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->changed);
  const std::string& outer_copy = xobject_test_stream(t.doc, r->copy).data;
  EXPECT_NE(outer_copy.find("/FmIR1 Do"), std::string::npos) << outer_copy;
  EXPECT_NE(outer_copy.find("/FmIR2 Do"), std::string::npos) << outer_copy;
  EXPECT_EQ(outer_copy.find("/FmI Do"), std::string::npos) << outer_copy;
  const auto first = xobject_test_binding(t.doc, r->copy, "FmIR1");
  const auto second = xobject_test_binding(t.doc, r->copy, "FmIR2");
  ASSERT_TRUE(first && second);
  // Both draws name the same form, yet their copies are separate objects, since each draw is cut
  // by the rectangles as they fall in its own space.
  EXPECT_NE(*first, *second);
  // The old name lost its last use in the copy and is pruned there.
  EXPECT_FALSE(xobject_test_binding(t.doc, r->copy, "FmI").has_value());
}

TEST(XobjectRewriteTest, AFormDrawingItselfDrawsItsCopyFromInside) {
  XobjectTestDoc d = xobject_test_page("q 1 0 0 1 100 600 cm /Fm0 Do Q");
  // Object numbers are handed out in order: the form is the next one.
  const ObjectId self{d.builder.document().max_object_number() + 1, 0};
  const ObjectId form = d.builder.add_object(
      xobject_test_form(std::string(kXobjectTestText) + " q 1 0 0 1 0 20 cm /Fm0 Do Q",
                        xobject_test_resources(d.font, {{"Fm0", self}})));
  // If the number were predicted wrongly, /Fm0 would lead to another object or to none, and the
  // test would no longer be about a form that draws itself.
  ASSERT_EQ(form, self);
  d.builder.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("XObject", Object(dict_of({{"Fm0", Object(form)}})));
  Document doc = d.builder.finish();
  const std::string before = xobject_test_stream(doc, form).data;

  PageRewriteState state;
  // The rectangle is 60 units high so that it also covers the word one level down: the form's own
  // baseline is at y 10, that of the draw inside it at 10 + 20 = 30.
  auto r =
      xobject_test_rewrite(doc, form, Mat3::translate(100, 600), {Rect{100, 600, 300, 660}}, state);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->changed);
  const std::string& copy = xobject_test_stream(doc, r->copy).data;
  EXPECT_EQ(copy.find("Secret"), std::string::npos) << copy;
  EXPECT_NE(copy.find("/Fm0R1 Do"), std::string::npos) << copy;
  // The inner draw shows the copy, never the original with the word.
  EXPECT_EQ(xobject_test_binding(doc, r->copy, "Fm0R1"), r->copy);
  EXPECT_EQ(xobject_test_stream(doc, form).data, before);
  // Once the outermost rewrite has returned, no copy may still be waiting to be completed.
  EXPECT_TRUE(state.pending_copies.empty());
}

// Forms 1 .. n, form k drawing its text and then form k + 1 at its origin.
struct FormChain {
  Document doc;
  // Form k of the chain is forms[k - 1], so the form the page draws is forms.front().
  std::vector<ObjectId> forms;
};
FormChain xobject_test_chain(size_t n) {
  XobjectTestDoc d = xobject_test_page("q 1 0 0 1 100 600 cm /Fm1 Do Q");
  // Each form names its successor before that one is added, so the ids are counted from here: form
  // 1 gets `first`, form k + 1 gets `first + k`. The caller must pass an n of at least 1, as
  // front() is read below.
  const uint32_t first = d.builder.document().max_object_number() + 1;
  FormChain out;
  for (size_t k = 1; k <= n; ++k) {
    std::string content(kXobjectTestText);
    std::vector<std::pair<std::string, ObjectId>> xo;
    // The last form has text but no draw, which makes the chain exactly n levels deep.
    if (k < n) {
      content += " /Fm" + std::to_string(k + 1) + " Do";
      xo.emplace_back("Fm" + std::to_string(k + 1), ObjectId{static_cast<uint32_t>(first + k), 0});
    }
    out.forms.push_back(
        d.builder.add_object(xobject_test_form(content, xobject_test_resources(d.font, xo))));
  }
  // Guards the numbering the forward references depend on; with another first number the links
  // would lead to the wrong objects.
  EXPECT_EQ(out.forms.front().num, first);
  d.builder.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("XObject", Object(dict_of({{"Fm1", Object(out.forms.front())}})));
  out.doc = d.builder.finish();
  return out;
}

TEST(XobjectRewriteTest, FormsNestedTwelveDeepAreAllCopiedAndAThirteenthRefuses) {
  {
    FormChain c = xobject_test_chain(12);
    PageRewriteState state;
    auto r = xobject_test_rewrite(c.doc, c.forms.front(), Mat3::translate(100, 600),
                                  {Rect{100, 600, 300, 640}}, state);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_TRUE(r->changed);
    // Budget counting is shared by every level: twelve copies, one each.
    EXPECT_EQ(state.text_forms_left, kMaxTextFormRewrites - 11);
    // Follows the copies down from the outermost one. At k = 1 the copy of form 1 must bind
    // /Fm2R1, which leads to the copy of form 2, and so on; form 12 draws nothing further, so the
    // walk stops there.
    ObjectId at = r->copy;
    for (size_t k = 1; k <= 12; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(xobject_test_stream(c.doc, at).data.find("Secret"), std::string::npos);
      EXPECT_NE(at, c.forms[k - 1]);
      if (k == 12) break;
      const auto next = xobject_test_binding(c.doc, at, "Fm" + std::to_string(k + 1) + "R1");
      ASSERT_TRUE(next.has_value());
      at = *next;
    }
  }
  {
    // Left alone, the thirteenth form would keep its text under the rectangle.
    FormChain c = xobject_test_chain(13);
    PageRewriteState state;
    auto r = xobject_test_rewrite(c.doc, c.forms.front(), Mat3::translate(100, 600),
                                  {Rect{100, 600, 300, 640}}, state);
    // One level too many makes the whole rewrite fail with an error; it does not come back as a
    // partly cut result.
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("CONTENT_UNREADABLE"), std::string::npos) << r.error().text();
  }
}

TEST(XobjectRewriteTest, TheTextFormBudgetIsSharedWithNestedFormsAndRefusesWhenSpent) {
  struct Case {
    uint64_t left;
    bool refused;
  };
  // A chain of three has two nested forms to pay for, so a budget of 2 is just enough and a budget
  // of 1 runs out at the third form.
  for (const Case& c : {Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(c.left);
    FormChain chain = xobject_test_chain(3);
    PageRewriteState state;
    state.text_forms_left = c.left;
    auto r = xobject_test_rewrite(chain.doc, chain.forms.front(), Mat3::translate(100, 600),
                                  {Rect{100, 600, 300, 640}}, state);
    // Forms with text draw on their own budget: the one for other forms stays full whether the
    // rewrite succeeds or refuses.
    EXPECT_EQ(state.other_forms_left, kMaxOtherFormRewrites);
    if (!c.refused) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(state.text_forms_left, 0u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    const std::string text = r.error().text();
    EXPECT_NE(text.find("CONTENT_UNREADABLE"), std::string::npos) << text;
    // Form 2 takes the single unit, so the error must name form 3, which is forms[2], as the one
    // that could not be paid for.
    EXPECT_NE(text.find(fmt::format("form {} 0 R", chain.forms[2].num)), std::string::npos) << text;
  }
}

TEST(XobjectRewriteTest, ACopyWithoutResourcesKeepsWhatItInheritedAndReleasesThePageBinding) {
  XobjectTestDoc d = xobject_test_page("q 1 0 0 1 100 600 cm /Fm1 Do Q");
  const ObjectId inner =
      d.builder.add_object(xobject_test_form(kXobjectTestText, xobject_test_resources(d.font, {})));
  // No /Resources: its /F1 and /Fm2 come from the page.
  const ObjectId outer = d.builder.add_object(
      xobject_test_form("BT /F1 12 Tf 10 30 Td (Kept) Tj ET /Fm2 Do", std::nullopt));
  // Both forms are bound on the page, because the outer one has no resources of its own in which
  // /Fm2 could be found.
  d.builder.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("XObject", Object(dict_of({{"Fm1", Object(outer)}, {"Fm2", Object(inner)}})));
  Document doc = d.builder.finish();
  const ObjectId page = xobject_test_first_page(doc);

  PageRewriteState state;
  // The rectangle is [0 0 200 25] in the form's space: it covers the inner word with its baseline
  // at y 10 but not "Kept", whose baseline is at 30.
  auto r = xobject_test_rewrite(doc, outer, Mat3::translate(100, 600), {Rect{100, 600, 300, 625}},
                                state);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->changed);
  // The copy now draws /Fm2R1, so it no longer needs the page's /Fm2. The rewrite reports the page
  // and the name instead of leaving the caller to find out.
  EXPECT_EQ(r->released, (std::vector<ReleasedBinding>{{page, "Fm2"}}));
  ASSERT_TRUE(xobject_test_binding(doc, r->copy, "Fm2R1").has_value());
  // The copy's own resources still give its text a font.
  const fonts::FontMap copy_fonts =
      fonts::fonts_for_xobject(doc, xobject_test_stream(doc, r->copy).dict);
  // The copy has been given /Resources to hold its fresh name, and names are then looked up there.
  // The /F1 it used to inherit must have been carried over, or "Kept" would lose its font.
  EXPECT_TRUE(copy_fonts.contains("F1"));
  EXPECT_NE(xobject_test_stream(doc, r->copy).data.find("(Kept)"), std::string::npos);
}

TEST(XobjectRewriteTest, AnImageDrawnUnderARectangleInAFormLeavesTheCopy) {
  XobjectTestDoc d = xobject_test_page("q 1 0 0 1 100 600 cm /Fm0 Do Q");
  d.builder.image("Im0", 1, 1, std::string(1, '\0'));
  const Object* im =
      d.builder.page_dict().get("Resources")->as_dict()->get("XObject")->as_dict()->get("Im0");
  // The image's id is read back from the page so that the form's resources can name the same
  // object.
  const ObjectId image = *im->as_ref();
  Dictionary res = xobject_test_resources(d.font, {{"Im0", image}});
  // The matrix scales the unit square to [0 0 40 40], which is [100 600 140 640] on the page and
  // ends exactly on the rectangle's upper edge.
  const ObjectId form = d.builder.add_object(
      xobject_test_form(std::string(kXobjectTestText) + " q 40 0 0 40 0 0 cm /Im0 Do Q", res));
  // The new entry is added to the existing /XObject dictionary; replacing the dictionary, as other
  // tests do, would drop the page's /Im0.
  d.builder.page_dict()
      .get("Resources")
      ->as_dict()
      ->get("XObject")
      ->as_dict()
      ->set("Fm0", Object(form));
  Document doc = d.builder.finish();
  // The rectangle holds the whole 40 x 40 image: the copy draws nothing in its place, and the
  // form itself still draws it.
  PageRewriteState state;
  auto r =
      xobject_test_rewrite(doc, form, Mat3::translate(100, 600), {Rect{100, 600, 300, 640}}, state);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->changed);
  auto copy_ops = decode_content_hardened(xobject_test_stream(doc, r->copy).data);
  ASSERT_TRUE(copy_ops.has_value());
  // Comparing decoded operators means that the letters "Do" inside a string or a name could not
  // upset the check.
  for (const ContentOp& op : *copy_ops) EXPECT_NE(op.op, "Do");
  EXPECT_NE(xobject_test_stream(doc, form).data.find("/Im0 Do"), std::string::npos);
}

// The operators of a stream's plain content, space-separated.
std::string xobject_test_operators(const Document& doc, ObjectId id) {
  auto ops = decode_content_hardened(xobject_test_stream(doc, id).data);
  EXPECT_TRUE(ops.has_value()) << ops.error().text();
  std::string out;
  // If decoding failed, the loop runs over an empty list and the result is an empty string; the
  // failure itself has been recorded above.
  for (const ContentOp& op : ops ? *ops : std::vector<ContentOp>{}) {
    if (!out.empty()) out += ' ';
    out += op.op;
  }
  return out;
}

// Outlined text is a filled path: the copy of a form drawn under a rectangle
// loses the paths painted wholly under it, as the page's own paths go, while
// paths reaching past it (and clips) stay. A stroke whose width the form
// takes from its drawer cannot be measured in the form, so it stays.
TEST(XobjectRewriteTest, PathsPaintedWhollyUnderTheRectangleLeaveTheCopy) {
  struct Case {
    const char* what;
    const char* content;
    const char* copy_operators;  // empty: the form is not copied
  };
  // Drawn at 100 600 under [100 600 300 640]: [0 0 200 40] in the form.
  const std::vector<Case> cases = {
      {"outlined glyph", "0 g 12 12 m 18 24 l 24 12 l h f", "g"},
      {"beside a fill crossing the edge", "12 12 6 6 re f 150 30 10 20 re f", "re f"},
      {"only a fill crossing the edge", "150 30 10 20 re f", ""},
      {"clip kept, its fill gone", "q 30 5 10 10 re W f Q", "q re W n Q"},
      {"stroke of the width the drawer left", "30 10 m 40 10 l S", ""},
      {"stroke of a width the form sets", "1 j 0.5 w 30 10 m 40 10 l S", "j w"},
      {"stroke whose miter reaches out", "10 M 8 w 30 30 m 40 30 l 35 31 l S", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XobjectTestDoc d = xobject_test_page("q 1 0 0 1 100 600 cm /Fm0 Do Q");
    // The form is not bound on the page; the helper takes it by id, so nothing has to find it by
    // name.
    const ObjectId form = d.builder.add_object(xobject_test_form(c.content, std::nullopt));
    Document doc = d.builder.finish();
    PageRewriteState state;
    auto r = xobject_test_rewrite(doc, form, Mat3::translate(100, 600), {Rect{100, 600, 300, 640}},
                                  state);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(xobject_test_stream(doc, form).data, c.content);
    // No operators expected means that no copy was made, so `copy` is not read in that case.
    if (std::string_view(c.copy_operators).empty()) {
      EXPECT_FALSE(r->changed);
      continue;
    }
    ASSERT_TRUE(r->changed);
    EXPECT_EQ(xobject_test_operators(doc, r->copy), c.copy_operators);
  }
}

// The page entry end to end: the draw under the rectangle names a copy
// without the outlined glyph, the far draw keeps the form, whose bytes stay.
TEST(XobjectRewriteTest, AnOutlinedGlyphInAFormUnderTheRectangleLeavesTheSavedFile) {
  // The fractional coordinates make the glyph easy to recognise, so that counting them in the dump
  // counts the streams that still hold it.
  constexpr std::string_view kGlyph = "12.5 12.25 m 18.5 24.25 l 24.5 12.25 l h f";
  const std::string content = std::string("0 g ") + std::string(kGlyph) + " 150 30 10 20 re f";
  // The same form is drawn twice, at 100 600 under the rectangle and at 100 100 far from it; the
  // second draw keeps the original in use.
  XobjectTestDoc d =
      xobject_test_page("q 1 0 0 1 100 600 cm /Fm0 Do Q q 1 0 0 1 100 100 cm /Fm0 Do Q");
  const ObjectId form = d.builder.add_object(xobject_test_form(content, std::nullopt));
  d.builder.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("XObject", Object(dict_of({{"Fm0", Object(form)}})));
  Document doc = d.builder.finish();

  // [100 600 300 640] of the Letter page in its top-down canonical frame.
  const std::vector<CanonicalRect> rects{{100, 152, 300, 192}};
  // This entry rewrites the page's own draw as well, so nothing has to be bound by hand as in the
  // tests that use the helper.
  auto out = canonical::paint_page_canonical_split(doc, 0, rects, rects, 0);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(xobject_test_stream(doc, form).data, content);

  // Saving with collection keeps what the page still reaches; the original form has to survive it
  // on account of the far draw.
  auto saved = gc::save_gc_bytes(doc);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off";
  const std::string file = testkit::write_temp_file(saved->bytes).string();
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  const testkit::ToolRun qdf = testkit::qdf_dump(file);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  // Once for the far draw's form; the copy under the bar holds only the
  // fill that crosses the rectangle's edge.
  EXPECT_EQ(xobject_test_count(qdf.output, "12.5 12.25 m"), 1u);
  EXPECT_EQ(xobject_test_count(qdf.output, "150 30 10 20 re"), 2u);
}

TEST(XobjectProjectTest, RectanglesReachTheFormThroughItsPlacement) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Stands for "the whole form": the answer expected when a flat placement cannot be inverted and
  // so no exact rectangle can be given.
  const Rect all{-1e9, -1e9, 1e9, 1e9};
  ResolvedXObject boxed;
  boxed.bbox = hidden::Rect{0, 0, 100, 100};
  ResolvedXObject unboxed;
  struct Case {
    const char* what;
    const ResolvedXObject* form;
    Mat3 site;
    Rect rect;
    std::vector<Rect> expected;
  };
  // In the first case (10 - 10) / 2 = 0 and (30 - 10) / 2 = 10. The flat matrix squeezes the box
  // to [0 0 100 0]; grown, it reaches x 200, where touching counts, but not 201. A collapsed form
  // without a box is taken as wholly covered even for a rectangle with infinite corners.
  const std::vector<Case> cases = {
      {"scaled into its space",
       &boxed,
       Mat3{2, 0, 0, 2, 10, 10},
       Rect{10, 10, 30, 30},
       {Rect{0, 0, 10, 10}}},
      {"the box misses the rectangle", &boxed, Mat3::translate(500, 500), Rect{0, 0, 100, 100}, {}},
      {"a shared edge is no overlap", &boxed, Mat3::identity(), Rect{100, 0, 200, 100}, {}},
      {"no box: every rectangle mapped",
       &unboxed,
       Mat3::translate(500, 500),
       Rect{0, 0, 10, 10},
       {Rect{-500, -500, -490, -490}}},
      {"flat, grown box touches", &boxed, Mat3{1, 0, 0, 0, 0, 0}, Rect{200, -100, 300, -50}, {all}},
      {"flat, grown box misses", &boxed, Mat3{1, 0, 0, 0, 0, 0}, Rect{201, 0, 300, 10}, {}},
      {"flat without a box", &unboxed, Mat3{0, 0, 0, 0, 0, 0}, Rect{kInf, 0, kInf, 1}, {all}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Rect> got = project_into(*c.form, c.site, std::vector<Rect>{c.rect});
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Exact comparison of doubles is fine here, since the mappings just halve or shift whole
      // numbers.
      EXPECT_EQ(got[i].x0, c.expected[i].x0);
      EXPECT_EQ(got[i].y0, c.expected[i].y0);
      EXPECT_EQ(got[i].x1, c.expected[i].x1);
      EXPECT_EQ(got[i].y1, c.expected[i].y1);
    }
  }
}

TEST(XobjectTilingTest, PatternTypeOneOrAStepMakesATilingPatternStream) {
  testkit::PdfBuilder b;
  // A separate object holding the number 1, so that one case can give /PatternType through a
  // reference.
  const ObjectId one = b.add_object(Object(int64_t{1}));
  // Adds to the builder while the table below is being built, so finish() has to come after the
  // table.
  const auto stream_with = [&](Dictionary dict) {
    Stream s;
    s.dict = std::move(dict);
    return b.add_object(Object(std::move(s)));
  };
  struct Case {
    const char* what;
    ObjectId id;
    bool expected;
  };
  // An /XStep is enough even beside type 2, whereas type 2 alone is not. A plain dictionary with
  // type 1 fails because it is no stream, and an id without an object gives false, not an error.
  const std::vector<Case> cases = {
      {"integer 1", stream_with(dict_of({{"PatternType", Object(int64_t{1})}})), true},
      {"real 1", stream_with(dict_of({{"PatternType", Object(1.0F)}})), true},
      {"through a reference", stream_with(dict_of({{"PatternType", Object(one)}})), true},
      {"type 2 with /XStep",
       stream_with(dict_of({{"PatternType", Object(int64_t{2})}, {"XStep", Object(10)}})), true},
      {"type 2", stream_with(dict_of({{"PatternType", Object(int64_t{2})}})), false},
      {"a shading dictionary", b.add_object(Object(dict_of({{"PatternType", Object(int64_t{1})}}))),
       false},
      {"missing", ObjectId{9999, 0}, false},
  };
  const Document doc = b.finish();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_tiling_pattern_stream(doc, c.id), c.expected);
  }
}

}  // namespace
}  // namespace velmora::pdf::paint::xobject
