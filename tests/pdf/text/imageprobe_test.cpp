// The image probe walk: images placed by the matrix (XObjects, inline
// images, inside forms), text operators in and out of render mode 3, saves,
// form nesting and cycles, name maps inherited up the page tree and laid
// over inside forms, unreadable streams, the walk budget; and the placements
// checked against pdfimages on a file built here. Fixture PDFs are built
// from object bodies in code.
#include "pdf/text/imageprobe.h"

#include <unistd.h>
#include <cmath>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/pdf_error.h"
#include "support/corpus.h"
#include "support/pdf_objects.h"
#include "support/tools.h"

namespace velmora::pdf::stext {
namespace {

using velmora::testkit::load_objects;
using velmora::testkit::pdf_from_objects;
using velmora::testkit::stream_body;

const std::string kImage = stream_body(
    "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8",
    "abcd");
const std::string kMaskImage = stream_body(
    "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ImageMask true /BitsPerComponent 1", "x");
const std::string kInline = "BI /W 1 /H 1 /CS /G /BPC 8 ID x EI";

using velmora::testkit::one_page_bodies;

constexpr ObjectId kPage{3, 0};

// The probe of the page's content (object 4) from the identity, mode 0.
ImageProbe probe_page(const Document& doc) {
  const Object* content = doc.find(ObjectId{4, 0});
  EXPECT_NE(content, nullptr);
  ImageProbe probe;
  if (content == nullptr || !content->is_stream()) return probe;
  std::vector<ObjectId> forms;
  Mat3 ctm = Mat3::identity();
  image_probe_walk(doc, content->as_stream()->data,
                   collect_xobject_map_with_inheritance(doc, kPage), forms, 0, ctm, 0, probe);
  EXPECT_TRUE(forms.empty());
  EXPECT_EQ(probe.images.size(), probe.image_draws);
  EXPECT_EQ(probe.sources.size(), probe.image_draws);
  return probe;
}

ImageProbe probe_of(std::string_view content, std::string_view page_entries = "",
                    std::vector<std::string> extra = {}) {
  return probe_page(load_objects(one_page_bodies(content, page_entries, std::move(extra))));
}

const std::string kImRes = "/Resources << /XObject << /Im 5 0 R >> >>";
const RegionSource kIm5 = XObjectSource{ObjectId{5, 0}};

struct DrawCase {
  std::string name;
  std::string content;
  std::vector<ImageDraw> draws;
};

class Placement : public ::testing::TestWithParam<DrawCase> {};

TEST_P(Placement, ImagesLandWhereTheMatrixPutsThem) {
  const ImageProbe p = probe_of(GetParam().content, kImRes, {kImage});
  EXPECT_EQ(p.images, GetParam().draws);
  for (const RegionSource& s : p.sources) EXPECT_EQ(s, kIm5);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, Placement,
    ::testing::Values(
        DrawCase{"Identity", "/Im Do", {{1, 0, 0, 1, 1}}},
        DrawCase{"DrawnTwiceCountsTwice", "/Im Do /Im Do", {{1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}}},
        // The restore brings back the identity for the second draw.
        DrawCase{"FullPageThenRestored",
                 "q 612 0 0 792 0 0 cm /Im Do Q /Im Do",
                 {{484704, 0, 0, 612, 792}, {1, 0, 0, 1, 1}}},
        DrawCase{"Composed", "2 0 0 3 10 20 cm 1 0 0 1 5 5 cm /Im Do", {{6, 20, 35, 22, 38}}},
        DrawCase{"QuarterTurn", "0 1 -1 0 100 0 cm /Im Do", {{1, 99, 0, 100, 1}}},
        // Five operands: ignored. A name among six: read as 0.
        DrawCase{"FiveOperandsIgnored", "2 0 0 2 0 cm /Im Do", {{1, 0, 0, 1, 1}}},
        DrawCase{"NameOperandIsZero", "2 0 0 /X 0 0 cm /Im Do", {{0, 0, 0, 2, 0}}},
        DrawCase{"SurplusRestore", "Q Q 2 0 0 2 0 0 cm /Im Do", {{4, 0, 0, 2, 2}}},
        DrawCase{"UnknownNameIgnored", "/Nope Do (x) Do /Im Do", {{1, 0, 0, 1, 1}}}),
    [](const auto& info) { return info.param.name; });

TEST(ImageProbe, InlineImagesAndMasksCount) {
  const ImageProbe p = probe_of("q 10 0 0 10 0 0 cm " + kInline + " Q /M Do",
                                "/Resources << /XObject << /M 5 0 R >> >>", {kMaskImage});
  EXPECT_EQ(p.images, (std::vector<ImageDraw>{{100, 0, 0, 10, 10}, {1, 0, 0, 1, 1}}));
  EXPECT_EQ(p.sources, (std::vector<RegionSource>{InlineSource{}, kIm5}));
}

TEST(ImageProbe, TextOperatorsCountedByRenderMode) {
  struct Case {
    std::string content;
    uint64_t text_ops;
    uint64_t invisible;
  };
  const std::vector<Case> cases = {
      {"BT (a) Tj [(b)] TJ (c) ' 1 2 (d) \" ET", 4, 0},
      {"BT 3 Tr (a) Tj 0 Tr (b) Tj ET", 2, 1},
      {"q 3 Tr Q BT (a) Tj ET", 1, 0},
      // A real truncates towards zero; a non-number is 0.
      {"3.7 Tr (a) Tj /X Tr (b) Tj", 2, 1},
      {"-3 Tr (a) Tj 2.9 Tr (b) Tj", 2, 0},
  };
  for (const Case& c : cases) {
    const ImageProbe p = probe_of(c.content);
    EXPECT_EQ(p.text_ops, c.text_ops) << c.content;
    EXPECT_EQ(p.invisible_text_ops, c.invisible) << c.content;
    EXPECT_EQ(p.image_draws, 0u);
  }
}

TEST(ImageProbe, UnparsableStreamContributesNothing) {
  const ImageProbe p = probe_of("/Im Do (a) Tj BI /W 1 /H 1 ID x", kImRes, {kImage});
  EXPECT_EQ(p.image_draws, 0u);
  EXPECT_EQ(p.text_ops, 0u);
  EXPECT_FALSE(p.truncated);
}

TEST(ImageProbe, NonStreamsAndOtherSubtypesAreIgnored) {
  const ImageProbe p =
      probe_of("/D Do /P Do /N Do /Im Do",
               "/Resources << /XObject << /D 5 0 R /P 6 0 R /N 7 0 R /Im 8 0 R >> >>",
               {"<< /Subtype /Image >>", stream_body("/Subtype /PS", ""),
                stream_body("/Subtype (Image)", ""), kImage});
  EXPECT_EQ(p.sources, (std::vector<RegionSource>{XObjectSource{ObjectId{8, 0}}}));
}

// ---- forms ------------------------------------------------------------

std::string form(std::string_view entries, std::string_view content) {
  return stream_body(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] {}", entries),
                     content);
}

TEST(ImageProbe, FormsPlaceImagesByTheirMatrix) {
  const ImageProbe p = probe_of(
      "1 0 0 1 100 0 cm /Fm Do /Fr Do", "/Resources << /XObject << /Fm 6 0 R /Fr 7 0 R >> >>",
      {kImage, form("/Matrix [2 0 0 2 10 10] /Resources << /XObject << /Im 5 0 R >> >>", "/Im Do"),
       // A /Matrix given by reference is not read: the current matrix holds.
       form("/Matrix 8 0 R /Resources << /XObject << /Im 5 0 R >> >>", "/Im Do"), "[3 0 0 3 0 0]"});
  EXPECT_EQ(p.images, (std::vector<ImageDraw>{{4, 110, 10, 112, 12}, {1, 100, 0, 101, 1}}));
  EXPECT_EQ(p.sources, (std::vector<RegionSource>{kIm5, kIm5}));
}

// What the form does to the matrix and the mode stays inside it; the mode in
// force at the Do carries in.
TEST(ImageProbe, FormStateDoesNotLeak) {
  const ImageProbe p = probe_of("3 Tr /Fm Do 0 Tr /Fm Do /Im Do (x) Tj",
                                "/Resources << /XObject << /Im 5 0 R /Fm 6 0 R >> >>",
                                {kImage, form("", "(a) Tj 5 0 0 5 0 0 cm 3 Tr")});
  EXPECT_EQ(p.text_ops, 3u);
  EXPECT_EQ(p.invisible_text_ops, 1u);
  EXPECT_EQ(p.images, (std::vector<ImageDraw>{{1, 0, 0, 1, 1}}));
}

TEST(ImageProbe, FormNamesOverrideThePagesInsideTheFormOnly) {
  const ImageProbe p = probe_of(
      "/Im Do /Fm Do /Im Do", "/Resources << /XObject << /Im 5 0 R /Fm 6 0 R >> >>",
      {kImage, form("/Resources << /XObject << /Im 7 0 R >> >>", "/Im Do /Fm Do"), kMaskImage});
  EXPECT_EQ(p.sources, (std::vector<RegionSource>{kIm5, XObjectSource{ObjectId{7, 0}}, kIm5}));
}

TEST(ImageProbe, SelfDrawingFormIsWalkedOncePerPath) {
  const ImageProbe p = probe_of(
      "/Fm Do /Fm Do", "/Resources << /XObject << /Fm 6 0 R >> >>",
      {kImage, form("/Resources << /XObject << /Im 5 0 R /Fm 6 0 R >> >>", "/Im Do /Fm Do")});
  EXPECT_EQ(p.image_draws, 2u);
}

// Forms 6 to 10 each draw the image and the next form: levels 1 to 4 are
// walked, the fifth contributes nothing.
TEST(ImageProbe, FormsNestAtMostFourDeep) {
  std::vector<std::string> extra = {kImage};
  for (int i = 0; i < 5; ++i) {
    extra.push_back(form(fmt::format("/Resources << /XObject << /Im 5 0 R /N {} 0 R >> >>", 7 + i),
                         "/Im Do /N Do"));
  }
  const ImageProbe p = probe_of("/N Do", "/Resources << /XObject << /N 6 0 R >> >>", extra);
  EXPECT_EQ(p.image_draws, 4u);
}

TEST(ImageProbe, UnreadableFormIsSkipped) {
  const ImageProbe p = probe_of(
      "/Fm Do /Im Do", "/Resources << /XObject << /Im 5 0 R /Fm 6 0 R >> >>",
      {kImage, stream_body("/Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode", "not zlib")});
  EXPECT_EQ(p.sources, (std::vector<RegionSource>{kIm5}));
}

// Three levels of forms each drawn 200 times: the walk stops at the
// operation budget and says so, instead of walking 1.6 billion operations.
TEST(ImageProbe, FormFanOutStopsAtTheBudget) {
  std::string draws;
  for (int i = 0; i < 200; ++i) draws += "/N Do\n";
  std::string leaf = "/Im Do\n";
  for (int i = 0; i < 199; ++i) leaf += "0 0 m\n";
  const ImageProbe p = probe_of(draws, "/Resources << /XObject << /N 6 0 R >> >>",
                                {kImage, form("/Resources << /XObject << /N 7 0 R >> >>", draws),
                                 form("/Resources << /XObject << /N 8 0 R >> >>", draws),
                                 form("/Resources << /XObject << /Im 5 0 R >> >>", leaf)});
  EXPECT_TRUE(p.truncated);
  EXPECT_LE(p.ops_walked, kMaxProbeOps);
  // Each leaf walked whole adds 200 operations and one image.
  EXPECT_GT(p.image_draws, kMaxProbeOps / 200 - 300);
  EXPECT_LE(p.image_draws, kMaxProbeOps / 200);
}

// ---- the page's name map ------------------------------------------------

TEST(XObjectMap, NearestDefinitionWinsUpThePageTree) {
  const Document doc = load_objects(
      one_page_bodies("", "/Resources << /XObject << /A 5 0 R >> >>", {kImage, kImage, kImage},
                  "/Resources << /XObject << /A 6 0 R /B 7 0 R >> >>"));
  const XObjectMap m = collect_xobject_map_with_inheritance(doc, kPage);
  EXPECT_EQ(m, (XObjectMap{{"A", ObjectId{5, 0}}, {"B", ObjectId{7, 0}}}));
}

TEST(XObjectMap, StopsAtWhatCannotBeRead) {
  // The page is not a dictionary: nothing.
  Document doc =
      load_objects(one_page_bodies("", "", {kImage}, "/Resources << /XObject << /A 5 0 R >> >>"));
  doc.objects[kPage] = Object(Array{});
  EXPECT_TRUE(collect_xobject_map_with_inheritance(doc, kPage).empty());
  // A /Parent that is not a reference ends the climb.
  const Document direct = load_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent << /Resources << /XObject << /A 4 0 R >> >> >> >>", kImage});
  EXPECT_TRUE(collect_xobject_map_with_inheritance(direct, kPage).empty());
  // A missing page.
  EXPECT_TRUE(collect_xobject_map_with_inheritance(direct, ObjectId{40, 0}).empty());
}

// ---- against pdfimages --------------------------------------------------

// pdfimages -list gives, per drawn image, its pixel size and its resolution
// from the placement: width * 72 / placed width. Axis-aligned placements
// make that the walk's box width, so both must agree draw for draw.
TEST(ImageProbe, PlacementsAgreeWithPdfimages) {
  const std::string big = stream_body(
      "/Type /XObject /Subtype /Image /Width 10 /Height 20 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      std::string(200, 'x'));
  const std::vector<std::string> bodies = one_page_bodies(
      "q 72 0 0 144 10 10 cm /Im Do Q q 36 0 0 36 300 300 cm /Im Do Q "
      "q 20 0 0 20 0 0 cm BI /W 4 /H 2 /CS /G /BPC 8 ID abcdefgh EI Q /Fm Do",
      "/Resources << /XObject << /Im 5 0 R /Fm 6 0 R >> >>",
      {big, form("/Matrix [4 0 0 2 0 0] /Resources << /XObject << /Im 5 0 R >> >>",
                 "q 18 0 0 36 0 0 cm /Im Do Q")});
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            fmt::format("imageprobe_pdfimages_{}.pdf", ::getpid()))
                               .string();
  {
    std::ofstream out(path, std::ios::binary);
    out << pdf_from_objects(bodies);
  }
  const auto listed =
      velmora::testkit::run_tool("pdfimages -list " + velmora::testkit::shell_quote(path));
  ASSERT_TRUE(listed.ok()) << listed.output;
  std::vector<std::pair<int, int>> oracle;  // (x-ppi, y-ppi)
  std::vector<std::pair<int, int>> sizes;
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream cols(line);
    std::string page, num, type, color, comp, bpc, enc, interp, obj;
    int width = 0;
    int height = 0;
    int xppi = 0;
    int yppi = 0;
    if (!(cols >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
          obj) ||
        type != "image") {
      continue;
    }
    // An inline image has "[inline]" where others have number and generation.
    std::string gen;
    if (obj != "[inline]" && !(cols >> gen)) continue;
    if (!(cols >> xppi >> yppi)) continue;
    oracle.emplace_back(xppi, yppi);
    sizes.emplace_back(width, height);
  }

