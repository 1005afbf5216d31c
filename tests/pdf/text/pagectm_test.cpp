// Page frames, and rotation and mirror baking checked against the page
// dictionaries, the exact new content and poppler's and qpdf's view of the
// saved file.
#include "pdf/text/pagectm.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::pagectm {
namespace {

using testkit::PdfBuilder;
using testkit::Rect;

// Object 2 is the page tree node in the built documents, and the tests below reach the first page
// as object 3. Both numbers follow from the order in which the builder adds objects.
constexpr ObjectId kPagesNode{2, 0};

using PageSetup = std::function<void(PdfBuilder&)>;

// `setup` runs after the page has been added, so it can edit the page dictionary, and before
// `finish`, so its edits are part of the document returned.
Document build(const PageSetup& setup) {
  PdfBuilder b;
  b.add_page();
  setup(b);
  return b.finish();
}

// The reference points into the builder's own document. An attribute set through it is inherited
// by a page that does not carry the attribute itself. Call it before `finish`.
Dictionary& pages_node(PdfBuilder& b) { return *b.document().objects.at(kPagesNode).as_dict(); }

// Takes a float on purpose: reals are stored with 32 bits, so 0.4 becomes 0.4000000059604645, and
// expected values derived from it must start from the float too.
Object real(float v) { return Object(v); }

// ---- frame ----

struct FrameCase {
  const char* name;
  PageSetup setup;
  double width;
  double height;
  // Maps user space to the displayed page, with the origin at the top left and y downwards: x' =
  // a*x + c*y + e, y' = b*x + d*y + f. For Letter the top left corner (0, 792) goes to (0, 0).
  Mat3 ctm;
  uint32_t rotation;
};

// A chain of `ancestors` dictionaries above the page (replacing its /Parent),
// the last of which holds `attribute`.
void ancestor_chain(PdfBuilder& b, int ancestors, std::string_view key, Object attribute) {
  // The page must lose its own box, or the lookup would end there and never climb the chain.
  b.page_dict().remove("MediaBox");
  Dictionary top;
  top.set(std::string(key), std::move(attribute));
  ObjectId above = b.add_object(Object(std::move(top)));
  // Built from the top down. The loop starts at 1 because the dictionary holding the attribute
  // already counts as one ancestor: with 63, it adds 62 empty links below it, and with 1 the
  // page's parent is the holder itself.
  for (int i = 1; i < ancestors; ++i) {
    Dictionary node;
    node.set("Parent", Object(above));
    above = b.add_object(Object(std::move(node)));
  }
  b.page_dict().set("Parent", Object(above));
}

// Each case changes one attribute of a Letter page. For the quarter turns the expected matrix can
// be checked by hand: at 90, x' = y and y' = x, so the user origin, at the bottom left before, is
// shown at the top left of a 792 by 612 page.
TEST(PageFrameTest, FramesOfPageAttributes) {
  const Mat3 letter{1, 0, 0, -1, 0, 792};
  const std::vector<FrameCase> cases = {
      {"letter", [](PdfBuilder&) {}, 612, 792, letter, 0},
      {"rotate 90", [](PdfBuilder& b) { b.rotate(90); }, 792, 612, {0, 1, 1, 0, 0, 0}, 90},
      {"rotate 180", [](PdfBuilder& b) { b.rotate(180); }, 612, 792, {-1, 0, 0, 1, 612, 0}, 180},
      {"rotate 270", [](PdfBuilder& b) { b.rotate(270); }, 792, 612, {0, -1, -1, 0, 792, 612}, 270},
      {"crop box",
       [](PdfBuilder& b) {
         // The frame is the crop box moved to the origin: 562 - 50 = 512 wide, 742 - 50 = 692
         // high, and its top edge y = 742 is shown at 0.
         b.crop_box({50, 50, 562, 742});
       },
       512,
       692,
       {1, 0, 0, -1, -50, 742},
       0},
      {"media box off the origin",
       [](PdfBuilder& b) {
         // The offset of the box goes into the matrix and not into the frame: x = 100 and y = 992,
         // the top left corner, both map to 0.
         b.page_dict().set("MediaBox", testkit::rect_array({100, 200, 712, 992}));
       },
       612,
       792,
       {1, 0, 0, -1, -100, 992},
       0},
      {"user unit 2",
       [](PdfBuilder& b) { b.page_dict().set("UserUnit", Object(2)); },
       1224,
       1584,
       {2, 0, 0, -2, 0, 1584},
       0},
      {"user unit 0 is not validated",
       [](PdfBuilder& b) { b.page_dict().set("UserUnit", Object(0)); },
       0,
       0,
       {0, 0, 0, 0, 0, 0},
       0},
      {"no media box", [](PdfBuilder& b) { b.page_dict().remove("MediaBox"); }, 612, 792, letter,
       0},
      {"no media box, a crop box",
       [](PdfBuilder& b) {
         // Without a media box the crop box does not count either: the frame is the whole Letter
         // page, not 300 by 300.
         b.page_dict().remove("MediaBox");
         b.crop_box({0, 0, 300, 300});
       },
       612, 792, letter, 0},
      {"media box inherited",
       [](PdfBuilder& b) {
         b.page_dict().remove("MediaBox");
         pages_node(b).set("MediaBox", testkit::rect_array({0, 0, 300, 400}));
       },
       300,
       400,
       {1, 0, 0, -1, 0, 400},
       0},
      {"page media box over inherited",
       [](PdfBuilder& b) {
         // The nearest value wins: the page's own Letter box hides the smaller one on its parent.
         pages_node(b).set("MediaBox", testkit::rect_array({0, 0, 300, 400}));
       },
       612, 792, letter, 0},
      {"corners reversed",
       [](PdfBuilder& b) {
         // Corners may come in either order; they are sorted before the frame is taken.
         b.page_dict().set("MediaBox", testkit::rect_array({612, 792, 0, 0}));
       },
       612, 792, letter, 0},
      {"five numbers",
       [](PdfBuilder& b) {
         // Only the first four numbers are used, and the fifth is ignored.
         b.page_dict().set(
             "MediaBox", Object(Array{Object(0), Object(0), Object(300), Object(400), Object(5)}));
       },
       300,
       400,
       {1, 0, 0, -1, 0, 400},
       0},
      {"three numbers",
       [](PdfBuilder& b) {
         // Too few numbers make the whole box unusable, so the Letter default applies and no side
         // is guessed from the 300.
         b.page_dict().set("MediaBox", Object(Array{Object(0), Object(0), Object(300)}));
       },
       612, 792, letter, 0},
      {"a name among the numbers",
       [](PdfBuilder& b) {
         // One element that is not a number rejects the whole box. Were it read as 0, the box
         // would come out 0 wide and 400 high instead of Letter.
         b.page_dict().set("MediaBox",
                           Object(Array{Object(0), Object(0), testkit::name("W"), Object(400)}));
       },
       612, 792, letter, 0},
      {"elements and the array behind references",
       [](PdfBuilder& b) {
         // Both the array and one of its elements are indirect here. 300.5 is exact as a 32-bit
         // real, so the frame can be compared for equality.
         const ObjectId w = b.add_object(real(300.5f));
         const ObjectId box =
             b.add_object(Object(Array{Object(0), Object(0), Object(w), Object(400)}));
         b.page_dict().set("MediaBox", Object(box));
       },
       300.5,
       400,
       {1, 0, 0, -1, 0, 400},
       0},
      {"crop box outside the media box",
       [](PdfBuilder& b) {
         // This crop box shares no area with the 612 by 792 media box. It is dropped, since the
         // intersection would leave an empty page.
         b.crop_box({700, 900, 800, 1000});
       },
       612, 792, letter, 0},
      {"thin media box",
       [](PdfBuilder& b) {
         // A side shorter than one unit replaces the whole box by a unit square: the height of 800
         // is lost as well, not just the width of 0.5.
         b.page_dict().set("MediaBox", testkit::rect_array({0, 0, 0.5, 800}));
       },
       1,
       1,
       {1, 0, 0, -1, 0, 1},
       0},
      {"rotate inherited",
       [](PdfBuilder& b) { pages_node(b).set("Rotate", Object(90)); },
       792,
       612,
       {0, 1, 1, 0, 0, 0},
       90},
      {"parent loop",
       [](PdfBuilder& b) {
         b.page_dict().remove("MediaBox");
         Dictionary loop;
         // The page and this dictionary name each other as parent. The search has to end all the
         // same and report that no box was found, which gives Letter.
         loop.set("Parent", Object(ObjectId{3, 0}));  // back to the page
         b.page_dict().set("Parent", Object(b.add_object(Object(std::move(loop)))));
       },
       612, 792, letter, 0},
      {"63 ancestors are searched",
       [](PdfBuilder& b) {
         // The page and 63 ancestors make 64 dictionaries, the most the search visits. The next
         // case puts the box one step further up and expects the default.
         ancestor_chain(b, 63, "MediaBox", testkit::rect_array({0, 0, 300, 400}));
       },
       300,
       400,
       {1, 0, 0, -1, 0, 400},
       0},
      {"the 64th ancestor is not",
       [](PdfBuilder& b) {
         ancestor_chain(b, 64, "MediaBox", testkit::rect_array({0, 0, 300, 400}));
       },
       612, 792, letter, 0},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = build(c.setup);
    auto frame = page_frame(doc, 0);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    // The frame starts at (0, 0) in every case, wherever the page's box lies. The comparison is
    // exact, so the inputs are values that a 32-bit real holds without rounding.
    EXPECT_EQ(*frame, (PageFrame{0, 0, c.width, c.height, c.ctm, c.rotation}));
  }
}

// The expected values follow from taking the angle modulo 360 into 0 to 359, then rounding to the
// nearest multiple of 90 with halves going up, and 360 counting as 0. So 45 gives 90, 315 gives 0,
// and -134.9 is 225.1, which gives 270. A value that is not a number counts as 0.
TEST(PageFrameTest, RotationGoesToTheNearestQuarterTurn) {
  struct Case {
    Object rotate;
    uint32_t rotation;
  };
  const std::vector<Case> cases = {
      {Object(44), 0},
      {Object(45), 90},
      {Object(134), 90},
      {Object(135), 180},
      {Object(315), 0},
      {Object(-90), 270},
      {Object(360), 0},
      {Object(720), 0},
      {Object(450), 90},
      {real(44.9f), 0},
      {real(90.0f), 90},
      {real(-134.9f), 270},
      // 1e30 as a float is 1000000015047466219876688855040, which leaves 120
      // (not representable as a 64-bit integer: the remainder must be exact).
      {real(1.0e30f), 90},
      // -9223372036854775808 leaves -8, that is 352.
      {Object(std::numeric_limits<int64_t>::min()), 0},
      {testkit::name("R90"), 0},
      {testkit::literal("90"), 0},
  };
  for (const Case& c : cases) {
    const Document doc = build([&](PdfBuilder& b) { b.page_dict().set("Rotate", c.rotate); });
    auto frame = page_frame(doc, 0);
    ASSERT_TRUE(frame.has_value());
    // The cases have no names, so the message gives the position in the list. `c` must stay a
    // reference for this: the address of a copy would not lie inside the vector.
    EXPECT_EQ(frame->rotation, c.rotation) << "case " << (&c - cases.data());
  }
}

// Indexes count from 0, so 3 is the first one past a document of three pages. The message repeats
// the index as it was passed.
TEST(PageFrameTest, PageIndexPastTheListFails) {
  PdfBuilder b;
  b.add_page().add_page().add_page({0, 0, 300, 400});
  const Document doc = b.finish();
  const auto expect_index_error = [](const PdfRsError& e) {
    EXPECT_EQ(e.kind(), PdfRsError::Kind::kPageOutOfRange);
    EXPECT_EQ(e.text(), "page index 3 out of range (page count = 3)");
  };
  auto frame = page_frame(doc, 3);
  ASSERT_FALSE(frame.has_value());
  expect_index_error(frame.error());
  auto dims = raw_mediabox_dims(doc, 3);
  ASSERT_FALSE(dims.has_value());
  expect_index_error(dims.error());
  // The last page alone is 300 by 400, which shows that the index picks the right page and not
  // just a valid one.
  auto last = page_frame(doc, 2);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->x1, 300);
  EXPECT_EQ(last->y1, 400);
}

