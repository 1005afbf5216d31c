// What stays under a bar drawn over a value the page holds as ink rather than text: a line of text
// in an image of every encoding, and glyphs drawn as path outlines. The page entry is called as
// the document backend calls it, with the removal band narrowed by a fifth of the bar's height top
// and bottom; the outside readers then look: pdfimages for the stored samples, pdftoppm of the page
// with the bars taken out for the outlines, and tesseract on both.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/encode.h"
#include "pdf/doc/gc.h"
#include "pdf/images/dct_fixtures.h"
#include "pdf/images/fax_fixtures.h"
#include "pdf/images/jbig2_fixtures.h"
#include "pdf/objmodel/filters.h"
#include "pdf/surgery/canonical.h"
#include "pdf/text/pagectm.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::pdf::paint::canonical {
namespace {

using testkit::fax::FaxSource;

// The bar and the removal band the backend hands the page entry for it: the band loses a fifth
// of the bar's height at the top and at the bottom.
std::vector<CanonicalRect> bi_band(const CanonicalRect& bar) {
  const double h = bar.y1 - bar.y0;
  return {CanonicalRect{bar.x0, bar.y0 + 0.2 * h, bar.x1, bar.y1 - 0.2 * h}};
}

// The document painted over `bar` as the backend paints it, saved to a file.
std::filesystem::path bi_redacted(Document doc, const CanonicalRect& bar) {
  const std::vector<CanonicalRect> bars{bar};
  auto out = paint_page_canonical_split(doc, 0, bi_band(bar), bars, 0);
  EXPECT_TRUE(out) << out.error().text();
  auto saved = gc::save_gc_bytes(doc);
  EXPECT_TRUE(saved) << saved.error().text();
  return saved ? testkit::write_temp_file(saved->bytes) : std::filesystem::path();
}

std::filesystem::path bi_saved(const Document& doc) {
  auto saved = gc::save_gc_bytes(doc);
  EXPECT_TRUE(saved) << saved.error().text();
  return saved ? testkit::write_temp_file(saved->bytes) : std::filesystem::path();
}

std::string bi_ocr(const std::filesystem::path& picture) {
  return testkit::run_tool("env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(picture.string()) + " - 2>/dev/null",
                           300)
      .output;
}

// ---------------------------------------------------------------------------------------------
// Images

// The line "Account SSN 123 45 6789 filed" in 20 pt Helvetica on a 360 x 40 pt strip, rendered
// at 144 dpi: 720 x 80 grey samples, two to a point. The value runs from x 150 to 261.2 with its
// baseline at 12.
constexpr int kBiW = 720;
constexpr int kBiH = 80;

std::optional<testkit::Raster> bi_line_raster() {
  testkit::PdfBuilder b;
  b.add_page(testkit::Rect{0, 0, 360, 40}).font("F1");
  b.content(
      "BT /F1 20 Tf 10 12 Td (Account SSN) Tj ET BT /F1 20 Tf 150 12 Td (123 45 6789) Tj ET "
      "BT /F1 20 Tf 290 12 Td (filed) Tj ET");
  const std::filesystem::path file = testkit::write_temp_file(b.build());
  return testkit::render_pdftoppm(file.string(), "-r 144 -gray");
}

// The strip is drawn at (36, 700), 360 x 40 pt: image column i is at x = 36 + i / 2 and row j at
// canonical y = 52 + j / 2. The bar spans the value with a little room: x 182..302, canonical y
// 64.5..84.5 (the digits stand from 65.7 to 80); in image samples columns 292..532, rows 25..65.
constexpr CanonicalRect kBiImageBar{182, 64.5, 302, 84.5};
constexpr int kBiCol0 = 292, kBiCol1 = 532, kBiRow0 = 25, kBiRow1 = 65;

Stream bi_image(std::string_view cs, int64_t bpc, std::string data,
                std::optional<std::string_view> filter = std::nullopt) {
  Dictionary d;
  d.set("Type", Object(Name{"XObject"}));
  d.set("Subtype", Object(Name{"Image"}));
  d.set("Width", Object(int64_t{kBiW}));
  d.set("Height", Object(int64_t{kBiH}));
  if (!cs.empty()) d.set("ColorSpace", Object(Name{std::string(cs)}));
  d.set("BitsPerComponent", Object(bpc));
  if (filter) {
    d.set("Filter", Object(Name{std::string(*filter)}));
  } else {
    data = flate_encode(data);
    d.set("Filter", Object(Name{"FlateDecode"}));
  }
  d.set("Length", Object(static_cast<int64_t>(data.size())));
  return Stream{std::move(d), std::move(data)};
}

// Ink (grey below 128) as 1-bit rows: `ink_bit` for ink, the other for paper.
std::string bi_bits(const testkit::Raster& g, bool ink_bit) {
  FaxSource s{kBiW, kBiH, std::string(size_t{kBiH} * ((kBiW + 7) / 8), ink_bit ? '\0' : '\xFF')};
  for (int y = 0; y < kBiH; ++y) {
    for (int x = 0; x < kBiW; ++x) {
      if ((g.at(x, y) < 128) == ink_bit) continue;
      char& byte = s.bits[static_cast<size_t>(y) * s.stride() + static_cast<size_t>(x / 8)];
      byte = static_cast<char>(byte ^ (0x80 >> (x % 8)));
    }
  }
  return s.bits;
}

std::string bi_rgb(const std::string& grey) {
  std::string rgb;
  for (const char c : grey) rgb.append(3, c);
  return rgb;
}

struct BiImageCase {
  std::string label;
  Stream image;
  std::optional<Stream> smask;  // stored after the image, named by its /SMask
  std::string content = "q 360 0 0 40 36 700 cm /Im0 Do Q";
  bool ocr = true;       // the extracted picture is dark text on paper
  bool last = false;     // pdfimages' last picture (the soft mask) is the one under test
  bool in_form = false;  // drawn by a form that the page draws 100 lower
};

std::vector<BiImageCase> bi_image_cases(const testkit::Raster& g) {
  const std::string& grey = g.samples;
  std::vector<BiImageCase> cases;
  {
    testkit::dct::DctJpegSpec spec;
    spec.width = kBiW;
    spec.height = kBiH;
    cases.push_back(
        {"JPEG",
         bi_image("DeviceRGB", 8, testkit::dct::dct_make_jpeg(spec, bi_rgb(grey)), "DCTDecode")});
  }
  cases.push_back({"Flate RGB", bi_image("DeviceRGB", 8, bi_rgb(grey))});
  cases.push_back({"Flate grey", bi_image("DeviceGray", 8, grey)});
  cases.push_back({"Flate grey in a form", bi_image("DeviceGray", 8, grey), std::nullopt,
                   "q 360 0 0 40 36 800 cm /Im0 Do Q", true, false, true});
  {
    std::string palette;
    for (int v = 0; v < 256; ++v) palette.append(3, static_cast<char>(v));
    Stream indexed = bi_image("", 8, grey);
    indexed.dict.set("ColorSpace",
                     Object(Array{Object(Name{"Indexed"}), Object(Name{"DeviceRGB"}),
                                  Object(int64_t{255}), Object(String{palette, false})}));
    cases.push_back({"indexed", std::move(indexed)});
  }
  cases.push_back({"1-bit grey", bi_image("DeviceGray", 1, bi_bits(g, false))});
  {
    // The fax and JBIG2 coders take 1 for black.
    const FaxSource black{kBiW, kBiH, bi_bits(g, true)};
    Stream fax =
        bi_image("DeviceGray", 1, testkit::fax::tiff_fax_strip(black, COMPRESSION_CCITTFAX4, 0),
                 "CCITTFaxDecode");
    Dictionary parms;
    parms.set("K", Object(int64_t{-1}));
    parms.set("Columns", Object(int64_t{kBiW}));
    parms.set("Rows", Object(int64_t{kBiH}));
    parms.set("BlackIs1", Object(false));
    fax.dict.set("DecodeParms", Object(std::move(parms)));
    cases.push_back({"CCITT G4", std::move(fax)});
    cases.push_back({"JBIG2", bi_image("DeviceGray", 1,
                                       testkit::jbig2::jbig2_page_info(1, kBiW, kBiH) +
                                           testkit::jbig2::jbig2_mmr_region(2, black),
                                       "JBIG2Decode")});
  }
  {
    Stream stencil = bi_image("", 1, bi_bits(g, false));
    stencil.dict.set("ImageMask", Object(true));
    cases.push_back(
        {"stencil mask", std::move(stencil), std::nullopt, "q 0 g 360 0 0 40 36 700 cm /Im0 Do Q"});
  }
  {
    // Black paint whose soft mask is the text: the mask is opaque where the ink was.
    std::string alpha;
    for (const char c : grey)
      alpha.push_back(static_cast<char>(255 - static_cast<unsigned char>(c)));
    cases.push_back({"soft mask", bi_image("DeviceGray", 8, std::string(grey.size(), '\0')),
                     bi_image("DeviceGray", 8, alpha), "q 360 0 0 40 36 700 cm /Im0 Do Q", false,
                     true});
  }
  return cases;
}

Document bi_image_page(const BiImageCase& c) {
  testkit::PdfBuilder b;
  b.add_page().content(c.in_form ? "q 1 0 0 1 0 -100 cm /Fm0 Do Q" : c.content);
  Stream image = c.image;
  if (c.smask) image.dict.set("SMask", Object(b.add_object(Object(*c.smask))));
  const ObjectId image_id = b.add_object(Object(std::move(image)));
  Dictionary xobjects = testkit::dict_of({{"Im0", Object(image_id)}});
  if (c.in_form) {
    // The bar reaches the form's space through the draw's matrix.
    Dictionary form = testkit::dict_of(
        {{"Type", Object(Name{"XObject"})},
         {"Subtype", Object(Name{"Form"})},
         {"BBox", Object(Array{Object(0), Object(0), Object(612), Object(900)})},
         {"Resources", Object(testkit::dict_of({{"XObject", Object(std::move(xobjects))}}))}});
    xobjects = testkit::dict_of(
        {{"Fm0", Object(b.add_object(Object(Stream{std::move(form), c.content})))}});
  }
  b.page_dict().set("Resources",
                    Object(testkit::dict_of({{"XObject", Object(std::move(xobjects))}})));
  return b.finish();
}

// A picture pdfimages wrote in its own form (P4 bitmap, P5 grey, P6 colour), as grey samples:
// 0 for a set bit of a bitmap, the first channel of colour.
std::optional<testkit::Raster> bi_read_netpbm(const std::filesystem::path& file) {
  const std::string bytes = testing_util::read_file(file.string());
  if (bytes.rfind("P4", 0) != 0) {
    auto raster = testkit::parse_netpbm(bytes);
    if (!raster || raster->channels == 1) return raster;
    std::string first;
    for (size_t i = 0; i < raster->samples.size(); i += 3) first.push_back(raster->samples[i]);
    return testkit::Raster{raster->width, raster->height, 1, std::move(first)};
  }
  int w = 0, h = 0, used = 0;
  if (std::sscanf(bytes.c_str(), "P4 %d %d%n", &w, &h, &used) != 2 || w <= 0 || h <= 0) {
    return std::nullopt;
  }
  const size_t stride = (static_cast<size_t>(w) + 7) / 8;
  const size_t start = static_cast<size_t>(used) + 1;
  if (bytes.size() < start + stride * static_cast<size_t>(h)) return std::nullopt;
  testkit::Raster r{w, h, 1, std::string(static_cast<size_t>(w) * static_cast<size_t>(h), '\0')};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto byte = static_cast<unsigned char>(
          bytes[start + static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)]);
      r.samples[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          (byte & (0x80 >> (x % 8))) != 0 ? '\0' : '\xFF';
    }
  }
  return r;
}

