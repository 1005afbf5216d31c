// JBIG2 streams put together segment by segment in the embedded form PDF uses (no file header),
// shared by the JBIG2 step's tests and the page-paint tests of JBIG2 images. The MMR data is
// libtiff's Group 4 coding of the bitmap (JBIG2's MMR is Group 4, 1 for black).
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/images/fax_fixtures.h"
#include "pdf/objmodel/document.h"

namespace velmora::testkit::jbig2 {

using velmora::pdf::Dictionary;
using velmora::pdf::Name;
using velmora::pdf::Object;
using velmora::pdf::ObjectId;
using velmora::pdf::Stream;
using velmora::testkit::fax::FaxSource;
using velmora::testkit::fax::tiff_fax_strip;

inline void jbig2_put_be32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
inline void jbig2_put_be16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}

// One segment: header (number, type, referred-to segments, page, length) and data.
inline std::string jbig2_segment(uint32_t number, uint8_t type, std::vector<uint8_t> refers,
                                 uint8_t page, const std::string& data) {
  std::string s;
  jbig2_put_be32(s, number);
  s.push_back(static_cast<char>(type));
  s.push_back(static_cast<char>(refers.size() << 5));
  for (uint8_t r : refers) s.push_back(static_cast<char>(r));
  s.push_back(static_cast<char>(page));
  jbig2_put_be32(s, static_cast<uint32_t>(data.size()));
  return s + data;
}

inline std::string jbig2_page_info(uint32_t number, uint32_t width, uint32_t height) {
  std::string d;
  jbig2_put_be32(d, width);
  jbig2_put_be32(d, height);
  jbig2_put_be32(d, 0);
  jbig2_put_be32(d, 0);
  d.push_back('\0');     // flags: default pixel 0, OR
  jbig2_put_be16(d, 0);  // not striped
  return jbig2_segment(number, 48, {}, 1, d);
}

inline std::string jbig2_region_info(uint32_t width, uint32_t height) {
  std::string d;
  jbig2_put_be32(d, width);
  jbig2_put_be32(d, height);
  jbig2_put_be32(d, 0);
  jbig2_put_be32(d, 0);
  d.push_back('\0');  // OR
  return d;
}

// An immediate lossless generic region over the whole page, MMR-coded.
inline std::string jbig2_mmr_region(uint32_t number, const FaxSource& src) {
  const std::string mmr = tiff_fax_strip(src, COMPRESSION_CCITTFAX4, 0);
  return jbig2_segment(number, 39, {}, 1, jbig2_region_info(src.width, src.height) + "\x01" + mmr);
}

// A pattern dictionary of two 4 x 4 patterns, white and black, MMR-coded.
inline std::string jbig2_two_patterns(uint32_t number) {
  FaxSource collective{8, 4, std::string(4, '\x0F')};
  std::string d = "\x01";  // HDMMR
  d.push_back(4);          // HDPW
  d.push_back(4);          // HDPH
  jbig2_put_be32(d, 1);    // GRAYMAX
  d += tiff_fax_strip(collective, COMPRESSION_CCITTFAX4, 0);
  return jbig2_segment(number, 16, {}, 0, d);
}

// An immediate halftone region of 8 x 8 pixels: a 2 x 2 grid of the patterns of segment
// `patterns`, black at the top left and the bottom right.
inline std::string jbig2_halftone(uint32_t number, uint8_t patterns) {
  std::string d = jbig2_region_info(8, 8);
  d.push_back('\x01');         // HMMR, OR, default pixel 0
  jbig2_put_be32(d, 2);        // HGW
  jbig2_put_be32(d, 2);        // HGH
  jbig2_put_be32(d, 0);        // HGX
  jbig2_put_be32(d, 0);        // HGY
  jbig2_put_be16(d, 4 * 256);  // HRX: one pattern width a grid column
  jbig2_put_be16(d, 0);        // HRY
  FaxSource plane{2, 2, std::string("\x80\x40", 2)};
  d += tiff_fax_strip(plane, COMPRESSION_CCITTFAX4, 0);
  return jbig2_segment(number, 22, {patterns}, 1, d);
}

inline Stream jbig2_image(int64_t width, int64_t height, std::string data) {
  Dictionary d;
  d.set("Type", Object(Name{"XObject"}));
  d.set("Subtype", Object(Name{"Image"}));
  d.set("Width", Object(width));
  d.set("Height", Object(height));
  d.set("ColorSpace", Object(Name{"DeviceGray"}));
  d.set("BitsPerComponent", Object(int64_t{1}));
  d.set("Filter", Object(Name{"JBIG2Decode"}));
  d.set("Length", Object(static_cast<int64_t>(data.size())));
  return Stream{std::move(d), std::move(data)};
}

inline void refer_to_globals(Stream& image, uint32_t object) {
  Dictionary parms;
  parms.set("JBIG2Globals", Object(ObjectId{object, 0}));
  image.dict.set("DecodeParms", Object(std::move(parms)));
}

}  // namespace velmora::testkit::jbig2
