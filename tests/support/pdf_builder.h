// A small fluent builder of test PDFs over the object model and its writer:
// pages, content, fonts, images, forms, annotations, fields, /Info and
// encryption. Parsing the result back is left to the loader under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::testkit {

struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 612;
  double y1 = 792;
};

// A number object: an integer when `v` is integral, a real otherwise.
[[nodiscard]] pdf::Object number(double v);
// [x0 y0 x1 y1] as numbers.
[[nodiscard]] pdf::Object rect_array(const Rect& r);
[[nodiscard]] pdf::Object name(std::string_view n);
[[nodiscard]] pdf::Object literal(std::string_view bytes);
// A string object written in hexadecimal form; `bytes` are the string's bytes.
[[nodiscard]] pdf::Object hex_literal(std::string_view bytes);
[[nodiscard]] pdf::Object ref(uint32_t num, uint16_t gen = 0);
// A dictionary with these entries in this order (a repeated key keeps its first place, the last value).
[[nodiscard]] pdf::Dictionary dict_of(std::initializer_list<std::pair<std::string, pdf::Object>> entries);

// Usage:
//   std::string pdf = PdfBuilder()
//       .add_page()
//       .font("F1")
//       .content("BT /F1 12 Tf 72 720 Td (Hello) Tj ET")
//       .build();
// Calls after add_page() act on the page added last. Object 1 is the
// catalog and object 2 the page tree; everything else is numbered in the
// order it is added. A call that needs a page (content, font, ...) adds a
// US Letter page first when there is none.
class PdfBuilder {
 public:
  PdfBuilder();

  // Appends a page with this MediaBox and makes it current.
  PdfBuilder& add_page(Rect media_box = {});
  // /Rotate of the current page.
  PdfBuilder& rotate(int degrees);
  // /CropBox of the current page.
  PdfBuilder& crop_box(Rect box);
  // Appends a content stream to the current page's /Contents (a single
  // stream is referenced directly, several through an array). With
  // `compress` the bytes are stored Flate-encoded.
  PdfBuilder& content(std::string_view operators, bool compress = false);
  // A standard-14 font (/Type1 /Helvetica by default) under /Font
  // `resource` of the current page's resources.
  PdfBuilder& font(std::string_view resource = "F1", std::string_view base_font = "Helvetica");
  // A simple non-embedded font with /FirstChar, /LastChar, /Widths and
  // /WinAnsiEncoding (no font program), under /Font `resource`.
  PdfBuilder& simple_font(std::string_view resource, std::string_view base_font, int first_char,
                          const std::vector<int>& widths);
  // An image XObject with raw (unfiltered) samples under /XObject `resource`;
  // `filter` (e.g. "DCTDecode") is written as /Filter when not empty.
  PdfBuilder& image(std::string_view resource, int width, int height, std::string samples,
                    std::string_view color_space = "DeviceGray", int bits_per_component = 8,
                    std::string_view filter = {});
  // A form XObject with this /BBox and content under /XObject `resource`.
  PdfBuilder& form_xobject(std::string_view resource, Rect bbox, std::string_view operators);
  // An annotation on the current page; a non-empty `appearance` becomes its
  // /AP /N form stream (with /BBox = rect), non-empty `contents` its /Contents.
  PdfBuilder& annotation(std::string_view subtype, Rect rect, std::string_view appearance = {},
                         std::string_view contents = {});
  // A text field (a merged field and widget) with /T `field_name` and /V
  // `value` on the current page, listed in the catalog's /AcroForm /Fields.
  PdfBuilder& text_field(std::string_view field_name, Rect rect, std::string_view value);
  // An /Info entry (a literal string).
  PdfBuilder& info(std::string_view key, std::string_view value);
  // Encrypts the output with a fresh standard security handler; see
  // SecurityHandler::create for the supported (v, r, bits). The trailer
  // gets /Encrypt and /ID.
  PdfBuilder& encrypt(int v, int r, int length_bits, std::string_view user_password,
                      std::string_view owner_password, int32_t permissions = -4,
                      bool encrypt_metadata = true);
  // Sets the header version (default "1.7").
  PdfBuilder& version(std::string_view v);

  // Adds an object and returns its id, for tests that wire things by hand.
  pdf::ObjectId add_object(pdf::Object value);
  // The current page's dictionary (adds a page when there is none).
  pdf::Dictionary& page_dict();
  pdf::Dictionary& catalog();
  // The document as built so far (pages are linked into the tree by build()).
  pdf::Document& document() { return doc_; }
  // The handler of encrypt(), if any, e.g. to decrypt expected bytes.
  [[nodiscard]] const pdf::SecurityHandler* security() const;

  // The finished document: page tree, /AcroForm, /Info and /Encrypt filled
  // in. The builder is unchanged and can go on being used.
  [[nodiscard]] pdf::Document finish() const;
  // The file bytes. Fails the calling test (and returns "") when the writer
  // or the security handler refuses.
  [[nodiscard]] std::string build() const;

 private:
  pdf::Dictionary& resources(std::string_view category);
  pdf::Dictionary& object_dict(pdf::ObjectId id);

  pdf::Document doc_;
  std::vector<pdf::ObjectId> pages_;
  std::vector<pdf::ObjectId> fields_;
  pdf::Dictionary info_;
  std::optional<pdf::SecurityHandler> security_;
};

// Writes bytes to a new file under the test temp directory and returns its
// path. Fails the calling test (and returns an empty path) on error.
[[nodiscard]] std::filesystem::path write_temp_file(std::string_view bytes,
                                                    std::string_view suffix = ".pdf");

// Runs `qpdf --check` on the file; returns its exit status (0 = clean,
// 3 = warnings) and puts its combined output in `output`.
int qpdf_check(const std::filesystem::path& file, std::string* output = nullptr);

}  // namespace velmora::testkit
