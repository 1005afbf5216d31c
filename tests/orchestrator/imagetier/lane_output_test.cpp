// What the image lane writes, checked against the input as a viewer shows it: the format the
// output's name asks for, the input's resolution (or the run's dpi) in the file's own header, read
// here without the codecs that wrote it, and the picture standing as it came in: a sideways or
// mirrored scan that the road turns to read, and a photograph with an EXIF orientation, come back
// pixel for pixel as the input is seen. Pictures are made here: text pages drawn in a PDF and
// rendered by velmora-render, JPEGs written with libjpeg, TIFFs joined by velmora-ocr.
#include "orchestrator/imagetier/image_lane.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/imagetier/png_decode.h"
#include "orchestrator/ocr/vision_helper.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"

namespace velmora::engine::imagetier {
namespace {

using testing_util::TempDir;

std::string lo_bin(std::string_view name) { return fmt::format("{}/{}", VELMORA_BIN_DIR, name); }

// A 420 x 160 pt page of these lines of 24 pt Helvetica at 200 dpi, drawn as `wrap` says: "" as
// it is, "turn" with /Rotate 90 (sideways), "mirror" flipped left to right.
std::string lo_text_page(const std::vector<std::string>& lines, std::string_view wrap) {
  testkit::PdfBuilder builder;
  builder.add_page(testkit::Rect{0, 0, 420, 160}).font("F1");
  if (wrap == "turn") builder.rotate(90);
  std::string ops = wrap == "mirror" ? "q -1 0 0 1 420 0 cm\n" : "";
  double y = 115;
  for (const std::string& line : lines) {
    ops += fmt::format("BT /F1 24 Tf 20 {} Td ({}) Tj ET\n", y, line);
    y -= 45;
  }
  if (wrap == "mirror") ops += "Q\n";
  builder.content(ops);
  auto render = PdfKitRasterizer::spawn(lo_bin("velmora-render"));
  EXPECT_TRUE(render.has_value());
  if (!render) return {};
  auto page = render->rasterize_pdf_page(builder.build(), 0, 200);
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().message());
  return page ? page->png : std::string();
}

// 8-bit RGB rows, as libjpeg takes them.
struct LoRgb {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string rgb;
};

LoRgb lo_rgb_of(const DecodedImage& d) {
  LoRgb out{d.width, d.height, {}};
  const size_t n = size_t{d.width} * d.height;
  const size_t channels = d.samples.size() / std::max<size_t>(n, 1);
  out.rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < 3; ++c)
      out.rgb[i * 3 + c] = d.samples[i * channels + (channels >= 3 ? c : 0)];
  }
  return out;
}

