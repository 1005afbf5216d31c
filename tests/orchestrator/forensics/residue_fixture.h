// Helpers of the residue suites: a white PNG page raster made with libpng, saving a document the
// way the engine saves, and the two outside oracles over saved bytes (pdftotext's text and the
// uncompressed object dump of qpdf --qdf).
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/objmodel/document.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine::residue_fixture {

// An RGB PNG of `width` x `height` pixels, all `grey`.
[[nodiscard]] inline std::string solid_png(uint32_t width, uint32_t height, uint8_t grey = 255) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  const std::string pixels(size_t{width} * height * 3, static_cast<char>(grey));
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) == 0)
    return {};
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr) == 0)
    return {};
  out.resize(size);
  return out;
}

// The document saved as the engine saves it; "" (and a test failure) when the save fails.
[[nodiscard]] inline std::string saved(const pdf::Document& doc) {
  auto out = pdf::gc::save_gc_bytes(doc);
  EXPECT_TRUE(out) << (out ? "" : out.error().text());
  return out ? out->bytes : std::string();
}

// pdftotext's text of the saved bytes, all pages joined.
[[nodiscard]] inline std::string text_of(std::string_view bytes) {
  const auto file = testkit::write_temp_file(bytes);
  const testkit::ToolRun run =
      testkit::run_tool("pdftotext -raw -enc UTF-8 " + testkit::shell_quote(file.string()) + " -");
  EXPECT_TRUE(run.ok()) << run.output;
  return run.output;
}

// qpdf --check passes (0) or only warns (3), and the --qdf dump with every stream uncompressed.
[[nodiscard]] inline std::string checked_dump(std::string_view bytes) {
  const auto file = testkit::write_temp_file(bytes);
  std::string check;
  const int status = testkit::qpdf_check(file, &check);
  EXPECT_TRUE(status == 0 || status == 3) << check;
  const testkit::ToolRun dump = testkit::qdf_dump(file);
  EXPECT_TRUE(dump.ok()) << dump.output;
  return dump.output;
}

// Gives the form XObject under the current page's /XObject `form` the page's fonts, so that its
// text is drawn with a known font.
inline void share_page_fonts(testkit::PdfBuilder& b, std::string_view form) {
  const pdf::Dictionary* res = b.page_dict().get("Resources")->as_dict();
  const pdf::Object* fonts = res->get("Font");
  const pdf::ObjectId id = *res->get("XObject")->as_dict()->get(form)->as_ref();
  pdf::Dictionary form_res;
  form_res.set("Font", *fonts);
  b.document().find(id)->as_stream()->dict.set("Resources", pdf::Object(std::move(form_res)));
}

}  // namespace velmora::engine::residue_fixture
