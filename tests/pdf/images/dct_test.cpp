// The JPEG step through decode_for_scrub: RGB, grey, CMYK and YCCK JPEGs made with libjpeg decode
// to their source pixels within JPEG's loss; the frame-header walk, the dimension checks and both
// size limits answer before the decoder allocates anything.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/images/codec.h"
#include "pdf/images/codec_steps.h"
#include "pdf/images/dct_fixtures.h"
#include "pdf/objmodel/document.h"

namespace velmora::pdf::images::codec {
namespace {

using velmora::testkit::dct::dct_make_jpeg;
using velmora::testkit::dct::DctJpegSpec;

// Smooth ramps (at most 24 x 16 pixels and 4 components), so that JPEG's loss stays small.
std::string dct_ramp_pixels(int width, int height, int components) {
  std::string px;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < components; ++k) {
        px.push_back(static_cast<char>(20 + x * 4 + y * 3 + k * 30));
      }
    }
  }
  return px;
}

Stream dct_image(int64_t width, int64_t height, std::string data, std::string_view cs) {
  Dictionary d;
  d.set("Type", Object(Name{"XObject"}));
  d.set("Subtype", Object(Name{"Image"}));
  d.set("Width", Object(width));
  d.set("Height", Object(height));
  d.set("ColorSpace", Object(Name{std::string(cs)}));
  d.set("BitsPerComponent", Object(int64_t{8}));
  d.set("Filter", Object(Name{"DCTDecode"}));
  d.set("Length", Object(static_cast<int64_t>(data.size())));
  return Stream{std::move(d), std::move(data)};
}

// Largest difference between two sample strings of equal length.
int dct_max_difference(const std::string& a, const std::string& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  }
  return worst;
}

TEST(DctStepTest, DecodesEachColourTypeToItsSourcePixels) {
  constexpr int kW = 24;
  constexpr int kH = 16;
  const std::string rgb = dct_ramp_pixels(kW, kH, 3);
  const std::string gray = dct_ramp_pixels(kW, kH, 1);
  const std::string cmyk = dct_ramp_pixels(kW, kH, 4);
  // Adobe's writers store CMYK inverted; the APP14 marker libjpeg writes says so.
  std::string stored_cmyk = cmyk;
  for (char& ch : stored_cmyk) ch = static_cast<char>(255 - static_cast<uint8_t>(ch));
  std::string cmyk_as_rgb;
  for (size_t i = 0; i < cmyk.size(); i += 4) {
    const int k = static_cast<uint8_t>(cmyk[i + 3]);
    for (size_t j = 0; j < 3; ++j) {
      cmyk_as_rgb.push_back(
          static_cast<char>((255 - static_cast<uint8_t>(cmyk[i + j])) * (255 - k) / 255));
    }
  }
  struct Case {
    const char* name;
    DctJpegSpec spec;
    const std::string& source;
    const std::string& expect;
    const char* cs;
    RasterKind kind;
    uint64_t components;
  };
  const Case cases[] = {
      {"RGB", {kW, kH, 3, JCS_RGB, JCS_YCbCr}, rgb, rgb, "DeviceRGB", RasterKind::kRgb8, 3},
      {"progressive RGB",
       {kW, kH, 3, JCS_RGB, JCS_YCbCr, true},
       rgb,
       rgb,
       "DeviceRGB",
       RasterKind::kRgb8,
       3},
      {"grey",
       {kW, kH, 1, JCS_GRAYSCALE, JCS_GRAYSCALE},
       gray,
       gray,
       "DeviceGray",
       RasterKind::kGray,
       1},
      {"CMYK",
       {kW, kH, 4, JCS_CMYK, JCS_CMYK},
       stored_cmyk,
       cmyk_as_rgb,
       "DeviceCMYK",
       RasterKind::kRgb8,
       3},
      {"YCCK",
       {kW, kH, 4, JCS_CMYK, JCS_YCCK},
       stored_cmyk,
       cmyk_as_rgb,
       "DeviceCMYK",
       RasterKind::kRgb8,
       3},
  };
  Document doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stream img = dct_image(kW, kH, dct_make_jpeg(c.spec, c.source), c.cs);
    for (bool white : {false, true}) {
      auto r = decode_for_scrub(doc, img, white);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->components, c.components);
      EXPECT_EQ(r->bits_per_component, 8u);
      EXPECT_EQ(r->fill, std::vector<uint16_t>(c.components, white ? 255 : 0));
      ASSERT_EQ(r->samples.size(), c.expect.size());
      EXPECT_LE(dct_max_difference(r->samples, c.expect), 10);
    }
  }
}

// A JPEG whose frame header is rewritten to claim other dimensions (the scan stays 16 x 16).
std::string dct_jpeg_claiming(int width, int height) {
  std::string j = dct_make_jpeg({}, dct_ramp_pixels(16, 16, 3));
  const size_t sof = j.find("\xFF\xC0");
  j[sof + 5] = static_cast<char>(height >> 8);
  j[sof + 6] = static_cast<char>(height & 0xFF);
  j[sof + 7] = static_cast<char>(width >> 8);
  j[sof + 8] = static_cast<char>(width & 0xFF);
  return j;
}

TEST(DctStepTest, HeadersAndSizesAreCheckedBeforeDecoding) {
  const std::string good = dct_make_jpeg({}, dct_ramp_pixels(16, 16, 3));
  const size_t sof = good.find("\xFF\xC0");
  const std::string soi = good.substr(0, 2);
  // A comment and fill bytes before the frame header are skipped.
  const std::string with_comment = soi + std::string("\xFF\xFE\x00\x05hi!\xFF", 8) + good.substr(2);
  const std::string sos_first = soi + std::string("\xFF\xDA\x00\x02", 4) + good.substr(2);
  const std::string dqt_past_end = soi + std::string("\xFF\xDB\x7F\xFF\x00", 5);
  struct Case {
    const char* name;
    std::string data;
    int64_t width;
    int64_t height;
    const char* error;  // nullptr: decodes
  };
  const Case cases[] = {
      {"COM and fill bytes before SOF0", with_comment, 16, 16, nullptr},
      {"SOS before any SOF", sos_first, 16, 16, "jpeg frame header unreadable"},
      {"DQT running past the end", dqt_past_end, 16, 16, "jpeg frame header unreadable"},
      {"no SOI", good.substr(sof), 16, 16, "jpeg frame header unreadable"},
      {"1000 x 600 under a 600 x 1000 dictionary", dct_jpeg_claiming(1000, 600), 600, 1000,
       "jpeg dims disagree with dict"},
      // 10.8 GB of RGB: refused from the frame header alone.
      {"60000 x 60000", dct_jpeg_claiming(60000, 60000), 60000, 60000, "jpeg raster too large"},
      // 768 MiB of RGB output passes the raster bound but not the decoder's: libjpeg reads the
      // headers and the output is refused before its buffer exists.
      {"16000 x 16000", dct_jpeg_claiming(16000, 16000), 16000, 16000, "jpeg decode failed"},
      {"data cut off after the frame header", good.substr(0, sof + 40), 16, 16,
       "jpeg decode failed"},
  };
  Document doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_for_scrub(doc, dct_image(c.width, c.height, c.data, "DeviceRGB"), false);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->width, 16u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace velmora::pdf::images::codec
