// The two page-level ladder rungs: text removal under bars (whole operations emptied, a literal
// blanked inside operations that only touch a bar, form glyphs left alone) and region rasterizing
// (the region grown over the operations and forms it meets, the 40% ceiling, the bar blacked out
// in the patch, and the failure words).
#include "orchestrator/forensics/residue_ladder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/doc/decode.h"
#include "pdf/text/textvis.h"
#include "pdf/text/textvis_blank.h"
#include "residue_fixture.h"
#include "support/pdf_builder.h"
#include "types/unicode.h"

namespace velmora::engine::residue {
namespace {

namespace fx = residue_fixture;
using pdf::textvis::Rect;

// Two text lines, and a form placed at (300, 300) that draws a word of its own.
pdf::Document ladder_doc() {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.form_xobject("Fm1", {0, 0, 200, 50}, "BT /F1 12 Tf 10 20 Td (FORMWORD) Tj ET");
  fx::share_page_fonts(b, "Fm1");
  b.content(
      "BT /F1 12 Tf 72 700 Td (SECRETVALUE) Tj ET\n"
      "BT /F1 12 Tf 72 600 Td (Name Jane Doe here) Tj ET\n"
      "q 1 0 0 1 300 300 cm /Fm1 Do Q\n");
  return b.finish();
}

// The union of the glyph boxes of the operation whose text starts with `prefix`.
Rect ladder_op_box(const pdf::Document& doc, std::string_view prefix) {
  auto vis = pdf::textvis::page_text_vis(doc, 0);
  EXPECT_TRUE(vis);
  Rect box{1e9, 1e9, -1e9, -1e9};
  for (const auto& line : vis->stext.blocks) {
    for (const auto& l : line.lines) {
      std::string text;
      for (const auto& c : l.chars) types::append_utf8(text, c.ch);
      if (!text.starts_with(prefix)) continue;
      for (const auto& c : l.chars) {
        const auto b = c.bbox();
        box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1),
               std::max(box.y1, b.y1)};
      }
    }
  }
  return box;
}

Rect4 ladder_r4(const Rect& r) {
  return {static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1),
          static_cast<float>(r.y1)};
}

TEST(ResidueRemoveText, EmptiesWholeOperationsAndBlanksTouchedOnes) {
  pdf::Document doc = ladder_doc();
  const Rect secret = ladder_op_box(doc, "SECRET");
  const Rect name_line = ladder_op_box(doc, "Name");
  // Only the middle of the name line: "Jane Doe" sits under it, the rest of the line does not.
  const Rect4 middle{static_cast<float>(name_line.x0 + 35), static_cast<float>(name_line.y0),
                     static_cast<float>(name_line.x0 + 80), static_cast<float>(name_line.y1)};

  // Nothing near: no change.
  EXPECT_EQ(remove_text_under(doc, 0, std::vector<Rect4>{{400, 10, 420, 20}}, std::nullopt), 0u);
  // Touching only: without a literal the operation stays.
  EXPECT_EQ(remove_text_under(doc, 0, std::vector<Rect4>{middle}, std::nullopt), 0u);
  // The form's glyphs are not the page's own text operations.
  const Rect form_word = ladder_op_box(doc, "FORMWORD");
  EXPECT_EQ(remove_text_under(doc, 0, std::vector<Rect4>{ladder_r4(form_word)}, std::nullopt), 0u);

  auto whole = remove_text_under(doc, 0, std::vector<Rect4>{ladder_r4(secret)}, std::nullopt);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, 1u);
  auto blanked = remove_text_under(doc, 0, std::vector<Rect4>{middle}, "Jane Doe");
  ASSERT_TRUE(blanked) << blanked.error();
  EXPECT_EQ(*blanked, 1u);

  const std::string bytes = fx::saved(doc);
  const std::string text = fx::text_of(bytes);
  EXPECT_EQ(text.find("SECRETVALUE"), std::string::npos) << text;
  EXPECT_EQ(text.find("Jane Doe"), std::string::npos) << text;
  EXPECT_NE(text.find("Name"), std::string::npos) << text;
  EXPECT_NE(text.find("FORMWORD"), std::string::npos) << text;
  const std::string dump = fx::checked_dump(bytes);
  EXPECT_EQ(dump.find("SECRETVALUE"), std::string::npos);
  EXPECT_EQ(dump.find("Jane Doe"), std::string::npos);
}

TEST(ResidueRemoveText, UnreadablePage) {
  pdf::Document doc = ladder_doc();
  EXPECT_EQ(remove_text_under(doc, 7, std::vector<Rect4>{{0, 0, 10, 10}}, "x"),
            std::unexpected(std::string_view("page-not-readable")));
}