// pdfimages' pictures of the file, in its order.
std::vector<std::filesystem::path> bi_extract(const std::filesystem::path& pdf,
                                              const testing_util::TempDir& dir,
                                              std::string_view prefix) {
  const std::string root = dir.file(std::string(prefix));
  EXPECT_TRUE(testkit::run_tool("pdfimages " + testkit::shell_quote(pdf.string()) + " " +
                                testkit::shell_quote(root))
                  .ok());
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind(std::string(prefix) + "-", 0) == 0) {
      out.push_back(entry.path());
    }
  }
  std::ranges::sort(out);
  return out;
}

// The samples under the bar, one pixel in from its edges, in every row.
std::vector<int> bi_under_bar(const testkit::Raster& r) {
  std::vector<int> out;
  for (int y = kBiRow0 + 1; y < kBiRow1 - 1; ++y)
    for (int x = kBiCol0 + 1; x < kBiCol1 - 1; ++x) out.push_back(r.at(x, y));
  return out;
}

TEST(BarInkTest, AnImageUnderABarKeepsNoInkAnywhereUnderIt) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  const std::optional<testkit::Raster> line = bi_line_raster();
  ASSERT_TRUE(line.has_value());
  ASSERT_EQ(line->width, kBiW);
  ASSERT_EQ(line->height, kBiH);
  for (BiImageCase& c : bi_image_cases(*line)) {
    SCOPED_TRACE(c.label);
    testing_util::TempDir dir;
    const Document doc = bi_image_page(c);
    const std::vector<std::filesystem::path> before = bi_extract(bi_saved(doc), dir, "before");
    const std::vector<std::filesystem::path> after =
        bi_extract(bi_redacted(bi_image_page(c), kBiImageBar), dir, "after");
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(after.size(), before.size());
    const std::filesystem::path& old_file = c.last ? before.back() : before.front();
    const std::filesystem::path& new_file = c.last ? after.back() : after.front();
    const auto old_px = bi_read_netpbm(old_file);
    const auto new_px = bi_read_netpbm(new_file);
    ASSERT_TRUE(old_px && new_px) << old_file << " " << new_file;
    ASSERT_EQ(new_px->width, kBiW);
    ASSERT_EQ(new_px->height, kBiH);

    // Ink and paper under the bar before; one value everywhere under it after.
    const std::vector<int> was = bi_under_bar(*old_px);
    const std::vector<int> is = bi_under_bar(*new_px);
    ASSERT_LT(std::ranges::min(was), 100);
    ASSERT_GT(std::ranges::max(was), 150);
    const auto [lo, hi] = std::ranges::minmax(is);
    EXPECT_EQ(lo, hi) << "samples under the bar still differ: the glyphs' shapes are stored";
    // The digits' tops (rows 27 to 33) lie outside the narrowed band and under the bar.
    for (int y = kBiRow0 + 1; y < 34; ++y)
      for (int x = kBiCol0 + 1; x < kBiCol1 - 1; ++x)
        ASSERT_EQ(new_px->at(x, y), lo) << "row " << y << " column " << x;

    if (!c.ocr) continue;
    const std::string read_before = bi_ocr(old_file);
    ASSERT_NE(read_before.find("6789"), std::string::npos) << read_before;
    const std::string read_after = bi_ocr(new_file);
    EXPECT_EQ(read_after.find("6789"), std::string::npos) << read_after;
    EXPECT_EQ(read_after.find("123"), std::string::npos) << read_after;
    EXPECT_NE(read_after.find("Account"), std::string::npos) << read_after;
    EXPECT_NE(read_after.find("filed"), std::string::npos) << read_after;
  }
}

