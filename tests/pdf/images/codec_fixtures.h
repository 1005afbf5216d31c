// Image dictionaries and encoded samples for the tests of sample decoding, colour spaces and
// re-encoding: image streams built straight into a Document, and the small LZW and ASCII85
// encoders the object model does not have.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::images::codecfix {

inline Object nm(std::string_view n) { return Object(Name{std::string(n)}); }
inline Object num(double v) { return Object(static_cast<float>(v)); }
inline Object ref_to(uint32_t n) { return Object(ObjectId{n, 0}); }
inline Object arr(std::initializer_list<Object> items) { return Object(Array(items)); }
inline Object str(std::string_view bytes) { return Object(String{std::string(bytes), false}); }

inline Dictionary entries(std::initializer_list<std::pair<std::string, Object>> items) {
  Dictionary d;
  for (const auto& [k, v] : items) d.set(k, v);
  return d;
}

// An image stream: /Type /XObject /Subtype /Image, then `items` in order, over `data`.
inline Stream image_of(std::initializer_list<std::pair<std::string, Object>> items,
                       std::string data) {
  Dictionary d = entries({{"Type", nm("XObject")}, {"Subtype", nm("Image")}});
  for (const auto& [k, v] : items) d.set(k, v);
  d.set("Length", Object(static_cast<int64_t>(data.size())));
  return Stream{std::move(d), std::move(data)};
}

// A w x h DeviceGray 8-bit image over `data` with `filter` (none when empty) and extra entries.
inline Stream gray_image(int64_t w, int64_t h, std::string data, std::string_view filter = {}) {
  Stream s = image_of({{"Width", Object(w)},
                       {"Height", Object(h)},
                       {"ColorSpace", nm("DeviceGray")},
                       {"BitsPerComponent", Object(int64_t{8})}},
                      std::move(data));
  if (!filter.empty()) s.dict.set("Filter", nm(filter));
  return s;
}

// LZW (EarlyChange 1) of up to 250 bytes: every byte a 9-bit literal code after a clear code, so
// the decoder's table never widens the codes.
inline std::string lzw_literal_encode(std::string_view bytes) {
  std::string out;
  uint32_t acc = 0;
  int nbits = 0;
  auto put = [&](uint32_t code) {
    acc = acc << 9 | code;
    nbits += 9;
    while (nbits >= 8) {
      out.push_back(static_cast<char>((acc >> (nbits - 8)) & 0xFF));
      nbits -= 8;
    }
  };
  put(256);
  for (const char c : bytes) put(static_cast<unsigned char>(c));
  put(257);
  if (nbits > 0) out.push_back(static_cast<char>((acc << (8 - nbits)) & 0xFF));
  return out;
}

// ASCII85 with the "~>" end mark.
inline std::string ascii85_encode(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const size_t n = std::min<size_t>(4, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    out.append(group, n + 1);
  }
  return out + "~>";
}

// ASCIIHex of `bytes`, upper case, with the end mark.
inline std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out + ">";
}

// Distinct, never 0 nor 255 samples: a run of them is found nowhere else in a file.
inline std::string distinct_samples(size_t n, unsigned seed = 0) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i)
    s.push_back(static_cast<char>(1 + (i * 37 + seed * 11 + i / 7) % 253));
  return s;
}

}  // namespace velmora::pdf::images::codecfix
