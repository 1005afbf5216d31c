// Region patches: the placement matrix and drawing text, the objects and page
// entries a patch makes, the refusals (the pixel count among them), and the
// saved files checked by qpdf and rendered by pdftoppm at the region.
#include "pdf/text/patch.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/doc/decode.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "pdf/text/pagectm.h"
#include "pdf/text/textvis_blank.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::textvis {
namespace {

using testkit::PdfBuilder;

// The builder numbers the catalog 1, the pages node 2, the page 3 and the font 4, so the first
// object a case adds is 5. The object numbers expected below depend on that order.
constexpr ObjectId kPagesNode{2, 0};
constexpr ObjectId kPatchedPage{3, 0};
// Given in displayed-page points with y running down from the top: 200 wide and 50 high. On an
// upright page 792 high, its lower edge y = 250 is user-space y = 792 - 250 = 542, the offset seen
// in the drawing text.
const Rect kRegion{100, 200, 300, 250};

using PageSetup = std::function<void(PdfBuilder&)>;

// Runs `setup` after the page and its font exist, so a case can edit the page dictionary or
// replace its resources before the document is finished.
Document build(const PageSetup& setup) {
  PdfBuilder b;
  b.add_page().font("F1");
  setup(b);
  return b.finish();
}

// A picture `width` x `height` whose upper half is red and lower half blue.
std::string two_colour_picture(uint32_t width, uint32_t height) {
  std::string px;
  for (uint32_t y = 0; y < height; ++y) {
    // The explicit length 3 is needed because both colours contain zero bytes, and a plain C
    // string would stop at the first one. Rows go top first, and with an odd height the middle row
    // is blue.
    for (uint32_t x = 0; x < width; ++x)
      px += y < height / 2 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
  }
  return px;
}

// The object must exist and be a dictionary or a stream, since nothing is checked before the
// dereferences. The result refers into `doc`, which has to outlive it.
const Dictionary& dict_of(const Document& doc, ObjectId id) {
  return *doc.find(id)->dict_or_stream_dict();
}

// Keeps the stored order, so comparing the result with a list checks the order of the keys as well
// as that none is missing or extra.
std::vector<std::string> keys_of(const Dictionary& d) {
  std::vector<std::string> keys;
  for (const auto& entry : d.entries()) keys.push_back(entry.first);
  return keys;
}

// ---- placement ----

TEST(PatchPlacementTest, DrawingTextOfLetterPages) {
  struct Case {
    const char* name;
    PageSetup setup;
    std::string want;
  };
  // The leading Q closes the q that the patch puts before the old content. With a quarter turn the
  // image's u axis runs along user y, so the width 200 moves to the second matrix entry and the
  // height appears as -50 in the third.
  const std::vector<Case> cases = {
      {"upright", [](PdfBuilder&) {},
       "\nQ\nq 200.000000 0.000000 0.000000 50.000000 100.000000 542.000000 cm /VelmoraPatch217 Do "
       "Q\n"},
      {"rotate 90", [](PdfBuilder& b) { b.rotate(90); },
       "\nQ\nq 0.000000 200.000000 -50.000000 0.000000 250.000000 100.000000 cm /VelmoraPatch217 "
       "Do Q\n"},
  };
  for (const Case& c : cases) {
    Document doc = build(c.setup);
    auto frame = pagectm::page_frame(doc, 0);
    ASSERT_TRUE(frame.has_value()) << c.name;
    auto m = patch_placement(frame->ctm, kRegion);
    ASSERT_TRUE(m.has_value()) << c.name;
    EXPECT_EQ(patch_drawing_content(*m, patch_resource_name(217)), c.want) << c.name;
  }
}

TEST(PatchPlacementTest, MapsTheUnitSquareOntoTheRegion) {
  // An upright page, a quarter turn, and a half turn at scale 2 where 1224 is 2 x 612. In the
  // last, the region's lower left corner (100, 250) comes from user point ((1224 - 100) / 2, 250 /
  // 2) = (562, 125).
  for (const Mat3& ctm :
       {Mat3{1, 0, 0, -1, 0, 792}, Mat3{0, 1, 1, 0, 0, 0}, Mat3{-2, 0, 0, 2, 1224, 0}}) {
    auto m = patch_placement(ctm, kRegion);
    ASSERT_TRUE(m.has_value());
    // Image (u, v) goes to the canonical point (x0 + u W, y1 - v H).
    for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {0.25, 0.5}}) {
      // The placement is applied first and the page matrix second, so the pair must land in
      // displayed coordinates. For u = 0.25 and v = 0.5 that is (150, 225) whatever the page
      // matrix.
      const auto [ux, uy] = m->apply(u, v);
      const auto [x, y] = ctm.apply(ux, uy);
      EXPECT_NEAR(x, 100 + u * 200, 1e-9);
      EXPECT_NEAR(y, 250 - v * 50, 1e-9);
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The determinant is 1 x 4 - 2 x 2 = 0, so no inverse exists.
  EXPECT_FALSE(patch_placement(Mat3{1, 2, 2, 4, 0, 0}, kRegion).has_value());
  // The determinant is about 1e-14, which is not zero, yet the matrix must still be refused: an
  // exact comparison with zero would not be enough.
  EXPECT_FALSE(patch_placement(Mat3{1e-7, 0, 0, 1e-7, 0, 0}, kRegion).has_value());
  // NaN makes every ordered comparison false, so a plain "smaller than a limit" test would let
  // this matrix through.
  EXPECT_FALSE(patch_placement(Mat3{nan, 0, 0, 1, 0, 0}, kRegion).has_value());
}

// ---- objects and page entries ----

TEST(PatchObjectsTest, ImageStreamsContentsAndResources) {
  Document doc = build([](PdfBuilder& b) { b.content("BT /F1 12 Tf 72 700 Td (Ann) Tj ET"); });
  // A copy taken before the patch, because the page's Contents entry is replaced by it.
  const Object old_contents = *dict_of(doc, kPatchedPage).get("Contents");
  // New objects take the next free numbers in a fixed order: n is the image, n + 1 the opening
  // stream, n + 2 the drawing stream.
  const uint32_t n = doc.max_object_number() + 1;
  const std::string pixels = two_colour_picture(4, 2);
  ASSERT_TRUE(add_region_patch(doc, 0, kRegion, pixels, 4, 2).has_value());

  const Stream& image = *doc.find({n, 0})->as_stream();
  EXPECT_EQ(keys_of(image.dict),
            (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                      "BitsPerComponent", "Filter", "Length"}));
  EXPECT_TRUE(image.dict.get("Type")->is_name("XObject"));
  EXPECT_TRUE(image.dict.get("Subtype")->is_name("Image"));
  EXPECT_EQ(*image.dict.get("Width")->as_int(), 4);
  EXPECT_EQ(*image.dict.get("Height")->as_int(), 2);
  EXPECT_TRUE(image.dict.get("ColorSpace")->is_name("DeviceRGB"));
  EXPECT_EQ(*image.dict.get("BitsPerComponent")->as_int(), 8);
  EXPECT_TRUE(image.dict.get("Filter")->is_name("FlateDecode"));
  // Length counts the compressed bytes, not the 4 x 2 x 3 = 24 bytes of pixels.
  EXPECT_EQ(*image.dict.get("Length")->as_int(), static_cast<int64_t>(image.data.size()));
  ASSERT_GE(image.data.size(), 2u);
  EXPECT_EQ(image.data[0], '\x78');  // a zlib header, not raw deflate
  EXPECT_EQ(loadopts::plain_content_bounded(image), pixels);

