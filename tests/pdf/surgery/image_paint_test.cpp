// Images through the whole page paint: the worked 100 x 100 grey case (the new image's bytes, the
// old binding pruned, the bar grown over the scrubbed area), images and inline images wholly
// under a rectangle taken out without a new object, every colour space rendered black where it
// was scrubbed with its old samples gone from the saved file, soft and stencil masks, and an image
// inside a form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../images/image_test_fixtures.h"
#include "image_paint_oracles.h"
#include "pdf/content/content.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/pages.h"
#include "pdf/surgery/canonical.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::paint::canonical {
namespace {

using images::testfix::fixture_image;
using images::testfix::fixture_inflate;
using images::testfix::fixture_sample;
using images::testfix::fixture_samples;

// The matrix maps the unit square to 100 x 100 points, so one sample of a 100 x 100 image covers
// one point. Column c starts at x = 100 + c, and row r, counted from the top, ends at y = 700 - r.
constexpr std::string_view kImagePaintWorkedContent = "q 100 0 0 100 100 600 cm /Im0 Do Q";
// User space (120, 620, 140, 640) of a Letter page, in the canonical frame (y from the top).
constexpr CanonicalRect kImagePaintWorkedRect{120, 152, 140, 172};

// The ids are kept beside the document because painting changes it in place: the tests look up the
// page's new content and the original image object afterwards.
struct ImagePaintPage {
  Document doc;
  ObjectId page;
  ObjectId image;
};

// The image is always bound as /Im0, even when `content` draws something else, such as an inline
// image.
ImagePaintPage image_paint_page(Stream image, std::string_view content = kImagePaintWorkedContent) {
  testkit::PdfBuilder b;
  b.add_page().content(content);
  const ObjectId image_id = b.add_object(Object(std::move(image)));
  b.page_dict().set("Resources",
                    Object(testkit::dict_of(
                        {{"XObject", Object(testkit::dict_of({{"Im0", Object(image_id)}}))}})));
  // The page id stays empty here because it is looked up in the finished document, which this line
  // moves into `out`.
  ImagePaintPage out{b.finish(), {}, image_id};
  auto pages = page_list(out.doc);
  EXPECT_TRUE(pages && !pages->empty());
  // EXPECT_TRUE does not stop the function, so the guard is repeated before front() is called.
  if (pages && !pages->empty()) out.page = pages->front();
  return out;
}

// Returns a value, so it cannot use ASSERT_TRUE, which needs a void function. On failure it
// records the error and returns an empty string, and a caller's search for expected text then
// fails too.
std::string image_paint_content(const Document& doc, ObjectId page) {
  auto content = content_for_page(doc, page);
  EXPECT_TRUE(content) << content.error().text();
  return content ? content->bytes : std::string();
}

// The page's /XObject bindings.
const Dictionary* image_paint_xobjects(const Document& doc, ObjectId page) {
  // `page` must name a dictionary object, since the lookup is not checked. /Resources and /XObject
  // may each be direct or a reference, so both go through resolve(); a missing one gives null.
  const Object* res = doc.find(page)->as_dict()->get("Resources");
  const Dictionary* rd = res == nullptr ? nullptr : doc.resolve(*res).as_dict();
  const Object* xo = rd == nullptr ? nullptr : rd->get("XObject");
  return xo == nullptr ? nullptr : doc.resolve(*xo).as_dict();
}

// The row `row`, columns c0 to c1 - 1, of a fixture image's old samples: a run that only the old
// image holds once the scrubbed block is gone.
std::string image_paint_old_run(uint64_t row, uint64_t comps, uint64_t c0 = 20, uint64_t c1 = 40) {
  // Components are the inner loop, matching the byte order of interleaved 8-bit samples: 20
  // columns of CMYK make an 80-byte run. The row and columns must lie inside the scrubbed block,
  // or the run would rightly survive in the kept samples.
  std::string run;
  for (uint64_t c = c0; c < c1; ++c)
    for (uint64_t k = 0; k < comps; ++k)
      run.push_back(static_cast<char>(fixture_sample(c, row, k)));
  return run;
}

using testkit::image_paint_saved_and_rendered;

TEST(ImagePaintTest, WorkedCaseScrubsTheBlockPrunesTheOldImageAndGrowsTheBar) {
  ImagePaintPage p = image_paint_page(images::testfix::fixture_gray(100, 100));
  const std::vector<CanonicalRect> rects{kImagePaintWorkedRect};
  // The first list holds the rectangles to remove, the second the bars to draw; this test passes
  // the same one for both.
  auto out = paint_page_canonical_split(p.doc, 0, rects, rects, 0);
  ASSERT_TRUE(out) << out.error().text();
  const std::string content = image_paint_content(p.doc, p.page);
  EXPECT_NE(content.find("/Im0R1 Do"), std::string::npos) << content;
  // The rectangle 120 620 20 20 gains one point on each side: 120 - 1, 620 - 1, and 20 + 2 for
  // width and height.
  EXPECT_NE(content.find("119 619 22 22 re"), std::string::npos) << content;

  const Dictionary* xobjects = image_paint_xobjects(p.doc, p.page);
  ASSERT_NE(xobjects, nullptr);
  EXPECT_EQ(xobjects->get("Im0"), nullptr) << "the old image is no longer bound";
  const Object* fresh = xobjects->get("Im0R1");
  ASSERT_TRUE(fresh != nullptr && fresh->as_ref() != nullptr);
  const Stream* image = p.doc.find(*fresh->as_ref())->as_stream();
  ASSERT_NE(image, nullptr);
  const std::string samples = fixture_inflate(*image);
  const std::string before = fixture_samples(100, 100, 1);
  // This has to stop the test on a mismatch, because the loop below indexes both strings with the
  // same offsets.
  ASSERT_EQ(samples.size(), before.size());
  for (uint64_t r = 0; r < 100; ++r)
    for (uint64_t c = 0; c < 100; ++c) {
      // User y 620 to 640 lies 60 to 80 points below the image's top edge at 700, giving rows 60
      // to 79; x 120 to 140 gives columns 20 to 39.
      const bool in = r >= 60 && r < 80 && c >= 20 && c < 40;
      ASSERT_EQ(samples[r * 100 + c], in ? '\0' : before[r * 100 + c]) << r << "," << c;
    }
  EXPECT_EQ(*p.doc.find(p.image)->as_stream(), images::testfix::fixture_gray(100, 100))
      << "the shared image object is never changed";

  // Row 65 is inside the block. The old image object is still in the document, as just checked, so
  // the run can be absent from the file only if saving leaves that object out.
  const auto raster = image_paint_saved_and_rendered(p.doc, image_paint_old_run(65, 1));
  // With the oracles off the helper returns nothing, so the raster check must be skipped; the save
  // has still been tested.
  if (!testkit::kOracles) return;
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ(raster->at(130, 162), 0);
}

// The rectangle is the whole Letter page and no bars are given, so whatever is left in the content
// comes from the removal alone.
TEST(ImagePaintTest, WhollyCoveredImagesAreTakenOutWithoutANewObject) {
  const std::vector<CanonicalRect> page_rect{{0, 0, 612, 792}};
  for (const std::string_view content :
       {kImagePaintWorkedContent,
        std::string_view("q 100 0 0 100 100 600 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x7f\x7f EI Q")}) {
    SCOPED_TRACE(content);
    ImagePaintPage p = image_paint_page(images::testfix::fixture_gray(10, 10), content);
    // Object numbers are compared before and after, so a blank replacement image added as a new
    // object would be noticed.
    const uint32_t max_before = p.doc.max_object_number();
    auto out = paint_page_canonical_split(p.doc, 0, page_rect, {}, 0);
    ASSERT_TRUE(out) << out.error().text();
    const std::string after = image_paint_content(p.doc, p.page);
    EXPECT_EQ(after.find("Do"), std::string::npos) << after;
    EXPECT_EQ(after.find("BI"), std::string::npos) << after;
    // With q and Q adjacent, the cm that placed the image has gone as well.
    EXPECT_NE(after.find("q\nQ"), std::string::npos) << after;
    EXPECT_EQ(p.doc.max_object_number(), max_before);
  }
}

TEST(ImagePaintTest, EveryColourSpaceRendersBlackWhereScrubbedAndLosesItsOldSamples) {
  struct Case {
    std::string_view label;
    uint64_t comps;
    Object color_space;
  };
  // A palette of 256 entries whose entry 0 is black: the fill is that index.
  std::string palette(256 * 3, '\x80');
  // The other entries are mid grey, so kept pixels with a nonzero index stay distinguishable from
  // the black fill.
  palette[0] = palette[1] = palette[2] = '\0';
  const Case cases[] = {
      {"DeviceGray", 1, testkit::name("DeviceGray")},
      {"DeviceRGB", 3, testkit::name("DeviceRGB")},
      {"DeviceCMYK", 4, testkit::name("DeviceCMYK")},
      {"Indexed", 1,
       Object(Array{testkit::name("Indexed"), testkit::name("DeviceRGB"), Object(int64_t{255}),
                    Object(String{palette, true})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The colour space name passed here is replaced at once, since the Indexed case needs an
    // array. The sample count follows `comps`, so the data length fits the final colour space.
    Stream image = fixture_image(100, 100, "DeviceGray", fixture_samples(100, 100, c.comps));
    image.dict.set("ColorSpace", c.color_space);
    ImagePaintPage p = image_paint_page(std::move(image));
    const std::vector<CanonicalRect> rects{kImagePaintWorkedRect};
    // Removal only: no bar over the area, so the rendering shows the scrubbed samples themselves.
    auto out = paint_page_canonical_split(p.doc, 0, rects, {}, 0);
    ASSERT_TRUE(out) << out.error().text();
    // Rendering is checked instead of sample bytes because black is encoded differently per space:
    // zero bytes are black in DeviceRGB but white in DeviceCMYK.
    const auto raster = image_paint_saved_and_rendered(p.doc, image_paint_old_run(65, c.comps));
    if (!testkit::kOracles) continue;
    ASSERT_TRUE(raster.has_value());
    EXPECT_LE(raster->at(130, 162), 8) << "scrubbed area";
    // This pixel falls on column 5, row 13, outside the block; without it an image turned entirely
    // black would pass.
    EXPECT_GT(raster->at(105, 105), 8) << "kept image area";
  }
}

TEST(ImagePaintTest, MaskedImagesShowBlackWhereScrubbed) {
  struct Case {
    std::string_view label;
    std::string_view key;
    Stream mask;
  };
  // A soft mask that hides the whole image, and a stencil that masks it all out: the scrubbed block
  // turns opaque or painted, so the black fill shows there and only there.
  const Case cases[] = {
      {"soft mask", "SMask", fixture_image(100, 100, "DeviceGray", std::string(100u * 100u, '\0'))},
      {"stencil mask", "Mask", images::testfix::fixture_stencil(100, 100, 0xff)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content(kImagePaintWorkedContent);
    const ObjectId mask_id = b.add_object(Object(c.mask));
    Stream image = images::testfix::fixture_gray(100, 100);
    // The mask has the image's dimensions, so the block covers the same rows and columns in both.
    image.dict.set(std::string(c.key), Object(mask_id));
    const ObjectId image_id = b.add_object(Object(std::move(image)));
    b.page_dict().set("Resources",
                      Object(testkit::dict_of(
                          {{"XObject", Object(testkit::dict_of({{"Im0", Object(image_id)}}))}})));
    Document doc = b.finish();
    const std::vector<CanonicalRect> rects{kImagePaintWorkedRect};
    auto out = paint_page_canonical_split(doc, 0, rects, {}, 0);
    ASSERT_TRUE(out) << out.error().text();
    const auto raster = image_paint_saved_and_rendered(doc, image_paint_old_run(65, 1));
    if (!testkit::kOracles) continue;
    ASSERT_TRUE(raster.has_value());
    // Black appears only if the image samples were filled and the mask was opened over them;
    // filling the image alone would leave the white page showing.
    EXPECT_EQ(raster->at(130, 162), 0) << "scrubbed area";
    EXPECT_EQ(raster->at(105, 105), 255) << "the rest stays masked out";
  }
}

TEST(ImagePaintTest, ImageInAFormIsScrubbedInTheFormCopy) {
  testkit::PdfBuilder b;
  // The page supplies the translation and the form the scaling. Together they place the image as
  // in the worked case, so the same rectangle, old run and pixel positions apply.
  b.add_page().content("q 1 0 0 1 100 600 cm /Fm0 Do Q");
  const ObjectId image_id = b.add_object(Object(images::testfix::fixture_gray(100, 100)));
  Stream form;
  form.dict = testkit::dict_of(
      {{"Type", testkit::name("XObject")},
       {"Subtype", testkit::name("Form")},
       {"BBox", testkit::rect_array({0, 0, 100, 100})},
       {"Resources", Object(testkit::dict_of(
                         {{"XObject", Object(testkit::dict_of({{"Im0", Object(image_id)}}))}}))}});
  form.data = "q 100 0 0 100 0 0 cm /Im0 Do Q";
  const ObjectId form_id = b.add_object(Object(std::move(form)));
  b.page_dict().set("Resources",
                    Object(testkit::dict_of(
                        {{"XObject", Object(testkit::dict_of({{"Fm0", Object(form_id)}}))}})));
  Document doc = b.finish();
  const std::vector<CanonicalRect> rects{kImagePaintWorkedRect};
  auto out = paint_page_canonical_split(doc, 0, rects, {}, 0);
  ASSERT_TRUE(out) << out.error().text();
  const auto raster = image_paint_saved_and_rendered(doc, image_paint_old_run(65, 1));
  if (!testkit::kOracles) return;
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ(raster->at(130, 162), 0) << "scrubbed area";
  EXPECT_GT(raster->at(105, 105), 0) << "kept image area";
}

TEST(ImagePaintTest, ImageInATextPatternCellIsScrubbedInPlace) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("/Pattern cs /P1 scn 100 680 200 30 re f");
  // The cell reuses the page's font object. Its text matters: a cell that draws an image but shows
  // no text makes the paint refuse a page with removal rectangles.
  const ObjectId font =
      *b.page_dict().get("Resources")->as_dict()->get("Font")->as_dict()->get("F1")->as_ref();
  const ObjectId image_id = b.add_object(Object(images::testfix::fixture_gray(100, 100)));
  Stream cell;
  cell.dict = testkit::dict_of(
      {{"PatternType", Object(int64_t{1})},
       {"PaintType", Object(int64_t{1})},
       {"TilingType", Object(int64_t{1})},
       {"BBox", testkit::rect_array({0, 0, 200, 30})},
       {"XStep", testkit::number(400)},
       {"YStep", testkit::number(400)},
       {"Matrix", Object(Array{testkit::number(1), testkit::number(0), testkit::number(0),
                               testkit::number(1), testkit::number(100), testkit::number(680)})},
       {"Resources", Object(testkit::dict_of(
                         {{"Font", Object(testkit::dict_of({{"F1", Object(font)}}))},
                          {"XObject", Object(testkit::dict_of({{"Im0", Object(image_id)}}))}}))}});
  // The image fills the cell; the text sits at its right end, away from the rectangle.
  cell.data = "q 200 0 0 30 0 0 cm /Im0 Do Q BT /F1 8 Tf 150 10 Td (Cell) Tj ET";
  const ObjectId cell_id = b.add_object(Object(std::move(cell)));
  // The pattern is added to the existing resources, because replacing them would drop the page's
  // font binding.
  b.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("Pattern", Object(testkit::dict_of({{"P1", Object(cell_id)}})));
  Document doc = b.finish();
  // User space (120, 685, 140, 700): cell space (20, 5, 40, 20), image columns 10 to 19 and rows
  // 33 to 83.
  const std::vector<CanonicalRect> rects{{120, 92, 140, 107}};
  // A column is 2 points wide and a row 0.3 high. Cell x 20 to 40 gives columns 10 to 19; the top
  // edge is (30 - 20) / 0.3 = 33.3 rows down and the bottom 83.3, and the partly covered rows 33
  // and 83 count too.
  auto out = paint_page_canonical_split(doc, 0, rects, {}, 0);
  ASSERT_TRUE(out) << out.error().text();
  // The cell is looked up under its original id, since its stream is rewritten in place while the
  // image gets a new name.
  const Stream* rewritten = doc.find(cell_id)->as_stream();
  ASSERT_NE(rewritten, nullptr);
  EXPECT_NE(rewritten->data.find("/Im0R1 Do"), std::string::npos) << rewritten->data;
  // The default columns 20 to 39 are kept in this layout, so the run is taken from columns 10 to
  // 19.
  const auto raster = image_paint_saved_and_rendered(doc, image_paint_old_run(50, 1, 10, 20));
  if (!testkit::kOracles) return;
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ(raster->at(130, 100), 0) << "scrubbed area";
  EXPECT_GT(raster->at(105, 100), 0) << "kept image area";
}

}  // namespace
}  // namespace velmora::pdf::paint::canonical