// ---------------------------------------------------------------------------------------------
// Outlines

// A line set in a face's outlines: every glyph's contours as subpaths of one filled path, the
// way a page of text converted to curves draws it.
struct BiOutlined {
  std::string ops;
  double value_x0 = 0, value_x1 = 0;  // where the value's glyphs start and end
};

struct BiPen {
  std::string* ops;
  double scale, x, y;
  FT_Vector last{};
  std::string at(const FT_Vector* v) const {
    return fmt::format("{:.2f} {:.2f}", x + static_cast<double>(v->x) * scale,
                       y + static_cast<double>(v->y) * scale);
  }
};

int bi_move(const FT_Vector* to, void* user) {
  auto& p = *static_cast<BiPen*>(user);
  *p.ops += p.at(to) + " m\n";
  p.last = *to;
  return 0;
}
int bi_line(const FT_Vector* to, void* user) {
  auto& p = *static_cast<BiPen*>(user);
  *p.ops += p.at(to) + " l\n";
  p.last = *to;
  return 0;
}
int bi_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto& p = *static_cast<BiPen*>(user);
  // The quadratic as a cubic: control points two thirds of the way to the quadratic's.
  const FT_Vector c1{p.last.x + 2 * (control->x - p.last.x) / 3,
                     p.last.y + 2 * (control->y - p.last.y) / 3};
  const FT_Vector c2{to->x + 2 * (control->x - to->x) / 3, to->y + 2 * (control->y - to->y) / 3};
  *p.ops += p.at(&c1) + " " + p.at(&c2) + " " + p.at(to) + " c\n";
  p.last = *to;
  return 0;
}
int bi_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto& p = *static_cast<BiPen*>(user);
  *p.ops += p.at(c1) + " " + p.at(c2) + " " + p.at(to) + " c\n";
  p.last = *to;
  return 0;
}

