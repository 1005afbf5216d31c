// A value in text set at an angle or down a vertical column, found, mapped and painted over real
// painting: the bar lies over the value's glyphs (their places worked out here from the font's
// metrics, not from the engine's geometry), the value is gone from pdftotext, mutool and the
// saved bytes, and the label before it and the word after it are still there.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/serialize.h"
#include "support/pdf_objects.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

constexpr std::string_view kTtLine = "SSN: 123-45-6789 end";
constexpr size_t kTtValueFirst = 5;   // "1"
constexpr size_t kTtValueLast = 15;   // "9"
constexpr double kTtPageHeight = 792;

// A point in PDF space (origin bottom-left).
struct TtPoint {
  double x = 0;
  double y = 0;
};

// Helvetica's widths (thousandths) of the line's characters.
double tt_helvetica_width(char c) {
  switch (c) {
    case 'S': return 667;
    case 'N': return 722;
    case ':': case ' ': return 278;
    case '-': return 333;
    default: return 556;  // digits, e, n, d
  }
}

// The line at 12 pt, turned by `degrees` about (150, 400): for each character the corners of its
// ink (baseline to cap height 0.718 em) and its middle.
struct TtGlyph {
  std::vector<TtPoint> corners;
  TtPoint middle;
};
std::vector<TtGlyph> tt_turned_glyphs(double degrees) {
  const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  const auto page = [&](double tx, double ty) {
    return TtPoint{150 + c * tx - s * ty, 400 + s * tx + c * ty};
  };
  std::vector<TtGlyph> out;
  double x = 0;
  const double cap = 0.718 * 12;
  for (char ch : kTtLine) {
    const double w = tt_helvetica_width(ch) * 12 / 1000;
    out.push_back(TtGlyph{{page(x, 0), page(x + w, 0), page(x, cap), page(x + w, cap)},
                          page(x + w / 2, cap / 2)});
    x += w;
  }
  return out;
}

// The line down a column at (300, 700) in a Type0 font with /Identity-V, 14 pt, every code
// 0.6 em wide: each glyph hangs from the pen by 0.88 em and the pen goes down 1 em per code, so
// its ink (ascent 0.718 to descent -0.207 em) spans y from 700 - 14 k - 2.27 down 12.95 points,
// x from 295.8 to 304.2.
std::vector<TtGlyph> tt_column_glyphs() {
  std::vector<TtGlyph> out;
  for (size_t k = 0; k < kTtLine.size(); ++k) {
    const double top = 700 - 14.0 * static_cast<double>(k) + (0.718 - 0.88) * 14;
    const double bottom = top - (0.718 + 0.207) * 14;
    out.push_back(TtGlyph{{{295.8, top}, {304.2, top}, {295.8, bottom}, {304.2, bottom}},
                          {300, (top + bottom) / 2}});
  }
  return out;
}

std::string tt_turned_pdf_bytes(double degrees) {
  const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  testkit::PdfBuilder builder;
  builder.add_page().font("F1");
  builder.content(fmt::format("BT /F1 12 Tf {:.7f} {:.7f} {:.7f} {:.7f} 150 400 Tm ({}) Tj ET", c,
                              s, -s, c, kTtLine));
  return builder.build();
}

std::string tt_column_pdf() {
  std::string codes;
  for (char ch : kTtLine) codes += fmt::format("{:04X}", static_cast<int>(ch));
  const pdf::Document doc = testkit::load_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
      ">> /Contents 4 0 R >>",
      testkit::stream_body("", "BT /F1 14 Tf 1 0 0 1 300 700 Tm <" + codes + "> Tj ET"),
      "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-V "
      "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 "
      "/CIDToGIDMap /Identity >>",
      "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] "
      "/ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>",
      testkit::stream_body("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                               "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                               "1 beginbfrange <0020> <007E> <0020> endbfrange\n"
                               "endcmap CMapName currentdict /CMap defineresource pop end end"),
  });
  auto bytes = pdf::serialize::serialize_document(doc);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

