// Turning the road's upright pages back: boxes against an independent forward turn, and whole
// documents turned as the road turns a scan (mirror, then a baked /Rotate), turned back, rendered
// and compared pixel by pixel with the page as it first stood, bars read where the page shows them.
#include "orchestrator/imagetier/page_turns.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/imagetier/png_decode.h"
#include "orchestrator/imagetier/xmp_packet.h"
#include "orchestrator/ocr/verify_ocr.h"
#include "support/pdf_builder.h"

namespace velmora::engine::imagetier {
namespace {

using Box = std::array<float, 4>;

// The road's turn done to one point of a `w` x `h` page (y upwards): mirrored first, then turned
// clockwise by quarter turns; written from the picture of the turn, not from the code under test.
std::pair<float, float> pt_forward(float x, float y, float w, float h, const PageOrientation& t) {
  if (t.mirrored) x = w - x;
  for (int q = 0; q < t.change / 90; ++q) {
    // A quarter turn clockwise: the left edge becomes the top, the top the right edge.
    const float nx = y;
    const float ny = w - x;
    x = nx;
    y = ny;
    std::swap(w, h);
  }
  return {x, y};
}

Box pt_forward_box(const Box& b, float w, float h, const PageOrientation& t) {
  const auto [ax, ay] = pt_forward(b[0], b[1], w, h, t);
  const auto [bx, by] = pt_forward(b[2], b[3], w, h, t);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

const std::vector<PageOrientation> kPtTurns = {
    {90, false}, {180, false}, {270, false}, {0, true}, {90, true}, {270, true},
};

TEST(ImagetierPageTurns, BoxesComeBackWhereTheyStood) {
  const Box box{10, 70, 50, 95};  // near the top left of a 200 x 100 page
  for (const PageOrientation& t : kPtTurns) {
    const bool quarter = t.change == 90 || t.change == 270;
    const Box turned = pt_forward_box(box, 200, 100, t);
    const Box back = unturned_box(turned, quarter ? 100 : 200, quarter ? 200 : 100, t);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(back[i], box[i]) << t.change << (t.mirrored ? " mirrored" : "") << " " << i;
    }
  }
  // No turn, or one that is no quarter-turn step: the box as it is.
  EXPECT_EQ(unturned_box(box, 200, 100, {0, false}), box);
  EXPECT_EQ(unturned_box(box, 200, 100, {45, false}), box);
}

std::string pt_bin(std::string_view name) { return fmt::format("{}/{}", VELMORA_BIN_DIR, name); }

DecodedImage pt_render(std::string_view pdf) {
  auto render = PdfKitRasterizer::spawn(pt_bin("velmora-render"));
  EXPECT_TRUE(render.has_value());
  if (!render) return {};
  auto page = render->rasterize_pdf_page(pdf, 0, 72);
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().message());
  if (!page) return {};
  auto decoded = decode_png(page->png);
  EXPECT_TRUE(decoded.has_value());
  return decoded ? *decoded : DecodedImage{};
}

// Mean absolute difference of two pictures of the same size and layout; infinity otherwise.
double pt_mad(const DecodedImage& a, const DecodedImage& b) {
  if (a.width != b.width || a.height != b.height || a.layout != b.layout || a.samples.empty())
    return INFINITY;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i)
    sum += std::abs(static_cast<int>(a.samples[i]) - static_cast<int>(b.samples[i]));
  return sum / static_cast<double>(a.samples.size());
}

TEST(ImagetierPageTurns, WrappedPagesTurnBackWithTheirBars) {
  ASSERT_TRUE(std::filesystem::is_regular_file(pt_bin("velmora-render")));
  // A 200 x 100 page with a black block near its top left and a grey one at its bottom right, so
  // that every turn and mirror shows.
  testkit::PdfBuilder builder;
  builder.add_page(testkit::Rect{0, 0, 200, 100});
  builder.content("0 0 0 rg 10 70 40 25 re f 0.5 g 150 5 45 20 re f");
  const std::string original = builder.build();
  const DecodedImage want = pt_render(original);
  const Box bar{10, 70, 50, 95};

  const PureBackend backend;
  for (const PageOrientation& t : kPtTurns) {
    SCOPED_TRACE(fmt::format("{}{}", t.change, t.mirrored ? " mirrored" : ""));
    auto doc = backend.open_bytes_with_password(original, "turns", std::nullopt);
    ASSERT_TRUE(doc.has_value());
    if (t.mirrored) {
      ASSERT_TRUE(backend.flatten_page_mirror(*doc, 0).has_value());
    }
    if (t.change != 0) {
      ASSERT_TRUE(backend.set_page_rotation(*doc, 0, t.change).has_value());
      ASSERT_TRUE(backend.flatten_page_rotation(*doc, 0).has_value());
    }
    const Box turned_bar = pt_forward_box(bar, 200, 100, t);
    const std::string coords =
        fmt::format(R"([{{"page":0,"rect":[{},{},{},{}],"origin":"engine"}}])", turned_bar[0],
                    turned_bar[1], turned_bar[2], turned_bar[3]);
    const std::string packet = xmp::build_redact_xmp(
        "1.0.8", coords, true, std::nullopt, std::nullopt, xmp::orientations_to_json({{0, t}}));
    ASSERT_TRUE(backend.embed_redaction_xmp(*doc, packet).has_value());
    auto turned = pure::serialized_bytes(*doc);
    ASSERT_TRUE(turned.has_value());
    const std::string turned_bytes(*turned);
    // The turned page really differs from the original, or the comparison below proves nothing.
    EXPECT_GT(pt_mad(pt_render(turned_bytes), want), 5.0);

    auto back = unturned_wrapped(turned_bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_LT(pt_mad(pt_render(*back), want), 1.0);
    const auto bars = verify_ocr::wrapped_rects_top_left(*back);
    ASSERT_TRUE(bars.has_value());
    ASSERT_EQ(bars->size(), 1u);
    // Top-left frame of the 100-point-high page.
    const Box top_left{10, 5, 50, 30};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*bars)[0][i], top_left[i], 0.01) << i;
  }

  // A document whose packet lists no turn comes back byte for byte.
  auto plain = unturned_wrapped(original);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, original);
}

}  // namespace
}  // namespace velmora::engine::imagetier