// `before` then `value` then `after` from (x, y) at `size` points; nothing when the face does not
// open.
std::optional<BiOutlined> bi_outline_line(std::string_view before, std::string_view value,
                                          std::string_view after, double x, double y, double size) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return std::nullopt;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0, &face) !=
      0) {
    FT_Done_FreeType(lib);
    return std::nullopt;
  }
  BiOutlined out;
  BiPen pen{&out.ops, size / face->units_per_EM, x, y};
  const FT_Outline_Funcs funcs{bi_move, bi_line, bi_conic, bi_cubic, 0, 0};
  const auto set = [&](std::string_view text) {
    for (const char ch : text) {
      if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_NO_SCALE) != 0) continue;
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &pen);
      pen.x += static_cast<double>(face->glyph->advance.x) * pen.scale;
    }
  };
  set(before);
  out.value_x0 = pen.x;
  set(value);
  out.value_x1 = pen.x;
  set(after);
  out.ops += "f\n";
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

// The bounds of each subpath of `ops` that starts with m (glyph contours and the rule; the bars
// and the box are rectangles), in user space: the page draws them with the identity matrix.
std::vector<Rect> bi_m_subpaths(const std::vector<ContentOp>& ops) {
  std::vector<Rect> out;
  for (const ContentOp& op : ops) {
    if (op.op == "m") out.push_back(Rect{1e9, 1e9, -1e9, -1e9});
    if (out.empty() || !(op.op == "m" || op.op == "l" || op.op == "c")) continue;
    for (size_t k = 0; k + 1 < op.operands.size(); k += 2) {
      double px = 0, py = 0;
      if (!op.operands[k].number(px) || !op.operands[k + 1].number(py)) continue;
      Rect& r = out.back();
      r.x0 = std::min(r.x0, px);
      r.y0 = std::min(r.y0, py);
      r.x1 = std::max(r.x1, px);
      r.y1 = std::max(r.y1, py);
    }
  }
  return out;
}

