// Atomic output: every file the engine writes goes to a fresh 0600 temporary sibling, is flushed to
// storage and renamed over the target; symbolic-link targets are refused. Preparing the bytes is left to callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::outwrite {

// Process-wide sequence of temporary names: starts at 0, never reset; each
// temp_sibling call takes the value before its increment.
extern std::atomic<uint64_t> SEQ;

// The temporary path beside `output`: its parent joined with
// ".{file name}.velmora-tmp-{pid}-{seq}". The file name is shown with bad
// UTF-8 replaced by U+FFFD, or "output" when the path has no final normal
// component (the root, a trailing ".."). A bare name stays relative to the
// current directory; a path without a parent uses ".". Takes a sequence
// number. Never fails.
[[nodiscard]] std::string temp_sibling(std::string_view output);

// The symbolic-link refusal: the SymbolicLink case when the final component
// of `path` is a symbolic link (dangling or not). Any failure to query the
// path is not reported here. Links among the parent directories are fine.
[[nodiscard]] std::expected<void, PdfRsError> refuse_symlinked_output(std::string_view path);

// Writes `bytes` to `output` so that readers see the old file or the whole
// new one: refuse a symlink, create the temporary sibling exclusively with
// mode 0600, write everything, fsync, rename over the target, fsync the
// directory. Errors: SymbolicLink, or InputOutput (the temporary file is
// removed and the target left as it was).
[[nodiscard]] std::expected<void, PdfRsError> write_output_atomic(std::string_view output,
                                                                  std::string_view bytes);

// Serialises the document as it is (no clean-up; only the /Encrypt entry of
// a document decrypted on load is left out, since its objects are plain, and
// the writer leaves out the trailer keys of other revisions and of a
// cross-reference stream) and writes it with write_output_atomic. A writer failure is the InputOutput case.
[[nodiscard]] std::expected<void, PdfRsError> save_document_atomic(const Document& doc,
                                                                   std::string_view output);

}  // namespace velmora::pdf::outwrite
