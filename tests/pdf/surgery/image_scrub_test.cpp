// Image actions of one content stream: which draws are pointed at scrubbed copies and which are
// taken out, how the operation list, the new objects, their names and bindings come out, and the
// areas handed to the bar-growing step.
#include "pdf/surgery/image_scrub.h"

#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "../images/image_test_fixtures.h"
#include "pdf/content/content.h"

namespace velmora::pdf::paint::image_scrub {
namespace {

using images::testfix::fixture_broken_jpeg;
using images::testfix::fixture_gray;
using images::testfix::fixture_inflate;

// The fixture stores objects under 10 and 11 only. Tests that need the mask object put 12 into the
// document themselves, and must do so before planning.
constexpr ObjectId kImageScrubIm0{10, 0};
constexpr ObjectId kImageScrubIm1{11, 0};
constexpr ObjectId kImageScrubMask{12, 0};
// Worked against a 100 x 100 pixel image placed at x 100 to 200, y 600 to 700, where one pixel is
// one unit. The rectangle covers columns 20 to 40 and, since image rows run from the top down,
// rows 60 to 80: y 640 lies 60 units below the top edge at 700.
constexpr Rect kImageScrubWorked{120, 620, 140, 640};

struct ImageScrubFixture {
  Document doc;
  images::ImageMap map;
  std::vector<ContentOp> ops;
};

// Builds a document holding just the two images, with no page around them. The names Im0 and Im1
// are bound through the map alone, so a test changes what a draw means by passing another stream
// as im0 or another name in the content.
ImageScrubFixture image_scrub_fixture(std::string_view content,
                                      Stream im0 = fixture_gray(100, 100)) {
  ImageScrubFixture f;
  f.doc.objects[kImageScrubIm0] = Object(std::move(im0));
  f.doc.objects[kImageScrubIm1] = Object(fixture_gray(10, 10));
  f.map = {{"Im0", kImageScrubIm0}, {"Im1", kImageScrubIm1}};
  auto ops = decode_content_hardened(content);
  EXPECT_TRUE(ops.has_value());
  // A value-returning helper cannot use ASSERT, so a failed decode is recorded above and leaves
  // ops empty instead of reading a missing value.
  if (ops) f.ops = std::move(*ops);
  return f;
}

// Flattens operations to operator names so a whole list can be compared at once. Only Do shows its
// operand, because the name is what a replacement changes; other operands are dropped, so a wrong
// matrix would go unnoticed here.
std::vector<std::string> image_scrub_ops_text(const std::vector<ContentOp>& ops) {
  std::vector<std::string> out;
  for (const ContentOp& op : ops) {
    std::string s = op.op;
    if (op.op == "Do" && !op.operands.empty() && op.operands[0].as_name() != nullptr) {
      s = "/" + op.operands[0].as_name()->bytes + " Do";
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(PlanImageActions, WhatEachDrawGets) {
  // Decodes to q, cm, Do, Q, so the draw has index 2, the index expected in most rows below.
  constexpr std::string_view kPlaced = "q 100 0 0 100 100 600 cm /Im0 Do Q";
  struct Case {
    std::string_view label;
    std::string_view content;
    std::vector<Rect> rects;
    // Per action: draw index, Replace or not, the name it carries, its note.
    std::vector<std::tuple<uint64_t, bool, std::optional<std::string>, std::optional<std::string>>>
        expected;
  };
  // Rows worth working through: the degenerate matrix 100 100 100 100 has determinant 100*100 -
  // 100*100 = 0, so the image has no area to map pixels through and is taken out whole. The
  // overlong cm has eight operands, so both later draws go although the rectangle at the origin is
  // far from them. In the last row the image ends at x 200 where the rectangle starts; a shared
  // edge is no overlap and gives no action.
  const Case cases[] = {
      {"no rectangles", kPlaced, {}, {}},
      {"not overlapping", kPlaced, {{0, 0, 50, 50}}, {}},
      {"wholly inside one rectangle",
       kPlaced,
       {{0, 0, 612, 792}},
       {{2, false, "Im0", std::nullopt}}},
      {"partly under a rectangle", kPlaced, {kImageScrubWorked}, {{2, true, "Im0", std::nullopt}}},
      {"degenerate placement",
       "q 100 100 100 100 100 600 cm /Im0 Do Q",
       {kImageScrubWorked},
       {{2, false, "Im0", "degenerate image CTM"}}},
      {"a name the map lacks", "q 100 0 0 100 100 600 cm /Im9 Do Q", {{0, 0, 612, 792}}, {}},
      {"inline image under a rectangle",
       "q 100 0 0 100 100 600 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI Q",
       {kImageScrubWorked},
       {{2, false, std::nullopt, std::string(kInlineNeutralizedNote)}}},
      {"overlong cm: where the image lands is not known",
       "q 1 2 100 0 0 100 100 600 cm /Im0 Do BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI Q",
       {{0, 0, 1, 1}},
       {{2, false, "Im0", std::string(kUnknownMatrixNote)},
        {3, false, std::nullopt, std::string(kUnknownMatrixNote)}}},
      {"inline image touching a rectangle's edge",
       "q 100 0 0 100 100 600 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI Q",
       {{200, 600, 300, 700}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ImageScrubFixture f = image_scrub_fixture(c.content);
    const auto actions = plan_image_actions(f.doc, f.map, f.ops, c.rects, nullptr);
    // The size must stop the case on mismatch, since the loop below indexes expected by the
    // position of the action.
    ASSERT_EQ(actions.size(), c.expected.size());
    for (size_t i = 0; i < actions.size(); ++i) {
      const auto& [index, replace, name, note] = c.expected[i];
      EXPECT_EQ(actions[i].draw_index, index);
      EXPECT_EQ(std::holds_alternative<Replace>(actions[i].kind), replace);
      if (const auto* r = std::get_if<Replace>(&actions[i].kind)) {
        EXPECT_EQ(r->name, name);
      }
      // An inline image has no resource name, so its action carries nullopt here, while a named
      // draw that is taken out still reports the name it used.
      if (const auto* n = std::get_if<Neutralize>(&actions[i].kind)) {
        EXPECT_EQ(n->name, name);
      }
      EXPECT_EQ(actions[i].note, note);
    }
  }
}

TEST(ApplyImageActions, NeutralisedAndReplacedDrawsKeepLowerIndicesValid) {
  // Im1 (drawn at index 3) lies wholly inside the first rectangle; Im0 (index 7) is partly under
  // the second.
  ImageScrubFixture f = image_scrub_fixture(
      "q 10 0 0 10 300 300 cm 0 0 m /Im1 Do Q q 100 0 0 100 100 600 cm /Im0 Do Q");
  // Taken before applying, so the later count shows that one object was added for two actions: the
  // draw that is taken out needs none.
  const size_t objects_before = f.doc.objects.size();
  std::vector<Rect> areas;
  // Im1 spans 300 to 310 on both axes, inside 290 to 320, and is removed whole. Im0 is only partly
  // covered, so it gets a scrubbed copy.
  auto actions = plan_image_actions(
      f.doc, f.map, f.ops, std::vector<Rect>{{290, 290, 320, 320}, kImageScrubWorked}, &areas);
  ASSERT_EQ(actions.size(), 2u);
  ASSERT_EQ(areas.size(), 1u);
  // The only area comes from the replaced draw: the rectangle 120 620 140 640 grown by one unit on
  // each side, which at this placement is one image pixel. The removed draw adds no area.
  EXPECT_EQ(areas[0], (Rect{119, 619, 141, 641}));
  // Im0R1 is already taken, which forces the generated name on to Im0R2. A clash would rebind a
  // name that other content may be using.
  std::set<std::string> names_in_use{"Im0", "Im1", "Im0R1"};
  std::set<std::string> carried;
  // Reports the names the draws used before the change, for removed and replaced draws alike.
  collect_image_action_names(actions, carried);
  EXPECT_EQ(carried, (std::set<std::string>{"Im0", "Im1"}));
  std::vector<Binding> bindings;
  ASSERT_TRUE(apply_image_actions(f.doc, std::move(actions), f.ops, bindings, names_in_use));
  // The Do at index 3 became the pair q Q, which moves the later draw from index 7 to 8. Indices
  // in the plan refer to the old list, so a forward pass that inserted as it went would hit the
  // wrong operation.
  EXPECT_EQ(image_scrub_ops_text(f.ops),
            (std::vector<std::string>{"q", "cm", "m", "q", "Q", "Q", "q", "cm", "/Im0R2 Do", "Q"}));
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].name, "Im0R2");
  EXPECT_TRUE(names_in_use.contains("Im0R2"));
  EXPECT_EQ(f.doc.objects.size(), objects_before + 1);
  // The old image is untouched; the new one holds the filled block.
  EXPECT_EQ(*f.doc.find(kImageScrubIm0)->as_stream(), fixture_gray(100, 100));
  const Stream* fresh = f.doc.find(bindings[0].id)->as_stream();
  ASSERT_NE(fresh, nullptr);
  // One byte per pixel, 100 per row: byte 6020 is row 60, column 20, the top left pixel of the
  // covered block, and 0 is black in a gray image.
  EXPECT_EQ(fixture_inflate(*fresh)[60 * 100 + 20], '\0');
}

TEST(ApplyImageActions, AnImageDrawnTwiceGetsTwoObjectsLaterDrawFirst) {
  ImageScrubFixture f =
      image_scrub_fixture("q 100 0 0 100 100 600 cm /Im0 Do Q q 100 0 0 100 100 600 cm /Im0 Do Q");
  auto actions =
      plan_image_actions(f.doc, f.map, f.ops, std::vector<Rect>{kImageScrubWorked}, nullptr);
  ASSERT_EQ(actions.size(), 2u);
  std::set<std::string> names_in_use;
  std::vector<Binding> bindings;
  // Read before applying, because applying allocates from this number upwards.
  const uint32_t first_new = f.doc.max_object_number() + 1;
  ASSERT_TRUE(apply_image_actions(f.doc, std::move(actions), f.ops, bindings, names_in_use));
  // Actions are applied from the last draw to the first, so the second draw takes R1 and the first
  // takes R2. Bindings follow that order of creation, and object numbers rise with it. Each draw
  // has its own copy because each could be covered in a different place.
  EXPECT_EQ(image_scrub_ops_text(f.ops),
            (std::vector<std::string>{"q", "cm", "/Im0R2 Do", "Q", "q", "cm", "/Im0R1 Do", "Q"}));
  EXPECT_EQ(bindings, (std::vector<Binding>{{"Im0R1", ObjectId{first_new, 0}},
                                            {"Im0R2", ObjectId{first_new + 1, 0}}}));
}

TEST(ApplyImageActions, OneByOneImageWithASoftMaskIsCopiedToNameTheNewMask) {
  Stream tiny = fixture_gray(1, 1);
  // The mask is named by reference, so the image's dictionary has to change for a new mask to take
  // effect.
  tiny.dict.set("SMask", Object(kImageScrubMask));
  ImageScrubFixture f = image_scrub_fixture("q 100 0 0 100 100 600 cm /Im0 Do Q", tiny);
  f.doc.objects[kImageScrubMask] = Object(fixture_gray(50, 50));
  auto actions =
      plan_image_actions(f.doc, f.map, f.ops, std::vector<Rect>{kImageScrubWorked}, nullptr);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].note, "1x1-with-mask: scrubbed mask only");
  std::set<std::string> names_in_use;
  std::vector<Binding> bindings;
  const uint32_t first_new = f.doc.max_object_number() + 1;
  ASSERT_TRUE(apply_image_actions(f.doc, std::move(actions), f.ops, bindings, names_in_use));
  ASSERT_EQ(bindings.size(), 1u);
  // The mask is allocated first and the image copy second, since the copy's SMask entry must hold
  // the new mask's id.
  const ObjectId mask_id{first_new, 0};
  EXPECT_EQ(bindings[0].id, (ObjectId{first_new + 1, 0}));
  const Stream* copy = f.doc.find(bindings[0].id)->as_stream();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy->dict.get("SMask"), Object(mask_id));
  // Only the dictionary differs from the original; the encoded sample is carried over byte for
  // byte.
  EXPECT_EQ(copy->data, tiny.data);
  ASSERT_NE(f.doc.find(mask_id), nullptr);
  // The mask has 50 samples over 100 units, so two units each: x 120 is column 10, and y 640, 60
  // units below the top, is row 30. A soft mask value of 255 is opaque, so the covered block
  // paints solid. The cast matters because a signed char would compare as -1.
  EXPECT_EQ(
      static_cast<unsigned char>(fixture_inflate(*f.doc.find(mask_id)->as_stream())[30 * 50 + 10]),
      255);
  // The existing mask is not changed.
  EXPECT_EQ(*f.doc.find(kImageScrubMask)->as_stream(), fixture_gray(50, 50));
}

TEST(ApplyImageActions, UndecodableImageWithAUsableSizeIsReplacedByBlack) {
  ImageScrubFixture f =
      image_scrub_fixture("q 100 0 0 100 100 600 cm /Im0 Do Q", fixture_broken_jpeg(800, 600));
  auto actions =
      plan_image_actions(f.doc, f.map, f.ops, std::vector<Rect>{kImageScrubWorked}, nullptr);
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Replace>(actions[0].kind));
  // Only the presence of a note is checked, so its wording may change freely.
  EXPECT_TRUE(actions[0].note.has_value());
  std::set<std::string> names_in_use;
  std::vector<Binding> bindings;
  ASSERT_TRUE(apply_image_actions(f.doc, std::move(actions), f.ops, bindings, names_in_use));
  ASSERT_EQ(bindings.size(), 1u);
  const Stream* black = f.doc.find(bindings[0].id)->as_stream();
  ASSERT_NE(black, nullptr);
  EXPECT_EQ(*black->dict.get("Width")->as_int(), 800);
  EXPECT_TRUE(black->dict.get("ColorSpace")->is_name("DeviceGray"));
}

}  // namespace
}  // namespace velmora::pdf::paint::image_scrub

