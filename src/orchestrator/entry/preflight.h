// Checks made before a run starts, so that a run that could never finish is refused at once rather
// than after its work: the input must be a readable regular file within the size limit, the
// destination a file the atomic writer can create, and a debug dump must not land on the input, the
// output or a file the engine did not write. Running the redaction is left to the run driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"

namespace velmora::engine::preflight {

// The largest input read: far above the documents and scans the engine is made for, and below the
// sizes at which holding the file and its working copies in memory ends in an allocation failure.
inline constexpr uint64_t kMaxInputBytes = uint64_t{2} << 30;

// The refusal of an input that cannot be redacted, or nullopt: missing, unreadable, not a regular
// file (a directory, FIFO, device or socket: reading one would block or never end), or over
// kMaxInputBytes. Codes "INPUT_UNREADABLE" and "INPUT_TOO_LARGE". Never blocks: the file is opened
// non-blocking and closed again.
[[nodiscard]] std::optional<EngineError> check_input(const std::string& path);

// The refusal of a destination the run could not write, or nullopt: a directory (also a path ending
// in "/"), a symbolic link, something that is not a regular file, a file name over the system's
// limit, a missing parent folder, or a folder where the writer's temporary file cannot be created
// (probed by creating and removing one). Code "OUTPUT_UNWRITABLE". First removes the stale temporary
// files of this destination that earlier, killed runs left. An empty path (no output) passes.
[[nodiscard]] std::optional<EngineError> check_destination(const std::string& path);

// Whether `a` and `b` name one file: the same resolved path (an existing file resolved through its
// links, a file not yet there through its parent folder), or both exist with the same device and
// inode. Empty paths name nothing. Never fails.
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// The file's bytes, reading stops once more than `limit` bytes are in (so a caller can tell a file
// over its limit without holding all of it). Errors: the system's, as an IoError.
[[nodiscard]] std::expected<std::string, IoError> read_at_most(const std::string& path, uint64_t limit);

// Whether the text is what a debug dump of this engine holds: empty, or a JSON object of the shape of
// the detections-and-rectangles file or of the verification file.
[[nodiscard]] bool looks_like_dump(std::string_view text);

// The usage error for a dump path given with `option` ("--dump-rects"), or nullopt: the dump would
// land on the input or the output, or would replace something that is not a dump the engine wrote
// (another file, a directory, a FIFO).
[[nodiscard]] std::optional<std::string> dump_path_problem(std::string_view option, const std::string& dump,
                                                           const std::string& input, const std::string& output);

}  // namespace velmora::engine::preflight
