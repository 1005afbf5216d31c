// A picture on a text page that no text layer covers: three lines of text rendered into a 400 x 100
// point image, one line holding an SSN, drawn on a page whose own text layer says other things. The
// real program reads the picture by OCR and removes the SSN from its pixels in every encoding the
// image may be stored in; an outside reader (pdfimages, then tesseract on every extracted image)
// no longer reads the SSN while the picture's other lines and the page's text layer are still
// there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/imagetier/png_decode.h"
#include "pdf/images/dct_fixtures.h"
#include "pdf/images/fax_fixtures.h"
#include "pdf/objmodel/filters.h"
#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using testkit::dict_of;
using testkit::name;

constexpr std::string_view kPictureSsn = "123-45-6789";
constexpr int kPictureDpi = 200;

// The picture's lines as 20 pt Helvetica on a 400 x 100 pt page, as grey pixels (one byte each).
struct GreyPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string grey;
};

GreyPicture picture_of_lines() {
  testkit::PdfBuilder builder;
  builder.add_page(testkit::Rect{0, 0, 400, 100}).font("F1");
  builder.content(fmt::format(
      "BT /F1 20 Tf 20 72 Td (Shipment notes for March) Tj ET\n"
      "BT /F1 20 Tf 20 44 Td (Employee SSN {}) Tj ET\n"
      "BT /F1 20 Tf 20 16 Td (Delivered to the loading dock) Tj ET\n",
      kPictureSsn));
  auto render = PdfKitRasterizer::spawn(std::string(VELMORA_BIN_DIR) + "/velmora-render");
  EXPECT_TRUE(render.has_value());
  if (!render) return {};
  auto page = render->rasterize_pdf_page(builder.build(), 0, kPictureDpi);
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().message());
  if (!page) return {};
  auto decoded = imagetier::decode_png(page->png);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error());
  if (!decoded) return {};
  GreyPicture out{decoded->width, decoded->height, {}};
  const size_t channels = decoded->layout == imagetier::PixelLayout::Gray8        ? 1
                          : decoded->layout == imagetier::PixelLayout::GrayAlpha8 ? 2
                          : decoded->layout == imagetier::PixelLayout::Rgb8       ? 3
                                                                                  : 4;
  EXPECT_TRUE(decoded->layout == imagetier::PixelLayout::Gray8 ||
              decoded->layout == imagetier::PixelLayout::GrayAlpha8 ||
              decoded->layout == imagetier::PixelLayout::Rgb8 ||
              decoded->layout == imagetier::PixelLayout::Rgba8);
  const size_t n = size_t{out.width} * out.height;
  out.grey.resize(n);
  for (size_t i = 0; i < n; ++i) out.grey[i] = decoded->samples[i * channels];
  return out;
}

bool picture_ink(const GreyPicture& p, size_t i) {
  return static_cast<unsigned char>(p.grey[i]) < 128;
}

// Packed rows of one bit a pixel, most significant bit first; `ink_bit` is the value of an inked
// pixel.
std::string picture_bits(const GreyPicture& p, bool ink_bit) {
  const size_t stride = (size_t{p.width} + 7) / 8;
  std::string bits(stride * p.height, ink_bit ? '\0' : '\xff');
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      if (!picture_ink(p, size_t{y} * p.width + x)) continue;
      char& byte = bits[y * stride + x / 8];
      const auto mask = static_cast<char>(0x80 >> (x % 8));
      byte = ink_bit ? static_cast<char>(byte | mask) : static_cast<char>(byte & ~mask);
    }
  }
  return bits;
}

std::string picture_rgb(const GreyPicture& p) {
  std::string rgb;
  rgb.reserve(p.grey.size() * 3);
  // Dark blue ink on a cream ground: a colour picture, not grey stored as RGB.
  for (size_t i = 0; i < p.grey.size(); ++i) {
    const auto v = static_cast<unsigned char>(p.grey[i]);
    rgb.push_back(static_cast<char>(v * 235 / 255 + 10));
    rgb.push_back(static_cast<char>(v * 225 / 255 + 15));
    rgb.push_back(static_cast<char>(v * 160 / 255 + 70));
  }
  return rgb;
}