  // The opening q saves the graphics state and the Q in the drawing stream restores it, so a
  // matrix or colour left behind by the old content cannot move or alter the patch. The newline
  // before Q keeps it a separate token when the old content ends without white space.
  const Stream& open = *doc.find({n + 1, 0})->as_stream();
  EXPECT_EQ(open.data, "q\n");
  EXPECT_EQ(keys_of(open.dict), std::vector<std::string>{"Length"});
  const Stream& draw = *doc.find({n + 2, 0})->as_stream();
  EXPECT_EQ(keys_of(draw.dict), std::vector<std::string>{"Length"});
  EXPECT_EQ(draw.data,
            fmt::format("\nQ\nq 200.000000 0.000000 0.000000 50.000000 100.000000 542.000000 cm "
                        "/VelmoraPatch{} Do Q\n",
                        n));

  const Dictionary& page = dict_of(doc, kPatchedPage);
  // The single old reference becomes the middle element of a new array, and the old stream itself
  // is not rewritten.
  EXPECT_EQ(*page.get("Contents"),
            Object(Array{Object(ObjectId{n + 1, 0}), old_contents, Object(ObjectId{n + 2, 0})}));
  const Dictionary& resources = *page.get("Resources")->as_dict();
  EXPECT_TRUE(resources.get("Font")->as_dict()->contains("F1"));
  EXPECT_EQ(*resources.get("XObject")->as_dict()->get(patch_resource_name(n)),
            Object(ObjectId{n, 0}));
}

