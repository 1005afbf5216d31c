// The page flattener on documents built in code: where the bars burn into the picture (two
// pixels beyond their edges, cut at the raster), what the page dictionary becomes over a table of
// page geometries (its frame and box coordinates unchanged, the picture upright over the frame,
// every other key gone), and the refusals that leave the document as it was.
#include "orchestrator/imagetier/flatten_page.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/limits.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/boxframe.h"
#include "pdf/text/pagectm.h"
#include "support/pdf_builder.h"

namespace velmora::engine::flatten {
namespace {

using testkit::Rect;

// A white RGB PNG of w x h pixels.
std::string fpt_white_png(uint32_t w, uint32_t h) {
  // Widening w first makes the whole product size_t, so w x h x 3 is not computed in 32 bits.
  const std::string pixels(size_t{w} * h * 3, '\xFF');
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Encoding takes two calls: without a buffer libpng only reports the bytes needed, and the
  // second call fills a buffer of that size. The row stride of 0 says the rows lie packed one
  // after another, as they do in pixels.
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::string out(size, '\0');
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  // The second call leaves in size the bytes it really wrote, so the string is cut to the PNG
  // itself.
  out.resize(size);
  return out;
}

// The reference points into doc, so it must not outlive it. The index counts from 0, and nothing
// is checked here: the page must exist and be a dictionary.
const pdf::Dictionary& fpt_page(const pdf::Document& doc, uint32_t index = 0) {
  return *doc.find(pdf::page_list(doc).value().at(index))->as_dict();
}

// The picture the flattened page draws, inflated.
std::string fpt_picture_pixels(const pdf::Document& doc) {
  // Follows /Resources, /XObject and the picture's name down to its reference without testing any
  // step, so call it only after flatten_page has succeeded on page 0.
  const pdf::Object* xobjects = fpt_page(doc).get("Resources")->as_dict()->get("XObject");
  const pdf::ObjectId image = *xobjects->as_dict()->get(kFlatImageName)->as_ref();
  // The filter is named here rather than read from the stream's /Filter, so a picture stored in
  // another encoding fails this step. The output limit is as wide as it goes: a 1700 x 2200
  // picture inflates to 11,220,000 bytes.
  auto inflated = pdf::decode_filter(pdf::FilterId::kFlate, doc.find(image)->as_stream()->data, {},
                                     std::numeric_limits<uint32_t>::max());
  EXPECT_TRUE(inflated.has_value());
  // A failed inflate is already reported above; the empty string then fails the caller's size
  // check instead of throwing.
  return inflated.value_or("");
}

// Keys come in the order the dictionary iterates them, so a comparison with a list checks the
// order as well as the set.
std::vector<std::string> fpt_keys(const pdf::Dictionary& dict) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict) keys.push_back(key);
  return keys;
}

// A column and row span [c0, c1) x [r0, r1) expected black.
struct FptBlack {
  uint32_t c0, c1, r0, r1;
};

