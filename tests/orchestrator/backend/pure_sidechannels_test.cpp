// PureBackend's side-channel adapters: the write frame of each edit (generation up and cache
// emptied, or nothing touched when a strip finds nothing), the per-token outcomes of token
// drawing, baking, the tag channel's labels and scrub, the annotation scrub by harvested entry,
// the signature scan and the ink strip with its contexts and its report of ink it could not
// remove.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/annotstrings.h"
#include "support/pdf_builder.h"

namespace velmora::engine {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;

// Stores a serialization at the current generation, so that a later check for an empty cache shows
// that the edit cleared it and not that it was never filled. The assertions sit in a void helper:
// a failure returns from here and marks the test failed, but the calling test runs on.
void sidech_fill_cache(PureDoc& doc) {
  ASSERT_TRUE(pure::serialized_bytes(doc).has_value());
  ASSERT_TRUE(doc.serialized_cache.read()->has_value());
}

// Here read() hands out access to an optional, so the arrow reaches the optional's own
// has_value(): true means a serialization is stored, whatever its generation.
bool sidech_cache_empty(const PureDoc& doc) { return !doc.serialized_cache.read()->has_value(); }

// Harvests the strings of one annotation and hands the same list to the scrub twice, to pin both
// the removal and what a repeated scrub does to the count and the generation.
TEST(PureSideChannelsTest, AnnotScrubRemovesHarvestedEntries) {
  testkit::PdfBuilder b;
  b.add_page();
  // /Contents is an object of its own that the annotation refers to, while /T below is a direct
  // string, so harvest and scrub have to handle both forms.
  const pdf::ObjectId body = b.add_object(literal("Uma Private"));
  b.page_dict().set(
      "Annots",
      pdf::Object(pdf::Array{pdf::Object(dict_of({{"Type", name("Annot")},
                                                  {"Subtype", name("Text")},
                                                  {"Rect", testkit::rect_array({1, 1, 9, 9})},
                                                  {"Contents", pdf::Object(body)},
                                                  {"T", literal("Vic")}}))}));
  PureDoc doc = backend_test::open_or_empty(b.build(), "annots");
  // The lambda ends the read access before the scrub starts to edit; a handle kept in the test
  // body would still be open during the write.
  const std::vector<AnnotStringEntry> found = [&] {
    auto read = doc.doc.read();
    return pdf::annotstrings::harvest_annot_strings(*read);
  }();
  ASSERT_EQ(found.size(), 2U);
  sidech_fill_cache(doc);
  const PureBackend backend;
  auto removed = backend.scrub_annot_strings(doc, found);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 2U);
  EXPECT_EQ(doc.edit_generation, 1U);
  EXPECT_TRUE(sidech_cache_empty(doc));
  // The text is ignored: an entry names its string by page, annotation and key alone.
  auto again = backend.scrub_annot_strings(doc, found);
  ASSERT_TRUE(again.has_value());
  // The entries are already gone, so the count is 0, yet the generation still moves from 1 to 2. A
  // scrub that removes nothing counts as an edit here, unlike the ink strip below.
  EXPECT_EQ(*again, 0U);
  EXPECT_EQ(doc.edit_generation, 2U);
  auto read = doc.doc.read();
  EXPECT_TRUE(pdf::annotstrings::harvest_annot_strings(*read).empty());
}

// The page's dictionary as the document holds it now; nullptr when the page is gone.
const pdf::Dictionary* sidech_page(const pdf::Document& doc, uint32_t page) {
  // The result points into the document, so the caller has to keep its read handle open for as
  // long as it uses the pointer. A page list that cannot be read gives nullptr too.
  auto pages = pdf::page_list(doc);
  if (!pages || page >= pages->size()) return nullptr;
  const pdf::Object* object = doc.find((*pages)[page]);
  return object == nullptr ? nullptr : object->as_dict();
}

// The page's font resource names.
std::vector<std::string> sidech_font_names(const PureDoc& doc, uint32_t page) {
  // Held to the end of the function, because the pointers below look into the document.
  auto read = doc.doc.read();
  std::vector<std::string> out;
  const pdf::Dictionary* dict = sidech_page(*read, page);
  // Each step passes a null on, so a missing page, /Resources or /Font ends in an empty list. Both
  // values may be references, hence the resolve calls. The page's own dictionary is consulted,
  // without a walk up to inherited resources.
  const pdf::Object* resources = dict == nullptr ? nullptr : dict->get("Resources");
  const pdf::Object* res = resources == nullptr ? nullptr : &read->resolve(*resources);
  const pdf::Object* fonts =
      res == nullptr || !res->is_dict() ? nullptr : res->as_dict()->get("Font");
  const pdf::Object* font_dict = fonts == nullptr ? nullptr : &read->resolve(*fonts);
  if (font_dict == nullptr || !font_dict->is_dict()) return out;
  // Names come out in the dictionary's iteration order, and the tests compare whole vectors, so
  // that order is part of what they expect.
  for (const auto& [key, value] : *font_dict->as_dict()) out.push_back(key);
  return out;
}