TEST(PageFrameTest, BrokenPageTreeIsTheReadersError) {
  Document doc = build([](PdfBuilder&) {});
  // With the tree node gone the pages cannot be listed at all. That must come out as an object
  // model error, not as an index out of range in a document of no pages.
  doc.objects.erase(kPagesNode);
  auto frame = page_frame(doc, 0);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().kind(), PdfRsError::Kind::kObjectModel);
}

// The raw size is the media box as written. The frame would swap the sides for /Rotate, cut to the
// crop box, double for /UserUnit, use Letter for a missing box and widen a thin one; each document
// here would show one of these changes.
TEST(PageFrameTest, RawMediaBoxIgnoresCropRotationAndDefaults) {
  const Document rotated = build([](PdfBuilder& b) {
    b.rotate(90);
    b.crop_box({50, 50, 100, 100});
    b.page_dict().set("UserUnit", Object(2));
  });
  EXPECT_EQ(raw_mediabox_dims(rotated, 0), (std::pair{612.0, 792.0}));
  const Document bare = build([](PdfBuilder& b) { b.page_dict().remove("MediaBox"); });
  EXPECT_EQ(raw_mediabox_dims(bare, 0), (std::pair{0.0, 0.0}));
  const Document thin = build([](PdfBuilder& b) {
    b.page_dict().set("MediaBox", testkit::rect_array({0, 0, 0.5, 800}));
  });
  EXPECT_EQ(raw_mediabox_dims(thin, 0), (std::pair{0.5, 800.0}));
}

