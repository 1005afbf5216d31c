// The garbage-collected save every redacted document leaves through: resource hygiene, a sweep of
// unreachable objects, dense renumbering, the catalog XMP stored decoded, one classic revision, and the
// input's encryption applied again. Scanning the saved bytes for residue is left to the forensic checks.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "pdf/doc/reshygiene.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::gc {

// What one save did.
struct GcReport {
  // Set when the input was encrypted and the output could not be encrypted
  // again; the output is then plain.
  std::optional<std::string> warning;
  // Present exactly when the output bytes are encrypted: the same prepared
  // document written without encryption, for the forensic byte scan.
  std::optional<std::string> plain_bytes;
  size_t objects_before = 0;
  size_t objects_deleted = 0;
  size_t objects_after = 0;
  reshygiene::HygieneReport resources;
  bool metadata_decoded = false;        // the catalog XMP was stored without filters
  bool metadata_decode_failed = false;  // decoding it failed; it was stored unchanged
  bool encrypted = false;               // the output bytes are encrypted
};

// The saved bytes and the report.
struct GcOutput {
  std::string bytes;
  GcReport report;
};

// Objects before, deleted by and left after a sweep.
struct SweepCounts {
  size_t before = 0;
  size_t deleted = 0;
  size_t after = 0;
  friend bool operator==(const SweepCounts&, const SweepCounts&) = default;
};

using ReachableSet = std::set<ObjectId>;
using RenumberMap = std::map<ObjectId, ObjectId>;

// Saves a prepared copy of `doc` (which is not changed) as one revision.
// A document decrypted on load is encrypted again with the handler it was
// decrypted with (same V, R, key); the stale /Encrypt entry its trailer
// still carries from the input is dropped from the copy first. Errors:
// SurgeryFailed "save_gc: encrypted documents are not supported" when the
// trailer names /Encrypt but the document was not decrypted; InputOutput
// when the writer fails.
[[nodiscard]] std::expected<GcOutput, PdfRsError> save_gc_bytes(const Document& doc);
// The same, working on `doc` itself instead of a copy (for a document the caller is done with:
// it is left valid but unspecified). Gives the bytes the copying form gives.
[[nodiscard]] std::expected<GcOutput, PdfRsError> save_gc_bytes(Document&& doc);

// save_gc_bytes, then outwrite::write_output_atomic to `path`. Returns the
// report, or the first error (the write's error drops the report).
[[nodiscard]] std::expected<GcReport, PdfRsError> save_gc(const Document& doc, std::string_view path);

// Deletes every object that reachable_from_trailer does not reach. Never fails.
SweepCounts sweep_unreachable(Document& doc);

// The ids reachable from the trailer's values by following references
// (stream data is not parsed). Ids of missing objects stay in the set.
// Works through explicit lists; reference cycles end. Never fails.
[[nodiscard]] ReachableSet reachable_from_trailer(const Document& doc);

// The id of the catalog's /Metadata stream reference, or nothing for any
// other shape. Never fails.
[[nodiscard]] std::optional<ObjectId> catalog_metadata_id(const Document& doc);

// Rewrites every reference inside `object` whose id is in `map`; others stay.
void remap_refs(Object& object, const RenumberMap& map);

// The same, but a reference whose id is not in `map` becomes null: after a
// sweep every live object is in the map, so such a reference names nothing,
// and keeping its old number could make it name a renumbered object.
void remap_refs_or_null(Object& object, const RenumberMap& map);

}  // namespace velmora::pdf::gc