// A baseline JPEG of quality 95; `ppi` in its JFIF header when given, and an EXIF block with the
// orientation `exif` when given.
std::string lo_jpeg(const LoRgb& img, std::optional<uint16_t> ppi, std::optional<uint16_t> exif) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = img.width;
  c.image_height = img.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (ppi) {
    c.density_unit = 1;
    c.X_density = *ppi;
    c.Y_density = *ppi;
  }
  jpeg_start_compress(&c, TRUE);
  if (exif) {
    // "Exif\0\0", a little-endian TIFF header and one directory holding the Orientation tag.
    std::string app1("Exif\0\0II\x2A\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    app1.push_back(static_cast<char>(*exif & 0xFF));
    app1.append(std::string("\0\0\0\0\0\0\0", 7));
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  while (c.next_scanline < c.image_height) {
    auto row = reinterpret_cast<JSAMPROW>(const_cast<char*>(img.rgb.data()) +
                                          size_t{c.next_scanline} * img.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  jpeg_destroy_compress(&c);
  return out;
}

// A TIFF file at `path` of these pages, each with its resolution in pixels per inch, written with
// libtiff (uncompressed RGB).
void lo_tiff(const std::string& path, const std::vector<std::pair<LoRgb, float>>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (const auto& [img, ppi] : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, ppi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, ppi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, img.height);
    std::string row;
    for (uint32_t y = 0; y < img.height; ++y) {
      row = img.rgb.substr(size_t{y} * img.width * 3, size_t{img.width} * 3);
      ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
    }
    ASSERT_NE(TIFFWriteDirectory(t), 0);
  }
  TIFFClose(t);
}

// A 300 x 200 "photograph" without text (a colour ramp, a dark block at the top left and a light
// one lower right), stored turned a quarter counter-clockwise so that EXIF orientation 6 shows it
// upright; returns the stored pixels.
LoRgb lo_sideways_photo() {
  const uint32_t w = 300;
  const uint32_t h = 200;
  const auto shown = [&](uint32_t x, uint32_t y, int c) -> char {
    if (x < 80 && y < 60) return static_cast<char>(20);
    if (x > 200 && y > 120 && x < 260) return static_cast<char>(235);
    const uint32_t v = c == 0 ? x * 255 / w : c == 1 ? y * 255 / h : (x + y) * 255 / (w + h);
    return static_cast<char>(v);
  };
  LoRgb stored{h, w, std::string(size_t{w} * h * 3, '\0')};
  for (uint32_t b = 0; b < stored.height; ++b) {
    for (uint32_t a = 0; a < stored.width; ++a) {
      for (int c = 0; c < 3; ++c)
        stored.rgb[(size_t{b} * stored.width + a) * 3 + c] = shown(w - 1 - b, a, c);
    }
  }
  return stored;
}

// --- reading the resolution from the file's own header -----------------------------------------

uint32_t lo_be(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

uint32_t lo_le(std::string_view b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

// Pixels per inch per page (x, y), as the file's header says; 0 for a page that says none.
std::vector<std::pair<double, double>> lo_resolutions(std::string_view f) {
  std::vector<std::pair<double, double>> out;
  if (f.starts_with("\x89PNG")) {
    for (size_t at = 8; at + 12 <= f.size();) {
      const uint32_t len = lo_be(f, at, 4);
      if (f.substr(at + 4, 4) == "pHYs" && f.at(at + 16) == 1) {
        out.emplace_back(lo_be(f, at + 8, 4) * 0.0254, lo_be(f, at + 12, 4) * 0.0254);
        return out;
      }
      at += 12 + len;
    }
    out.emplace_back(0, 0);
  } else if (f.starts_with("\xFF\xD8")) {
    // The JFIF segment libjpeg writes first: units at byte 13, then the two densities.
    const bool jfif =
        f.substr(2, 2) == "\xFF\xE0" && f.substr(6, 5) == std::string_view("JFIF\0", 5);
    const bool inch = jfif && f.at(13) == 1;
    out.emplace_back(inch ? lo_be(f, 14, 2) : 0, inch ? lo_be(f, 16, 2) : 0);
  } else if (f.starts_with("II*")) {
    for (uint32_t ifd = lo_le(f, 4, 4); ifd != 0;) {
      const uint32_t n = lo_le(f, ifd, 2);
      double x = 0;
      double y = 0;
      uint32_t unit = 2;
      for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * size_t{i};
        const uint32_t tag = lo_le(f, e, 2);
        const uint32_t value = lo_le(f, e + 8, 4);
        const auto rational = [&] { return double(lo_le(f, value, 4)) / lo_le(f, value + 4, 4); };
        if (tag == 282) x = rational();
        if (tag == 283) y = rational();
        if (tag == 296) unit = lo_le(f, e + 8, 2);
      }
      out.emplace_back(unit == 2 ? x : 0, unit == 2 ? y : 0);
      ifd = lo_le(f, ifd + 2 + 12 * size_t{n}, 4);
    }
  }
  return out;
}

// --- comparing pictures --------------------------------------------------------------------------

double lo_mad(const LoRgb& a, const LoRgb& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return INFINITY;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i)
    sum += std::abs(static_cast<uint8_t>(a.rgb[i]) - static_cast<uint8_t>(b.rgb[i]));
  return sum / static_cast<double>(a.rgb.size());
}

LoRgb lo_mirrored(const LoRgb& p) {
  LoRgb out = p;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        out.rgb[(size_t{y} * p.width + x) * 3 + c] =
            p.rgb[(size_t{y} * p.width + p.width - 1 - x) * 3 + c];
      }
    }
  }
  return out;
}

LoRgb lo_half_turned(const LoRgb& p) {
  LoRgb out = p;
  const size_t n = size_t{p.width} * p.height;
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) out.rgb[i * 3 + c] = p.rgb[(n - 1 - i) * 3 + c];
  }
  return out;
}

class ImagetierLaneOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"velmora-ocr", "velmora-render"}) {
      ASSERT_TRUE(std::filesystem::is_regular_file(lo_bin(program))) << program << " is missing";
    }
    auto ocr = VisionHelper::spawn(lo_bin("velmora-ocr"));
    ASSERT_TRUE(ocr.has_value());
    ocr_.emplace(std::move(*ocr));
  }

  // Any image file as a viewer shows it (the EXIF orientation applied), in RGB.
  LoRgb seen(std::string_view file) {
    auto png = ocr_->decode_image(file);
    EXPECT_TRUE(png.has_value()) << (png ? "" : png.error().message());
    if (!png) return {};
    auto decoded = decode_png(png->png);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? lo_rgb_of(*decoded) : LoRgb{};
  }

  Options options(const std::string& input, const std::string& output) const {
    Options opts;
    opts.input = input;
    opts.output = output;
    opts.helper = lo_bin("velmora-ocr");
    opts.dpi = 200;
    return opts;
  }

  std::optional<VisionHelper> ocr_;
  testing_util::ScopedEnv render_bin_{"REDACT_VELMORA_RENDER_BIN",
                                      lo_bin("velmora-render").c_str()};
  testing_util::ScopedEnv keep_{"REDACT_IMGTIER_KEEP", nullptr};
  testing_util::ScopedEnv model_{"REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner"};
  TempDir dir_;
};

