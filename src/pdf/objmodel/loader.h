// Strict loading of a PDF from memory: header, cross-reference tables and
// streams with their /Prev chain, object streams, and decryption with the
// standard security handler, parsing objects on the shared worker pool.
// Rebuilding a broken file from a raw scan is the document layer's repair
// road; this module only supplies the scan and a loader for its table.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/error.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf {

// What a load decoded, for callers that watch its cost. Filled in while
// the load runs (from the worker threads too).
struct LoadStats {
  // Output bytes of the section decodes (object streams and cross-reference
  // streams), every filter stage counted; a stage stopped at its limit
  // counts the limit.
  std::atomic<uint64_t> bytes_decoded{0};
  // Section decodes started.
  std::atomic<uint64_t> sections_decoded{0};
};

struct LoadOptions {
  // Tried as the user password, then as the owner password. Empty tries the
  // empty password, which opens files that only restrict permissions.
  std::string password;
  // Largest decoded size of one object stream or cross-reference stream;
  // passing it fails the load with kDecompressionLimit. 64 MiB: no real
  // section comes near it, and it bounds what one hostile section can cost.
  uint64_t section_decompress_cap = 67108864;
  // Parse objects on the shared worker pool. The result is the same either
  // way; off is for callers that must stay on their own thread.
  bool parallel = true;
  // When no password authenticates, return the document as stored instead
  // of failing with kPassword: nothing decrypted, `security` empty, the
  // trailer's /Encrypt in place, and the objects held in object streams
  // absent (their streams cannot be read without the key). A warning
  // "encrypted-not-decrypted" marks such a document.
  bool allow_undecrypted = false;
  // When set, receives what the load decoded (borrowed; it must outlive the
  // call). The load is the same either way.
  LoadStats* stats = nullptr;
};

// The whole load may decode this many times its input (and at least two
// sections' caps). Object-stream text deflates 5-20 times in real files; the
// bound keeps a file of many sections each just under the cap from costing
// unbounded time, while no honest file comes near it.
inline constexpr uint64_t kMaxExpansionFactor = 256;

// The start of the message of the kDecompressionLimit error that refuses a
// load whose sections together pass the expansion budget (no single one
// passing the section cap, whose error is "couldn't decompress stream").
inline constexpr std::string_view kExpansionBudgetText =
    "compressed sections expand past the whole load's budget";

// Whether `e` is that whole-load refusal.
[[nodiscard]] inline bool is_expansion_budget_error(const ObjError& e) {
  return e.kind == ObjErrorKind::kDecompressionLimit && e.message.starts_with(kExpansionBudgetText);
}

// Loads a whole document. The header "%PDF-" may follow up to
// kMaxHeaderSearch bytes of junk (recorded as warning "header-offset");
// cross-reference offsets count from the header. The last startxref in the
// file must point exactly at "xref" or at "n g obj" of a cross-reference
// stream: an offset a few bytes off fails with kCorrupt whose offset is the
// declared one, so that the repair road can re-aim it.
//
// Errors, by kind:
//  - kSyntax: no header, no startxref, malformed xref rows, a trailer that
//    is not a dictionary, an object that does not parse;
//  - kCorrupt: offsets past the end or not at what they should name, a
//    /Prev that leads back to a section already read, an
//    object header that does not match its xref entry, a malformed xref
//    stream or object stream, undecryptable data;
//  - kDecompressionLimit ("couldn't decompress stream"): an object stream or
//    xref stream decodes past options.section_decompress_cap; and (message
//    kExpansionBudgetText, then the budget, offset 0) the sections together
//    decode past kMaxExpansionFactor times the input (never worth
//    repairing);
//  - kPassword: the file is encrypted and the password authenticates
//    neither as user nor as owner;
//  - kUnsupported: an unknown security handler or filter;
//  - kLimit: a named bound (chain length, object numbers, nesting).
// Error and warning offsets are positions in `bytes`.
//
// On success every string and stream has been decrypted (not the /Encrypt
// dictionary, not cross-reference streams, not metadata streams when
// /EncryptMetadata is false; /Crypt filters with /Name are honoured),
// `security` holds the handler for re-encryption and the trailer keeps its
// /Encrypt entry as it was read. Cross-reference streams and object streams
// are not in the object table: their content has been taken apart, and a
// stale copy of old objects must not survive a save.
[[nodiscard]] std::expected<Document, ObjError> load_from_memory(std::string_view bytes,
                                                                 const LoadOptions& options);

// How far into the file the loader looks for "%PDF-". Acrobat accepts the
// header anywhere in the first 1024 bytes, and files with a mail or HTTP
// preamble rely on it.
inline constexpr size_t kMaxHeaderSearch = 1024;

// One "n g obj" header found by scan_objects.
struct ScannedHeader {
  ObjectId id;
  uint64_t offset = 0;  // of the object number's first digit, in the scanned bytes
};

// The raw scan for object headers that the repair road rebuilds a table
// from: left to right, non-overlapping, every place where a line starts
// (the first byte, or after CR or LF), optional spaces or tabs, 1-10 digits,
// spaces or tabs, 1-5 digits, spaces or tabs, "obj" not followed by a letter,
// digit or underscore. Headers whose numbers do not fit 32/16 bits, and
// object 0, are left out. Returned in file order; never fails.
[[nodiscard]] std::vector<ScannedHeader> scan_objects(std::string_view bytes);

// Builds a document from a table the caller made (the repair road's rebuilt
// one): `xref` offsets count from the start of `bytes`, `trailer` is used as
// the trailer. Objects, object streams and decryption are loaded exactly as
// load_from_memory does, with the same errors. The header is read when
// `bytes` begins with it; its absence is not an error here.
[[nodiscard]] std::expected<Document, ObjError> load_with_xref(
    std::string_view bytes, const std::map<uint32_t, XrefEntry>& xref, Dictionary trailer,
    const LoadOptions& options);

}  // namespace velmora::pdf
