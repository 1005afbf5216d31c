// Image streams for the tests of the pixel scrub, the image actions and the page paint: grey and
// RGB Flate images whose samples are all distinct from the fill, soft and stencil masks, and the
// inflate of what the re-encoder wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/object.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::images::testfix {

// Sample (column, row, component) of a fixture image: never 0 nor 255, so that a filled sample
// always shows, and varied enough that a run of them is found nowhere else in a file.
inline unsigned char fixture_sample(uint64_t col, uint64_t row, uint64_t comp) {
  return static_cast<unsigned char>(1 + (col * 7 + row * 13 + comp * 101 + col * row) % 253);
}

inline std::string fixture_samples(uint64_t w, uint64_t h, uint64_t comps) {
  std::string s;
  s.reserve(w * h * comps);
  for (uint64_t r = 0; r < h; ++r)
    for (uint64_t c = 0; c < w; ++c)
      for (uint64_t k = 0; k < comps; ++k) s.push_back(static_cast<char>(fixture_sample(c, r, k)));
  return s;
}

// A Flate image stream of `samples` with /Width, /Height, /ColorSpace and /BitsPerComponent.
inline Stream fixture_image(uint64_t w, uint64_t h, std::string_view color_space,
                            const std::string& samples, int bpc = 8) {
  Stream s;
  s.dict = testkit::dict_of({{"Type", testkit::name("XObject")},
                             {"Subtype", testkit::name("Image")},
                             {"Width", Object(static_cast<int64_t>(w))},
                             {"Height", Object(static_cast<int64_t>(h))},
                             {"ColorSpace", testkit::name(color_space)},
                             {"BitsPerComponent", Object(int64_t{bpc})},
                             {"Filter", testkit::name("FlateDecode")}});
  s.data = flate_encode(samples);
  s.dict.set("Length", Object(static_cast<int64_t>(s.data.size())));
  return s;
}

inline Stream fixture_gray(uint64_t w, uint64_t h) {
  return fixture_image(w, h, "DeviceGray", fixture_samples(w, h, 1));
}

// A 1-bit stencil (/ImageMask true) of w x h, every sample `bits`.
inline Stream fixture_stencil(uint64_t w, uint64_t h, unsigned char bits) {
  Stream s;
  s.dict = testkit::dict_of({{"Type", testkit::name("XObject")},
                             {"Subtype", testkit::name("Image")},
                             {"Width", Object(static_cast<int64_t>(w))},
                             {"Height", Object(static_cast<int64_t>(h))},
                             {"ImageMask", Object(true)},
                             {"BitsPerComponent", Object(int64_t{1})},
                             {"Filter", testkit::name("FlateDecode")}});
  s.data = flate_encode(std::string((w + 7) / 8 * h, static_cast<char>(bits)));
  return s;
}

// An image stream whose samples no decoder reads: a JPEG that is not one.
inline Stream fixture_broken_jpeg(std::optional<int64_t> w, std::optional<int64_t> h,
                                  std::string_view wkey = "Width",
                                  std::string_view hkey = "Height") {
  Stream s;
  s.dict = testkit::dict_of({{"Type", testkit::name("XObject")},
                             {"Subtype", testkit::name("Image")},
                             {"ColorSpace", testkit::name("DeviceGray")},
                             {"BitsPerComponent", Object(int64_t{8})},
                             {"Filter", testkit::name("DCTDecode")}});
  if (w) s.dict.set(std::string(wkey), Object(*w));
  if (h) s.dict.set(std::string(hkey), Object(*h));
  s.data = "\xff\xd8 this is not a JPEG";
  return s;
}

// The samples of a stream the re-encoder wrote: Flate, no predictor.
inline std::string fixture_inflate(const Stream& s) {
  EXPECT_TRUE(s.dict.get("Filter") != nullptr && s.dict.get("Filter")->is_name("FlateDecode"));
  EXPECT_EQ(s.dict.get("DecodeParms"), nullptr);
  auto out = decode_filter(FilterId::kFlate, s.data, DecodeParms{}, size_t{1} << 30);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string();
}

}  // namespace velmora::pdf::images::testfix
