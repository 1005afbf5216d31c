// Serialises a document as one classic revision (header, objects, xref table, trailer) and can record
// the byte spans of its structural numbers. Preparing the document and writing files is the document layer's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/error.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf {

class SecurityHandler;

using ByteSpan = std::pair<size_t, size_t>;  // [start, end) into the output

struct WriteOptions {
  // Records the spans of structural numbers and writes the document back
  // exactly as it was read: it refuses documents that are not a classic
  // serialisation (an xref stream form, a header marker byte below 0x80, an
  // object of /Type XRef, ObjStm or Linearized) instead of writing a clean
  // save of them, and keeps what a save would mend (below). For a file a
  // save wrote, the bytes do not depend on this flag.
  bool record_spans = false;
  // With record_spans: reference_counts(doc), when the caller has them
  // already (borrowed for the call); computed here when null.
  const std::map<uint32_t, uint32_t>* reference_counts = nullptr;
  // Encrypts every string and stream with this handler (borrowed; it must
  // outlive the call). The strings of the /Encrypt dictionary stay plain, as
  // do metadata streams when the handler does not encrypt metadata. The
  // caller puts /Encrypt and /ID in the trailer.
  const SecurityHandler* encrypt = nullptr;
  // Compares the output with these bytes (borrowed for the call) as it is
  // written instead of keeping it: WriteResult::bytes stays empty, and
  // `written` and `first_difference` tell how the two compare. The spans
  // and stream ranges are recorded as for a kept output. Only one object's
  // bytes are held at a time.
  std::optional<std::string_view> compare_with;
};

struct WriteResult {
  std::string bytes;
  // Structural spans in writing order (empty unless record_spans): object
  // numbers and generations, references, stream /Length and trailer /Size
  // integers, numbers of font width arrays, the whole xref table and the
  // startxref value.
  std::vector<ByteSpan> spans;
  // Where each stream's data bytes lie in `bytes`.
  std::map<ObjectId, ByteSpan> stream_data;
  // With compare_with: the length of the output, and the offset of its
  // first byte that differs from the bytes compared with (their common
  // length when one is the start of the other); nothing when they are equal.
  size_t written = 0;
  std::optional<size_t> first_difference;
};

// The header marker written when a document has none (or one that is not
// binary): four bytes above 0x7F, so that tools treat the file as binary.
inline constexpr std::string_view kDefaultHeaderMarker = "\xE2\xE3\xCF\xD3";

// Trailer keys that name another revision or a cross-reference stream's own
// layout; a save leaves them out of the trailer it writes (and /Type
// when it is /XRef), as its output is one revision with a classic table.
inline constexpr std::array<std::string_view, 7> kRevisionTrailerKeys = {
    "Prev", "XRefStm", "W", "Index", "Filter", "DecodeParms", "Length"};

// Writes the document. Layout and value grammar:
//  - "%PDF-" version "\n" "%" marker "\n";
//  - each object "n g obj\n" [" " when simple] value "\nendobj\n", ascending;
//    a stream is its dictionary, "stream\n", data, "\nendstream";
//  - "xref\n", one subsection per run of present numbers (the run from 1
//    shares the subsection of the free row of object 0), 20-byte rows;
//  - "trailer\n" the trailer with /Size set (in place, or appended),
//    "\nstartxref\n" offset "\n%%EOF" with no final newline.
// A save (without record_spans) mends what the file it came from may have
// got wrong: objects of /Type XRef, ObjStm or Linearized (and dictionaries
// with a /Linearized key) are left out, /Size is one more than the highest
// object number written, kRevisionTrailerKeys (and /Type /XRef) leave the
// trailer, an empty or non-binary marker is replaced by
// kDefaultHeaderMarker, the xref form is ignored (always a table), and a
// stream's /Length is made to describe the data written (a direct integer
// that differs, a reference whose target differs, or a missing entry is
// replaced, in place or appended, by the true length). With record_spans
// none of that happens: /Size is max_object_number() + 1, the trailer and
// stream dictionaries are written as they stand. For a file a save wrote,
// both modes give the same bytes.
// Errors: kUnsupported for the refusals above and, in a save, a version
// text that cannot be written; kLimit for values nested deeper than the
// parser reads; kCorrupt or kUnsupported when encryption fails.
[[nodiscard]] std::expected<WriteResult, ObjError> write_document(const Document& doc,
                                                                  const WriteOptions& options = {});

// One value in the writer's grammar (no spans); for callers that write
// values outside a document, such as content-stream operands. Values deeper
// than the nesting bound are written as "null". Never fails.
void append_object(std::string& out, const Object& value);

// The shortest positional text that reads back as the same float: "2" for
// 2.0, "0.5", "-0.002", never an exponent. NaN, infinities and -0 are "0".
[[nodiscard]] std::string format_real(float value);

// How many references name each object number, over every object value and
// the trailer (stream data excluded, generation ignored). Never fails.
[[nodiscard]] std::map<uint32_t, uint32_t> reference_counts(const Document& doc);

// The kind of a font dictionary's widths entry: 0 a flat widths array
// (/Widths of any font), 1 a CID widths array (/W or /W2 of a CIDFontType0
// or CIDFontType2 font), 2 not a widths entry.
[[nodiscard]] int widths_key(const Dictionary& dict, std::string_view key);

}  // namespace velmora::pdf