// Whether the bar (top-left frame) holds the point (PDF space), within `slack` points.
bool tt_holds(const PaintedRect& bar, const TtPoint& p, double slack) {
  const double y = kTtPageHeight - p.y;
  return p.x >= bar.x0 - slack && p.x <= bar.x1 + slack && y >= bar.y0 - slack &&
         y <= bar.y1 + slack;
}

TEST(TurnedTextRedaction, TheBarCoversTheValueAndItsNeighboursStay) {
  struct Case {
    const char* what;
    std::string pdf;
    std::vector<TtGlyph> glyphs;
    std::string value_bytes;  // how the value's codes are written in the content
  };
  std::string value_codes;
  for (char ch : kTtLine.substr(kTtValueFirst, kTtValueLast - kTtValueFirst + 1))
    value_codes += fmt::format("{:04X}", static_cast<int>(ch));
  const std::vector<Case> cases = {
      {"set at 30 degrees", tt_turned_pdf_bytes(30), tt_turned_glyphs(30), "123-45-6789"},
      {"set at 10 degrees", tt_turned_pdf_bytes(10), tt_turned_glyphs(10), "123-45-6789"},
      {"down an Identity-V column", tt_column_pdf(), tt_column_glyphs(), value_codes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fx = testkit::PipelineFixture::open(c.pdf);
    ASSERT_NE(fx, nullptr);
    auto painted = fx->seed();
    ASSERT_TRUE(painted.has_value()) << painted.error().message();
    ASSERT_FALSE(fx->ctx->painted.empty());
    for (const PaintedRect& bar : fx->ctx->painted) {
      EXPECT_EQ(bar.category, "US_SSN");
      EXPECT_GE(bar.x0, 0);
      EXPECT_LE(bar.x1, 612);
      EXPECT_GE(bar.y0, 0);
      EXPECT_LE(bar.y1, kTtPageHeight);
    }
    const auto in_a_bar = [&](const TtPoint& p, double slack) {
      for (const PaintedRect& bar : fx->ctx->painted) {
        if (tt_holds(bar, p, slack)) return true;
      }
      return false;
    };
    // Every corner of every glyph of the value lies under a bar; the middle of the label's
    // last glyph and of the next word's first does not.
    for (size_t k = kTtValueFirst; k <= kTtValueLast; ++k) {
      for (const TtPoint& p : c.glyphs[k].corners) {
        EXPECT_TRUE(in_a_bar(p, 0.5)) << "glyph " << k << " corner " << p.x << "," << p.y;
      }
    }
    EXPECT_FALSE(in_a_bar(c.glyphs[kTtValueFirst - 2].middle, 0)) << "the label's colon";
    EXPECT_FALSE(in_a_bar(c.glyphs[kTtValueLast + 2].middle, 0)) << "the e of end";

    const std::filesystem::path out = fx->save();
    ASSERT_FALSE(out.empty());
    for (const std::string& tool :
         {std::string("pdftotext -raw -enc UTF-8 ") + testkit::shell_quote(out.string()) + " -",
          std::string("mutool draw -F txt -o - ") + testkit::shell_quote(out.string())}) {
      const testkit::ToolRun read = testkit::run_tool(tool, 60);
      ASSERT_TRUE(read.ok()) << tool;
      std::string flat;
      for (char ch : read.output) {
        if (ch != '\n' && ch != ' ') flat.push_back(ch);
      }
      for (std::string_view piece : {"6789", "45", "123"})
        EXPECT_EQ(flat.find(piece), std::string::npos) << tool << ":\n" << read.output;
      EXPECT_NE(flat.find("SSN:"), std::string::npos) << tool << ":\n" << read.output;
      EXPECT_NE(flat.find("end"), std::string::npos) << tool << ":\n" << read.output;
    }
    const testkit::ToolRun qdf = testkit::qdf_dump(out);
    ASSERT_TRUE(qdf.ok());
    EXPECT_EQ(qdf.output.find(c.value_bytes), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::engine