TEST(PatchObjectsTest, ContentsOfEveryShapeEndUpBetweenTheTwoStreams) {
  struct Case {
    const char* name;
    PageSetup setup;
    std::vector<ObjectId> old;  // the old streams in drawing order
  };
  // Object numbers: 1 catalog, 2 pages, 3 page, 4 font, then what the case adds.
  const std::vector<Case> cases = {
      {"no contents", [](PdfBuilder&) {}, {}},
      {"one reference", [](PdfBuilder& b) { b.content("q Q"); }, {{5, 0}}},
      {"direct array", [](PdfBuilder& b) { b.content("q").content("Q"); }, {{5, 0}, {6, 0}}},
      {"reference to an array",
       [](PdfBuilder& b) {
         b.content("q").content("Q");
         // The two streams are objects 5 and 6, so this array becomes object 7. The patch must
         // list 5 and 6 themselves, since the elements of Contents have to be streams and cannot
         // be arrays.
         const ObjectId array = b.add_object(*b.page_dict().get("Contents"));
         b.page_dict().set("Contents", Object(array));
       },
       {{5, 0}, {6, 0}}},
      {"dangling element",
       [](PdfBuilder& b) {
         b.content("q Q");
         // Object 77 does not exist, so the patch is expected to drop that element and keep 5.
         b.page_dict().set("Contents",
                           Object(Array{Object(ObjectId{5, 0}), Object(ObjectId{77, 0})}));
       },
       {{5, 0}}},
  };
  for (const Case& c : cases) {
    Document doc = build(c.setup);
    const uint32_t n = doc.max_object_number() + 1;
    ASSERT_TRUE(add_region_patch(doc, 0, kRegion, std::string(3, '\0'), 1, 1).has_value())
        << c.name;
    // With no old contents the two new streams stand alone: n is 5, and the array is 6 0 R, 7 0 R.
    Array want{Object(ObjectId{n + 1, 0})};
    for (const ObjectId& id : c.old) want.emplace_back(id);
    want.emplace_back(ObjectId{n + 2, 0});
    EXPECT_EQ(*dict_of(doc, kPatchedPage).get("Contents"), Object(want)) << c.name;
  }
}

