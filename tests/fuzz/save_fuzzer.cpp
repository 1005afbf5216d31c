// Fuzz harness of the document-layer save: a bounded load, the object
// metadata strip and the /Info scrub, then the collecting save (sweep,
// resource hygiene and pruning, renumbering, the catalog XMP stored plain).
// What the save writes must load again, strictly, with the same number of
// pages, and saving the reloaded document must succeed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_load.h"
#include "pdf/decoded_bytes.h"
#include "pdf/doc/gc.h"
#include "pdf/doc/metastrip.h"
#include "pdf/doc/xmp.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"

namespace {

using namespace velmora::pdf;

constexpr size_t kMaxSaveInput = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxSaveInput) return 0;
  reset_decoded_bytes();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = load_from_memory(bytes, velmora::fuzz::bounded_fuzz_load());
  if (!doc) return 0;
  auto pages_before = page_list(*doc);
  (void)metastrip::strip_object_metadata(*doc);
  if (!xmp::scrub_info_dict(*doc, "fuzz")) return 0;
  auto saved = gc::save_gc_bytes(*doc);
  if (!saved) return 0;
  auto reloaded = load_from_memory(saved->bytes, velmora::fuzz::bounded_fuzz_load());
  if (!reloaded) std::abort();  // the save wrote a file its own loader refuses
  if (pages_before) {
    auto pages_after = page_list(*reloaded);
    if (!pages_after || pages_after->size() != pages_before->size()) std::abort();
  }
  if (!gc::save_gc_bytes(*reloaded)) std::abort();
  return 0;
}
