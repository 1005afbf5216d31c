// A value drawn as filled glyph outlines on a page that also carries a text layer: the caption is
// text, the SSN beside it is only paths (the outlines of DejaVu Sans, traced with FreeType). The
// real program reads that run of outlines by OCR, with the caption the text layer prints on the
// same line, and reports a finding whose rectangle covers the value, while an outlined line that
// says nothing personal adds no finding. A second test, off until the paths under a bar are
// removed, lifts the bars of the saved file and reads the page with tesseract.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;

constexpr const char* kOutlineFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The path operators FreeType's decomposition calls back with, shifted to the pen position and
// flipped to PDF's upward y; quadratic pieces become cubic ones.
struct OutlinePen {
  std::string ops;
  double x = 0;
  double y = 0;
  double last_x = 0;
  double last_y = 0;
  bool open = false;
  // The box of every point met, control points included: it holds the glyphs' ink.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;

  [[nodiscard]] double px(const FT_Vector* v) {
    const double v_x = x + static_cast<double>(v->x) / 64.0;
    x0 = std::min(x0, v_x);
    x1 = std::max(x1, v_x);
    return v_x;
  }
  [[nodiscard]] double py(const FT_Vector* v) {
    const double v_y = y + static_cast<double>(v->y) / 64.0;
    y0 = std::min(y0, v_y);
    y1 = std::max(y1, v_y);
    return v_y;
  }
};

int outline_move(const FT_Vector* to, void* user) {
  auto* pen = static_cast<OutlinePen*>(user);
  if (pen->open) pen->ops += "h\n";
  pen->last_x = pen->px(to);
  pen->last_y = pen->py(to);
  pen->ops += fmt::format("{:.2f} {:.2f} m\n", pen->last_x, pen->last_y);
  pen->open = true;
  return 0;
}

int outline_line(const FT_Vector* to, void* user) {
  auto* pen = static_cast<OutlinePen*>(user);
  pen->last_x = pen->px(to);
  pen->last_y = pen->py(to);
  pen->ops += fmt::format("{:.2f} {:.2f} l\n", pen->last_x, pen->last_y);
  return 0;
}

int outline_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* pen = static_cast<OutlinePen*>(user);
  const double cx = pen->px(control);
  const double cy = pen->py(control);
  const double ex = pen->px(to);
  const double ey = pen->py(to);
  pen->ops += fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} c\n",
                          pen->last_x + 2.0 / 3.0 * (cx - pen->last_x),
                          pen->last_y + 2.0 / 3.0 * (cy - pen->last_y), ex + 2.0 / 3.0 * (cx - ex),
                          ey + 2.0 / 3.0 * (cy - ey), ex, ey);
  pen->last_x = ex;
  pen->last_y = ey;
  return 0;
}

int outline_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* pen = static_cast<OutlinePen*>(user);
  pen->last_x = pen->px(to);
  pen->last_y = pen->py(to);
  pen->ops += fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} {:.2f} {:.2f} c\n", pen->px(c1), pen->py(c1),
                          pen->px(c2), pen->py(c2), pen->last_x, pen->last_y);
  return 0;
}

// The ink box of outlined text in PDF user space (y upwards).
struct OutlineBox {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
};

// Operators that fill `text` in black as outlines of `size` points, one path a glyph, with the
// baseline starting at (x, y); `ink` grows to hold every glyph.
std::string outline_run(FT_Face face, std::string_view text, double size, double x, double y,
                        OutlineBox& ink) {
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64), 72, 72);
  const FT_Outline_Funcs funcs{outline_move, outline_line, outline_conic, outline_cubic, 0, 0};
  std::string ops = "0 g\n";
  double pen_x = x;
  for (const char ch : text) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(ch)),
                     FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      continue;
    OutlinePen pen;
    pen.x = pen_x;
    pen.y = y;
    FT_Outline_Decompose(&face->glyph->outline, &funcs, &pen);
    if (pen.open) {
      ops += pen.ops + "h f\n";
      ink = OutlineBox{std::min(ink.x0, pen.x0), std::min(ink.y0, pen.y0), std::max(ink.x1, pen.x1),
                       std::max(ink.y1, pen.y1)};
    }
    pen_x += static_cast<double>(face->glyph->advance.x) / 64.0;
  }
  return ops;
}

// A Letter page of text lines with the caption "Employee SSN:" in text at (72, 600) and the SSN
// beside it from x 200 drawn as outlines, and a second outlined line at y 540 that holds nothing
// personal. Empty when the font cannot be read.
struct OutlinePage {
  std::string pdf;
  OutlineBox ssn;    // user space
  OutlineBox plain;  // user space
};

