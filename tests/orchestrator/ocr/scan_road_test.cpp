// Scanned pages through the real program, checked from outside. A page of text is rendered by
// pdftoppm, its picture turned or its contrast changed, and that picture becomes the only thing
// drawn on the page of a second document: a scan with no text layer. The engine must report the
// value, and the picture it stores must not show the value to tesseract while the words around it
// still read; neither pdftotext nor the saved bytes may hold it. Skipped without velmora-ocr and
// in the sanitizer tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/ocr/inkmap.h"
#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;

constexpr int kScanDpi = 200;

// How the scanned picture differs from a clean render: turned counter-clockwise by `turn`
// degrees, ink and paper at these grey levels, a solid dark mark (a stamp, a redaction bar) away
// from the text, and noise of up to `noise` levels either way on every pixel.
struct ScanLook {
  int turn = 0;
  uint8_t ink = 0;
  uint8_t paper = 255;
  bool mark = false;
  int noise = 0;
};

struct ScanPicture {
  int width = 0;
  int height = 0;
  std::string gray;
};

// The lines in 14 pt Helvetica from the top left of a Letter page, rendered grey at 200 dpi.
std::optional<ScanPicture> sr_render(const TempDir& dir, const std::vector<std::string>& lines) {
  std::string ops;
  for (size_t i = 0; i < lines.size(); ++i) {
    ops +=
        fmt::format("BT /F1 14 Tf 72 {} Td ({}) Tj ET\n", 700 - 24 * static_cast<int>(i), lines[i]);
  }
  const std::string source = dir.file("source.pdf");
  testing_util::write_file(source,
                           testkit::PdfBuilder().add_page().font("F1").content(ops).build());
  auto raster = testkit::render_pdftoppm(source, fmt::format("-r {} -gray", kScanDpi));
  if (!raster || raster->channels != 1) return std::nullopt;
  return ScanPicture{raster->width, raster->height, raster->samples};
}

// The picture as the look says: levels first (0 becomes ink, 255 paper), then the mark, the
// noise, and the turn.
ScanPicture sr_restyle(ScanPicture pic, const ScanLook& look) {
  std::mt19937 noise_source(43);
  std::uniform_int_distribution<int> jitter(-look.noise, look.noise);
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      auto& px = pic.gray[static_cast<size_t>(y) * static_cast<size_t>(pic.width) +
                          static_cast<size_t>(x)];
      int v = look.ink + static_cast<uint8_t>(px) * (look.paper - look.ink) / 255;
      // A bar of about 1.5 x 0.2 in, well below the text.
      if (look.mark && x >= 1100 && x < 1400 && y >= 1900 && y < 1945) v = 0;
      if (look.noise > 0) v = std::clamp(v + jitter(noise_source), 0, 255);
      px = static_cast<char>(v);
    }
  }
  ScanPicture out = pic;
  const auto at = [&](int x, int y) {
    return pic
        .gray[static_cast<size_t>(y) * static_cast<size_t>(pic.width) + static_cast<size_t>(x)];
  };
  if (look.turn == 90 || look.turn == 270) std::swap(out.width, out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // The source pixel that lands at (x, y) of the copy turned counter-clockwise.
      const char v = look.turn == 90    ? at(pic.width - 1 - y, x)
                     : look.turn == 180 ? at(pic.width - 1 - x, pic.height - 1 - y)
                     : look.turn == 270 ? at(y, pic.height - 1 - x)
                                        : at(x, y);
      out.gray[static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)] =
          v;
    }
  }
  return out;
}

// The picture undone by a turn back and cut at the middle of ink and paper, so that tesseract
// reads the stored picture as well as the clean render whatever its contrast.
std::string sr_upright_pgm(const InkMap& map, const ScanLook& look) {
  ScanPicture pic{static_cast<int>(map.width), static_cast<int>(map.height), map.gray};
  const int back = (360 - look.turn) % 360;
  ScanPicture upright = sr_restyle(pic, ScanLook{back, 0, 255, false, 0});
  const int cut = (look.ink + look.paper) / 2;
  for (char& v : upright.gray) v = static_cast<uint8_t>(v) < cut ? '\0' : '\xff';
  return fmt::format("P5\n{} {}\n255\n", upright.width, upright.height) + upright.gray;
}

struct ScanOutcome {
  nlohmann::json status;
  std::string stored_text;  // tesseract over every stored picture, turned back
  std::string pdftotext;
  std::string qdf;
};

