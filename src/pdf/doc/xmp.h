// Document-level metadata: empties the information dictionary down to /Creator, stores the engine's
// XMP packet as the catalog's metadata stream and reads it back. Building the packet is left to the image tier.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::xmp {

// How many references in a row the lookups here follow before giving up;
// real files never chain more than one, and a cycle must not hang the run.
inline constexpr size_t kMaxReferenceHops = 32;

struct InfoScrubOutcome {
  // Names of every entry the dictionary held, in its order (lossy UTF-8).
  std::vector<std::string> deleted_keys;
  // An existing information dictionary was found and emptied.
  bool found_existing = false;
  // /Creator was written (always true on success).
  bool creator_written = false;
};

// Deletes every entry of the trailer's /Info dictionary (inline, or behind
// references) and sets /Creator to `creator` as a literal string. Without a
// usable dictionary a new indirect one holding /Creator alone is added, one
// above the highest object number, and /Info points to it. A dictionary that
// the rest of the document also reaches (an /Info naming the page tree, say)
// is not usable: it is left as it is. Fails only when
// no object number is left (ObjectModel case).
[[nodiscard]] std::expected<InfoScrubOutcome, PdfRsError> scrub_info_dict(Document& doc,
                                                                          std::string_view creator);

// Stores `packet` unfiltered as a /Type /Metadata /Subtype /XML stream under
// the catalog's /Metadata: in place of the stream it refers to, else as a new
// object. Errors: ObjectModel when the trailer has no /Root or the catalog is
// missing or not a dictionary (a new stream object may then stay behind for
// the gc save to drop); SurgeryFailed "trailer /Root not a reference".
[[nodiscard]] std::expected<void, PdfRsError> embed_redaction_xmp(Document& doc,
                                                                  std::string_view packet);

// The catalog's metadata packet as UTF-8 text, decoded through its filters
// (Crypt steps skipped) by the bounded decoders, which count it in the
// decoded-bytes tally. Nothing for any problem: no catalog or /Metadata, not
// a stream, a decode error, invalid UTF-8. Never fails.
[[nodiscard]] std::optional<std::string> read_metadata_xmp(const Document& doc);

}  // namespace velmora::pdf::xmp