TEST(PageFrameTest, InheritableResolvesValuesAndStopsAtBrokenParents) {
  PdfBuilder b;
  b.add_page();
  const ObjectId target = b.add_object(Object(90));
  // /Rotate leads through two references, from `hop` to `target` to 90, so a lookup that resolves
  // a single step would return a reference instead of the number.
  const ObjectId hop = b.add_object(Object(target));
  pages_node(b).set("Rotate", Object(hop));
  // No object 999 exists. A key that is present but leads nowhere gives null, the same as an
  // absent key.
  pages_node(b).set("Dangling", Object(ObjectId{999, 0}));
  const Document doc = b.finish();
  const ObjectId page{3, 0};
  const Object* rotate = inheritable(doc, page, "Rotate");
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(*rotate, Object(90));
  EXPECT_EQ(inheritable(doc, page, "Dangling"), nullptr);
  EXPECT_EQ(inheritable(doc, page, "Absent"), nullptr);
  EXPECT_EQ(inheritable(doc, ObjectId{999, 0}, "Rotate"), nullptr);
  // An empty dictionary in place of the reference cuts the page off from the tree node, so the
  // /Rotate set there is no longer found.
  Document direct_parent = doc;
  direct_parent.objects.at(page).as_dict()->set("Parent", Object(Dictionary{}));
  EXPECT_EQ(inheritable(direct_parent, page, "Rotate"), nullptr);
}

// ---- number text ----

TEST(FormatNumberTest, ShortestRoundTripWithoutExponent) {
  // PDF has no exponent notation, so 1e20 and 1e-7 must be written out in full. Negative zero
  // loses its sign. The last value shows the digits that come from 0.4 being a 32-bit real.
  const std::vector<std::pair<double, std::string>> cases = {
      {612, "612"},
      {612.5, "612.5"},
      {-1, "-1"},
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {612.0 - static_cast<double>(0.4f), "611.5999999940395"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_number(value), text);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value == 0 ? 0.0 : value);
  }
  // NaN and infinity have no PDF spelling, so there is no text for them. A caller has to handle
  // the empty result and must not write a number.
  EXPECT_EQ(format_number(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity()), std::nullopt);
  // The smallest double, about 5e-324, needs more than 320 characters without an exponent. A short
  // fixed buffer would not hold it.
  const auto tiny = format_number(std::numeric_limits<double>::denorm_min());
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->find('e'), std::string::npos);
  EXPECT_EQ(std::strtod(tiny->c_str(), nullptr), std::numeric_limits<double>::denorm_min());
}