std::optional<ScanOutcome> sr_redact(const TempDir& dir, const ScanPicture& pic,
                                     const ScanLook& look) {
  const bool sideways = look.turn == 90 || look.turn == 270;
  const int pw = sideways ? 792 : 612;
  const int ph = sideways ? 612 : 792;
  testkit::PdfBuilder scan;
  scan.add_page(testkit::Rect{0, 0, static_cast<double>(pw), static_cast<double>(ph)})
      .image("Im0", pic.width, pic.height, pic.gray)
      .content(fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", pw, ph));
  testing_util::write_file(dir.file("scan.pdf"), scan.build());
  const testkit::EngineChild child = testkit::run_engine_in(dir.path(), {"scan.pdf", "out.pdf"});
  ScanOutcome out;
  out.status = nlohmann::json::parse(child.out, nullptr, false);
  EXPECT_FALSE(out.status.is_discarded()) << child.out << child.err;
  if (child.exit != 0) {
    ADD_FAILURE() << child.out << child.err;
    return std::nullopt;
  }
  const std::string output = dir.file("out.pdf");
  const std::string stem = dir.file("stored");
  EXPECT_TRUE(testkit::run_tool(fmt::format("pdfimages -png {} {}", testkit::shell_quote(output),
                                            testkit::shell_quote(stem)))
                  .ok());
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("stored") || !name.ends_with(".png")) continue;
    auto map = InkMap::from_png(testing_util::read_file(entry.path().string()), kScanDpi);
    if (!map) {
      ADD_FAILURE() << name << " does not decode";
      continue;
    }
    const std::string pgm = entry.path().string() + ".pgm";
    testing_util::write_file(pgm, sr_upright_pgm(*map, look));
    out.stored_text +=
        testkit::run_tool(fmt::format("env OMP_THREAD_LIMIT=1 tesseract {} - 2>/dev/null", testkit::shell_quote(pgm)), 300)
            .output;
  }
  out.pdftotext =
      testkit::run_tool(fmt::format("pdftotext {} -", testkit::shell_quote(output))).output;
  out.qdf = testkit::qdf_dump(output).output;
  return out;
}

std::string sr_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// No four consecutive digits of the value are left in the text.
void expect_value_gone(std::string_view text, std::string_view value) {
  const std::string digits = sr_digits(value);
  const std::string read = sr_digits(text);
  for (size_t i = 0; i + 4 <= digits.size(); ++i) {
    EXPECT_EQ(read.find(digits.substr(i, 4)), std::string::npos)
        << "digits " << digits.substr(i, 4) << " in:\n"
        << text;
  }
}

class ScanRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::kOracles) GTEST_SKIP() << "the helper road runs in the normal tree";
    if (!std::filesystem::is_regular_file(VELMORA_BIN_DIR "/velmora-ocr"))
      GTEST_SKIP() << "velmora-ocr not built";
    if (!testkit::run_tool("tesseract --version").ok()) GTEST_SKIP() << "no tesseract command";
  }

  // Redacts the scan of `lines` in `look`: the value must be reported and gone from the stored
  // picture, the text and the bytes, and every word of `kept` must still read.
  void expect_redacted(const std::vector<std::string>& lines, const ScanLook& look,
                       std::string_view value, const std::vector<std::string>& kept) {
    TempDir dir;
    auto clean = sr_render(dir, lines);
    ASSERT_TRUE(clean);
    const ScanPicture pic = sr_restyle(*clean, look);
    auto got = sr_redact(dir, pic, look);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status.value("ok", false), true) << got->status;
    EXPECT_GE(got->status.value("n_detections", 0), 1) << got->status;
    expect_value_gone(got->stored_text, value);
    for (const std::string& word : kept)
      EXPECT_NE(got->stored_text.find(word), std::string::npos) << word << " in:\n"
                                                                << got->stored_text;
    expect_value_gone(got->pdftotext, value);
    EXPECT_EQ(got->qdf.find(value), std::string::npos);
  }
};

TEST_F(ScanRoad, PagesOfFewLinesAreTurnedUprightAndTheirValuesRemoved) {
  const std::vector<std::string> three = {"Intake", "SSN: 123-45-6789", "Thanks"};
  const std::vector<std::string> four = {"Intake", "SSN: 123-45-6789", "Thanks", "Please keep"};
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int turn;
  };
  const std::vector<Case> cases = {
      {"three lines upside down", three, 180},
      {"four lines upside down", four, 180},
      {"three lines upright", three, 0},
      {"three lines sideways", three, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_redacted(c.lines, ScanLook{c.turn, 0, 255, false, 0}, "123-45-6789",
                    {"Intake", "Thanks", "SSN"});
  }
}

TEST_F(ScanRoad, FaintScansAreReadAndTheirValuesRemoved) {
  const std::vector<std::string> lines = {
      "Customer statement for March", "Phone: 415-555-0172 call us", "Thank you for your business"};
  struct Case {
    const char* name;
    ScanLook look;
  };
  const std::vector<Case> cases = {
      {"ink 160 on white", {0, 160, 255, false, 0}},
      {"ink 160 on white with a dark mark", {0, 160, 255, true, 0}},
      {"ink 110 on grey 200", {0, 110, 200, false, 0}},
      {"ink 110 on grey 200 with a dark mark", {0, 110, 200, true, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_redacted(lines, c.look, "415-555-0172", {"Customer", "statement", "business"});
  }
}

TEST_F(ScanRoad, ABlankNoisyScanStaysBlank) {
  // Grey paper with noise and a dark mark, and no text: the ink test must take neither the noise
  // nor the mark for lines of text, so the page is redacted as a page with nothing on it. (The
  // ink test's own table holds more kinds of noise; a run over a noisy page takes half a minute.)
  TempDir dir;
  auto clean = sr_render(dir, {});
  ASSERT_TRUE(clean);
  const ScanLook look{0, 0, 200, true, 12};
  auto got = sr_redact(dir, sr_restyle(*clean, look), look);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status.value("ok", false), true) << got->status;
  EXPECT_EQ(got->status.value("n_detections", -1), 0) << got->status;
}

}  // namespace
}  // namespace velmora::engine