// The image dictionary of the picture; the encoding case adds its colour and filter entries.
pdf::Dictionary picture_dict(const GreyPicture& p) {
  return dict_of({{"Type", name("XObject")},
                  {"Subtype", name("Image")},
                  {"Width", pdf::Object(static_cast<int64_t>(p.width))},
                  {"Height", pdf::Object(static_cast<int64_t>(p.height))}});
}

struct PictureEncoding {
  std::string label;
  pdf::Stream image;
  std::string paint = "0 g";  // the fill colour a stencil mask paints with
};

std::vector<PictureEncoding> picture_encodings(const GreyPicture& p) {
  std::vector<PictureEncoding> out;
  {
    pdf::Dictionary d = picture_dict(p);
    d.set("ColorSpace", name("DeviceRGB"));
    d.set("BitsPerComponent", pdf::Object(int64_t{8}));
    d.set("Filter", name("DCTDecode"));
    testkit::dct::DctJpegSpec spec;
    spec.width = static_cast<int>(p.width);
    spec.height = static_cast<int>(p.height);
    out.push_back({"JPEG", pdf::Stream{std::move(d), testkit::dct::dct_make_jpeg(spec, picture_rgb(p))}});
  }
  {
    pdf::Dictionary d = picture_dict(p);
    d.set("ColorSpace", name("DeviceRGB"));
    d.set("BitsPerComponent", pdf::Object(int64_t{8}));
    d.set("Filter", name("FlateDecode"));
    out.push_back({"Flate RGB", pdf::Stream{std::move(d), pdf::flate_encode(picture_rgb(p))}});
  }
  {
    // Sixteen greys, one index a pixel.
    std::string palette;
    for (int i = 0; i < 16; ++i) palette.append(3, static_cast<char>(i * 17));
    std::string indexes;
    for (const char v : p.grey) indexes.push_back(static_cast<char>(static_cast<unsigned char>(v) / 16));
    pdf::Dictionary d = picture_dict(p);
    d.set("ColorSpace", pdf::Object(pdf::Array{name("Indexed"), name("DeviceRGB"),
                                               pdf::Object(int64_t{15}), testkit::hex_literal(palette)}));
    d.set("BitsPerComponent", pdf::Object(int64_t{8}));
    d.set("Filter", name("FlateDecode"));
    out.push_back({"indexed", pdf::Stream{std::move(d), pdf::flate_encode(indexes)}});
  }
  {
    pdf::Dictionary d = picture_dict(p);
    d.set("ColorSpace", name("DeviceGray"));
    d.set("BitsPerComponent", pdf::Object(int64_t{1}));
    d.set("Filter", name("FlateDecode"));
    out.push_back({"1-bit", pdf::Stream{std::move(d), pdf::flate_encode(picture_bits(p, false))}});
  }
  {
    testkit::fax::FaxSource src{p.width, p.height, picture_bits(p, true)};
    pdf::Dictionary d = picture_dict(p);
    d.set("ColorSpace", name("DeviceGray"));
    d.set("BitsPerComponent", pdf::Object(int64_t{1}));
    d.set("Filter", name("CCITTFaxDecode"));
    d.set("DecodeParms", pdf::Object(dict_of({{"K", pdf::Object(int64_t{-1})},
                                              {"Columns", pdf::Object(static_cast<int64_t>(p.width))},
                                              {"Rows", pdf::Object(static_cast<int64_t>(p.height))}})));
    out.push_back({"CCITT", pdf::Stream{std::move(d), testkit::fax::tiff_fax_strip(src, COMPRESSION_CCITTFAX4, 0)}});
  }
  {
    // A stencil mask paints the fill colour where a sample is 0.
    pdf::Dictionary d = picture_dict(p);
    d.set("ImageMask", pdf::Object(true));
    d.set("BitsPerComponent", pdf::Object(int64_t{1}));
    d.set("Filter", name("FlateDecode"));
    out.push_back({"stencil mask", pdf::Stream{std::move(d), pdf::flate_encode(picture_bits(p, false))}, "0.1 0.1 0.4 rg"});
  }
  return out;
}