// ---- baking: the edits to the page ----

const Dictionary& page_of(const Document& doc) { return *doc.objects.at(ObjectId{3, 0}).as_dict(); }

// `ref` must be a reference. The data is compared as stored, so the wrapping streams have to be
// written without a filter. The marker text makes a wrong kind of object show up in the failure
// message.
std::string stream_text(const Document& doc, const Object& ref) {
  const Object* s = doc.find(*ref.as_ref());
  return s != nullptr && s->is_stream() ? s->as_stream()->data : "<not a stream>";
}

// The six numbers of the "cm" in a prefix text.
Mat3 prefix_matrix(const std::string& prefix) {
  // Reads the leading "q" and the six numbers after it, and ignores what follows, so extra "q"
  // lines in a prefix do no harm.
  std::istringstream in(prefix);
  std::string q;
  Mat3 m;
  in >> q >> m.a >> m.b >> m.c >> m.d >> m.e >> m.f;
  return m;
}

struct RotationBakeCase {
  const char* name;
  PageSetup setup;
  std::string prefix;
  Rect new_media;
};

// At 90 degrees the prefix "0 -1 1 0 0 612" means x' = y and y' = 612 - x: the content is turned
// in user space, and the new box swaps the sides to 792 by 612. After that the page needs no
// /Rotate to look the same.
TEST(RotationBakeTest, WrapsContentAndResetsTheBoxes) {
  const std::vector<RotationBakeCase> cases = {
      {"rotate 90", [](PdfBuilder& b) { b.rotate(90); }, "q 0 -1 1 0 0 612 cm\n", {0, 0, 792, 612}},
      {"rotate 180",
       [](PdfBuilder& b) { b.rotate(180); },
       "q -1 0 0 -1 612 792 cm\n",
       {0, 0, 612, 792}},
      {"rotate 270",
       [](PdfBuilder& b) { b.rotate(270); },
       "q 0 1 -1 0 792 0 cm\n",
       {0, 0, 792, 612}},
      {"rotate -90",
       [](PdfBuilder& b) { b.rotate(-90); },
       "q 0 1 -1 0 792 0 cm\n",
       {0, 0, 792, 612}},
      {"rotate inherited",
       [](PdfBuilder& b) { pages_node(b).set("Rotate", Object(90)); },
       "q 0 -1 1 0 0 612 cm\n",
       {0, 0, 792, 612}},
      {"x0 within half a unit of 0",
       [](PdfBuilder& b) {
         // Here x runs from 0.4 to 612. The matrix uses only the right edge, y' = 612 - x, so it
         // stays the same as for a box at 0. The left edge shows up in the new height, 612 - 0.4.
         b.rotate(90);
         b.page_dict().set("MediaBox", testkit::rect_array({0.4, 0, 612, 792}));
       },
       "q 0 -1 1 0 0 612 cm\n",
       {0, 0, 792, 612.0 - static_cast<double>(0.4f)}},
      // These two were once left unbaked while the call reported success.
      {"a real rotate",
       [](PdfBuilder& b) { b.page_dict().set("Rotate", real(90.0f)); },
       "q 0 -1 1 0 0 612 cm\n",
       {0, 0, 792, 612}},
      {"media box off the origin",
       [](PdfBuilder& b) {
         // The offset is taken out by the matrix: x' = y - 10 and y' = 622 - x, so the new box
         // starts at (0, 0).
         b.rotate(90);
         b.page_dict().set("MediaBox", testkit::rect_array({10, 10, 622, 802}));
       },
       "q 0 -1 1 0 -10 622 cm\n",
       {0, 0, 792, 612}},
      {"off the origin, 180",
       [](PdfBuilder& b) {
         // x' = 622 - x and y' = 812 - y, so the lower left corner (10, 20) goes to (612, 792),
         // the upper right of the new box.
         b.rotate(180);
         b.page_dict().set("MediaBox", testkit::rect_array({10, 20, 622, 812}));
       },
       "q -1 0 0 -1 622 812 cm\n",
       {0, 0, 612, 792}},
      {"off the origin, 270",
       [](PdfBuilder& b) {
         // x' = 812 - y and y' = x - 10. The different offsets in x and y would expose a matrix
         // that mixes the two up.
         b.rotate(270);
         b.page_dict().set("MediaBox", testkit::rect_array({10, 20, 622, 812}));
       },
       "q 0 1 -1 0 812 -10 cm\n",
       {0, 0, 792, 612}},
      {"no media box is Letter",
       [](PdfBuilder& b) {
         b.rotate(90);
         b.page_dict().remove("MediaBox");
       },
       "q 0 -1 1 0 0 612 cm\n",
       {0, 0, 792, 612}},
  };
  for (const RotationBakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = build([&](PdfBuilder& b) {
      b.content("0 g 50 600 100 50 re f");
      c.setup(b);
    });
    // A copy, because the call below replaces the /Contents entry.
    const Object old_contents = *page_of(doc).get("Contents");
    const auto before = page_frame(doc, 0);
    ASSERT_TRUE(before.has_value());
    // The two new streams must take the next free numbers, the prefix first. Reusing a number
    // would overwrite an object of the document.
    const uint32_t top = doc.max_object_number();

    ASSERT_TRUE(flatten_page_rotation(doc, 0).has_value());

    const Dictionary& page = page_of(doc);
    const Array& contents = *page.get("Contents")->as_array();
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[0], Object(ObjectId{top + 1, 0}));
    EXPECT_EQ(contents[1], old_contents);
    EXPECT_EQ(contents[2], Object(ObjectId{top + 2, 0}));
    EXPECT_EQ(stream_text(doc, contents[0]), c.prefix);
    EXPECT_EQ(stream_text(doc, contents[2]), "\nQ\n");
    EXPECT_EQ(*doc.find(ObjectId{top + 1, 0})->as_stream()->dict.get("Length"),
              Object(static_cast<int64_t>(c.prefix.size())));
    // /Rotate is written as 0 and not removed: on a page that inherits 90 from its parent,
    // removing it would turn the baked content a second time.
    EXPECT_EQ(*page.get("Rotate"), Object(0));
    const Object* media = page.get("MediaBox");
    ASSERT_NE(media, nullptr);
    // Four 32-bit reals.
    EXPECT_EQ(*media, Object(Array{real(0), real(0), real(static_cast<float>(c.new_media.x1)),
                                   real(static_cast<float>(c.new_media.y1))}));
    // The page is displayed as before: same size, and every point of the
    // old user space lands where it did once carried through the prefix.
    const auto after = page_frame(doc, 0);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->rotation, 0u);
    // The tolerance is needed because the new box is stored in 32-bit reals, whose step near 612
    // is about 0.00006.
    EXPECT_NEAR(after->x1, before->x1, 1e-4);
    EXPECT_NEAR(after->y1, before->y1, 1e-4);
    const Mat3 m = prefix_matrix(c.prefix);
    // Traced for a plain 90 degree page, (50, 600) was shown at (600, 50). The prefix takes it to
    // (600, 562), and the new frame, 612 high, shows that at (600, 612 - 562) = (600, 50).
    for (const auto& [x, y] : {std::pair{50.0, 600.0}, {150.0, 650.0}, {612.0, 0.0}}) {
      const auto [bx, by] = before->ctm.apply(x, y);
      const auto [ux, uy] = m.apply(x, y);
      const auto [ax, ay] = after->ctm.apply(ux, uy);
      EXPECT_NEAR(ax, bx, 1e-4);
      EXPECT_NEAR(ay, by, 1e-4);
    }
    // A second call finds /Rotate 0 and does nothing.
    const Document baked = doc;
    ASSERT_TRUE(flatten_page_rotation(doc, 0).has_value());
    EXPECT_EQ(doc.objects, baked.objects);
  }
}

