/*
 * Measures the packed rows of a decoded image and overwrites a block of its pixels with the stored
 * fill value. fill_region locates each row through stride(), then writes either whole bytes or,
 * below 8 bits, single bit groups. An overflowing size comes back as 0 from both size methods, and
 * fill_region treats a zero stride as nothing to write.
 */
#include "pdf/images/raster.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "types/checked.h"

namespace velmora::pdf::images {

uint64_t RasterImage::stride() const {
  const auto bits = types::checked_mul(width, components).and_then([&](uint64_t n) {
    return types::checked_mul(n, bits_per_component);
  });
  if (!bits) return 0;
  // Rounded up from quotient and remainder, since adding 7 first could overflow: 10 one-bit pixels
  // give 1 + 1 = 2 bytes.
  return *bits / 8 + (*bits % 8 != 0 ? 1 : 0);
}

uint64_t RasterImage::raster_bytes() const {
  return types::checked_mul(height, stride()).value_or(0);
}

namespace {

[[noreturn]] void raster_bit_depth_unreachable() {
  std::fputs(
      "internal error: entered unreachable code: decode_for_scrub only emits bpc 1/2/4/8/16\n",
      stderr);
  std::abort();
}

// One pixel's bits in a packed row of one component (1, 2 or 4 bits).
void put_packed_sample(char* row, uint64_t column, uint64_t bits, uint16_t value) {
  const uint64_t bit = column * bits;
  // Counts from the most significant bit: column 5 at 2 bits starts at bit 10, so byte 1, shift 4,
  // mask 0x30.
  const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
  const unsigned mask = ((1u << bits) - 1u) << shift;
  auto& byte = reinterpret_cast<unsigned char&>(row[bit / 8]);
  byte =
      static_cast<unsigned char>((byte & ~mask) | ((static_cast<unsigned>(value) << shift) & mask));
}

}  // namespace

void RasterImage::fill_region(uint64_t c0, uint64_t r0, uint64_t c1, uint64_t r1) {
  const uint64_t bpc = bits_per_component;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) raster_bit_depth_unreachable();
  const uint64_t row_bytes = stride();
  // Must precede the division by row_bytes below.
  if (row_bytes == 0) return;
  // A raster made by hand may hold fewer rows than its height says; only whole rows are written.
  c1 = std::min(c1, width);
  r1 = std::min({r1, height, samples.size() / row_bytes});
  if (c0 >= c1 || r0 >= r1) return;
  for (uint64_t r = r0; r < r1; ++r) {
    char* row = samples.data() + r * row_bytes;
    for (uint64_t c = c0; c < c1; ++c) {
      if (bpc < 8) {
        // Packed depths have a single component, so column and sample index coincide and only the
        // first fill entry counts.
        put_packed_sample(row, c, bpc, fill.empty() ? 0 : fill[0]);
        continue;
      }
      for (uint64_t k = 0; k < components; ++k) {
        const uint16_t v = k < fill.size() ? fill[k] : 0;
        const uint64_t index = c * components + k;
        if (bpc == 8) {
          row[index] = static_cast<char>(v & 0xFF);
        } else {
          row[2 * index] = static_cast<char>(v >> 8);
          row[2 * index + 1] = static_cast<char>(v & 0xFF);
        }
      }
    }
  }
}

}  // namespace velmora::pdf::images
