// velmora-ocr reading real page rasters: a small page drawn by pdftoppm from a PDF with known
// words, sent as drawn and turned, mirrored or thresholded. The words must come back with boxes
// over their glyphs in the pixel space of the raster as sent.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codecs/png_io.h"
#include "native/ocr_helper_run.h"

namespace velmora::testkit {
namespace {

using ocr_run::ocr_replies;
using ocr_run::run_ocr_helper;

// printf-style formatting of one number, as the helper writes its lines.
std::string printf_number(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The compact word line the helper must have written for this parsed word.
std::string word_line_of(const nlohmann::json& w) {
  return "{\"text\":" + w["text"].dump() + ",\"x\":" + printf_number("%.2f", w["x"]) +
         ",\"y\":" + printf_number("%.2f", w["y"]) + ",\"w\":" + printf_number("%.2f", w["w"]) +
         ",\"h\":" + printf_number("%.2f", w["h"]) + ",\"conf\":" +
         printf_number("%.4f", w["conf"]) + "}";
}

// The compact orientation line for this parsed answer: keys and score keys in their fixed order.
std::string orient_line_of(const nlohmann::json& o) {
  std::string out = "{\"rot\":" + std::to_string(o["rot"].get<int>()) +
                    ",\"mirror\":" + (o["mirror"].get<bool>() ? "true" : "false") +
                    ",\"score\":" + printf_number("%.0f", o["score"]) + ",\"scores\":{";
  const char* keys[] = {"0", "90", "180", "270"};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += ",";
    out += "\"" + std::string(keys[i]) + "\":" + printf_number("%.0f", o["scores"][keys[i]]);
  }
  return out + "}}";
}

constexpr int kPageDpi = 300;
// How far a word box may lie from the ink of its glyphs, in pixels.
constexpr double kBoxSlackPx = 3;

struct InkBox {
  double x0, y0, x1, y1;  // pixels, top-left origin, x1/y1 exclusive
};

struct Page {
  Raster raster;                   // RGB, as pdftoppm drew it
  std::vector<std::string> words;  // in reading order
  std::vector<InkBox> ink;         // the glyph ink of each word
};

bool ink_at(const Raster& r, int x, int y) {
  return r.at(x, y, 0) + r.at(x, y, 1) + r.at(x, y, 2) < 3 * 128;
}

// A 4 x 2 inch page of two lines of plain English at 300 dpi. The ink box of each word is found
// in the raster itself inside pdftotext's box of the word (which spans the font's ascent and
// descent, not the glyphs).
const Page& english_page() {
  static const Page page = [] {
    Page p;
    const std::string pdf = PdfBuilder()
                                .add_page({0, 0, 288, 144})
                                .font("F1")
                                .content(
                                    "BT /F1 18 Tf 14 92 Td (Quick brown foxes) Tj "
                                    "0 -30 Td (jumped over seven lazy dogs) Tj ET")
                                .build();
    const std::filesystem::path file = write_temp_file(pdf);
    p.raster = render_pdftoppm(file.string(), "-r 300").value_or(Raster{});
    const ToolRun bbox = run_tool("pdftotext -bbox " + shell_quote(file.string()) + " -");
    std::filesystem::remove(file);
    const std::vector<BboxPage> pages = parse_bbox_html(bbox.output);
    if (pages.size() != 1 || p.raster.channels != 3) return p;
    const double k = kPageDpi / 72.0;
    for (const BboxWord& w : pages[0].words) {
      InkBox ink{1e9, 1e9, -1, -1};
      const int grow = 6;
      for (int y = std::max(0, int(w.y0 * k) - grow);
           y < std::min(p.raster.height, int(w.y1 * k) + grow); ++y) {
        for (int x = std::max(0, int(w.x0 * k) - grow);
             x < std::min(p.raster.width, int(w.x1 * k) + grow); ++x) {
          if (!ink_at(p.raster, x, y)) continue;
          ink = {std::min<double>(ink.x0, x), std::min<double>(ink.y0, y),
                 std::max<double>(ink.x1, x + 1), std::max<double>(ink.y1, y + 1)};
        }
      }
      p.words.push_back(w.text);
      p.ink.push_back(ink);
    }
    return p;
  }();
  return page;
}

// The raster with pixel (x, y) of the result taken from source pixel `from(x, y)`.
Raster remapped(const Raster& src, int width, int height,
                const std::function<std::pair<int, int>(int, int)>& from) {
  Raster out{width, height, 3, std::string(size_t(width) * height * 3, '\0')};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto [sx, sy] = from(x, y);
      for (int c = 0; c < 3; ++c) {
        out.samples[(size_t(y) * width + x) * 3 + c] = static_cast<char>(src.at(sx, sy, c));
      }
    }
  }
  return out;
}

std::string png_of(const Raster& r) {
  ocrhelper::Raster raster{static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height),
                           std::vector<uint8_t>(r.samples.begin(), r.samples.end())};
  return ocrhelper::write_png(raster).value_or("");
}

std::string request(std::string_view verb, const std::string& payload, int dpi = kPageDpi) {
  return std::string(verb) + " " + std::to_string(payload.size()) + " " + std::to_string(dpi) +
         "\n" + payload;
}

