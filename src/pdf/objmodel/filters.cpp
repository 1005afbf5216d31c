// Filter names, the PNG and TIFF predictors, and decode_filter's dispatch to the single-stage
// decoders of filters_flate.cpp and filters_ascii.cpp.
//
// A predictor runs after Flate or LZW. Its stage decodes under a limit derived from the caller's,
// wide enough for the PNG row tags the predictor strips, so the final output limit is exact.
#include "pdf/objmodel/filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "types/checked.h"

namespace velmora::pdf {
namespace {

struct NameEntry {
  std::string_view name;
  FilterId id;
};

// Full names first (filter_name reads the first entry of an id), then the inline-image
// abbreviations. Compared byte for byte, as names are in PDF.
constexpr std::array<NameEntry, 18> kNames{{
    {"FlateDecode", FilterId::kFlate},
    {"LZWDecode", FilterId::kLzw},
    {"ASCII85Decode", FilterId::kAscii85},
    {"ASCIIHexDecode", FilterId::kAsciiHex},
    {"RunLengthDecode", FilterId::kRunLength},
    {"BrotliDecode", FilterId::kBrotli},
    {"DCTDecode", FilterId::kDct},
    {"JPXDecode", FilterId::kJpx},
    {"JBIG2Decode", FilterId::kJbig2},
    {"CCITTFaxDecode", FilterId::kCcittFax},
    {"Crypt", FilterId::kCrypt},
    {"Fl", FilterId::kFlate},
    {"LZW", FilterId::kLzw},
    {"A85", FilterId::kAscii85},
    {"AHx", FilterId::kAsciiHex},
    {"RL", FilterId::kRunLength},
    {"DCT", FilterId::kDct},
    {"CCF", FilterId::kCcittFax},
}};

FilterError unsupported_filter(std::string message) { return FilterError{FilterErrorKind::kUnsupported, std::move(message)}; }

// ---- predictors ---------------------------------------------------------------------------------

// Colour components per sample: 32 is the most a DeviceN colour space may have.
constexpr int64_t kMaxColors = 32;

enum class PredictorKind { kNone, kTiff, kPng };

struct RowGeometry {
  PredictorKind kind = PredictorKind::kNone;
  int colors = 1;
  int bpc = 8;
  size_t row_bytes = 0;    // bytes of one row of samples, without the PNG tag byte
  size_t pixel_bytes = 1;  // the PNG filters' "bpp": bytes per pixel, at least 1
  size_t row_samples = 0;  // colors * columns: the samples of a row, without the padding bits
};

bool is_valid_bpc(int64_t bpc) { return bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16; }

// Checks the predictor parameters and works out the row layout. Row sizes come from file numbers,
// so every step is checked; a row that does not fit in memory's address space is kUnsupported.
std::expected<RowGeometry, FilterError> row_geometry(const DecodeParms& p) {
  RowGeometry g;
  if (p.predictor == 1) return g;
  if (p.predictor == 2) {
    g.kind = PredictorKind::kTiff;
  } else if (p.predictor >= 10 && p.predictor <= 15) {
    g.kind = PredictorKind::kPng;
  } else {
    return std::unexpected(unsupported_filter(fmt::format("predictor {} is not defined", p.predictor)));
  }
  if (p.colors < 1 || p.colors > kMaxColors)
    return std::unexpected(unsupported_filter(fmt::format("predictor: /Colors {} is out of range", p.colors)));
  if (!is_valid_bpc(p.bits_per_component))
    return std::unexpected(
        unsupported_filter(fmt::format("predictor: /BitsPerComponent {} is not 1, 2, 4, 8 or 16", p.bits_per_component)));
  if (p.columns < 1) return std::unexpected(unsupported_filter(fmt::format("predictor: /Columns {} is out of range", p.columns)));
  g.colors = static_cast<int>(p.colors);
  g.bpc = static_cast<int>(p.bits_per_component);
  const int64_t pixel_bits = p.colors * p.bits_per_component;  // at most 32 * 16
  const auto row_bits = types::checked_mul(p.columns, pixel_bits);
  const auto row_bits_rounded = row_bits ? types::checked_add(*row_bits, int64_t{7}) : std::nullopt;
  const auto row_bytes = row_bits_rounded ? types::narrow<size_t>(*row_bits_rounded / 8) : std::nullopt;
  if (!row_bytes || !types::checked_add(*row_bytes, size_t{1}))
    return std::unexpected(unsupported_filter(fmt::format("predictor: a row of {} columns is too large", p.columns)));
  g.row_bytes = *row_bytes;
  g.pixel_bytes = static_cast<size_t>((pixel_bits + 7) / 8);
  // colors * columns <= row_bits, which fit above.
  g.row_samples = static_cast<size_t>(p.colors * p.columns);
  return g;
}

// The most bytes the stage before a predictor may produce for the final output to stay within
// limit: PNG adds one tag byte per row (plus one for a final tag-only row).
size_t stage_limit(const RowGeometry& g, size_t limit) {
  if (g.kind != PredictorKind::kPng) return limit;
  const size_t rows = limit / g.row_bytes + (limit % g.row_bytes != 0 ? 1 : 0);
  return types::saturating_add(types::saturating_add(limit, rows), size_t{1});
}

unsigned char paeth(unsigned char a, unsigned char b, unsigned char c) {
  const int p = int{a} + int{b} - int{c};
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the PNG filter of one row in place. row_start indexes the row in out; prev_start the row
// above (absent for the first row, whose "up" bytes count as zero).
void unfilter_png_row(std::string& out, size_t row_start, std::optional<size_t> prev_start, size_t n,
                      size_t bpp, unsigned tag) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(out[i]); };
  for (size_t k = 0; k < n; ++k) {
    const unsigned char a = k >= bpp ? at(row_start + k - bpp) : 0;
    const unsigned char b = prev_start ? at(*prev_start + k) : 0;
    const unsigned char c = prev_start && k >= bpp ? at(*prev_start + k - bpp) : 0;
    unsigned add = 0;
    switch (tag) {
      case 1: add = a; break;
      case 2: add = b; break;
      case 3: add = (unsigned{a} + unsigned{b}) / 2; break;
      case 4: add = paeth(a, b, c); break;
      default: break;
    }
    out[row_start + k] = static_cast<char>(at(row_start + k) + add);
  }
}

// Rows of 1 + row_bytes bytes: a filter type (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth), then the
// filtered samples. A final row cut short is decoded for the bytes it has, as viewers show it. A
// filter type above 4 reads as None, as the common viewers read it: refusing such a row would leave
// the bytes those viewers show unread (a stream whose /Columns does not match its rows has a
// sample byte where each tag should be).
std::expected<std::string, FilterError> undo_png(std::string_view data, const RowGeometry& g, size_t limit) {
  std::string out;
  const size_t stride = g.row_bytes + 1;
  std::optional<size_t> prev;
  for (size_t pos = 0; pos < data.size(); pos += std::min(stride, data.size() - pos)) {
    const auto stored = static_cast<unsigned char>(data[pos]);
    const unsigned tag = stored > 4 ? 0 : stored;
    const std::string_view samples = data.substr(pos + 1, g.row_bytes);
    if (samples.size() > limit - out.size()) return std::unexpected(detail::limit_error("predictor", limit));
    const size_t start = out.size();
    out += samples;
    unfilter_png_row(out, start, prev, samples.size(), g.pixel_bytes, tag);
    prev = start;
  }
  return out;
}

// Sample i of a row of packed samples of `bits` bits, most significant first.
unsigned get_bits(const std::string& out, size_t row_start, size_t i, int bits) {
  const size_t bit = i * static_cast<size_t>(bits);
  const auto byte = static_cast<unsigned char>(out[row_start + bit / 8]);
  const int shift = 8 - bits - static_cast<int>(bit % 8);
  return (byte >> shift) & ((1u << bits) - 1);
}

void set_bits(std::string& out, size_t row_start, size_t i, int bits, unsigned v) {
  const size_t bit = i * static_cast<size_t>(bits);
  auto& byte = out[row_start + bit / 8];
  const int shift = 8 - bits - static_cast<int>(bit % 8);
  const unsigned mask = ((1u << bits) - 1) << shift;
  byte = static_cast<char>((static_cast<unsigned char>(byte) & ~mask) | ((v << shift) & mask));
}

// TIFF predictor 2: each sample is stored as the difference from the same component of the pixel
// to its left, modulo 2^bpc. Rows restart the prediction; a short final row is decoded as far as
// whole samples go.
void undo_tiff_row(std::string& out, size_t row_start, size_t n, const RowGeometry& g) {
  const auto colors = static_cast<size_t>(g.colors);
  if (g.bpc == 8) {
    for (size_t k = colors; k < n; ++k)
      out[row_start + k] = static_cast<char>(static_cast<unsigned char>(out[row_start + k]) +
                                             static_cast<unsigned char>(out[row_start + k - colors]));
    return;
  }
  if (g.bpc == 16) {
    auto get16 = [&](size_t k) {
      return static_cast<unsigned>((static_cast<unsigned char>(out[row_start + k]) << 8) |
                                   static_cast<unsigned char>(out[row_start + k + 1]));
    };
    for (size_t k = 2 * colors; k + 1 < n; k += 2) {
      const unsigned v = (get16(k) + get16(k - 2 * colors)) & 0xFFFF;
      out[row_start + k] = static_cast<char>(v >> 8);
      out[row_start + k + 1] = static_cast<char>(v & 0xFF);
    }
    return;
  }
  const size_t samples = std::min(g.row_samples, n * 8 / static_cast<size_t>(g.bpc));
  const unsigned mask = (1u << g.bpc) - 1;
  for (size_t i = colors; i < samples; ++i) {
    const unsigned v = (get_bits(out, row_start, i, g.bpc) + get_bits(out, row_start, i - colors, g.bpc)) & mask;
    set_bits(out, row_start, i, g.bpc, v);
  }
}

std::expected<std::string, FilterError> undo_tiff(std::string_view data, const RowGeometry& g, size_t limit) {
  if (data.size() > limit) return std::unexpected(detail::limit_error("predictor", limit));
  std::string out(data);
  for (size_t pos = 0; pos < out.size(); pos += g.row_bytes) {
    undo_tiff_row(out, pos, std::min(g.row_bytes, out.size() - pos), g);
  }
  return out;
}

std::expected<std::string, FilterError> run_predictor(std::string_view data, const RowGeometry& g, size_t limit) {
  switch (g.kind) {
    case PredictorKind::kTiff: return undo_tiff(data, g, limit);
    case PredictorKind::kPng: return undo_png(data, g, limit);
    case PredictorKind::kNone: break;
  }
  if (data.size() > limit) return std::unexpected(detail::limit_error("predictor", limit));
  return std::string(data);
}

// Flate or LZW, then the predictor. A stage that passes its widened limit is reported against the
// caller's limit, which is the one the caller knows.
std::expected<DecodeResult, FilterError> decode_predicted(FilterId id, std::string_view data,
                                                          const DecodeParms& parms, size_t limit) {
  const auto geometry = row_geometry(parms);
  if (!geometry) return std::unexpected(geometry.error());
  if (id == FilterId::kLzw && parms.early_change != 0 && parms.early_change != 1)
    return std::unexpected(unsupported_filter(fmt::format("lzw: /EarlyChange {} is not 0 or 1", parms.early_change)));
  const size_t widened = stage_limit(*geometry, limit);
  auto stage = id == FilterId::kFlate ? detail::inflate_bounded(data, widened)
                                      : detail::lzw_bounded(data, parms.early_change == 1, widened);
  const std::string_view tag = id == FilterId::kFlate ? "flate" : "lzw";
  if (!stage) {
    if (stage.error().kind == FilterErrorKind::kLimitExceeded) return std::unexpected(detail::limit_error(tag, limit));
    return stage;
  }
  if (geometry->kind == PredictorKind::kNone) {
    if (stage->bytes.size() > limit) return std::unexpected(detail::limit_error(tag, limit));
    return stage;
  }
  auto predicted = run_predictor(stage->bytes, *geometry, limit);
  if (!predicted) return std::unexpected(std::move(predicted.error()));
  stage->bytes = std::move(*predicted);
  return stage;
}

}  // namespace

