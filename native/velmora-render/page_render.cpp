#include "page_render.h"

#include <openssl/evp.h>
#include <png.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

namespace velmora::render {

namespace {

// The renderer takes the raster size as int.
static_assert(kMaxRasterAxis <= INT32_MAX);

// A bounds number as "792.0" or "612.5": at least one decimal place.
std::string bounds_number_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

std::optional<std::array<unsigned char, 32>> sha256_of(const std::string& bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

void png_sink_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  try {
    out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

void png_sink_flush(png_structp) {}

enum class PngOutcome { kOk, kNoBitmap, kNoImage, kNoDestination, kEncodeFailed };

// What the encoder draws its rows from. The band bitmap is owned by the
// caller of encode_png_banded, above the setjmp frame, so a jump out of
// libpng never skips its destructor.
struct PageBands {
  const poppler::page_renderer* renderer;
  const poppler::page* page;
  double dpi;
  int width;
  int height;
  poppler::image* band;
  PngOutcome failure = PngOutcome::kOk;
};

// Draws the page band by band and hands each band's rows to the encoder
// (Poppler's rgb24 rows are 8-bit R, G, B already). False, with
// bands->failure set, when a band cannot be drawn. Kept out of the function
// that calls setjmp, so nothing it changes is live across the jump.
[[gnu::noinline]] bool write_png_band_rows(png_structp png, PageBands* bands) {
  const int band_rows =
      static_cast<int>(std::max<int64_t>(1, kMaxBandPixels / static_cast<int64_t>(bands->width)));
  for (int y0 = 0; y0 < bands->height; y0 += band_rows) {
    const int rows = std::min(band_rows, bands->height - y0);
    try {
      *bands->band = poppler::image();
      *bands->band = bands->renderer->render_page(bands->page, bands->dpi, bands->dpi, 0, y0,
                                                  bands->width, rows, poppler::rotate_0);
    } catch (const std::bad_alloc&) {
      bands->failure = PngOutcome::kNoBitmap;
      return false;
    }
    const poppler::image& img = *bands->band;
    if (!img.is_valid() || img.width() != bands->width || img.height() != rows ||
        img.format() != poppler::image::format_rgb24 || img.bytes_per_row() < 3 * img.width()) {
      bands->failure = PngOutcome::kNoImage;
      return false;
    }
    const auto* base = reinterpret_cast<png_const_bytep>(img.const_data());
    const auto stride = static_cast<size_t>(img.bytes_per_row());
    for (int y = 0; y < rows; ++y) png_write_row(png, base + static_cast<size_t>(y) * stride);
  }
  *bands->band = poppler::image();
  return true;
}

PngOutcome encode_png_banded(PageBands* bands, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return PngOutcome::kNoDestination;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return PngOutcome::kNoDestination;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return PngOutcome::kEncodeFailed;
  }
  png_set_write_fn(png, out, png_sink_write, png_sink_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(bands->width),
               static_cast<png_uint_32>(bands->height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // Pages are mostly flat colour; a light level keeps big rasters fast.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  if (!write_png_band_rows(png, bands)) {
    png_destroy_write_struct(&png, &info);
    return bands->failure;
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return PngOutcome::kOk;
}

// A rounded axis length as an integer, however large.
std::string axis_text(double v) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

// Poppler's diagnostics would reach standard error once per failed request.
void quiet_poppler_debug(const std::string&, void*) {}

}  // namespace

PageRenderer::PageRenderer() { poppler::set_debug_error_function(quiet_poppler_debug, nullptr); }

PageRenderer::~PageRenderer() = default;

poppler::document* PageRenderer::document_for(std::string& pdf_bytes) {
  const auto digest = sha256_of(pdf_bytes);
  if (!digest) return nullptr;
  if (cached_doc_ && *digest == cached_digest_) return cached_doc_.get();
  if (pdf_bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  // Poppler reads the bytes in place: they get a home that moving the
  // pointer later cannot relocate (a moved short string would).
  auto bytes = std::make_unique<std::string>(std::move(pdf_bytes));
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
  // No password is supplied: a document that needs one cannot be drawn.
  if (!doc || doc->is_locked()) return nullptr;
  // The old document goes before its bytes.
  cached_doc_.reset();
  cached_bytes_ = std::move(bytes);
  cached_digest_ = *digest;
  cached_doc_ = std::move(doc);
  return cached_doc_.get();
}

bool PageRenderer::render_page(std::string pdf_bytes, int64_t page_index, int64_t dpi,
                               helper::FrameWriter& out) {
  if (dpi < kMinDpi || dpi > kMaxDpi)
    return out.emit_error("dpi out of range: " + std::to_string(dpi));

  const size_t byte_count = pdf_bytes.size();
  poppler::document* doc = document_for(pdf_bytes);
  if (doc == nullptr) {
    return out.emit_error("could not parse PDF (" + std::to_string(byte_count) + " bytes)");
  }

  const int page_count = doc->pages();
  if (page_index < 0 || page_index >= page_count) {
    return out.emit_error("page index " + std::to_string(page_index) +
                          " out of range (pageCount=" + std::to_string(page_count) + ")");
  }
  const std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(page_index)));
  if (!page) return out.emit_error("page(at: " + std::to_string(page_index) + ") returned nil");

  // Poppler hands back the crop box as stored and /Rotate already reduced
  // to 0, 90, 180 or 270.
  const poppler::rectf crop = page->page_rect(poppler::crop_box);
  const poppler::page::orientation_enum orientation = page->orientation();
  const bool quarter_turn =
      orientation == poppler::page::landscape || orientation == poppler::page::seascape;
  const double upright_w = quarter_turn ? crop.height() : crop.width();
  const double upright_h = quarter_turn ? crop.width() : crop.height();
  if (!(upright_w > 0) || !(upright_h > 0)) {
    return out.emit_error("degenerate page bounds (" + bounds_number_text(crop.x()) + ", " +
                          bounds_number_text(crop.y()) + ", " + bounds_number_text(crop.width()) +
                          ", " + bounds_number_text(crop.height()) + ")");
  }

  const double scale = static_cast<double>(dpi) / 72.0;
  // std::round rounds halves away from zero. The axes are judged as doubles
  // first, so a crop box too large for any integer is refused like any
  // other oversized one.
  const double w_exact = std::round(upright_w * scale);
  const double h_exact = std::round(upright_h * scale);
  const auto axis_ok = [](double v) { return v >= 1 && v <= static_cast<double>(kMaxRasterAxis); };
  if (!axis_ok(w_exact) || !axis_ok(h_exact)) {
    return out.emit_error("raster dims out of range " + axis_text(w_exact) + "x" +
                          axis_text(h_exact));
  }
  const auto width = static_cast<int64_t>(w_exact);
  const auto height = static_cast<int64_t>(h_exact);
  if (width * height > kMaxRasterPixels) {
    return out.emit_error("raster too large: " + std::to_string(width) + "x" +
                          std::to_string(height) + " px at " + std::to_string(dpi) +
                          " dpi exceeds the " + std::to_string(kMaxRasterPixels / 1048576) +
                          " Mpx page ceiling");
  }

  // The whole crop box, drawn with the page's own /Rotate (Poppler adds it
  // to the rotation asked for here, so rotate_0 applies it exactly once).
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_rgb24);
  renderer.set_paper_color(0xffffffff);
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  poppler::image band;
  PageBands bands{&renderer,
                  page.get(),
                  static_cast<double>(dpi),
                  static_cast<int>(width),
                  static_cast<int>(height),
                  &band};
  std::string png;
  switch (encode_png_banded(&bands, &png)) {
    case PngOutcome::kOk:
      break;
    case PngOutcome::kNoBitmap:
      return out.emit_error("could not create CGContext " + std::to_string(width) + "x" +
                            std::to_string(height));
    case PngOutcome::kNoImage:
      return out.emit_error("makeImage failed");
    case PngOutcome::kNoDestination:
      return out.emit_error("could not create PNG destination");
    case PngOutcome::kEncodeFailed:
      return out.emit_error("PNG encode failed");
  }
  return out.emit_line("PNG " + std::to_string(png.size()) + " " + std::to_string(width) + " " +
                       std::to_string(height)) &&
         out.emit_block(png) && out.emit_line("END");
}

}  // namespace velmora::render