TEST(PatchObjectsTest, SharedAndInheritedResourcesAreCopiedNotChanged) {
  struct Case {
    const char* name;
    PageSetup setup;
    ObjectId untouched;  // the object holding the resources before
  };
  const std::vector<Case> cases = {
      {"inherited from the parent",
       [](PdfBuilder& b) {
         // Copied out before the removal below. The page is then left with no Resources of its own
         // and inherits them from the pages node.
         Object res = *b.page_dict().get("Resources");
         b.page_dict().remove("Resources");
         b.document().objects.at(kPagesNode).as_dict()->set("Resources", std::move(res));
       },
       kPagesNode},
      {"indirect resources",
       [](PdfBuilder& b) {
         const ObjectId id = b.add_object(*b.page_dict().get("Resources"));
         b.page_dict().set("Resources", Object(id));
       },
       {5, 0}},
      {"indirect XObject dictionary",
       [](PdfBuilder& b) {
         Dictionary xobjects;
         // The entry points at the font object. The case only needs the dictionary to hold
         // something already, as nothing here draws it.
         xobjects.set("Im9", Object(ObjectId{4, 0}));
         const ObjectId id = b.add_object(Object(std::move(xobjects)));
         b.page_dict().get("Resources")->as_dict()->set("XObject", Object(id));
       },
       {5, 0}},
  };
  for (const Case& c : cases) {
    Document doc = build(c.setup);
    // Held by value, so the comparison after the patch would show an edit made in place. Resources
    // held in a separate object or a parent node may serve other pages, which must not gain this
    // page's patch.
    const Object before = doc.objects.at(c.untouched);
    const uint32_t n = doc.max_object_number() + 1;
    ASSERT_TRUE(add_region_patch(doc, 0, kRegion, std::string(3, '\0'), 1, 1).has_value())
        << c.name;
    EXPECT_EQ(doc.objects.at(c.untouched), before) << c.name;
    const Dictionary* resources = dict_of(doc, kPatchedPage).get("Resources")->as_dict();
    // A null here would mean that Resources is not a direct dictionary on the page. The same holds
    // for XObject below, so both levels must have been copied into the page.
    ASSERT_NE(resources, nullptr) << c.name;
    EXPECT_TRUE(resources->get("Font")->as_dict()->contains("F1")) << c.name;
    const Dictionary* xobjects = resources->get("XObject")->as_dict();
    ASSERT_NE(xobjects, nullptr) << c.name;
    EXPECT_EQ(*xobjects->get(patch_resource_name(n)), Object(ObjectId{n, 0})) << c.name;
  }
}

TEST(PatchObjectsTest, TwoPatchesNest) {
  Document doc = build([](PdfBuilder& b) { b.content("0 0 1 rg"); });
  // Each patch adds three objects, so the second one starts at n + 3 and its resource name differs
  // from the first.
  const uint32_t n = doc.max_object_number() + 1;
  ASSERT_TRUE(add_region_patch(doc, 0, kRegion, std::string(3, '\0'), 1, 1).has_value());
  ASSERT_TRUE(add_region_patch(doc, 0, Rect{0, 0, 10, 10}, std::string(3, '\0'), 1, 1).has_value());
  auto content = page_content(doc, 0);
  ASSERT_TRUE(content.has_value());
  const std::string first = fmt::format(
      "q 200.000000 0.000000 0.000000 50.000000 100.000000 542.000000 cm /VelmoraPatch{} Do Q", n);
  const std::string second = fmt::format(
      "q 10.000000 0.000000 0.000000 10.000000 0.000000 782.000000 cm /VelmoraPatch{} Do Q", n + 3);
  // The second patch wraps the result of the first, so its q comes first and its Q closes last.
  // The extra blank lines arise because a newline follows each joined stream, while the drawing
  // streams also begin and end with one. The second region ends at y = 10, which gives the offset
  // 792 - 10 = 782.
  EXPECT_EQ(*content, "q\n\nq\n\n0 0 1 rg\n\nQ\n" + first + "\n\n\nQ\n" + second + "\n\n");
  const Dictionary& xobjects =
      *dict_of(doc, kPatchedPage).get("Resources")->as_dict()->get("XObject")->as_dict();
  EXPECT_EQ(keys_of(xobjects),
            (std::vector<std::string>{patch_resource_name(n), patch_resource_name(n + 3)}));
}