// Angles that round to 0 need no bake, and the whole object table must stay equal. So /Rotate 360
// is not tidied to 0, and no unused stream is added.
TEST(RotationBakeTest, UnrotatedPagesAreLeftAlone) {
  const std::vector<std::pair<const char*, PageSetup>> cases = {
      {"no rotate", [](PdfBuilder&) {}},
      {"rotate 0", [](PdfBuilder& b) { b.rotate(0); }},
      {"rotate 360", [](PdfBuilder& b) { b.rotate(360); }},
      {"rotate 44", [](PdfBuilder& b) { b.rotate(44); }},
      {"rotate 44.9", [](PdfBuilder& b) { b.page_dict().set("Rotate", real(44.9f)); }},
      {"a name", [](PdfBuilder& b) { b.page_dict().set("Rotate", testkit::name("R90")); }},
  };
  for (const auto& [name, setup] : cases) {
    SCOPED_TRACE(name);
    Document doc = build([&](PdfBuilder& b) {
      b.content("0 g 50 600 100 50 re f");
      setup(b);
    });
    const Document untouched = doc;
    ASSERT_TRUE(flatten_page_rotation(doc, 0).has_value());
    EXPECT_EQ(doc.objects, untouched.objects);
  }
}

TEST(RotationBakeTest, CropBoxMovesWithTheContent) {
  // Own crop: carried into the new space, so the frame keeps its size.
  Document own = build([](PdfBuilder& b) {
    b.rotate(90);
    b.crop_box({50, 50, 562, 742});
  });
  ASSERT_TRUE(flatten_page_rotation(own, 0).has_value());
  // With x' = y and y' = 612 - x, the corners (50, 50) and (562, 742) go to (50, 562) and (742,
  // 50). Sorted, that is (50, 50, 742, 562).
  EXPECT_EQ(rect_of(own, *page_of(own).get("CropBox")), (Rect4{50, 50, 742, 562}));
  auto frame = page_frame(own, 0);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, (PageFrame{0, 0, 692, 512, {1, 0, 0, -1, -50, 562}, 0}));

  // Inherited crop: the page gets its own, the ancestor keeps its box.
  PdfBuilder b;
  b.add_page().rotate(270);
  pages_node(b).set("CropBox", testkit::rect_array({0, 0, 300, 400}));
  Document inherited = b.finish();
  ASSERT_TRUE(flatten_page_rotation(inherited, 0).has_value());
  // 270: x' = 792 - y, y' = x.
  EXPECT_EQ(rect_of(inherited, *page_of(inherited).get("CropBox")), (Rect4{392, 0, 792, 300}));
  // The box on the ancestor must not change, because other pages may inherit it.
  EXPECT_EQ(rect_of(inherited, *inherited.objects.at(kPagesNode).as_dict()->get("CropBox")),
            (Rect4{0, 0, 300, 400}));
  frame = page_frame(inherited, 0);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->x1, 400);
  EXPECT_EQ(frame->y1, 300);
}

