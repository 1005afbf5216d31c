// Image draws of a content stream: the matrix q, Q and cm leave in force before each Do and BI, the
// box the unit square lands in, and the image XObjects a page reaches up its page tree.
#include "pdf/images/draws.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::images {
namespace {

using testkit::dict_of;
using testkit::name;

// A decode failure is reported but doesn't stop the test. The caller gets an empty list instead of
// a dereferenced error, so its own check on the number of draws fails next.
std::vector<ContentOp> draws_test_ops(std::string_view content) {
  auto ops = decode_content_hardened(content);
  EXPECT_TRUE(ops.has_value());
  return ops ? *ops : std::vector<ContentOp>{};
}

struct DrawsCase {
  std::string_view label;
  std::string_view content;
  std::set<std::string> names;
  // The index counts operators from 0, not draws: in "q … cm /Im0 Do Q" the Do is 2. A whole
  // inline image, BI to EI, takes one index.
  std::vector<std::pair<uint64_t, paint::Rect>> expected;  // draw index, box
};

TEST(LocateImageDraws, MatrixAndBoxOfEachDraw) {
  const std::set<std::string> im0{"Im0"};
  // Boxes are the unit square's corners put through the matrix, then ordered. In the flipped case
  // x runs from 50 to -10 + 50 = 40, giving 40..50. In the nested case the inner rotation sends
  // the square to x -1..0, y 0..1, and the outer scale by 2 and shift by 10 turn that into 8..10
  // and 10..12.
  const DrawsCase cases[] = {
      {"worked case", "q 100 0 0 100 100 600 cm /Im0 Do Q", im0, {{2, {100, 600, 200, 700}}}},
      {"identity cm", "1 0 0 1 0 0 cm /Im0 Do", im0, {{1, {0, 0, 1, 1}}}},
      {"Q without q keeps the matrix", "2 0 0 2 0 0 cm Q /Im0 Do", im0, {{2, {0, 0, 2, 2}}}},
      {"cm with a name operand is ignored",
       "2 0 0 2 0 0 cm 3 0 0 /X 0 0 cm /Im0 Do",
       im0,
       {{2, {0, 0, 2, 2}}}},
      {"cm with five operands is ignored",
       "2 0 0 2 0 0 cm 3 0 0 3 0 cm /Im0 Do",
       im0,
       {{2, {0, 0, 2, 2}}}},
      {"flipped matrix keeps x0 <= x1",
       "-10 0 0 -20 50 60 cm /Im0 Do",
       im0,
       {{1, {40, 40, 50, 60}}}},
      {"rotated and nested",
       "q 2 0 0 2 10 10 cm q 0 1 -1 0 0 0 cm /Im0 Do Q /Im0 Do Q /Im0 Do",
       im0,
       {{4, {8, 10, 10, 12}}, {6, {10, 10, 12, 12}}, {8, {0, 0, 1, 1}}}},
      {"form names are not recorded", "/Fm0 Do /Im0 Do", im0, {{1, {0, 0, 1, 1}}}},
      {"an empty set records inline images only",
       "/Im0 Do 5 0 0 5 1 1 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI",
       {},
       {{2, {1, 1, 6, 6}}}},
  };
  for (const DrawsCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto draws = locate_image_draws_full(draws_test_ops(c.content), c.names);
    // Must be an ASSERT, since the loop below indexes both lists by the same i.
    ASSERT_EQ(draws.size(), c.expected.size());
    for (size_t i = 0; i < draws.size(); ++i) {
      EXPECT_EQ(draws[i].draw_index, c.expected[i].first);
      EXPECT_EQ(draws[i].box, c.expected[i].second);
      // A draw carries a name when it comes from Do and none when it comes from BI. The check
      // looks at the case as a whole, so it fits only cases whose recorded draws are all of one
      // kind.
      EXPECT_EQ(draws[i].name.has_value(),
                !c.names.empty() && c.content.find("BI") == std::string_view::npos);
    }
  }
}

TEST(LocateImageDraws, OverlongCmLeavesTheMatrixUnknownUntilQRestoresIt) {
  // Viewers read 2 0 0 2 0 0 here, the first six operands say 1 2 0 0 2 0.
  const auto draws = locate_image_draws_full(
      draws_test_ops("q 1 2 0 0 2 0 0 cm /Im0 Do BI /W 1 /H 1 /CS /G /BPC 8 ID \x7f EI Q /Im0 Do"),
      {"Im0"});
  ASSERT_EQ(draws.size(), 3u);
  // Both draws inside the q are still recorded, with an unknown matrix. Unlike a cm with too few
  // operands, this one doesn't leave the earlier matrix in force.
  EXPECT_FALSE(matrix_is_known(draws[0].matrix));
  EXPECT_FALSE(matrix_is_known(draws[1].matrix));
  EXPECT_TRUE(matrix_is_known(draws[2].matrix));
  EXPECT_EQ(draws[2].box, (paint::Rect{0, 0, 1, 1}));
}

// A stream object with /Subtype `subtype`.
Object draws_test_xobject(std::string_view subtype) {
  // There is no size or filter here, so the lookup is expected to tell images from forms without
  // them.
  Stream s;
  s.dict = dict_of({{"Type", name("XObject")}, {"Subtype", name(subtype)}});
  s.data = "x";
  return Object(std::move(s));
}

TEST(ImageXObjectsForPage, NearestLevelWinsAndUnreadableEntriesAreLeftOut) {
  testkit::PdfBuilder b;
  b.add_page();
  const ObjectId page_im0 = b.add_object(draws_test_xobject("Image"));
  const ObjectId parent_im0 = b.add_object(draws_test_xobject("Image"));
  const ObjectId parent_im1 = b.add_object(draws_test_xobject("Image"));
  const ObjectId form = b.add_object(draws_test_xobject("Form"));
  // Only Im0 should survive from this level: Fm0 is a form, Direct is a stream with no object id
  // to report, and Gone refers to an object that doesn't exist.
  b.page_dict().set(
      "Resources",
      Object(dict_of({{"XObject", Object(dict_of({{"Im0", Object(page_im0)},
                                                  {"Fm0", Object(form)},
                                                  {"Direct", draws_test_xobject("Image")},
                                                  {"Gone", testkit::ref(999)}}))}})));
  Document doc = b.finish();
  // Relies on the builder making object 2 the page tree node, with a reference to the page first
  // in /Kids; the chain dereferences every step unchecked.
  const ObjectId page_id =
      *doc.find(ObjectId{2, 0})->as_dict()->get("Kids")->as_array()->front().as_ref();
  // Im0 is repeated under another id to show which level wins. Im1 exists only here, so finding it
  // proves that levels merge name by name and the page's own /Resources doesn't hide its parent's.
  doc.find(ObjectId{2, 0})
      ->as_dict()
      ->set("Resources",
            Object(dict_of({{"XObject", Object(dict_of({{"Im0", Object(parent_im0)},
                                                        {"Im1", Object(parent_im1)}}))}})));
  EXPECT_EQ(image_xobjects_for_page(doc, page_id),
            (ImageMap{{"Im0", page_im0}, {"Im1", parent_im1}}));

  // The page's /Resources refers to a missing object: the parent's images still count.
  doc.find(page_id)->as_dict()->set("Resources", testkit::ref(998));
  EXPECT_EQ(image_xobjects_for_page(doc, page_id),
            (ImageMap{{"Im0", parent_im0}, {"Im1", parent_im1}}));
  // An id with no object behind it yields an empty map.
  EXPECT_TRUE(image_xobjects_for_page(doc, ObjectId{997, 0}).empty());
}

}  // namespace
}  // namespace velmora::pdf::images
