// Fuzz harness of the content walker with real fonts: a strict load, every
// font dictionary of the file read into a font record (encodings, ToUnicode,
// embedded and predefined CMaps, CIDToGIDMap, the program through FreeType
// and the CFF and Type 1 readers), then each page walked for its text items
// and operations. Seeds carry CFF, TrueType, Type 1, Type 3 and CID fonts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdf/content/fontprog.h"
#include "pdf/content/fonts.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/stext.h"

namespace {

using namespace velmora::pdf;

constexpr size_t kMaxFontInput = 1 << 20;
constexpr size_t kMaxFontPages = 4;
// Font records read per input, so a file of many copies stays quick.
constexpr size_t kMaxFonts = 64;

void read_fonts(const Document& doc) {
  size_t fonts_read = 0;
  for (const auto& [id, object] : doc.objects) {
    const Dictionary* dict = object.as_dict();
    if (dict == nullptr || dict->get_name("Type") != "Font") continue;
    if (++fonts_read > kMaxFonts) return;
    (void)fonts::parse_font(doc, object);
    if (const Object* fd = dict->get("FontDescriptor")) {
      if (const Object* descriptor = fonts::resolve(doc, *fd);
          descriptor && descriptor->as_dict()) {
        (void)fonts::read_embedded_program(doc, *descriptor->as_dict(), 0);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxFontInput) return 0;
  reset_decoded_bytes();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LoadOptions options;
  options.section_decompress_cap = 1 << 20;
  auto doc = load_from_memory(bytes, options);
  if (!doc) return 0;
  read_fonts(*doc);
  auto pages = page_list(*doc);
  if (!pages) return 0;
  for (uint32_t i = 0; i < pages->size() && i < kMaxFontPages; ++i) {
    auto page = stext::extract_page_stext_and_ops(*doc, i);
    if (page) (void)stext::flatten_stext(page->page);
  }
  return 0;
}