// The expected count is the number of old streams plus two. With no contents, only the prefix and
// the suffix remain.
TEST(BakeTest, ContentsKeepTheOldEntriesBetweenPrefixAndSuffix) {
  struct Case {
    const char* name;
    PageSetup setup;
    size_t entries;
  };
  const std::vector<Case> cases = {
      {"one stream", [](PdfBuilder& b) { b.content("0 g"); }, 3},
      {"an array of three", [](PdfBuilder& b) { b.content("0 g").content("1 g").content("0.5 g"); },
       5},
      {"no contents", [](PdfBuilder&) {}, 2},
      {"a reference to an array",
       [](PdfBuilder& b) {
         b.content("0 g").content("1 g").content("0.5 g");
         const Object list = *b.page_dict().get("Contents");
         // The array moves into an object of its own. The bake must unpack it: an element of
         // /Contents has to be a stream, so a reference to the array cannot simply be put between
         // prefix and suffix.
         b.page_dict().set("Contents", Object(b.add_object(list)));
       },
       5},
  };
  for (const Case& c : cases) {
    for (const bool mirror : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (mirror ? " (mirror)" : " (rotation)"));
      Document doc = build([&](PdfBuilder& b) {
        c.setup(b);
        // The rotation bake needs this, since it leaves an unrotated page alone and there would be
        // no wrap to look at. The mirror bake does not depend on it.
        b.rotate(90);
      });
      // Listed before the bake, when the page still holds only its old streams.
      std::vector<ObjectId> old_streams = page_contents(doc, ObjectId{3, 0});
      ASSERT_TRUE(
          (mirror ? flatten_page_mirror(doc, 0) : flatten_page_rotation(doc, 0)).has_value());
      const Array& contents = *page_of(doc).get("Contents")->as_array();
      ASSERT_EQ(contents.size(), c.entries);
      for (size_t i = 0; i < old_streams.size(); ++i)
        EXPECT_EQ(contents[i + 1], Object(old_streams[i]));
      for (const Object& e : contents) EXPECT_TRUE(doc.find(*e.as_ref())->is_stream());
    }
  }
}

// The flip is x' = x0 + x1 - x over the visible box in user space: 10 + 622 = 632 off the origin,
// and 100 + 400 = 500 for the crop box, which takes x = 100 to 400. /Rotate plays no part, so the
// rotated page uses 612 and not 792.
TEST(MirrorBakeTest, FlipsAboutTheDisplayedBoxAndChangesNothingElse) {
  const std::vector<std::tuple<const char*, PageSetup, std::string>> cases = {
      {"letter", [](PdfBuilder&) {}, "q -1 0 0 1 612 0 cm\n"},
      {"595.5 wide",
       [](PdfBuilder& b) {
         b.page_dict().set("MediaBox", testkit::rect_array({0, 0, 595.5, 842}));
       },
       "q -1 0 0 1 595.5 0 cm\n"},
      {"rotated", [](PdfBuilder& b) { b.rotate(90); }, "q -1 0 0 1 612 0 cm\n"},
      {"off the origin",
       [](PdfBuilder& b) {
         b.page_dict().set("MediaBox", testkit::rect_array({10, 10, 622, 802}));
       },
       "q -1 0 0 1 632 0 cm\n"},
      {"cropped",
       [](PdfBuilder& b) {
         b.crop_box({100, 0, 400, 792});
       },
       "q -1 0 0 1 500 0 cm\n"},
  };
  for (const auto& [name, setup, prefix] : cases) {
    SCOPED_TRACE(name);
    Document doc = build([&](PdfBuilder& b) {
      b.content("0 g 50 600 100 50 re f");
      setup(b);
    });
    Dictionary before = page_of(doc);
    ASSERT_TRUE(flatten_page_mirror(doc, 0).has_value());
    const Dictionary& after = page_of(doc);
    const Array contents = *after.get("Contents")->as_array();  // a copy: the next call replaces it
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(stream_text(doc, contents[0]), prefix);
    EXPECT_EQ(stream_text(doc, contents[2]), "\nQ\n");
    // With the new /Contents copied into the old dictionary, the comparison covers all the other
    // keys.
    before.set("Contents", *after.get("Contents"));
    EXPECT_EQ(after, before);  // boxes and /Rotate as they were

    // A second mirror nests a second wrap around the first.
    ASSERT_TRUE(flatten_page_mirror(doc, 0).has_value());
    const Array& twice = *page_of(doc).get("Contents")->as_array();
    ASSERT_EQ(twice.size(), 5u);
    EXPECT_EQ(twice[1], contents[0]);
    EXPECT_EQ(twice[3], contents[2]);
    EXPECT_EQ(stream_text(doc, twice[0]), prefix);
  }
}

// The prefix gets one extra "q" for each restore the content makes below its starting depth, and
// the suffix closes whatever is then still open. In "q Q Q Q 0 g q" the depth falls to -2 and ends
// at -1: two extra "q", and 1 + 2 - 1 = 2 closing "Q". Without the extra ones, a surplus "Q" would
// undo the matrix in the middle of the content.
TEST(BakeTest, UnbalancedRestoresCannotEscapeTheMatrix) {
  struct Case {
    std::string content;
    std::string prefix;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"Q 0 g 50 600 100 50 re f", "q -1 0 0 1 612 0 cm\nq\n", "\nQ\n"},
      {"q Q Q Q 0 g q", "q -1 0 0 1 612 0 cm\nq\nq\n", "\nQ\nQ\n"},
      {"q q 0 g", "q -1 0 0 1 612 0 cm\n", "\nQ\nQ\nQ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Document doc = build([&](PdfBuilder& b) { b.content(c.content); });
    ASSERT_TRUE(flatten_page_mirror(doc, 0).has_value());
    const Array& contents = *page_of(doc).get("Contents")->as_array();
    EXPECT_EQ(stream_text(doc, contents[0]), c.prefix);
    EXPECT_EQ(stream_text(doc, contents[2]), c.suffix);
  }
}

