// TIFF in and out over libtiff, in memory: TIFFClientOpenExt over our own read, write and seek
// callbacks, with per-handle error handlers that keep libtiff quiet (a failed request is an error
// reply, not a line on standard error) and a cap on any single allocation libtiff makes from
// header values. Reading takes the first directory only and lets libtiff's RGBA reader do every
// photometric (palette, grey, CMYK, YCbCr, 16-bit, alpha); the orientation tag is read here and
// applied once by the caller, so the RGBA reader is told the rows are already top-left.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/image_decoders.h"
#include "codecs/image_encoders.h"
#include "codecs/raster_ops.h"

namespace velmora::ocrhelper {
namespace {

// The largest single buffer libtiff may allocate while reading: one uncompressed strip of an
// RGBA picture at the pixel ceiling, so a hostile strip size cannot ask for more.
constexpr tmsize_t kTiffMaxSingleAlloc = static_cast<tmsize_t>(kMaxDecodePixels * 4);

// A file in memory: read-only over borrowed bytes, or growing in `owned` when writing.
struct TiffMemFile {
  std::string_view input;
  std::string owned;
  bool writing = false;
  uint64_t pos = 0;

  [[nodiscard]] uint64_t size() const { return writing ? owned.size() : input.size(); }
  [[nodiscard]] const char* data() const { return writing ? owned.data() : input.data(); }
};

tmsize_t tiff_mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<TiffMemFile*>(h);
  if (n < 0 || f->pos >= f->size()) return 0;
  const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), f->size() - f->pos);
  std::copy_n(f->data() + f->pos, take, static_cast<char*>(buf));
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t tiff_mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<TiffMemFile*>(h);
  if (!f->writing || n < 0) return -1;
  const auto len = static_cast<uint64_t>(n);
  try {
    if (f->owned.size() < f->pos + len) f->owned.resize(f->pos + len);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::copy_n(static_cast<const char*>(buf), len, f->owned.data() + f->pos);
  f->pos += len;
  return n;
}

toff_t tiff_mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<TiffMemFile*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = f->size();
  const uint64_t target = base + off;
  // Seeking past the end is fine when writing (the gap fills on the next write).
  if (target < base || target > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<toff_t>(-1);
  }
  f->pos = target;
  return target;
}

int tiff_mem_close(thandle_t) { return 0; }
toff_t tiff_mem_size(thandle_t h) { return static_cast<TiffMemFile*>(h)->size(); }
int tiff_mem_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_mem_unmap(thandle_t, void*, toff_t) {}

int tiff_quiet_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle open_tiff_memory(TiffMemFile& f, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_quiet_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet_handler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kTiffMaxSingleAlloc);
  TIFF* t = TIFFClientOpenExt("memory", mode, &f, tiff_mem_read, tiff_mem_write, tiff_mem_seek,
                              tiff_mem_close, tiff_mem_size, tiff_mem_map, tiff_mem_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffHandle(t);
}

bool write_tiff_page(TIFF* t, const Raster& r) {
  if (r.width == 0 || r.height == 0 || r.rgb.size() != size_t{r.width} * r.height * 3) {
    return false;
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, r.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, r.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (r.x_ppi != 0 && r.y_ppi != 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(r.x_ppi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(r.y_ppi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  std::vector<uint8_t> row(size_t{r.width} * 3);
  for (uint32_t y = 0; y < r.height; ++y) {
    // TIFFWriteScanline may encode in place, so it gets a copy of the row.
    const auto* src = &r.rgb[size_t{y} * r.width * 3];
    std::copy_n(src, row.size(), row.data());
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
  }
  return TIFFWriteDirectory(t) != 0;
}

// The directory's resolution in pixels per inch; 0 and 0 without one, or with the unit "none"
// (an aspect ratio only). A missing unit is the inch, as the format's default.
std::pair<uint32_t, uint32_t> tiff_resolution(TIFF* t) {
  float x = 0;
  float y = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) != 1 ||
      TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) != 1)
    return {0, 0};
  if (TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) unit = RESUNIT_INCH;
  if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) return {0, 0};
  const double units_per_inch = unit == RESUNIT_INCH ? 1.0 : kCentimetresPerInch;
  return {ppi_of(x, units_per_inch), ppi_of(y, units_per_inch)};
}

}  // namespace