// ---- refusals ----

TEST(PatchRefusalTest, ErrorsLeaveTheDocumentAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    PageSetup setup;
    uint32_t page;
    Rect region;
    std::string pixels;
    uint32_t width;
    uint32_t height;
    std::string want;
  };
  // A picture needs width x height x 3 bytes exactly, so 2x1 needs 6 and 2x2 needs 12; both too
  // few and too many are refused. The 0x3 picture needs 0 bytes and gets 0, so the length test
  // alone would accept it and a separate check for empty pictures is required.
  const std::vector<Case> cases = {
      {"no such page", [](PdfBuilder&) {}, 1, kRegion, std::string(6, '\0'), 2, 1,
       "page index 1 out of range (page count = 1)"},
      {"pixels short of the picture", [](PdfBuilder&) {}, 0, kRegion, std::string(5, '\0'), 2, 1,
       "content-stream surgery failed: patch: 5 bytes of pixels for a 2x1 RGB picture, which needs "
       "6"},
      {"pixels beyond the picture", [](PdfBuilder&) {}, 0, kRegion, std::string(13, '\0'), 2, 2,
       "content-stream surgery failed: patch: 13 bytes of pixels for a 2x2 RGB picture, which "
       "needs 12"},
      {"grey pixels", [](PdfBuilder&) {}, 0, kRegion, std::string(4, '\0'), 2, 2,
       "content-stream surgery failed: patch: 4 bytes of pixels for a 2x2 RGB picture, which needs "
       "12"},
      {"no pixels", [](PdfBuilder&) {}, 0, kRegion, "", 0, 3,
       "content-stream surgery failed: patch: the picture has no pixels (0x3)"},
      {"region not finite", [](PdfBuilder&) {}, 0, Rect{0, 0, inf, 10}, std::string(3, '\0'), 1, 1,
       "content-stream surgery failed: patch: the region is not finite"},
      {"resources reference dangling",
       [](PdfBuilder& b) {
         b.page_dict().set("Resources", Object(ObjectId{99, 0}));
       },
       0, kRegion, std::string(3, '\0'), 1, 1, "objmodel: object ID 99 0 not found"},
      {"XObject reference to a number",
       [](PdfBuilder& b) {
         // The reference resolves, but to an integer, so this exercises the type check and not the
         // lookup failure of the case above.
         const ObjectId id = b.add_object(Object(int64_t{7}));
         b.page_dict().get("Resources")->as_dict()->set("XObject", Object(id));
       },
       0, kRegion, std::string(3, '\0'), 1, 1,
       "objmodel: type mismatch: expected Dictionary, found Integer"},
  };
  for (const Case& c : cases) {
    Document doc = build(c.setup);
    const Document before = doc;
    auto done = add_region_patch(doc, c.page, c.region, c.pixels, c.width, c.height);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error().text(), c.want) << c.name;
    // Some refusals depend on the page's resources and not on the arguments. They too must leave
    // no image or stream object behind.
    EXPECT_EQ(doc.objects, before.objects) << c.name;
  }
}

// ---- saved and rendered ----

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// An RGB render whose pixels read as Rgb.
struct Pixmap : testkit::Raster {
  // Naming the base is required, because this two-argument function hides the three-argument one.
  // It reads channels 0 to 2, so the raster must have three, which `render` checks.
  [[nodiscard]] Rgb at(int x, int y) const { return {Raster::at(x, y, 0), Raster::at(x, y, 1), Raster::at(x, y, 2)}; }
};

// The page as pdftoppm shows it (its crop box) at 72 dpi, one pixel a point.
std::optional<Pixmap> render(const std::filesystem::path& pdf) {
  auto raster = testkit::render_pdftoppm(pdf.string(), "-r 72 -cropbox");
  EXPECT_TRUE(raster.has_value());
  if (!raster || raster->channels != 3) return std::nullopt;
  return Pixmap{std::move(*raster)};
}

