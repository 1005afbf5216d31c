// JPEG fixtures made with libjpeg, shared by the JPEG step's tests and the page-paint tests of
// JPEG images.
#pragma once

#include <jpeglib.h>

#include <cstdlib>
#include <string>

namespace velmora::testkit::dct {

struct DctJpegSpec {
  int width = 16;
  int height = 16;
  int components = 3;
  J_COLOR_SPACE in_space = JCS_RGB;
  J_COLOR_SPACE stored_space = JCS_YCbCr;
  // Progressive scans: libjpeg holds the whole image's coefficients, under the step's limit.
  bool progressive = false;
};

// A baseline JPEG of quality 95 over `pixels` (width * height * components bytes).
inline std::string dct_make_jpeg(const DctJpegSpec& spec, const std::string& pixels) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(spec.width);
  c.image_height = static_cast<JDIMENSION>(spec.height);
  c.input_components = spec.components;
  c.in_color_space = spec.in_space;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, spec.stored_space);
  jpeg_set_quality(&c, 95, TRUE);
  if (spec.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(spec.width * spec.components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        reinterpret_cast<JSAMPROW>(const_cast<char*>(pixels.data()) + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  jpeg_destroy_compress(&c);
  return out;
}

}  // namespace velmora::testkit::dct