TEST(BakeTest, FailuresChangeNothing) {
  PdfBuilder b;
  b.add_page().rotate(90).add_page().add_page();
  Document doc = b.finish();
  const Document untouched = doc;
  // Both calls run before the loop body, so the comparison after the loop covers the two failures
  // together.
  for (auto result : {flatten_page_rotation(doc, 3), flatten_page_mirror(doc, 3)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), PdfRsError::Kind::kPageOutOfRange);
    EXPECT_EQ(result.error().text(), "page index 3 out of range (page count = 3)");
  }
  EXPECT_EQ(doc.objects, untouched.objects);

  Document infinite = build([](PdfBuilder& b) {
    b.rotate(90);
    b.page_dict().set(
        "MediaBox", Object(Array{Object(0), Object(0), real(std::numeric_limits<float>::infinity()),
                                 Object(792)}));
  });
  // One copy serves both bakes below, as neither may leave a trace. The error text names the bake
  // that failed, which tells the two apart.
  const Document infinite_before = infinite;
  auto rotated = flatten_page_rotation(infinite, 0);
  ASSERT_FALSE(rotated.has_value());
  EXPECT_EQ(rotated.error().text(),
            "content-stream surgery failed: rotation baking: the page box is not a rectangle of "
            "finite numbers; "
            "nothing was changed");
  auto mirrored = flatten_page_mirror(infinite, 0);
  ASSERT_FALSE(mirrored.has_value());
  EXPECT_EQ(mirrored.error().text(),
            "content-stream surgery failed: mirror baking: the page box is not a rectangle of "
            "finite numbers; "
            "nothing was changed");
  EXPECT_EQ(infinite.objects, infinite_before.objects);

  // The inline image never ends, so the saves and restores of the content cannot be counted and no
  // matching wrap can be chosen. The page is refused instead of being wrapped on a guess.
  Document truncated = build([](PdfBuilder& b) { b.rotate(90).content("BI /W 1 /H 1 ID x"); });
  const Document truncated_before = truncated;
  auto unreadable = flatten_page_rotation(truncated, 0);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), PdfRsError::Kind::kSurgeryFailed);
  EXPECT_EQ(unreadable.error().text(),
            "content-stream surgery failed: truncated inline image (BI without a terminating EI); "
            "content stream "
            "cannot be parsed faithfully");
  EXPECT_EQ(truncated.objects, truncated_before.objects);
}

// ---- baking: the saved file as qpdf and poppler see it ----

// Runs a shell command; its exit status, with standard output in `out`.
int run(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  // `pclose` gives a wait status, not an exit code, so it has to be decoded. A command that a
  // signal ended counts as -1, as does one that could not be started.
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Coordinates run from the top left with y downwards. At 72 dpi a pixel is one point, so boxes
// from the raster and from pdftotext are on the same scale.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A rendered page (its crop box, as a viewer shows it) at 72 dpi in grey,
// and the bounding box of its dark pixels.
struct Render {
  int width = 0;
  int height = 0;
  Box dark;
};

std::optional<Render> render(const std::filesystem::path& pdf) {
  const auto raster = velmora::testkit::render_pdftoppm(pdf.string(), "-r 72 -gray -cropbox");
  if (!raster || raster->channels != 1) return std::nullopt;
  Render r;
  r.width = raster->width;
  r.height = raster->height;
  // Starts inside out so that the first dark pixel sets all four sides. A page without one keeps
  // x0 greater than x1.
  r.dark = {1e9, 1e9, -1, -1};
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      if (raster->at(x, y) >= 128) continue;
      // The far sides lie one past the pixel: a single dark pixel at (5, 7) gives the box (5, 7,
      // 6, 8), so widths are plain differences and the box can be mirrored without an offset.
      r.dark = {std::min<double>(r.dark.x0, x), std::min<double>(r.dark.y0, y),
                std::max<double>(r.dark.x1, x + 1), std::max<double>(r.dark.y1, y + 1)};
    }
  }
  return r;
}

// The 2 skips the equals sign and the opening quote, and `strtod` stops at the closing one. A
// missing attribute gives -1.
double attribute(const std::string& text, size_t from, const std::string& name) {
  const size_t at = text.find(name + "=\"", from);
  return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + name.size() + 2, nullptr);
}

// Where pdftotext places the word `word`, in displayed page coordinates.
std::optional<Box> word_box(const std::filesystem::path& pdf, const std::string& word) {
  std::string html;
  if (run("pdftotext -q -bbox '" + pdf.string() + "' - 2>/dev/null", &html) != 0)
    return std::nullopt;
  const size_t end = html.find(">" + word + "</word>");
  if (end == std::string::npos) return std::nullopt;
  // pdftotext puts the coordinates in the opening tag, before the word itself, so the search goes
  // backwards from the word to the nearest "<word".
  const size_t start = html.rfind("<word", end);
  return Box{attribute(html, start, "xMin"), attribute(html, start, "yMin"),
             attribute(html, start, "xMax"), attribute(html, start, "yMax")};
}