// Allows each channel to be off by up to 39, leaving room for smoothing by the renderer while
// still telling red, blue, white and black apart.
bool near(Rgb got, Rgb want) {
  return std::abs(got.r - want.r) < 40 && std::abs(got.g - want.g) < 40 &&
         std::abs(got.b - want.b) < 40;
}

TEST(PatchRenderTest, SavedPatchesPassQpdfAndCoverTheRegion) {
  struct Case {
    const char* name;
    PageSetup setup;
    int width;  // displayed size in points
    int height;
  };
  // The crop box is 562 - 50 = 512 wide and 740 - 40 = 700 high, and the quarter turn swaps the
  // sides to 700 x 512.
  const std::vector<Case> cases = {
      {"upright", [](PdfBuilder&) {}, 612, 792},
      {"rotate 90", [](PdfBuilder& b) { b.rotate(90); }, 792, 612},
      {"rotate 270 with a crop box",
       [](PdfBuilder& b) {
         b.rotate(270);
         b.crop_box({50, 40, 562, 740});
       },
       700, 512},
  };
  for (const Case& c : cases) {
    Document doc = build([&c](PdfBuilder& b) {
      // On the upright page the text baseline lies at 792 - 560 = 232, inside the region, so the
      // patch has to hide it. The black square lies outside the region.
      b.content("BT /F1 30 Tf 110 560 Td (Ann Lee) Tj ET 0 0 0 rg 400 20 40 40 re f");
      c.setup(b);
    });
    // Stretched over 200 x 50 points, each picture pixel covers 10 x 5 points and the colours meet
    // at y = 200 + 25 = 225.
    ASSERT_TRUE(add_region_patch(doc, 0, kRegion, two_colour_picture(20, 10), 20, 10).has_value())
        << c.name;
    auto written = write_document(doc);
    ASSERT_TRUE(written.has_value()) << c.name;
    const auto path = testkit::write_temp_file(written->bytes);
    std::string qpdf_output;
    EXPECT_EQ(testkit::qpdf_check(path, &qpdf_output), 0) << c.name << ": " << qpdf_output;
    auto pix = render(path);
    ASSERT_TRUE(pix.has_value()) << c.name;
    // The size is asserted before sampling, since the fixed coordinates below mean something only
    // on a page of the expected shape.
    ASSERT_EQ(pix->width, c.width) << c.name;
    ASSERT_EQ(pix->height, c.height) << c.name;
    const Rgb red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255};
    // Upper half red, lower half blue, edges included; white just outside.
    for (int x : {101, 200, 298}) {
      EXPECT_TRUE(near(pix->at(x, 201), red)) << c.name << " x=" << x;
      // Rows 222 and 228 sit 3 points either side of the colour change at 225, which keeps them
      // clear of any blending there. Red above blue also shows that the picture is not upside
      // down.
      EXPECT_TRUE(near(pix->at(x, 222), red)) << c.name << " x=" << x;
      EXPECT_TRUE(near(pix->at(x, 228), blue)) << c.name << " x=" << x;
      EXPECT_TRUE(near(pix->at(x, 248), blue)) << c.name << " x=" << x;
      EXPECT_TRUE(near(pix->at(x, 196), white)) << c.name << " x=" << x;
      EXPECT_TRUE(near(pix->at(x, 254), white)) << c.name << " x=" << x;
    }
    // The left and right edges are at x = 100 and 300, so these samples lie 4 points outside and
    // catch a patch that is too wide or shifted sideways.
    EXPECT_TRUE(near(pix->at(96, 225), white)) << c.name;
    EXPECT_TRUE(near(pix->at(304, 225), white)) << c.name;
  }
}

}  // namespace
}  // namespace velmora::pdf::textvis