namespace velmora::pdf::paint::image_scrub {
namespace {

// Draws a viewer shows that a plan must not miss: a Do whose last operand names the image (viewers
// read the last one), and an image whose /Subtype is given by reference.
TEST(PlanImageActions, DrawsAViewerShowsAreNotMissed) {
  struct Case {
    std::string_view label;
    std::string_view content;
    bool subtype_by_reference;
  };
  const Case cases[] = {
      {"extra operand before the name", "q 100 0 0 100 100 600 cm /Bar /Im0 Do Q", false},
      {"number before the name", "q 100 0 0 100 100 600 cm 1 /Im0 Do Q", false},
      {"subtype by reference", "q 100 0 0 100 100 600 cm /Im0 Do Q", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stream im0 = fixture_gray(100, 100);
    if (c.subtype_by_reference) im0.dict.set("Subtype", Object(ObjectId{40, 0}));
    ImageScrubFixture f = image_scrub_fixture(c.content, im0);
    // The referenced name must be in the document before planning, which resolves it to tell that
    // Im0 is an image. The rows with a direct subtype ignore this object.
    f.doc.objects[ObjectId{40, 0}] = Object(Name{"Image"});
    auto actions =
        plan_image_actions(f.doc, f.map, f.ops, std::vector<Rect>{kImageScrubWorked}, nullptr);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Replace>(actions[0].kind));
  }
}

// A copy made to name new masks keeps no route to other renderings of the old samples.
TEST(ApplyImageActions, TheMaskOnlyCopyDropsAlternatesAndThumbnails) {
  Stream tiny = fixture_gray(1, 1);
  tiny.dict.set("SMask", Object(kImageScrubMask));
  Dictionary alternate;
  alternate.set("Image", Object(kImageScrubIm1));
  // Both entries lead to Im1, another picture that would stay reachable from the copy if its
  // dictionary were carried over whole.
  tiny.dict.set("Alternates", Object(Array{Object(std::move(alternate))}));
  tiny.dict.set("Thumb", Object(kImageScrubIm1));
  ImageScrubFixture f = image_scrub_fixture("q 100 0 0 100 100 600 cm /Im0 Do Q", tiny);
  f.doc.objects[kImageScrubMask] = Object(fixture_gray(50, 50));
  auto actions =
      plan_image_actions(f.doc, f.map, f.ops, std::vector<Rect>{kImageScrubWorked}, nullptr);
  std::set<std::string> names_in_use;
  std::vector<Binding> bindings;
  ASSERT_TRUE(apply_image_actions(f.doc, std::move(actions), f.ops, bindings, names_in_use));
  ASSERT_EQ(bindings.size(), 1u);
  const Stream* copy = f.doc.find(bindings[0].id)->as_stream();
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->dict.contains("Alternates"));
  EXPECT_FALSE(copy->dict.contains("Thumb"));
  EXPECT_TRUE(copy->dict.contains("SMask"));
}

// Many inline images under a rectangle: every one becomes q Q in place, in order.
TEST(ApplyImageActions, ManyNeutralisedDrawsComeOutInPlace) {
  constexpr size_t kDraws = 20000;
  std::string content = "q 100 0 0 100 100 600 cm ";
  // Each pass adds two operations, the inline image and a w. The w separates neighbouring draws,
  // so the check below can tell a pair in its place from pairs gathered elsewhere.
  for (size_t i = 0; i < kDraws; ++i) content += "BI /W 1 /H 1 /CS /G /BPC 8 ID x EI 0 w ";
  content += "Q";
  ImageScrubFixture f = image_scrub_fixture(content);
  auto actions =
      plan_image_actions(f.doc, f.map, f.ops, std::vector<Rect>{kImageScrubWorked}, nullptr);
  ASSERT_EQ(actions.size(), kDraws);
  const size_t before = f.ops.size();
  std::set<std::string> names_in_use;
  std::vector<Binding> bindings;
  ASSERT_TRUE(apply_image_actions(f.doc, std::move(actions), f.ops, bindings, names_in_use));
  // One image operation turns into two, q and Q, so the list grows by exactly one per draw.
  ASSERT_EQ(f.ops.size(), before + kDraws);
  for (size_t i = 0; i < kDraws; ++i) {
    const size_t at = 2 + 3 * i;  // after q and cm: q Q w per draw
    ASSERT_EQ(f.ops[at].op, "q") << i;
    ASSERT_EQ(f.ops[at + 1].op, "Q") << i;
    ASSERT_EQ(f.ops[at + 2].op, "w") << i;
  }
}

// An image whose dictionary declares more pixels than a stream's scrub budget holds is taken out
// before anything is decoded; one far from every rectangle is left alone.
TEST(PlanImageActions, DrawsPastTheScrubBudgetAreTakenOutUndecoded) {
  // Only the declared size is large: 65536 * 32769 is 2147549184 pixels, while the data still
  // holds 100 x 100. The decision therefore has to come from the dictionary.
  Stream huge = fixture_gray(100, 100);
  huge.dict.set("Width", Object(int64_t{65536}));
  huge.dict.set("Height", Object(int64_t{32769}));
  ImageScrubFixture f = image_scrub_fixture(
      "q 100 0 0 100 100 600 cm /Im0 Do Q q 100 0 0 100 400 100 cm /Im0 Do Q", huge);
  auto actions =
      plan_image_actions(f.doc, f.map, f.ops, std::vector<Rect>{kImageScrubWorked}, nullptr);
  // The second draw covers x 400 to 500, y 100 to 200, clear of the rectangle, so it yields no
  // action in spite of the same oversized dictionary.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Neutralize>(actions[0].kind));
  EXPECT_EQ(actions[0].note, kScrubBudgetNote);
  EXPECT_EQ(actions[0].draw_index, 2u);
}

TEST(ImageMapInScope, AFormWithoutResourcesDrawsItsDrawersImages) {
  hidden::HiddenScope page_scope;
  page_scope.xobjects["Im0"] = kImageScrubIm0;
  page_scope.xobjects["Im1"] = kImageScrubIm1;
  const hidden::SharedNode page = hidden::ScopeNode::root(page_scope);
  hidden::HiddenScope form_scope;
  // The form rebinds Im1 and leaves Im0 to the page, so the lookup has to try the form first and
  // then go outwards.
  form_scope.xobjects["Im1"] = kImageScrubMask;
  const hidden::SharedNode form =
      hidden::ScopeNode::push(page, std::make_shared<const hidden::HiddenScope>(form_scope));
  ImageScrubFixture f = image_scrub_fixture("/Im0 Do /Im1 Do /Im9 Do");
  // Only names the operations draw are looked up; Im9 is bound in no scope and is left out rather
  // than mapped to an empty id. The fixture's own map plays no part.
  EXPECT_EQ(image_map_in_scope(form, f.ops),
            (images::ImageMap{{"Im0", kImageScrubIm0}, {"Im1", kImageScrubMask}}));
  EXPECT_TRUE(image_map_in_scope(nullptr, f.ops).empty());
}

}  // namespace
}  // namespace velmora::pdf::paint::image_scrub
