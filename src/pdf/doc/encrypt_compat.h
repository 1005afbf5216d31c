// The inline encryption-dictionary hoist: appends an incremental update that stores a trailer's inline
// /Encrypt dictionary as an indirect object, with a small object writer of its own. Reading the result with a password is the caller's.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::encrypt_compat {

// Returns new bytes: `bytes`, a line feed when they do not end in one, then
// "N 0 obj" holding the trailer's inline /Encrypt dictionary, a one-entry
// cross-reference section, and a trailer carrying the loaded trailer's
// entries (without Size, Prev, Encrypt and the keys of a cross-reference
// stream) followed by /Size N+1, /Prev (the file's last startxref) and
// /Encrypt N 0 R. N is the trailer's /Size, raised above the highest object
// number that an object header in `bytes` declares, so that a /Size smaller
// than the numbers in use never makes the new object replace a live one; a
// /Size past limits::kMaxObjectNumber gives way to that highest number + 1,
// and "no free object number" is the error when that passes the bound too.
// Errors (SurgeryFailed, "inline /Encrypt compat: ..."): /Encrypt missing or
// not a dictionary; no startxref; an unparsable startxref; a /Size outside
// 1..4294967295; no free object number; a stream inside the dictionary or
// the copied trailer values. Pure: `bytes` is not changed.
[[nodiscard]] std::expected<std::string, PdfRsError> hoist_inline_encrypt(std::string_view bytes,
                                                                          const Dictionary& trailer);

// The same, also keeping N above every object number of the loaded
// document (its table and its cross-reference entries, compressed objects
// included), which a raw scan of `bytes` cannot see.
[[nodiscard]] std::expected<std::string, PdfRsError> hoist_inline_encrypt(std::string_view bytes,
                                                                          const Document& loaded);

// Appends one object: null, true/false, decimal integers, the shortest
// positional real, names with #XX escapes, strings always as <HEX>, arrays
// "[a b]", dictionaries through write_dictionary, references "n g R".
// A stream fails with "inline /Encrypt compat: stream object inside
// encryption dictionary" (what was appended before stays in `out`).
[[nodiscard]] std::expected<void, PdfRsError> write_object(const Object& object, std::string& out);

// Appends "<< ", then "/Key value " per entry in order, then ">>".
[[nodiscard]] std::expected<void, PdfRsError> write_dictionary(const Dictionary& dict, std::string& out);

}  // namespace velmora::pdf::encrypt_compat
