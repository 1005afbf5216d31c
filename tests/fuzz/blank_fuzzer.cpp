// Fuzz harness of the text-removal edits: on each page, blank every
// occurrence of a few values in the string operands (the byte road, or the
// rewrite when that refuses), empty a few operations, draw a region patch,
// then save and load again. The input's last byte picks the values, the
// fill and the operations; a PDF keeps its own end of line there. Every
// edit may refuse; whatever it leaves must save, and the save must load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_load.h"
#include "pdf/decoded_bytes.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/patch.h"
#include "pdf/text/textvis_blank.h"

namespace {

using namespace velmora::pdf;

constexpr size_t kMaxBlankInput = 1 << 20;
constexpr uint32_t kMaxBlankPages = 4;

// Values as a statement holds them, and short ones that occur everywhere.
const std::vector<std::string>& blank_needles(uint8_t selector) {
  static const std::vector<std::string> kSets[] = {
      {"Jane", "123-45-6789"},
      {"e", "o"},
      {"Public", "(", "\\"},
      {"a b", "JANE Q PUBLIC", "4111 1111 1111 1111"},
  };
  return kSets[selector % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxBlankInput) return 0;
  reset_decoded_bytes();
  const uint8_t selector = data[size - 1];
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = load_from_memory(bytes, velmora::fuzz::bounded_fuzz_load());
  if (!doc) return 0;
  auto pages = page_list(*doc);
  if (!pages) return 0;
  const auto& needles = blank_needles(selector);
  const char fill = (selector & 4) != 0 ? ' ' : 'X';
  for (uint32_t page = 0; page < pages->size() && page < kMaxBlankPages; ++page) {
    (void)textvis::blank_in_page_any(*doc, page, std::nullopt, needles, fill);
    if ((selector & 8) != 0) {
      (void)textvis::empty_ops_any(*doc, page, textvis::OpSet{0, 2, uint64_t{selector} >> 4});
    }
    if ((selector & 16) != 0) {
      (void)textvis::add_region_patch(*doc, page, {10, 10, 60, 30}, std::string(2 * 2 * 3, '\x7f'),
                                      2, 2);
    }
  }
  auto saved = gc::save_gc_bytes(*doc);
  if (!saved) return 0;
  if (!load_from_memory(saved->bytes, velmora::fuzz::bounded_fuzz_load())) std::abort();
  return 0;
}
