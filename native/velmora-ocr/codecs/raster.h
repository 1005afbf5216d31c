// An 8-bit RGB picture laid over white, rows from the top: what the OCR helper reads and turns.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::ocrhelper {

struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
  // The resolution the file declared, in whole pixels per inch across and down; 0 when it
  // declared none. Writers record it when both are set.
  uint32_t x_ppi = 0;
  uint32_t y_ppi = 0;
};

// Centimetres and metres per inch, for the units files give their resolution in.
inline constexpr double kCentimetresPerInch = 2.54;
inline constexpr double kMetresPerInch = 0.0254;

// A resolution of `per_unit` pixels per unit, where one inch is `units_per_inch` units, as whole
// pixels per inch; 0 for a value that is not finite and positive or that rounds past 32 bits.
[[nodiscard]] inline uint32_t ppi_of(double per_unit, double units_per_inch) {
  const double ppi = std::round(per_unit * units_per_inch);
  if (!std::isfinite(ppi) || ppi < 1 || ppi > 4294967295.0) return 0;
  return static_cast<uint32_t>(ppi);
}

}  // namespace velmora::ocrhelper