DecodeResult decode_tiff_image(std::string_view bytes) {
  const DecodeFailure unreadable{DecodeFault::kUnreadable};
  TiffMemFile f;
  f.input = bytes;
  TiffHandle t = open_tiff_memory(f, "rm");
  if (!t) return std::unexpected(unreadable);
  uint32_t width = 0;
  uint32_t height = 0;
  if (TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
    return std::unexpected(DecodeFailure{DecodeFault::kNoDimensions});
  }
  if (auto bad = check_declared_size(width, height)) return std::unexpected(*bad);
  uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(t.get(), TIFFTAG_ORIENTATION, &orientation) != 1) {
    orientation = ORIENTATION_TOPLEFT;
  }
  // The RGBA reader would flip rows for some orientations itself; it is told they are top-left
  // so the one turn is ours.
  TIFFSetField(t.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  char why[1024];
  if (TIFFRGBAImageOK(t.get(), why) != 1) return std::unexpected(unreadable);

  DecodedImage d;
  d.orientation = orientation;
  d.raster.width = width;
  d.raster.height = height;
  std::tie(d.raster.x_ppi, d.raster.y_ppi) = tiff_resolution(t.get());
  try {
    std::vector<uint32_t> abgr(size_t{width} * height);
    if (TIFFReadRGBAImageOriented(t.get(), width, height, abgr.data(), ORIENTATION_TOPLEFT,
                                  1) != 1) {
      return std::unexpected(unreadable);
    }
    d.raster.rgb.resize(abgr.size() * 3);
    for (size_t i = 0; i < abgr.size(); ++i) {
      // libtiff hands back associated (premultiplied) alpha for either kind of alpha.
      const uint32_t p = abgr[i];
      const auto a = static_cast<uint8_t>(TIFFGetA(p));
      d.raster.rgb[i * 3] = premultiplied_over_white(static_cast<uint8_t>(TIFFGetR(p)), a);
      d.raster.rgb[i * 3 + 1] = premultiplied_over_white(static_cast<uint8_t>(TIFFGetG(p)), a);
      d.raster.rgb[i * 3 + 2] = premultiplied_over_white(static_cast<uint8_t>(TIFFGetB(p)), a);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(unreadable);
  }
  return d;
}

// The memory file lives on the heap beside its handle: libtiff keeps a pointer to it.
struct TiffPagesEncoder::State {
  TiffMemFile file;
  TiffHandle tiff;
};

TiffPagesEncoder::TiffPagesEncoder() : state_(std::make_unique<State>()) {
  state_->file.writing = true;
  state_->tiff = open_tiff_memory(state_->file, "w");
}

TiffPagesEncoder::~TiffPagesEncoder() = default;

bool TiffPagesEncoder::opened() const { return state_->tiff != nullptr; }

bool TiffPagesEncoder::add_page(const Raster& page) {
  return state_->tiff != nullptr && write_tiff_page(state_->tiff.get(), page);
}

std::expected<std::string, EncodeFault> TiffPagesEncoder::finish() {
  if (!state_->tiff) return std::unexpected(EncodeFault::kNoEncoder);
  const bool flushed = TIFFFlush(state_->tiff.get()) == 1;
  // Closing writes what is left; the handle must go before the bytes are taken.
  state_->tiff.reset();
  if (!flushed) return std::unexpected(EncodeFault::kFailed);
  return std::move(state_->file.owned);
}

std::expected<std::string, EncodeFault> encode_tiff(std::span<const Raster* const> pages) {
  TiffPagesEncoder tiff;
  if (!tiff.opened()) return std::unexpected(EncodeFault::kNoEncoder);
  for (const Raster* page : pages) {
    if (!tiff.add_page(*page)) return std::unexpected(EncodeFault::kFailed);
  }
  return tiff.finish();
}

}  // namespace velmora::ocrhelper