  const ImageProbe p = probe_page(load_objects(bodies));
  ASSERT_EQ(p.images.size(), oracle.size()) << listed.output;
  for (size_t i = 0; i < oracle.size(); ++i) {
    const ImageDraw& d = p.images[i];
    const auto [w, h] = sizes[i];
    EXPECT_EQ(std::lround(w * 72 / (d.x1 - d.x0)), oracle[i].first) << i;
    EXPECT_EQ(std::lround(h * 72 / (d.y1 - d.y0)), oracle[i].second) << i;
  }
  std::remove(path.c_str());
}

// The images pdfimages lists per page (page from 1, then "num gen" or
// "inline" per drawn image or stencil mask), skipping /SMask and /Mask rows,
// which the probe does not look at.
std::map<int, std::vector<std::string>> pdfimages_sources(const std::filesystem::path& file) {
  const auto listed =
      velmora::testkit::run_tool("pdfimages -list " + velmora::testkit::shell_quote(file.string()));
  EXPECT_TRUE(listed.ok()) << file;
  std::map<int, std::vector<std::string>> out;
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream cols(line);
    int page = 0;
    std::string num, type, width, height, color, comp, bpc, enc, interp, obj, gen;
    if (!(cols >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
          obj)) {
      continue;
    }
    if (type != "image" && type != "stencil") continue;
    if (obj == "[inline]") {
      out[page].push_back("inline");
    } else if (cols >> gen) {
      out[page].push_back(obj + " " + gen);
    }
  }
  return out;
}