std::vector<ContentOp> bi_page_ops(const Document& doc) {
  auto id = pagectm::page_id(doc, 0);
  EXPECT_TRUE(id);
  auto content = content_for_page(doc, *id);
  EXPECT_TRUE(content) << content.error().text();
  auto ops = decode_content_hardened(content->bytes);
  EXPECT_TRUE(ops) << ops.error().text();
  return ops ? *ops : std::vector<ContentOp>{};
}

// The page's operations without the bars (each a q, the opaque state's gs, then its fill, Q),
// rendered at 150 dpi and read by tesseract.
std::string bi_read_without_bars(const std::vector<ContentOp>& ops,
                                 const testing_util::TempDir& dir, std::string_view name) {
  std::vector<ContentOp> kept;
  for (size_t i = 0; i < ops.size(); ++i) {
    const bool bar = ops[i].op == "q" && i + 1 < ops.size() && ops[i + 1].op == "gs" &&
                     !ops[i + 1].operands.empty() && ops[i + 1].operands[0].as_name() != nullptr &&
                     ops[i + 1].operands[0].as_name()->bytes.starts_with("VelmoraOpq");
    if (!bar) {
      kept.push_back(ops[i]);
      continue;
    }
    while (i < ops.size() && ops[i].op != "Q") ++i;
  }
  auto bytes = encode_ops_bi_safe(kept);
  EXPECT_TRUE(bytes);
  testkit::PdfBuilder b;
  b.add_page().content(bytes ? *bytes : std::string());
  const std::filesystem::path pdf = testkit::write_temp_file(b.build());
  const std::string root = dir.file(std::string(name));
  EXPECT_TRUE(testkit::run_tool("pdftoppm -r 150 -gray -singlefile " +
                                testkit::shell_quote(pdf.string()) + " " +
                                testkit::shell_quote(root))
                  .ok());
  return bi_ocr(root + ".pgm");
}