FilterId filter_from_name(std::string_view name) {
  for (const auto& e : kNames) {
    if (e.name == name) return e.id;
  }
  return FilterId::kUnknown;
}

std::string_view filter_name(FilterId id) {
  for (const auto& e : kNames) {
    if (e.id == id) return e.name;
  }
  return {};
}

bool is_image_codec(FilterId id) {
  return id == FilterId::kDct || id == FilterId::kJpx || id == FilterId::kJbig2 || id == FilterId::kCcittFax;
}

std::expected<std::string, FilterError> apply_predictor(std::string_view data, const DecodeParms& parms,
                                                        size_t output_limit) {
  const auto geometry = row_geometry(parms);
  if (!geometry) return std::unexpected(geometry.error());
  return run_predictor(data, *geometry, output_limit);
}

std::expected<DecodeResult, FilterError> decode_filter_ex(FilterId id, std::string_view data,
                                                          const DecodeParms& parms, size_t output_limit) {
  switch (id) {
    case FilterId::kFlate:
    case FilterId::kLzw: return decode_predicted(id, data, parms, output_limit);
    case FilterId::kAscii85: return detail::ascii85_bounded(data, output_limit);
    case FilterId::kAsciiHex: return detail::ascii_hex_bounded(data, output_limit);
    case FilterId::kRunLength: return detail::run_length_bounded(data, output_limit);
    case FilterId::kBrotli: return detail::brotli_bounded(data, output_limit);
    case FilterId::kDct:
    case FilterId::kJpx:
    case FilterId::kJbig2:
    case FilterId::kCcittFax:
    case FilterId::kCrypt:
      return std::unexpected(unsupported_filter(fmt::format("{} is not decoded by the stream filters", filter_name(id))));
    case FilterId::kUnknown: break;
  }
  return std::unexpected(unsupported_filter("unknown filter"));
}

std::expected<std::string, FilterError> decode_filter(FilterId id, std::string_view data, const DecodeParms& parms,
                                                      size_t output_limit) {
  auto result = decode_filter_ex(id, data, parms, output_limit);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->bytes);
}

}  // namespace velmora::pdf
