// The "--apply-rects <edits.json>" mode: reads the editor's edits file, checks the source and the
// destination, applies the boxes in memory, writes the output atomically, removes the review copy
// that served as the source, and reports on standard output and standard error. The output is
// written only after the whole application succeeded; a failure leaves the destination as it was
// (an earlier output there is neither removed nor replaced) and never touches the source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/imagetier/edits_file.h"

namespace velmora::engine::apply_rects {

// The largest edits file read.
inline constexpr uint64_t kMaxEditsFileBytes = uint64_t{64} << 20;

// The edits file read whole as UTF-8 and parsed strictly. Errors: the I/O error, "stream did not
// contain valid UTF-8", a file over kMaxEditsFileBytes, or the reader's refusal with its place.
[[nodiscard]] std::expected<edits::EditsSpec, EngineError> read_spec(const std::string& path);

// Applies `spec` and writes its output; returns the number of boxes painted. Errors: the source's
// refusal (INPUT_UNREADABLE, INPUT_TOO_LARGE) or read error in the context "open {source}"; the
// destination's refusal (OUTPUT_UNWRITABLE); the application's; the write's in the context
// "save {output}".
[[nodiscard]] std::expected<uint64_t, EngineError> apply(const edits::EditsSpec& spec,
                                                         bool image_mode);

// Whether `source` is a review copy that `root` holds in the review layout
// (ROOT/<16 lowercase hex digits>/review.pdf), both already canonical. Never fails.
[[nodiscard]] bool is_review_copy(const std::filesystem::path& source,
                                  const std::filesystem::path& root);

// Whether the file system has metadata for `path` (links followed); false for a path holding a NUL
// byte. Never fails.
[[nodiscard]] bool path_exists(const std::string& path);

// `line` and a line feed on `stream`, flushed. Write failures are ignored.
void write_line(std::FILE* stream, std::string_view line);

// The unresolved items as one line of JSON: category, page, rect, where, tried.
[[nodiscard]] std::string unresolved_line(std::span<const residue::Unresolved> items);

// The mode: exit 0 on success ("applied N rects to OUTPUT" on `out`), 2 for an edits file that
// does not read, a source that does not exist or an output that is the source, 1 for any other
// failure ("apply-rects failed: ..." and, with unresolved places, "apply-rects unresolved: [...]"
// on `err`).
[[nodiscard]] int run_mode(const std::string& edits_path, std::FILE* out, std::FILE* err);

}  // namespace velmora::engine::apply_rects