// Each case flattens a fresh page with the same white raster, then compares the stored picture
// byte by byte with one painted here. A bar that is a pixel too wide, too narrow or misplaced
// therefore fails, not just a missing one.
TEST(FlattenPage, BurnsEachBarTwoPixelsBeyondItsEdgesCutAtTheRaster) {
  // A Letter page rendered at 1700 x 2200: 2.78 pixels a point on both axes.
  constexpr uint32_t kW = 1700;
  constexpr uint32_t kH = 2200;
  static const std::string kRaster = fpt_white_png(kW, kH);
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // Left, top, right, bottom in points, with y counted down from the top of the page: the bar at
    // 780 to 900 lands at the bottom of the raster.
    std::vector<std::array<float, 4>> rects;
    std::vector<FptBlack> black;
  };
  // The expected spans follow from 1700 / 612 = 2.778. For the edge 10 to 20: 27.8 goes down to 27
  // and less 2 is 25; 55.6 goes up to 56 and plus 2 is 58. For the corner, 600 gives 1666.7, so
  // 1666 - 2 = 1664, and the far side stops at the raster's width. For 0.3, 0.83 goes up to 1 and
  // plus 2 is 3. An empty list means the call succeeds and the raster stays white.
  const std::vector<Case> cases = {
      // 27.8 .. 55.6 pixels, widened to whole pixels and two more each way.
      {"inside", {{10, 10, 20, 20}}, {{25, 58, 25, 58}}},
      {"past the bottom-right corner", {{600, 780, 700, 900}}, {{1664, kW, 2164, kH}}},
      {"over the left edge", {{-1, 100, 0.3f, 110}}, {{0, 3, 275, 308}}},
      // Ends at -3 pixels with the margin: nothing is left to burn.
      {"left of the page", {{-30, 100, -2, 120}}, {}},
      {"above the page", {{100, -30, 120, -2}}, {}},
      // Ends exactly at pixel 0 with the margin: an empty span.
      {"ending at the left edge", {{-30, 100, -0.72f, 120}}, {}},
      {"reversed", {{20, 10, 10, 20}}, {}},
      {"not a number", {{kNan, 10, 20, 20}}, {}},
      {"two bars",
       {{10, 10, 20, 20}, {600, 780, 700, 900}},
       {{25, 58, 25, 58}, {1664, kW, 2164, kH}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdf::Document doc = testkit::PdfBuilder().add_page().content("0 g 0 0 10 10 re f").finish();
    auto done = flatten_page(doc, 0, kRaster, c.rects);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    // Starts all white and blackens the expected spans. Pixels lie row by row with three bytes
    // each, so column 25 of row 25 starts at byte (25 x 1700 + 25) x 3 = 127575.
    std::string want(size_t{kW} * kH * 3, '\xFF');
    for (const FptBlack& b : c.black) {
      for (uint32_t y = b.r0; y < b.r1; ++y)
        for (uint32_t x = b.c0; x < b.c1; ++x)
          for (size_t k = 0; k < 3; ++k) want[(size_t{y} * kW + x) * 3 + k] = '\0';
    }
    const std::string got = fpt_picture_pixels(doc);
    // This must stop the test on a difference: the mismatch call below takes no end for want and
    // would read past it if got were longer.
    ASSERT_EQ(got.size(), want.size());
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    if (diff.first != got.end()) {
      // Three bytes make a pixel, so the byte offset divided by 3 gives the pixel, and its
      // remainder and quotient by the width give column and row. Only the first wrong pixel is
      // named, as printing both strings would run to megabytes.
      const size_t pixel = static_cast<size_t>(diff.first - got.begin()) / 3;
      ADD_FAILURE() << fmt::format("first wrong pixel at column {}, row {}: {} instead of {}",
                                   pixel % kW, pixel / kW,
                                   static_cast<int>(static_cast<unsigned char>(*diff.first)),
                                   static_cast<int>(static_cast<unsigned char>(*diff.second)));
    }
  }
}

// One row of the table that fpt_document turns into a page. The defaults stand for a page with no
// turn and no scaling, whose keys sit on the page itself.
struct FptGeometry {
  const char* name;
  std::optional<Rect> media;  // nothing: no /MediaBox anywhere
  std::optional<Rect> crop;
  int rotate = 0;
  double user_unit = 1;
  bool inherited = false;  // media box and /Rotate set on the page tree node instead
};

const std::vector<FptGeometry>& fpt_geometries() {
  // Boxes off the origin show up a placement that ignores the crop box's lower-left corner, and
  // sides of unequal length show up width and height swapped by a turn. The inherited row needs a
  // media box, because fpt_document moves that box to the tree node.
  static const std::vector<FptGeometry> kTable = {
      {"plain", Rect{0, 0, 612, 792}, std::nullopt},
      {"cropped off the origin", Rect{100, 200, 712, 992}, Rect{130, 260, 690, 950}},
      {"turned 90, cropped", Rect{0, 0, 612, 792}, Rect{50, 50, 562, 742}, 90},
      {"turned 180", Rect{0, 0, 612, 792}, std::nullopt, 180},
      {"turned 270, cropped off the origin", Rect{100, 200, 712, 992}, Rect{130, 260, 690, 950},
       270},
      {"user unit 2, cropped", Rect{0, 0, 612, 792}, Rect{50, 50, 562, 742}, 0, 2},
      {"turned 90, user unit 2", Rect{0, 0, 612, 792}, Rect{50, 50, 562, 742}, 90, 2},
      {"inherited box and turn", Rect{0, 0, 612, 792}, std::nullopt, 90, 1, true},
      // Shown as Letter whatever the crop box says.
      {"no media box", std::nullopt, Rect{50, 50, 562, 742}},
  };
  return kTable;
}

// A page of this geometry carrying the keys a flattened page must lose and the two it keeps.
pdf::Document fpt_document(const FptGeometry& g) {
  testkit::PdfBuilder b;
  // A missing media box gets a placeholder here, since the builder wants a box; the key is removed
  // again once the document is finished.
  b.add_page(g.media.value_or(Rect{}))
      .font("F1")
      .content("BT /F1 12 Tf 120 400 Td (Zebra crossing) Tj ET")
      .annotation("Text", Rect{100, 100, 120, 120}, "", "a note");
  if (g.crop) b.crop_box(*g.crop);
  // An inherited turn is left out here and written on the tree node further down, so that the page
  // itself carries no /Rotate.
  if (g.rotate != 0 && !g.inherited) b.rotate(g.rotate);
  pdf::Dictionary& page = b.page_dict();
  if (g.user_unit != 1) page.set("UserUnit", testkit::number(g.user_unit));
  page.set("Group", pdf::Object(testkit::dict_of({{"S", testkit::name("Transparency")}})));
  page.set("Tabs", testkit::name("S"));
  page.set("StructParents", pdf::Object(7));
  page.set("PieceInfo", pdf::Object(testkit::dict_of({{"Private", testkit::literal("notes")}})));
  page.set("AF", pdf::Object(pdf::Array{testkit::literal("attached")}));
  // The remaining changes need the finished document, where the page's /Parent reference can be
  // followed to its tree node.
  pdf::Document doc = b.finish();
  const pdf::ObjectId id = pdf::page_list(doc).value().at(0);
  pdf::Dictionary& dict = *doc.find(id)->as_dict();
  if (!g.media) dict.remove("MediaBox");
  if (g.inherited) {
    pdf::Dictionary& node = *doc.find(*dict.get("Parent")->as_ref())->as_dict();
    // Copied to the node before it is removed from the page; the other order would leave nothing
    // to copy.
    node.set("MediaBox", *dict.get("MediaBox"));
    node.set("Rotate", pdf::Object(g.rotate));
    dict.remove("MediaBox");
  }
  return doc;
}

TEST(FlattenPage, RebuildsThePageAroundItsPictureKeepingItsFrame) {
  // The raster's 40 x 50 pixels match no page in the table, so the placement checked below has to
  // come from the page frame and not from the picture's size.
  const std::string raster = fpt_white_png(40, 50);
  const pdf::boxframe::Rect4 bar{100, 300, 180, 320};
  for (const FptGeometry& g : fpt_geometries()) {
    SCOPED_TRACE(g.name);
    pdf::Document doc = fpt_document(g);
    const pdf::ObjectId page_id = pdf::page_list(doc).value().at(0);
    // Copied by value, together with the frame and the box mapping below, because flattening
    // rewrites the page these are read from.
    const pdf::Object parent = *fpt_page(doc).get("Parent");
    const pdf::pagectm::PageFrame frame = pdf::pagectm::page_frame(doc, 0).value();
    const pdf::boxframe::BoxFrame boxes = pdf::boxframe::page_box_frame(doc, 0).value();
    const uint32_t top = doc.max_object_number();

    auto done = flatten_page(doc, 0, raster, {});
    ASSERT_TRUE(done.has_value()) << done.error().message();

    EXPECT_EQ(pdf::page_list(doc).value().at(0), page_id);
    const pdf::Dictionary& page = fpt_page(doc);
    // The same nine keys are expected for each geometry. A page that inherited its box and turn,
    // or had no /CropBox or /UserUnit, must now state them itself, and the font, group, tabs,
    // private data and attachment keys must be gone.
    EXPECT_EQ(fpt_keys(page),
              (std::vector<std::string>{"Type", "MediaBox", "CropBox", "Rotate", "UserUnit",
                                        "Resources", "Contents", "Parent", "StructParents"}));
    EXPECT_EQ(*page.get("Parent"), parent);
    EXPECT_EQ(*page.get("StructParents"), pdf::Object(7));
    // The frame, and with it where a box coordinate lands, is what it was.
    EXPECT_EQ(pdf::pagectm::page_frame(doc, 0).value(), frame);
    const pdf::boxframe::BoxFrame after = pdf::boxframe::page_box_frame(doc, 0).value();
    // Compared in both directions, box to frame and frame to box, so a box drawn against the old
    // page still lands on the same spot of the flattened one.
    EXPECT_EQ(pdf::boxframe::rect_to_frame(after, bar), pdf::boxframe::rect_to_frame(boxes, bar));
    EXPECT_EQ(pdf::boxframe::rect_to_box(after, {10, 20, 30, 40}),
              pdf::boxframe::rect_to_box(boxes, {10, 20, 30, 40}));

    // Two new objects: the picture, then the content that draws it.
    const pdf::ObjectId image{top + 1, 0};
    // The numbers follow straight after the highest one in use before the call, and the check
    // below shows that nothing else was added.
    const pdf::ObjectId content{top + 2, 0};
    EXPECT_EQ(doc.max_object_number(), top + 2);
    // The whole dictionary is compared, so a leftover font entry would fail here.
    EXPECT_EQ(
        *page.get("Resources"),
        pdf::Object(testkit::dict_of(
            {{"XObject", pdf::Object(testkit::dict_of({{"VelmoraFlat", pdf::Object(image)}}))}})));
    EXPECT_EQ(*page.get("Contents"), pdf::Object(content));
    const pdf::Stream& picture = *doc.find(image)->as_stream();
    // An exact list again: a soft mask or decode parameters on the picture would show up as an
    // extra key.
    EXPECT_EQ(fpt_keys(picture.dict),
              (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                        "BitsPerComponent", "Filter", "Length"}));
    // The raster's own pixel size is kept, whatever the size of the page it is drawn on.
    EXPECT_EQ(*picture.dict.get("Width"), pdf::Object(40));
    EXPECT_EQ(*picture.dict.get("Height"), pdf::Object(50));
    EXPECT_EQ(*picture.dict.get("Length"), pdf::Object(static_cast<int64_t>(picture.data.size())));

    // The picture's unit square covers the frame upright: its first row (v = 1) along the top.
    const pdf::Stream& drawing = *doc.find(content)->as_stream();
    std::array<double, 6> m{};
    char name[32] = {};
    // Seven conversions are six matrix numbers and the name. The width 31 leaves room in name for
    // the closing zero byte.
    ASSERT_EQ(std::sscanf(drawing.data.c_str(), "q %lf %lf %lf %lf %lf %lf cm /%31s Do Q", &m[0],
                          &m[1], &m[2], &m[3], &m[4], &m[5], name),
              7)
        << drawing.data;
    EXPECT_EQ(std::string(name), "VelmoraFlat");
    // Two steps lead from the picture to the screen: the cm matrix takes the unit square to user
    // space, then the frame's matrix takes user space to the upright frame, where y runs down.
    const pdf::Mat3 placed{m[0], m[1], m[2], m[3], m[4], m[5]};
    const auto corner = [&](double u, double v) {
      const auto [ux, uy] = placed.apply(u, v);
      return frame.ctm.apply(ux, uy);
    };
    const double w = frame.x1;
    const double h = frame.y1;
    // Each row is a corner of the unit square and the frame point it must reach. On the plain page
    // (0, 1) goes to (0, 792) in user space and then to (0, 0), the top left. Testing all four
    // corners catches a mirrored or turned picture that still fills the frame.
    for (const auto& [u, v, fx, fy] : std::vector<std::array<double, 4>>{
             {0, 1, 0, 0}, {1, 1, w, 0}, {0, 0, 0, h}, {1, 0, w, h}}) {
      const auto [x, y] = corner(u, v);
      // The content stream holds its numbers with four decimals, so the corners can be off by a
      // rounding error and are not compared exactly.
      EXPECT_NEAR(x, fx, 0.01) << u << "," << v;
      EXPECT_NEAR(y, fy, 0.01) << u << "," << v;
    }
  }
}