TEST_F(ImagetierLaneOutput, FormatOfTheNameResolutionOfTheInputAndTheInputsStance) {
  const std::vector<std::string> lines = {"Quarterly report of the garden club",
                                          "Plant the tulips in the autumn",
                                          "Water the roses every week"};
  const std::string sideways_png = lo_text_page(lines, "turn");
  const std::string mirrored_png = lo_text_page(lines, "mirror");
  const std::string word_png = lo_text_page({"Approved"}, "");
  ASSERT_FALSE(sideways_png.empty() || mirrored_png.empty() || word_png.empty());
  const auto rgb = [](const std::string& png) { return lo_rgb_of(*decode_png(png)); };

  struct Case {
    std::string name;
    std::string bytes;
    ImageKind input_kind;
    std::string output;  // empty: the default name
    ImageKind want_kind;
    std::optional<double> want_ppi;  // none: the format keeps no resolution the lane writes
  };
  const std::vector<Case> cases = {
      // The road turns the sideways scan upright to read it, and mirrors the mirrored one.
      {"sideways.jpg", lo_jpeg(rgb(sideways_png), 300, std::nullopt), ImageKind::kJpeg,
       "sideways-out.tif", ImageKind::kTiff, 300},
      {"mirrored.png", mirrored_png, ImageKind::kPng, "mirrored-out.jpg", ImageKind::kJpeg, 200},
      {"photo.jpg", lo_jpeg(lo_sideways_photo(), 72, 6), ImageKind::kJpeg, "photo-out.png",
       ImageKind::kPng, 72},
      // A JPEG under a .png name: its default output keeps the name, so it is written as PNG.
      {"word.png", lo_jpeg(rgb(word_png), std::nullopt, std::nullopt), ImageKind::kJpeg, "",
       ImageKind::kPng, 200},
      {"heading.png", word_png, ImageKind::kPng, "heading-out.HEIC", ImageKind::kHeic,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir_.file(c.name);
    testing_util::write_file(input, c.bytes);
    const std::string output =
        c.output.empty() ? derive_redacted_image_path(input) : dir_.file(c.output);
    auto outcome = run_image_redaction(options(input, output), c.input_kind);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    const std::string written = testing_util::read_file(output);
    EXPECT_EQ(sniff_image_kind(written.substr(0, 16)), c.want_kind);

    if (c.want_ppi) {
      const auto resolutions = lo_resolutions(written);
      ASSERT_EQ(resolutions.size(), 1u);
      EXPECT_NEAR(resolutions[0].first, *c.want_ppi, 0.5);
      EXPECT_NEAR(resolutions[0].second, *c.want_ppi, 0.5);
    }

    const LoRgb want = seen(c.bytes);
    const LoRgb got = seen(written);
    if (got.width != want.width || got.height != want.height) {
      ADD_FAILURE() << "written " << got.width << "x" << got.height << ", the input is "
                    << want.width << "x" << want.height;
      continue;
    }
    // The picture as it came in, re-encoding and the renderer's resampling aside: much nearer to
    // the input than to the input mirrored or turned half round.
    const double same = lo_mad(got, want);
    EXPECT_LT(same, 6.0);
    EXPECT_LT(3 * same, lo_mad(got, lo_mirrored(want)));
    EXPECT_LT(3 * same, lo_mad(got, lo_half_turned(want)));
  }
}

TEST_F(ImagetierLaneOutput, EveryTiffPageSaysItsOwnResolution) {
  const auto rgb = [](const std::string& png) { return lo_rgb_of(*decode_png(png)); };
  const std::string input = dir_.file("pages.tif");
  lo_tiff(input, {{rgb(lo_text_page({"First sheet of the minutes"}, "")), 300.0F},
                  {rgb(lo_text_page({"Second sheet of the minutes"}, "")), 150.0F}});
  const std::string output = dir_.file("pages-out.tif");
  auto outcome = run_image_redaction(options(input, output), ImageKind::kTiff);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  const auto resolutions = lo_resolutions(testing_util::read_file(output));
  ASSERT_EQ(resolutions.size(), 2u);
  EXPECT_NEAR(resolutions[0].first, 300, 0.5);
  EXPECT_NEAR(resolutions[1].second, 150, 0.5);

  // Pages cannot go into a one-picture format: refused before any page is decoded.
  const std::vector<std::pair<std::string, std::string>> one_picture = {
      {"pages.png", "PNG"}, {"pages.JPG", "JPEG"}, {"pages.heic", "HEIC"}};
  for (const auto& [name, format] : one_picture) {
    const std::string out = dir_.file(name);
    testing::internal::CaptureStderr();
    auto refused = run_image_redaction(options(input, out), ImageKind::kTiff);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().message(),
              "IMAGE_OUTPUT_FORMAT: this TIFF file holds 2 pages, and a " + format +
                  " file holds one picture; name the output .tif or .tiff; nothing was redacted");
    EXPECT_EQ(err.find("internal PDF wrap"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace velmora::engine::imagetier
