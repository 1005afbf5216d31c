/*
 * Loads a PDF from memory and passes it to the XMP reader; a failed load becomes an empty answer.
 */
#include "orchestrator/entry/bytes_entry.h"

#include "pdf/doc/repair.h"
#include "pdf/doc/xmp.h"

namespace velmora::engine::bytes_entry {

std::optional<std::string> read_metadata_xmp_bytes(std::string_view bytes) {
  auto doc = pdf::repair::load_mem_with_repair(bytes, "xmp-read");
  if (!doc) return std::nullopt;
  return pdf::xmp::read_metadata_xmp(*doc);
}

}  // namespace velmora::engine::bytes_entry
