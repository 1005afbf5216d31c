// Fuzz harness of the road a damaged file takes: load with repair (strict
// first, then re-aim and rebuild), then every page's structured text, its
// flat text and plain text. A flat span must lie inside the flat text and
// hold the bytes it names, with one character record per scalar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdf/decoded_bytes.h"
#include "pdf/doc/repair.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/stext.h"

namespace {

using namespace velmora::pdf;

// Repair rebuilds from a copy of the input: bigger inputs only slow it down.
constexpr size_t kMaxRepairInput = 1 << 20;
// Pages read per input; later pages reach nothing the first ones do not.
constexpr size_t kMaxRepairPages = 8;

size_t scalar_count(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void check_flat(const stext::FlatText& flat) {
  for (const stext::PureFlatSpan& span : flat.spans) {
    if (span.byte_start > span.byte_end || span.byte_end > flat.text.size()) std::abort();
    if (span.char_start > span.char_end) std::abort();
    if (std::string_view(flat.text).substr(span.byte_start, span.byte_end - span.byte_start) !=
        span.text) {
      std::abort();
    }
    if (span.chars.size() != scalar_count(span.text)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxRepairInput) return 0;
  reset_decoded_bytes();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = repair::load_mem_with_repair(bytes, "fuzz");
  if (!doc) return 0;
  auto pages = page_list(*doc);
  if (!pages) return 0;
  for (uint32_t i = 0; i < pages->size() && i < kMaxRepairPages; ++i) {
    auto page = stext::extract_page_stext(*doc, i);
    if (!page) continue;
    check_flat(stext::flatten_stext(*page));
    (void)stext::page_plain_text(*page);
  }
  return 0;
}