std::filesystem::path save(const Document& doc) {
  auto bytes = write_document(doc);
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. On
  // failure the caller gets an empty path.
  EXPECT_TRUE(bytes.has_value());
  return bytes ? testkit::write_temp_file(bytes->bytes) : std::filesystem::path{};
}

void expect_box_near(const Box& got, const Box& want, double tolerance) {
  EXPECT_NEAR(got.x0, want.x0, tolerance);
  EXPECT_NEAR(got.y0, want.y0, tolerance);
  EXPECT_NEAR(got.x1, want.x1, tolerance);
  EXPECT_NEAR(got.y1, want.y1, tolerance);
}

TEST(BakeOracleTest, BakedPagesCheckCleanAndDisplayAsIntended) {
  // These programs come from outside the build, so the test is skipped where one is missing and
  // does not fail.
  if (run("command -v pdftoppm >/dev/null && command -v pdftotext >/dev/null && command -v qpdf "
          ">/dev/null") != 0) {
    GTEST_SKIP() << "qpdf or poppler-utils are not installed";
  }
  struct Case {
    const char* name;
    PageSetup setup;
    bool mirror;
    // The baked page starts with a "Q" that has no "q": viewers differ on
    // it (poppler stops drawing the page), so the page without it is what
    // the baked page must look like.
    bool surplus_restore = false;
  };
  const std::vector<Case> cases = {
      {"rotate 90", [](PdfBuilder& b) { b.rotate(90); }, false},
      {"rotate 180", [](PdfBuilder& b) { b.rotate(180); }, false},
      {"rotate 270", [](PdfBuilder& b) { b.rotate(270); }, false},
      {"real rotate, box off the origin",
       [](PdfBuilder& b) {
         b.page_dict().set("Rotate", real(90.0f));
         b.page_dict().set("MediaBox", testkit::rect_array({10, 10, 622, 802}));
       },
       false},
      {"cropped, rotate 90",
       [](PdfBuilder& b) {
         b.rotate(90);
         // The crop box still holds the rectangle and the word that each page draws, so there is
         // something to compare. Turned by 90 it displays 280 wide and 380 high.
         b.crop_box({20, 500, 400, 780});
       },
       false},
      {"surplus restore, rotate 90", [](PdfBuilder& b) { b.rotate(90); }, false, true},
      {"mirror", [](PdfBuilder&) {}, true},
      {"mirror, box off the origin",
       [](PdfBuilder& b) {
         b.page_dict().set("MediaBox", testkit::rect_array({10, 10, 622, 802}));
       },
       true},
      {"mirror, surplus restore", [](PdfBuilder&) {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageSetup page = [&](PdfBuilder& b) {
      b.font("F1");
      // The drawing lies off centre in both directions, so a wrong turn or flip moves its bounding
      // box. It is drawn before `setup` changes the page.
      b.content("0 g 50 600 100 50 re f BT /F1 24 Tf 100 700 Td (Hello) Tj ET");
      c.setup(b);
    };
    const Document reference = build(page);
    Document doc = reference;
    if (c.surplus_restore) {
      // The stray "Q" goes into a stream of its own ahead of the content, and only into the copy
      // to be baked. The reference stays without it. A single `content` call leaves one reference
      // in /Contents, so it can be an array element as it is.
      Dictionary& dict = *doc.objects.at(ObjectId{3, 0}).as_dict();
      const ObjectId restore{doc.max_object_number() + 1, 0};
      doc.objects[restore] = Object(Stream{{}, "Q\n"});
      dict.set("Contents", Object(Array{Object(restore), *dict.get("Contents")}));
    }
    const auto frame = page_frame(doc, 0);
    ASSERT_TRUE(frame.has_value());
    const std::filesystem::path original = save(reference);
    const auto before = render(original);
    ASSERT_TRUE(before.has_value());
    // Checked only in the rotation branch below; for a mirrored page the test compares pixels
    // alone.
    const auto text_before = word_box(original, "Hello");

    ASSERT_TRUE(
        (c.mirror ? flatten_page_mirror(doc, 0) : flatten_page_rotation(doc, 0)).has_value());
    const std::filesystem::path baked = save(doc);
    std::string qpdf_output;
    EXPECT_EQ(testkit::qpdf_check(baked, &qpdf_output), 0) << qpdf_output;
    const auto after = render(baked);
    ASSERT_TRUE(after.has_value());
    // The rendered page has the frame's size, before and after.
    EXPECT_EQ(before->width, static_cast<int>(std::lround(frame->x1)));
    EXPECT_EQ(before->height, static_cast<int>(std::lround(frame->y1)));
    EXPECT_EQ(after->width, before->width);
    EXPECT_EQ(after->height, before->height);
    if (!c.mirror) {
      // Edges may shift by a pixel through antialiasing. The position of the word is not
      // rasterised, so it gets the tighter limit of half a point.
      expect_box_near(after->dark, before->dark, 1);
      ASSERT_TRUE(text_before.has_value());
      const auto text_after = word_box(baked, "Hello");
      ASSERT_TRUE(text_after.has_value());
      expect_box_near(*text_after, *text_before, 0.5);
    } else {
      // Every dark pixel flips about the page's vertical centre line, and so
      // does their bounding box.
      const double w = before->width;
      // The sides swap roles: the old right edge gives the new left one. On a page 612 wide, an
      // edge at 50 moves to 562, while y does not change.
      expect_box_near(
          after->dark,
          Box{w - before->dark.x1, before->dark.y0, w - before->dark.x0, before->dark.y1}, 1);
    }
  }
}

}  // namespace
}  // namespace velmora::pdf::pagectm