// A render callable answering a white page at 2 pixels per point, counting its calls.
struct LadderRender {
  int calls = 0;
  PageRender fn() {
    return [this](const pdf::Document&, uint32_t) -> std::expected<std::string, EngineError> {
      ++calls;
      return fx::solid_png(1224, 1584);
    };
  }
};

// The image XObjects of the document (the patches), by object number, decoded.
std::map<uint32_t, std::pair<std::string, std::pair<int64_t, int64_t>>> ladder_patches(
    const pdf::Document& doc) {
  std::map<uint32_t, std::pair<std::string, std::pair<int64_t, int64_t>>> out;
  for (const auto& [id, obj] : doc.objects) {
    const pdf::Stream* s = obj.as_stream();
    if (s == nullptr || !s->dict.get("Subtype") || !s->dict.get("Subtype")->is_name("Image"))
      continue;
    auto data = pdf::loadopts::decode_chain(*s, &doc, 1 << 26);
    if (!data) continue;
    out[id.num] = {*data, {*s->dict.get("Width")->as_int(), *s->dict.get("Height")->as_int()}};
  }
  return out;
}

TEST(ResidueRasterize, PatchesGrownRectWithBlackBar) {
  pdf::Document doc = ladder_doc();
  LadderRender render;
  ASSERT_TRUE(rasterize_region(doc, 0, {100, 100, 150, 120}, render.fn()));
  EXPECT_EQ(render.calls, 1);
  const auto patches = ladder_patches(doc);
  ASSERT_EQ(patches.size(), 1u);
  const auto& [pixels, size] = patches.begin()->second;
  // Region 97..153 x 97..123 at 2 px/pt: columns 194..306, rows 194..246.
  EXPECT_EQ(size, (std::pair<int64_t, int64_t>{112, 52}));
  auto at = [&](int x, int y) {
    return static_cast<unsigned char>(pixels.at((size_t(y) * 112 + x) * 3));
  };
  EXPECT_EQ(at(0, 0), 255);  // the 3 pt margin stays as rendered
  EXPECT_EQ(at(5, 5), 0);    // column 199 = floor(99.5 x 2): the bar's half-point edge
  EXPECT_EQ(at(4, 4), 255);
  EXPECT_EQ(at(106, 46), 0);    // column 300, row 240
  EXPECT_EQ(at(107, 47), 255);  // column 301 = ceil(150.5 x 2), the first one past the bar
  // Nothing was near: the page's text is all still there.
  const std::string text = fx::text_of(fx::saved(doc));
  EXPECT_NE(text.find("SECRETVALUE"), std::string::npos);
}

TEST(ResidueRasterize, RectGivenRightToLeftPaintsNoBar) {
  // Its grown region still has an area, so it is patched, but no column lies between its edges.
  pdf::Document doc = ladder_doc();
  LadderRender render;
  ASSERT_TRUE(rasterize_region(doc, 0, {110, 100, 105, 120}, render.fn()));
  const auto patches = ladder_patches(doc);
  ASSERT_EQ(patches.size(), 1u);
  const std::string& pixels = patches.begin()->second.first;
  EXPECT_EQ(pixels.find('\0'), std::string::npos) << "nothing was blacked out";
}

TEST(ResidueRasterize, GrowsOverTouchedOperationAndForm) {
  pdf::Document doc = ladder_doc();
  const Rect name_line = ladder_op_box(doc, "Name");
  const Rect form_word = ladder_op_box(doc, "FORMWORD");
  LadderRender render;
  // One glyph's worth of the name line, and one of the form's word.
  const Rect4 one{static_cast<float>(name_line.x0 + 40), static_cast<float>(name_line.y0 + 2),
                  static_cast<float>(name_line.x0 + 42), static_cast<float>(name_line.y1 - 2)};
  ASSERT_TRUE(rasterize_region(doc, 0, one, render.fn()));
  const Rect4 in_form{static_cast<float>(form_word.x0 + 5), static_cast<float>(form_word.y0 + 2),
                      static_cast<float>(form_word.x0 + 7), static_cast<float>(form_word.y1 - 2)};
  ASSERT_TRUE(rasterize_region(doc, 0, in_form, render.fn()));
  const auto patches = ladder_patches(doc);
  ASSERT_EQ(patches.size(), 2u);
  std::vector<int64_t> widths;
  for (const auto& [num, p] : patches) widths.push_back(p.second.first);
  // The first patch spans the whole name line (more than 100 pt), the second the form's 200 pt.
  EXPECT_GT(widths[0], 200);
  EXPECT_GE(widths[1], 400);
  const std::string bytes = fx::saved(doc);
  const std::string text = fx::text_of(bytes);
  EXPECT_EQ(text.find("Jane"), std::string::npos) << text;
  EXPECT_EQ(text.find("here"), std::string::npos) << text;
  EXPECT_EQ(text.find("FORMWORD"), std::string::npos) << text;
  EXPECT_NE(text.find("SECRETVALUE"), std::string::npos) << text;
  (void)fx::checked_dump(bytes);
}