// Mixes tokens that can be drawn with ones that cannot, to show that the latter are skipped
// without an error and do not stop those after them.
TEST(PureSideChannelsTest, TokenOutcomesPerToken) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Page) Tj ET");
  const std::string bytes = b.build();
  const std::vector<DrawToken> tokens = {
      {"[NAME]", 100, 100, 12}, {"", 100, 130, 12}, {"[DATE]", 100, 160, 0}, {"[ID]", 100, 190, 9}};
  PureDoc doc = backend_test::open_or_empty(bytes, "tokens");
  sidech_fill_cache(doc);
  auto outcomes = PureBackend().draw_tokens_on_page(doc, 0, 0, {0, 0, 0}, 612, 792, tokens);
  ASSERT_TRUE(outcomes.has_value()) << outcomes.error().message();
  ASSERT_EQ(outcomes->size(), tokens.size());
  // Index 1 has empty text and index 2 ends in 0 where the others have 12 or 9; both are left out,
  // and the token at index 3 is still drawn.
  const std::vector<bool> drawn = {true, false, false, true};
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE((*outcomes)[i].error.has_value());
    EXPECT_EQ((*outcomes)[i].drawn, drawn[i]);
  }
  EXPECT_EQ(doc.edit_generation, 1U);
  EXPECT_TRUE(sidech_cache_empty(doc));
  // Two tokens were drawn but one font name was added, so the tokens of a call share a single font
  // entry.
  EXPECT_EQ(sidech_font_names(doc, 0), (std::vector<std::string>{"F1", "RdTk0"}));

  // Nothing drawable: no font is registered, every outcome is "not drawn".
  PureDoc idle = backend_test::open_or_empty(bytes, "idle tokens");
  const std::vector<DrawToken> blank = {{"", 1, 1, 12}, {"x", 1, 1, 0}};
  auto none = PureBackend().draw_tokens_on_page(idle, 0, 0, {0, 0, 0}, 612, 792, blank);
  ASSERT_TRUE(none.has_value());
  for (const DrawOutcome& outcome : *none) {
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_FALSE(outcome.drawn);
  }
  EXPECT_EQ(sidech_font_names(idle, 0), (std::vector<std::string>{"F1"}));

  // A bad page fails the call as a whole instead of filling the outcomes, even though this list
  // holds drawable tokens.
  auto missing = PureBackend().draw_tokens_on_page(idle, 5, 0, {0, 0, 0}, 612, 792, tokens);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "page index 5 out of range (page count = 1)");
}

// The call itself succeeds when the font cannot be registered; the failure is reported in the
// outcomes of the tokens that needed the font.
TEST(PureSideChannelsTest, TokenFontFailureGoesToEachDrawableToken) {
  testkit::PdfBuilder b;
  b.add_page().content("q Q");
  // A /Resources that leads to a stream cannot take a font entry.
  b.page_dict().set("Resources", pdf::Object(b.add_object(pdf::Object(pdf::Stream{}))));
  PureDoc doc = backend_test::open_or_empty(b.build(), "bad resources");
  const std::vector<DrawToken> tokens = {
      {"[A]", 10, 10, 12}, {"", 10, 10, 12}, {"[B]", 10, 40, 12}};
  auto outcomes = PureBackend().draw_tokens_on_page(doc, 0, 0, {0, 0, 0}, 612, 792, tokens);
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), 3U);
  for (const size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE((*outcomes)[i].error.has_value());
    EXPECT_EQ((*outcomes)[i].error->message(),
              "token font registration: page object missing required field: page /Resources not a "
              "dictionary");
  }
  // The empty token never needed the font, so it keeps the plain "not drawn" outcome instead of
  // inheriting the failure.
  EXPECT_FALSE((*outcomes)[1].error.has_value());
  EXPECT_FALSE((*outcomes)[1].drawn);
}