OutlinePage outline_page() {
  OutlinePage out;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return out;
  FT_Face face = nullptr;
  if (FT_New_Face(library, kOutlineFont, 0, &face) != 0) {
    FT_Done_FreeType(library);
    return out;
  }
  const std::string ssn = outline_run(face, "123-45-6789", 14, 200, 600, out.ssn);
  const std::string plain = outline_run(face, "Approved for release", 14, 72, 540, out.plain);
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  std::string text;
  const char* lines[] = {"Personnel record summary for the regional office",
                         "Prepared from the archived file of the branch registry.",
                         "The copy below was produced by the document imaging service.",
                         "Values printed on this sheet are kept under the retention rule.",
                         "Enquiries about this summary go to the records desk."};
  double y = 720;
  for (const char* line : lines) {
    text += fmt::format("BT /F1 12 Tf 72 {} Td ({}) Tj ET\n", y, line);
    y -= 20;
  }
  for (int i = 0; i < 8; ++i) {
    text += fmt::format(
        "BT /F1 11 Tf 72 {} Td (Line {} of the register notes that the entry was checked.) Tj ET\n",
        480 - 18 * i, i + 1);
  }
  text += "BT /F1 14 Tf 72 600 Td (Employee SSN:) Tj ET\n";
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.content(text + ssn + plain);
  out.pdf = b.build();
  return out;
}

class OutlineOcrRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_regular_file(kOutlineFont)) GTEST_SKIP() << kOutlineFont << " is missing";
    page_ = outline_page();
    ASSERT_FALSE(page_.pdf.empty());
    testing_util::write_file(dir_.file("in.pdf"), page_.pdf);
  }

  OutlinePage page_;
  TempDir dir_;
};

TEST_F(OutlineOcrRoad, OutlinedValueOnATextPageIsFoundWhereItIsDrawn) {
  const testkit::EngineChild run = testkit::run_engine_in(dir_.path(), {"in.pdf", "--detect-only"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out);
  // A text page: its text layer is read as text, only the outlined runs by OCR.
  EXPECT_FALSE(report.contains("scanned_pages")) << run.out;
  // Findings are in the canonical frame, y from the top of the 792 pt page.
  const OutlineBox& v = page_.ssn;
  int covering = 0;
  for (const auto& f : report["findings"]) {
    const auto& r = f["rect"];
    const double x0 = r[0].get<double>(), y0 = r[1].get<double>(), x1 = r[2].get<double>(),
                 y1 = r[3].get<double>();
    EXPECT_FALSE(y0 < 792 - page_.plain.y0 && y1 > 792 - page_.plain.y1)
        << "a finding on the line that holds no value: " << run.out;
    if (x0 <= v.x0 + 1 && x1 >= v.x1 - 1 && y0 <= 792 - v.y1 + 1 && y1 >= 792 - v.y0 - 1) {
      ++covering;
      EXPECT_EQ(f["entity_type"], "US_SSN");
    }
  }
  EXPECT_EQ(covering, 1) << run.out << run.err;
}

// The painted bars of a saved file taken out: every "q /VelmoraOpq... gs ... Q" block of its
// uncompressed form dropped, the offsets mended by fix-qdf.
std::string outline_lift_bars(const std::string& pdf_path) {
  const testkit::ToolRun qdf = testkit::qdf_dump(pdf_path);
  EXPECT_TRUE(qdf.ok());
  std::string s = qdf.output;
  for (size_t at = s.find("q\n/VelmoraOpq"); at != std::string::npos; at = s.find("q\n/VelmoraOpq", at)) {
    const size_t end = s.find("\nQ\n", at);
    if (end == std::string::npos) break;
    s.erase(at, end + 3 - at);
  }
  const std::string lifted = pdf_path + ".lifted.qdf";
  testing_util::write_file(lifted, s);
  const testkit::ToolRun fixed = testkit::run_tool("fix-qdf " + testkit::shell_quote(lifted));
  EXPECT_TRUE(fixed.ok());
  return fixed.output;
}

// End to end: with the bars lifted nothing of the value can be read, since the outline paths that
// paint inside a bar are removed with it.
TEST_F(OutlineOcrRoad, OutlinedValueIsGoneWithTheBarsLifted) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  const testkit::EngineChild run = testkit::run_engine_in(dir_.path(), {"in.pdf", "out.pdf"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["ok"], true) << run.out;
  testing_util::write_file(dir_.file("lifted.pdf"), outline_lift_bars(dir_.file("out.pdf")));
  const auto raster = testkit::run_tool(
      "pdftoppm -r 150 -png -singlefile " + testkit::shell_quote(dir_.file("lifted.pdf")) + " " +
      testkit::shell_quote(dir_.file("lifted")));
  ASSERT_TRUE(raster.ok());
  const testkit::ToolRun read =
      testkit::run_tool("env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(dir_.file("lifted.png")) + " - 2>/dev/null", 300);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.output.find("6789"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("Approved"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("Employee"), std::string::npos) << read.output;
  const testkit::ToolRun text =
      testkit::run_tool("pdftotext " + testkit::shell_quote(dir_.file("out.pdf")) + " -");
  EXPECT_NE(text.output.find("Personnel record summary"), std::string::npos) << text.output;
}

}  // namespace
}  // namespace velmora::engine