// A Letter page with a text layer above and below the picture, drawn at (100, 450)-(500, 550).
std::string picture_page(const PictureEncoding& e) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  const pdf::ObjectId image = b.add_object(pdf::Object(e.image));
  pdf::Dictionary* res = b.page_dict().get("Resources")->as_dict();
  res->set("XObject", pdf::Object(dict_of({{"Im0", pdf::Object(image)}})));
  b.content(fmt::format(
      "BT /F1 14 Tf 72 720 Td (Quarterly operations review for the northern depot) Tj ET\n"
      "BT /F1 12 Tf 72 690 Td (The attached note was scanned from the dispatch office binder.) Tj ET\n"
      "BT /F1 12 Tf 72 670 Td (Figures below are provisional until the audit closes in April.) Tj ET\n"
      "q {} 400 0 0 100 100 450 cm /Im0 Do Q\n"
      "BT /F1 12 Tf 72 400 Td (Prepared by the logistics planning group for internal use.) Tj ET\n"
      "BT /F1 12 Tf 72 380 Td (Questions about this review go to the depot manager.) Tj ET\n",
      e.paint));
  return b.build();
}

// tesseract over every image pdfimages takes out of the file, as stored (-all) and decoded to PNG
// (-png, which reads CCITT data that tesseract cannot): the texts joined.
std::string picture_read_back(const std::filesystem::path& pdf, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string text;
  for (const char* mode : {"-all", "-png"}) {
    const std::string prefix = (folder / (std::string(mode + 1))).string();
    const testkit::ToolRun ex = testkit::run_tool(
        fmt::format("pdfimages {} {} {}", mode, testkit::shell_quote(pdf.string()), testkit::shell_quote(prefix)));
    EXPECT_TRUE(ex.ok()) << ex.output;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".png" && ext != ".jpg" && ext != ".tif" && ext != ".pbm" && ext != ".pgm" && ext != ".ppm") continue;
    const testkit::ToolRun read =
        testkit::run_tool("env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(entry.path().string()) + " - 2>/dev/null", 300);
    EXPECT_TRUE(read.ok()) << entry.path();
    text += read.output;
  }
  return text;
}

TEST(PictureOcrRoad, PictureWithoutTextLayerLosesItsSsnInEveryEncoding) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  const GreyPicture picture = picture_of_lines();
  ASSERT_GT(picture.width, 0u);
  for (const PictureEncoding& e : picture_encodings(picture)) {
    SCOPED_TRACE(e.label);
    TempDir dir;
    testing_util::write_file(dir.file("in.pdf"), picture_page(e));
    // The fixture shows what it is about: the SSN is readable in the stored picture.
    const std::string before = picture_read_back(dir.file("in.pdf"), dir.file("before"));
    ASSERT_NE(before.find("6789"), std::string::npos) << before;

    const testkit::EngineChild run = testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["ok"], true) << run.out;

    const std::string after = picture_read_back(dir.file("out.pdf"), dir.file("after"));
    EXPECT_EQ(after.find("6789"), std::string::npos) << after;
    EXPECT_EQ(after.find("45-"), std::string::npos) << after;
    EXPECT_NE(after.find("Shipment"), std::string::npos) << after;
    EXPECT_NE(after.find("loading"), std::string::npos) << after;

    const testkit::ToolRun text = testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(dir.file("out.pdf")) + " -");
    ASSERT_TRUE(text.ok());
    for (const char* word : {"Quarterly", "dispatch", "provisional", "logistics", "manager"}) {
      EXPECT_NE(text.output.find(word), std::string::npos) << word << "\n" << text.output;
    }
    const testkit::ToolRun bytes = testkit::qdf_dump(dir.file("out.pdf"));
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes.output.find(kPictureSsn), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::engine
