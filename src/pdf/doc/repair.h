// Loading PDF bytes with repair: a strict load under the section cap and the object-stream bomb check,
// then, for any failure but the cap, a startxref re-aim or a cross-reference table rebuilt from a raw
// scan of object headers, each validated before use. Decryption with a password is left to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/error.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::repair {

// Distinct object numbers the raw scan may collect before it gives up: a
// file full of digit runs (stream garbage) must not grow the map without
// bound, and no real document in the corpus comes within two orders of it.
inline constexpr size_t kMaxScannedObjects = 1000000;
// Bytes from an object's offset that the catalog test reads: a catalog's
// /Type sits in its first few lines.
inline constexpr size_t kCatalogWindow = 4096;
// Bytes from the re-aimed offset that must show an object header.
inline constexpr size_t kReaimWindow = 64;

// The prefix put before a file without a usable header: the ten bytes
// "%PDF-1.4\n%", four binary marker bytes and a line feed.
inline constexpr std::string_view kSynthHeader = "%PDF-1.4\n%\xC0\xC1\xC2\xC3\n";

// One object header of the raw scan.
struct ScannedObject {
  uint16_t gen = 0;
  uint64_t offset = 0;  // of the object number's first digit, in the working buffer
};
// Object number (never 0) -> its last header.
using HeaderMap = std::map<uint32_t, ScannedObject>;

// A repaired document and how it was repaired ("startxref re-aim (+2
// bytes)", "xref rebuild (7 objects)").
struct Repaired {
  Document doc;
  std::string how;
};

// Loads the bytes strictly (loadopts::bounded()), checks for a swallowed
// object-stream bomb, and on any other failure tries repair_and_reload.
// Writes one line to standard error for every load that did not succeed
// strictly, ending in " [label]". Returns the document (after
// loadopts::inline_chain_refs, and with a page listed twice in /Kids made
// an object of its own, make_repeated_pages_distinct) or the strict load's error; the
// decompression-limit error is never repaired.
[[nodiscard]] std::expected<Document, ObjError> load_mem_with_repair(std::string_view bytes,
                                                                     std::string_view label);

// The repair road alone: re-aim, then rebuild. Returns the repaired,
// validated document or the refusal text. Reads only `bytes`.
[[nodiscard]] std::expected<Repaired, std::string> repair_and_reload(std::string_view bytes);

// Structural checks a repaired document must pass: a /Root reference to a
// catalog dictionary, a non-empty page list, every page a dictionary and
// every content stream reference naming a stream. Returns the first refusal.
[[nodiscard]] std::expected<void, std::string> validate_repaired(const Document& doc);

// The bytes the repair works on: the file from its first "%PDF-" when a line
// end follows within 32 bytes, else kSynthHeader and the whole file.
[[nodiscard]] std::string working_buffer(std::string_view bytes);

// The raw scan of object headers over the working buffer; a later header of
// a number replaces the earlier one. Refusal texts: the entry cap, an empty
// scan, a regex limit hit.
[[nodiscard]] std::expected<HeaderMap, std::string> scan_object_headers(std::string_view buf);

// The file the rebuild loads: the working buffer, a classic table of
// `headers` and a trailer with /Size, /Root and, when given, /Info.
[[nodiscard]] std::string rebuilt_file(std::string_view buf, const HeaderMap& headers, ObjectId root,
                                       std::optional<ObjectId> info);

}  // namespace velmora::pdf::repair
