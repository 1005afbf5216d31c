// Writing a page's new content back into the loaded document: in place when the stream is the
// page's alone, as a stream of the page's own otherwise. Building the bytes is left to the callers
// (the page redaction entry, the tag-string scrub).
#pragma once

#include <expected>
#include <span>
#include <string>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::paint::page_content {

// True when `contents` (one /Contents value, unresolved) is a reference to
// `stream`, or an array holding such a reference at any depth of nested
// arrays. Every other value gives false. Never fails.
[[nodiscard]] bool contents_reference_matches(const Object& contents, ObjectId stream);

// Makes `bytes` (encoded, unfiltered) the whole content of page `page`.
// With exactly one content stream in `stream_ids` that no other page's
// /Contents names, that stream is rewritten in place, plain (/Filter and
// /DecodeParms dropped, /Length set); otherwise a new stream holding only
// /Length takes the bytes and the page's /Contents refers to it alone.
// Errors: the object model's not-found error for a missing stream, and its
// type error (expected Stream, or Dictionary for the page object).
[[nodiscard]] std::expected<void, PdfRsError> write_page_content(
    Document& doc, ObjectId page, std::span<const ObjectId> stream_ids, std::string bytes);

}  // namespace velmora::pdf::paint::page_content