TEST(PureSideChannelsTest, BakeFoldsTheFormIntoThePage) {
  testkit::PdfBuilder b;
  b.add_page().text_field("name", {100, 600, 300, 620}, "Jane");
  PureDoc doc = backend_test::open_or_empty(b.build(), "bake");
  sidech_fill_cache(doc);
  auto baked = PureBackend().bake(doc);
  ASSERT_TRUE(baked.has_value()) << baked.error().message();
  EXPECT_EQ(doc.edit_generation, 1U);
  EXPECT_TRUE(sidech_cache_empty(doc));
  // Opened after the bake, so the checks see the edited document; it stays open while the pointers
  // below are in use.
  auto read = doc.doc.read();
  const pdf::Object* root = read->trailer.get("Root");
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(read->resolve(*root).as_dict()->contains("AcroForm"));
  const pdf::Dictionary* page = sidech_page(*read, 0);
  ASSERT_NE(page, nullptr);
  const pdf::Object* annots = page->get("Annots");
  // A missing /Annots, a value that is not an array and an empty array all count as no annotations
  // left.
  EXPECT_TRUE(annots == nullptr || read->resolve(*annots).as_array() == nullptr ||
              read->resolve(*annots).as_array()->empty());
}

// Puts one string in each of two places, a marked-content property list in the page content and a
// structure element's /Alt, then follows both through harvest, scrub and a second harvest.
TEST(PureSideChannelsTest, TagChannelLabelsAndScrub) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "/Span <</ActualText (Wes Hidden)>> BDC BT /F1 12 Tf 72 700 Td (W) Tj ET EMC");
  // The id is kept because the scrub addresses a structure string by its object and key, not by
  // its text.
  const pdf::ObjectId figure = b.add_object(pdf::Object(dict_of(
      {{"Type", name("StructElem")}, {"S", name("Figure")}, {"Alt", literal("Xia Photo")}})));
  const pdf::ObjectId tree_root = b.add_object(
      pdf::Object(dict_of({{"Type", name("StructTreeRoot")}, {"K", pdf::Object(figure)}})));
  b.catalog().set("StructTreeRoot", pdf::Object(tree_root));
  PureDoc doc = backend_test::open_or_empty(b.build(), "tags");
  const PureBackend backend;
  auto found = backend.harvest_tag_channel(doc);
  ASSERT_TRUE(found.has_value());
  std::vector<std::pair<std::string, std::string>> labelled;
  for (const TagChannelString& s : *found) labelled.emplace_back(s.channel, s.text);
  // The order matters in this comparison: the string from the page content comes before the one
  // from the structure tree.
  const std::vector<std::pair<std::string, std::string>> want = {{"span-actualtext", "Wes Hidden"},
                                                                 {"alt", "Xia Photo"}};
  EXPECT_EQ(labelled, want);
  EXPECT_EQ(doc.edit_generation, 0U);

  // The literal is listed twice but occurs once in the content, so the first count below must be
  // 1: it does not grow with repeated literals.
  const std::vector<std::string> literals = {"Wes Hidden", "Wes Hidden"};
  const std::vector<TagStructKey> keys = {{figure, "Alt"}};
  auto counts = backend.scrub_tag_channel(doc, literals, keys);
  ASSERT_TRUE(counts.has_value()) << counts.error().message();
  EXPECT_EQ(*counts, (std::pair<size_t, size_t>{1, 1}));
  // Content and structure tree are both scrubbed within one generation step.
  EXPECT_EQ(doc.edit_generation, 1U);
  auto after = backend.harvest_tag_channel(doc);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
}

// A zigzag of 40 short slanted strokes in user space x 100..300, y 100..120 (canonical
// y 672..692 on a Letter page).
std::string sidech_jagged_path() {
  std::string ops = "1 w 100 100 m";
  // Odd steps end at y 120 and even ones at y 100: i = 1 draws to (105, 120), i = 2 to (110, 100)
  // and i = 40 to (300, 100). One moveto and one stroke make it a single path; canonical y is 792
  // - y, which gives 672 and 692.
  for (int i = 1; i <= 40; ++i)
    ops += " " + std::to_string(100 + i * 5) + (i % 2 == 1 ? " 120 l" : " 100 l");
  return ops + " S";
}

// Covers the zigzag in the canonical frame.
constexpr RemovalRect kSidechInkRect{90, 660, 320, 700};

TEST(PureSideChannelsTest, SignatureScanListsThePath) {
  testkit::PdfBuilder b;
  b.add_page().content(sidech_jagged_path());
  PureDoc doc = backend_test::open_or_empty(b.build(), "scan");
  auto scan = PureBackend().signature_scan(doc, 0);
  ASSERT_TRUE(scan.has_value()) << scan.error().message();
  ASSERT_EQ(scan->paths.size(), 1U);
  // The 40 "l" operators are counted; the opening moveto is not a line.
  EXPECT_EQ(scan->paths[0].lines, 40U);
  // Just a lower bound, so the test does not fix how many strokes the scan classes as jagged.
  EXPECT_GT(scan->paths[0].jagged_lines, 0U);
  EXPECT_EQ(doc.edit_generation, 0U);
  auto missing = PureBackend().signature_scan(doc, 3);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "page index 3 out of range (page count = 1)");
}