TEST(ResidueRasterize, RefusalsChangeNothing) {
  struct Case {
    Rect4 rect;
    std::string message;
  };
  const std::vector<Case> cases = {
      // 612 x 317 = 40.04% of the page.
      {{3, 3, 609, 314},
       "rasterize region: the region would cover 40% of page 1 — refusing a page flatten"},
      {{0, 0, 612, 400},
       "rasterize region: the region would cover 51% of page 1 — refusing a page flatten"},
      {{700, 100, 750, 120},
       "rasterize region: the region would cover 0% of page 1 — refusing a page flatten"},
      // A rectangle that is not a number covers nothing, rather than "nan%" of the page.
      {{std::numeric_limits<float>::quiet_NaN(), 100, 150, 120},
       "rasterize region: the region would cover 0% of page 1 — refusing a page flatten"},
  };
  for (const Case& c : cases) {
    pdf::Document doc = ladder_doc();
    const auto before = doc.objects;
    LadderRender render;
    auto got = rasterize_region(doc, 0, c.rect, render.fn());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(region_failure(got.error()), "region_too_large");
    EXPECT_EQ(render.calls, 0);
    EXPECT_TRUE(doc.objects == before);
  }
  // Just under 40% (612 x 316.8 = 193,881.6 square points, less float rounding) is patched.
  pdf::Document doc = ladder_doc();
  LadderRender render;
  EXPECT_TRUE(rasterize_region(doc, 0, {3, 3, 609, 313.8F}, render.fn()));
}

TEST(ResidueRasterize, RendererAndDecodeFailures) {
  pdf::Document doc = ladder_doc();
  const auto before = doc.objects;
  const PageRender broken = [](const pdf::Document&,
                               uint32_t) -> std::expected<std::string, EngineError> {
    return std::unexpected(EngineError::plain("velmora-render: no helper"));
  };
  auto no_render = rasterize_region(doc, 0, {100, 100, 150, 120}, broken);
  ASSERT_FALSE(no_render);
  EXPECT_EQ(no_render.error().message(),
            "rasterize region: renderer unavailable: velmora-render: no helper");
  EXPECT_EQ(region_failure(no_render.error()), "renderer_unavailable");

  const PageRender junk = [](const pdf::Document&,
                             uint32_t) -> std::expected<std::string, EngineError> {
    return std::string("not a png");
  };
  auto bad_png = rasterize_region(doc, 0, {100, 100, 150, 120}, junk);
  ASSERT_FALSE(bad_png);
  EXPECT_TRUE(bad_png.error().message().starts_with("rasterize region: decode: "))
      << bad_png.error().message();
  EXPECT_EQ(region_failure(bad_png.error()), "rasterize_failed");
  EXPECT_TRUE(doc.objects == before);

  // A form whose bounds are unknown cannot be fenced in.
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.form_xobject("Fm1", {0, 0, 200, 50}, "BT /F1 12 Tf 10 20 Td (FORMWORD) Tj ET");
  fx::share_page_fonts(b, "Fm1");
  b.content("q 1 0 0 1 300 300 cm /Fm1 Do Q\n");
  for (auto& [id, obj] : b.document().objects) {
    if (pdf::Stream* s = obj.as_stream(); s != nullptr && s->dict.get_name("Subtype") == "Form") {
      s->dict.remove("BBox");
    }
  }
  pdf::Document boundless = b.finish();
  const Rect word = ladder_op_box(boundless, "FORMWORD");
  LadderRender render;
  auto no_bounds = rasterize_region(boundless, 0, ladder_r4(word), render.fn());
  ASSERT_FALSE(no_bounds);
  EXPECT_EQ(no_bounds.error().message(), "rasterize region: a form with no bounds");
  EXPECT_EQ(region_failure(no_bounds.error()), "rasterize_failed");
  EXPECT_EQ(render.calls, 0);

  auto missing = rasterize_region(doc, 3, {100, 100, 150, 120}, junk);
  ASSERT_FALSE(missing);
  EXPECT_EQ(region_failure(missing.error()), "rasterize_failed");
  EXPECT_EQ(region_failure(EngineError::plain("rasterize region: empty")), "rasterize_failed");
}

}  // namespace
}  // namespace velmora::engine::residue