TEST(BarInkTest, OutlinedGlyphsUnderABarGoAndTheLabelAndRulesStay) {
  const std::optional<BiOutlined> line =
      bi_outline_line("Employee SSN: ", "123 45 6789", " on file", 72, 700, 24);
  if (!line) GTEST_SKIP() << "the URW Nimbus Sans face is not installed";
  // A rule across the whole line through the bar, and a box around the line, both stroked.
  const std::string content =
      "0 g\n" + line->ops + "0.5 w 60 697 m 560 697 l S\n60 690 500 36 re S\n";
  testkit::PdfBuilder b;
  b.add_page().content(content);
  Document doc = b.finish();
  // The bar over the value: the digits stand from 700 to 717.2, canonical 74.8 to 92.
  const CanonicalRect bar{line->value_x0 - 2, 72, line->value_x1 + 2, 96};
  const Rect user_bar{bar.x0, 792 - bar.y1, bar.x1, 792 - bar.y0};
  const auto inside = [&](const Rect& r) {
    return user_bar.x0 <= r.x0 && r.x1 <= user_bar.x1 && user_bar.y0 <= r.y0 && r.y1 <= user_bar.y1;
  };
  const std::vector<Rect> old_subpaths = bi_m_subpaths(bi_page_ops(doc));
  const auto outside_count = [&](const std::vector<Rect>& subs) {
    return std::ranges::count_if(subs, [&](const Rect& r) { return !inside(r); });
  };
  ASSERT_GT(old_subpaths.size() - static_cast<size_t>(outside_count(old_subpaths)), 8U)
      << "the value's contours lie under the bar";

  const std::vector<CanonicalRect> bars{bar};
  auto out = paint_page_canonical_split(doc, 0, bi_band(bar), bars, 0);
  ASSERT_TRUE(out) << out.error().text();
  const std::vector<ContentOp> ops = bi_page_ops(doc);
  const std::vector<Rect> new_subpaths = bi_m_subpaths(ops);
  EXPECT_EQ(std::ranges::count_if(new_subpaths, inside), 0) << "a contour under the bar stays";
  // Every contour of the label and the words after it, and the rule, stay; so does the box.
  EXPECT_EQ(outside_count(new_subpaths), outside_count(old_subpaths));
  EXPECT_EQ(std::ranges::count_if(ops, [](const ContentOp& op) { return op.op == "re"; }), 2)
      << "the box and the bar";

  if (!testkit::kOracles) return;
  testing_util::TempDir dir;
  const std::string read_before = bi_read_without_bars(bi_page_ops(b.finish()), dir, "before");
  ASSERT_NE(read_before.find("6789"), std::string::npos) << read_before;
  const std::string read_after = bi_read_without_bars(ops, dir, "after");
  EXPECT_EQ(read_after.find("6789"), std::string::npos) << read_after;
  EXPECT_EQ(read_after.find("123"), std::string::npos) << read_after;
  EXPECT_NE(read_after.find("Employee"), std::string::npos) << read_after;
  EXPECT_NE(read_after.find("SSN"), std::string::npos) << read_after;
}

}  // namespace
}  // namespace velmora::pdf::paint::canonical