// Pins the exact text of the content stream, which the table test above only parses. The 17 x 22
// raster is stretched over the full 612 x 792 points.
TEST(FlattenPage, APlainPageDrawsItsPictureAtItsSize) {
  pdf::Document doc = testkit::PdfBuilder().add_page().content("0 g 0 0 10 10 re f").finish();
  const uint32_t top = doc.max_object_number();
  ASSERT_TRUE(flatten_page(doc, 0, fpt_white_png(17, 22), {}).has_value());
  EXPECT_EQ(doc.find(pdf::ObjectId{top + 2, 0})->as_stream()->data,
            "q 612.0000 0 0 792.0000 0 0 cm /VelmoraFlat Do Q");
  EXPECT_EQ(
      *fpt_page(doc).get("MediaBox"),
      pdf::Object(pdf::Array{pdf::Object(0), pdf::Object(0), pdf::Object(612), pdf::Object(792)}));
  // The turn and the unit are written out even at their default values.
  EXPECT_EQ(*fpt_page(doc).get("Rotate"), pdf::Object(0));
  EXPECT_EQ(*fpt_page(doc).get("UserUnit"), pdf::Object(1));
}

// Each refusal must give its exact kind and message and leave the object table equal to a copy
// taken before the call.
TEST(FlattenPage, RefusesAndLeavesTheDocumentAsItWas) {
  const std::string raster = fpt_white_png(8, 8);
  struct Case {
    const char* name;
    pdf::Document doc;
    uint32_t page;
    std::string raster;
    ErrorKind kind;
    std::string message;  // the whole message, or its start when it ends in "..."
  };
  const auto plain = [] { return testkit::PdfBuilder().add_page().content("").finish(); };
  pdf::Document no_unit = plain();
  // A unit of 0 scales the page to nothing. The message counts pages from 1, so index 0 is
  // reported as page 1, while the out-of-range message quotes the index as given.
  no_unit.find(pdf::page_list(no_unit).value().at(0))->as_dict()->set("UserUnit", pdf::Object(0));
  pdf::Document no_numbers = plain();
  // One object near the top of the number range leaves fewer than the two numbers that the picture
  // and its content stream need.
  no_numbers.objects[pdf::ObjectId{pdf::limits::kMaxObjectNumber - 1, 0}] = pdf::Object(1);
  pdf::Document missing_page = plain();
  // Only the page object goes; the page tree still names its ID, which is what the error reports.
  missing_page.objects.erase(pdf::page_list(missing_page).value().at(0));
  std::vector<Case> cases;
  cases.push_back({"past the last page", plain(), 3, raster, ErrorKind::kContext,
                   "flatten: page frame: page index 3 out of range (page count = 1)"});
  cases.push_back({"a page tree naming a missing page", std::move(missing_page), 0, raster,
                   ErrorKind::kContext, "flatten: page frame: objmodel: object ID 3 0 not found"});
  cases.push_back({"a user unit of 0", std::move(no_unit), 0, raster, ErrorKind::kMessage,
                   "flatten: page 1 has no size"});
  cases.push_back({"a raster that is not a PNG", plain(), 0, "GIF89a", ErrorKind::kContext,
                   "flatten: decode raster: ..."});
  cases.push_back({"no object number left", std::move(no_numbers), 0, raster, ErrorKind::kMessage,
                   "flatten: no object number is left for the picture"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pdf::Document before = c.doc;
    // The bar is a valid one, so no refusal can be put down to it.
    const std::array<float, 4> bar{1, 1, 5, 5};
    auto got = flatten_page(c.doc, c.page, c.raster, std::span(&bar, 1));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind);
    const std::string text = got.error().message();
    if (c.message.ends_with("...")) {
      // The part after the prefix comes from the PNG decoder and is not pinned, but the next check
      // demands that some reason follows the prefix.
      EXPECT_TRUE(text.starts_with(c.message.substr(0, c.message.size() - 3))) << text;
      EXPECT_GT(text.size(), c.message.size() - 3) << text;
    } else {
      EXPECT_EQ(text, c.message);
    }
    // Equal tables mean that no picture was added and no page key changed before the refusal.
    EXPECT_EQ(c.doc.objects, before.objects);
  }
}

}  // namespace
}  // namespace velmora::engine::flatten