// The page sent as drawn, turned by 180 degrees, mirrored left to right, and thresholded to pure
// black and white: the same words, each box over the ink of its glyphs wherever they now lie.
TEST(OcrHelperRecognize, WordsAndBoxesInTheRasterAsSent) {
  const Page& page = english_page();
  ASSERT_EQ(page.words.size(), 8u);
  const Raster& r = page.raster;
  const int w = r.width, h = r.height;
  struct Case {
    const char* name;
    Raster sent;
    std::function<InkBox(const InkBox&)> moved;  // where a box of the drawn page lands
    const char* log;                             // a line standard error must hold, or ""
  };
  Raster bilevel = r;
  for (char& s : bilevel.samples) s = static_cast<unsigned char>(s) < 160 ? '\0' : '\xff';
  const Case cases[] = {
      {"as drawn", r, [](const InkBox& b) { return b; }, ""},
      {"turned 180",
       remapped(r, w, h,
                [&](int x, int y) {
                  return std::pair{w - 1 - x, h - 1 - y};
                }),
       [&](const InkBox& b) {
         return InkBox{w - b.x1, h - b.y1, w - b.x0, h - b.y0};
       },
       "velmora-ocr: IMAGE fallback re-OCR at rot=180 mirror=false\n"},
      {"mirrored",
       remapped(r, w, h,
                [&](int x, int y) {
                  return std::pair{w - 1 - x, y};
                }),
       [&](const InkBox& b) {
         return InkBox{w - b.x1, b.y0, w - b.x0, b.y1};
       },
       "velmora-ocr: IMAGE fallback re-OCR at rot=0 mirror=true\n"},
      {"bilevel", bilevel, [](const InkBox& b) { return b; },
       "velmora-ocr: bilevel page, plain read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ocr_run::OcrRun run = run_ocr_helper(request("IMAGE", png_of(c.sent)));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(c.log), std::string::npos) << run.err;
    if (std::string_view(c.log).empty()) {
      EXPECT_EQ(run.err.find("fallback"), std::string::npos);
    }
    const auto replies = ocr_replies(run.out);
    ASSERT_TRUE(replies.has_value() && replies->size() == 1) << run.out;
    const std::vector<std::string>& lines = (*replies)[0];
    ASSERT_EQ(lines.size(), page.words.size()) << run.out;
    std::vector<double> confs;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const nlohmann::json word = nlohmann::json::parse(lines[i]);
      // The line is exactly the compact form: keys in order, two decimals, four for conf.
      EXPECT_EQ(lines[i], word_line_of(word));
      EXPECT_EQ(word["text"], page.words[i]);
      const InkBox want = c.moved(page.ink[i]);
      const double x = word["x"], y = word["y"];
      EXPECT_NEAR(x, want.x0, kBoxSlackPx);
      EXPECT_NEAR(y, want.y0, kBoxSlackPx);
      EXPECT_NEAR(x + word["w"].get<double>(), want.x1, kBoxSlackPx);
      EXPECT_NEAR(y + word["h"].get<double>(), want.y1, kBoxSlackPx);
      confs.push_back(word["conf"]);
    }
    // A word's confidence is its line's: three words on the first line, five on the second.
    ASSERT_EQ(confs.size(), 8u);
    EXPECT_TRUE(
        std::all_of(confs.begin(), confs.begin() + 3, [&](double v) { return v == confs[0]; }));
    EXPECT_TRUE(
        std::all_of(confs.begin() + 3, confs.end(), [&](double v) { return v == confs[3]; }));
    EXPECT_GT(confs[0], 0.5);
  }
}

// ORIENT picks the turn that reads upright: none for the page as drawn, a quarter turn back for the
// page turned clockwise by 90 degrees (sent with another dpi, which changes nothing). `scores`
// holds the four unmirrored scores and `score` the chosen one's.
TEST(OcrHelperRecognize, OrientFindsTheUprightTurn) {
  const Raster& r = english_page().raster;
  const Raster quarter = remapped(r, r.height, r.width, [&](int x, int y) {
    return std::pair{y, r.height - 1 - x};
  });
  const ocr_run::OcrRun run =
      run_ocr_helper(request("ORIENT", png_of(r)) + request("ORIENT", png_of(quarter), 72));
  EXPECT_EQ(run.status, 0);
  const auto replies = ocr_replies(run.out);
  ASSERT_TRUE(replies.has_value() && replies->size() == 2) << run.out;
  std::vector<int> rots;
  for (const std::vector<std::string>& reply : *replies) {
    ASSERT_EQ(reply.size(), 1u);
    const nlohmann::json o = nlohmann::json::parse(reply[0]);
    EXPECT_EQ(reply[0], orient_line_of(o));
    const int rot = o["rot"].get<int>();
    ASSERT_TRUE(rot == 0 || rot == 90 || rot == 180 || rot == 270) << reply[0];
    EXPECT_EQ(o["mirror"], false);
    const std::string key = std::to_string(rot);
    EXPECT_EQ(o["score"].get<int>(), o["scores"][key].get<int>()) << reply[0];
    EXPECT_GE(o["score"].get<int>(), 30) << reply[0];
    // Only the upright turn reads as English.
    for (const char* other : {"0", "90", "180", "270"}) {
      if (key != other) {
        EXPECT_LT(o["scores"][other].get<int>(), 10) << reply[0];
      }
    }
    rots.push_back(rot);
  }
  EXPECT_EQ(rots[0], 0);
  // The sent page has its top on the right: a quarter turn counter-clockwise sets it upright.
  EXPECT_EQ(rots[1], 90);
}

// A blank page reads as no words at all, not as a failure.
TEST(OcrHelperRecognize, WhitePageGivesNoWords) {
  const Raster white{1200, 600, 3, std::string(size_t(1200) * 600 * 3, '\xff')};
  const ocr_run::OcrRun run = run_ocr_helper(request("IMAGE", png_of(white)));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "END\n");
  EXPECT_EQ(run.err, "velmora-ocr: ready\nvelmora-ocr: exiting\n");
}

}  // namespace
}  // namespace velmora::testkit