TEST(PureSideChannelsTest, StripSignatureInk) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<RemovalRect> rects;
    uint64_t paths_removed;
    // A strip that removes ink moves this from 0 to 2, not by one, so code that watches for edits
    // should compare generations for a change rather than expect a single step.
    uint64_t generation;           // after the strip
    size_t unremovable;            // boxes of ink left in place
    std::string_view content_has;  // a piece the page's content must still hold
  };
  // The filled square covers x 10..60 and canonical y 732..782, clear of the rectangle at 90..320
  // by 660..700. The second case has ink in that area but passes no rectangle. In the third, "cm"
  // has to survive while the path goes.
  const std::vector<Case> cases = {
      {"nothing inside", "q 0 0 1 rg 10 10 50 50 re f Q", {kSidechInkRect}, 0, 0, 0, "re"},
      {"no rectangles", sidech_jagged_path(), {}, 0, 0, 0, " l"},
      {"ink removed, state kept",
       "q 1 0 0 1 0 0 cm " + sidech_jagged_path() + " Q",
       {kSidechInkRect},
       1,
       2,
       0,
       "cm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PdfBuilder b;
    b.add_page().content(c.content);
    PureDoc doc = backend_test::open_or_empty(b.build(), "strip");
    auto report = PureBackend().strip_signature_ink(doc, 0, c.rects);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->paths_removed, c.paths_removed);
    EXPECT_EQ(report->unremovable.size(), c.unremovable);
    EXPECT_EQ(doc.edit_generation, c.generation);
    auto content = PureBackend().page_content_bytes(doc, 0);
    ASSERT_TRUE(content.has_value());
    EXPECT_NE(content->find(c.content_has), std::string::npos) << *content;
    // Guarded because the case without rectangles must keep its " l" operators.
    if (c.paths_removed > 0) {
      EXPECT_EQ(content->find(" l"), std::string::npos) << *content;
    }
  }
}

TEST(PureSideChannelsTest, StripLeavesFormInkItCannotRemoveReported) {
  // The form's box reaches far past the rectangle, so its draw cannot go whole: the ink stays
  // and the report says where, and the document is not touched.
  testkit::PdfBuilder b;
  // The strokes live in the form's own stream; the page content holds nothing but the "Do" that
  // draws it.
  b.add_page().form_xobject("Fm1", {0, 0, 612, 792}, sidech_jagged_path()).content("/Fm1 Do");
  PureDoc doc = backend_test::open_or_empty(b.build(), "form ink");
  auto report = PureBackend().strip_signature_ink(doc, 0, std::vector{kSidechInkRect});
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_FALSE(report->removed_any());
  EXPECT_FALSE(report->unremovable.empty());
  EXPECT_EQ(doc.edit_generation, 0U);
}

TEST(PureSideChannelsTest, StripErrorsNameTheirStep) {
  testkit::PdfBuilder b;
  // This stroke runs from canonical (100, 692) to (120, 672), inside the rectangle, so a valid
  // page index would give the strip something to remove.
  b.add_page().content("1 w 100 100 m 120 120 l S");
  PureDoc doc = backend_test::open_or_empty(b.build(), "strip errors");
  // The page lookup of the content read comes back as it is.
  auto missing = PureBackend().strip_signature_ink(doc, 4, std::vector{kSidechInkRect});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "page index 4 out of range (page count = 1)");
  EXPECT_EQ(doc.edit_generation, 0U);

  // Content that reads as bytes but does not parse: the strip's own error, named by its page.
  testkit::PdfBuilder broken;
  // The array and the string are still open when the content ends. The complete stroke before them
  // would match the rectangle, but the unchanged generation below shows that no partial strip is
  // written.
  broken.add_page().content("1 w 100 100 m 120 120 l S [ (open");
  PureDoc bad = backend_test::open_or_empty(broken.build(), "strip parse");
  auto refused = PureBackend().strip_signature_ink(bad, 0, std::vector{kSidechInkRect});
  ASSERT_FALSE(refused.has_value());
  // The 0 is the page index. Just the prefix is compared, which leaves the wording of the parse
  // error free to change.
  EXPECT_TRUE(refused.error().message().starts_with("strip signature ink 0: "))
      << refused.error().message();
  EXPECT_EQ(bad.edit_generation, 0U);
}

}  // namespace
}  // namespace velmora::engine
