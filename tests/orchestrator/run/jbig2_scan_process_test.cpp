// A scan stored as a JBIG2 image (an MMR-coded generic region, whose runs Poppler carries down
// through the rows below each line) read and redacted by the real program: the page OCR reads the
// lines as they are stored, the bar over the value is one line tall on the value's line, and the
// stored picture, read by pdfimages and tesseract, has lost the value and kept the words around it.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pdf/images/jbig2_fixtures.h"
#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using testkit::PdfBuilder;

// Three lines of 14 pt Helvetica on a 400 x 200 pt page (baselines at canonical y 40, 100 and
// 160), scanned at 300 dpi into 1-bit JBIG2.
std::string js_jbig2_scan(const TempDir& dir) {
  const std::string source = dir.file("source.pdf");
  testing_util::write_file(source,
                           PdfBuilder()
                               .add_page(testkit::Rect{0, 0, 400, 200})
                               .font("F1")
                               .content("BT /F1 14 Tf 20 160 Td (Invoice for services) Tj ET\n"
                                        "BT /F1 14 Tf 20 100 Td (Customer SSN 123-45-6789) Tj ET\n"
                                        "BT /F1 14 Tf 20 40 Td (Thank you for your business) Tj ET")
                               .build());
  const auto grey = testkit::render_pdftoppm(source, "-r 300 -gray");
  EXPECT_TRUE(grey.has_value());
  if (!grey) return {};
  const auto w = static_cast<uint32_t>(grey->width);
  const auto h = static_cast<uint32_t>(grey->height);
  testkit::fax::FaxSource ink{w, h, std::string(size_t{h} * ((w + 7) / 8), '\0')};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (grey->at(static_cast<int>(x), static_cast<int>(y)) < 128) ink.set_black(x, y);
  const std::string data =
      testkit::jbig2::jbig2_page_info(1, w, h) + testkit::jbig2::jbig2_mmr_region(2, ink);
  pdf::Dictionary d =
      testkit::dict_of({{"Type", testkit::name("XObject")},
                        {"Subtype", testkit::name("Image")},
                        {"Width", pdf::Object(static_cast<int64_t>(w))},
                        {"Height", pdf::Object(static_cast<int64_t>(h))},
                        {"ColorSpace", testkit::name("DeviceGray")},
                        {"BitsPerComponent", pdf::Object(int64_t{1})},
                        {"Filter", testkit::name("JBIG2Decode")},
                        {"Length", pdf::Object(static_cast<int64_t>(data.size()))}});
  PdfBuilder scan;
  scan.add_page(testkit::Rect{0, 0, 400, 200}).content("q 400 0 0 200 0 0 cm /Im0 Do Q");
  const pdf::ObjectId image = scan.add_object(pdf::Object(pdf::Stream{std::move(d), data}));
  scan.page_dict().set(
      "Resources",
      pdf::Object(testkit::dict_of(
          {{"XObject", pdf::Object(testkit::dict_of({{"Im0", pdf::Object(image)}}))}})));
  return scan.build();
}

TEST(Jbig2ScanProcessTest, TheValueOnAJbig2ScanIsReadOnItsLineAndLeavesTheStoredPicture) {
  if (!testkit::kOracles) GTEST_SKIP() << "the helper road runs in the normal tree";
  if (!std::filesystem::is_regular_file(VELMORA_BIN_DIR "/velmora-ocr"))
    GTEST_SKIP() << "velmora-ocr not built";
  TempDir dir;
  const std::string scan = js_jbig2_scan(dir);
  ASSERT_FALSE(scan.empty());
  testing_util::write_file(dir.file("in.pdf"), scan);

  const testkit::EngineChild run =
      testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf", "--dump-rects", "rects.json"},
                             {"REDACT_NER_MODEL_DIR=" VELMORA_SOURCE_DIR "/models/ner"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out).at("ok"), true) << run.out;
  const auto rects = nlohmann::json::parse(testing_util::read_file(dir.file("rects.json")));
  const auto& painted = rects.at("painted_rects");
  ASSERT_EQ(painted.size(), 1u) << rects.dump();
  // Canonical y from the top: the value's digits stand from about 90 to 100.
  const double y0 = painted.at(0).at("y0").get<double>();
  const double y1 = painted.at(0).at("y1").get<double>();
  EXPECT_GT(y0, 84.0) << rects.dump();
  EXPECT_LT(y0, 91.0) << rects.dump();
  EXPECT_GT(y1, 99.5) << rects.dump();
  EXPECT_LT(y1, 106.0) << rects.dump();

  const std::string root = dir.file("picture");
  ASSERT_TRUE(testkit::run_tool("pdfimages " + testkit::shell_quote(dir.file("out.pdf")) + " " +
                                testkit::shell_quote(root))
                  .ok());
  std::vector<std::filesystem::path> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("picture-", 0) == 0)
      pictures.push_back(entry.path());
  }
  ASSERT_EQ(pictures.size(), 1u);
  const std::string read =
      testkit::run_tool(
          "env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(pictures.front().string()) + " - 2>/dev/null", 300)
          .output;
  EXPECT_EQ(read.find("6789"), std::string::npos) << read;
  EXPECT_EQ(read.find("123"), std::string::npos) << read;
  EXPECT_NE(read.find("Customer"), std::string::npos) << read;
  EXPECT_NE(read.find("Invoice"), std::string::npos) << read;
  EXPECT_NE(read.find("business"), std::string::npos) << read;
}

}  // namespace
}  // namespace velmora::engine