// Real files whose content poppler reads without complaint: every page's
// draws, in order and by source, are the ones pdfimages lists.
TEST(ImageProbe, CorpusDrawsAgreeWithPdfimages) {
  const std::filesystem::path root(VELMORA_CORPUS_DIR);
  const std::vector<std::string> files = {
      "sample-files/003-pdflatex-image/pdflatex-image.pdf",
      "sample-files/007-imagemagick-images/imagemagick-images.pdf",
      "sample-files/008-reportlab-inline-image/inline-image.pdf",
      "sample-files/011-google-doc-document/google-doc-document.pdf",
      "qpdf/qpdf/qtest/qpdf/inline-images.pdf",
  };
  for (const std::string& name : files) {
    const std::filesystem::path file = root / name;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus not present: " << file;
    auto doc = load_from_memory(velmora::testkit::read_file(file), {});
    ASSERT_TRUE(doc.has_value()) << name;
    auto pages = page_list(*doc);
    ASSERT_TRUE(pages.has_value()) << name;
    std::map<int, std::vector<std::string>> ours;
    for (size_t i = 0; i < pages->size(); ++i) {
      auto content = content_for_page(*doc, (*pages)[i]);
      ASSERT_TRUE(content.has_value()) << name << " page " << i;
      ImageProbe probe;
      std::vector<ObjectId> forms;
      Mat3 ctm = Mat3::identity();
      image_probe_walk(*doc, content->bytes,
                       collect_xobject_map_with_inheritance(*doc, (*pages)[i]), forms, 0, ctm, 0,
                       probe);
      EXPECT_FALSE(probe.truncated);
      for (const RegionSource& s : probe.sources) {
        const auto* x = std::get_if<XObjectSource>(&s);
        ours[static_cast<int>(i) + 1].push_back(x ? fmt::format("{} {}", x->id.num, x->id.gen)
                                                  : "inline");
      }
    }
    EXPECT_EQ(ours, pdfimages_sources(file)) << name;
  }
}

}  // namespace
}  // namespace velmora::pdf::stext
