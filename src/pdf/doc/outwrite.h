// Atomic output: every file the engine writes goes to a fresh 0600 temporary sibling, is flushed to
// storage and renamed over the target; symbolic-link targets are refused. Preparing the bytes is left to callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <ctime>

#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::outwrite {

// Characters of the random part of a temporary name: 64 random bits in lower-case hex.
inline constexpr size_t kTempRandomHexDigits = 16;

// The temporary path beside `output`: its parent joined with
// ".{file name}.velmora-tmp-{16 random hex digits}". The file name is shown
// with bad UTF-8 replaced by U+FFFD, or "output" when the path has no final
// normal component (the root, a trailing ".."). A bare name stays relative to
// the current directory; a path without a parent uses ".". The random part
// comes from the system's random source, so names repeat neither across runs
// nor when a process id comes round again. Never fails.
[[nodiscard]] std::string temp_sibling(std::string_view output);

// The directory a temporary sibling of `output` goes into: its parent, "" for
// a bare name (the current directory), "." for a path without a parent.
[[nodiscard]] std::string output_directory(std::string_view output);

// Whether `file_name` (one directory entry's name) is a temporary sibling of
// an output named `output_name`: ".{output_name}.velmora-tmp-" followed by 16
// lower-case hex digits, or by the older "{decimal}-{decimal}". Nothing else.
[[nodiscard]] bool is_temp_sibling_name(std::string_view file_name, std::string_view output_name);

// A temporary sibling created exclusively (mode 0600) and registered as live
// until it is renamed into place or dropped: a fatal signal removes every
// live one (remove_live_temporaries). Holds an advisory lock while it lives,
// so a sweep of another process never takes it for stale. The destructor
// removes the file unless it was renamed. Not copyable, not movable.
class TempSibling {
 public:
  explicit TempSibling(std::string_view output);
  ~TempSibling();
  TempSibling(const TempSibling&) = delete;
  TempSibling& operator=(const TempSibling&) = delete;

  // The create's outcome: the descriptor, or the error of the system call.
  [[nodiscard]] std::expected<int, IoError> fd() const;
  [[nodiscard]] const std::string& path() const { return path_; }
  // Flushes, records the file as one this process put in place
  // (renamed_since), renames it over `target` and closes it.
  [[nodiscard]] std::expected<void, IoError> rename_over(const std::string& target);

 private:
  std::string path_;
  int fd_ = -1;
  int err_ = 0;
  int live_slot_ = -1;
  bool renamed_ = false;
};

// Async-signal-safe: removes every temporary sibling of this process that is
// still live. For the fatal-signal handler.
void remove_live_temporaries() noexcept;

// The identity of a file the writer renamed into place.
struct RenamedFile {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
};

// How many files this process has renamed into place so far (a mark for
// renamed_since). Async-signal-safe.
[[nodiscard]] uint64_t renamed_count() noexcept;

// Whether the file with identity `file` was renamed into place by this
// process after `mark` (a renamed_count value). Only the latest writes are
// remembered; an older one answers false. Async-signal-safe.
[[nodiscard]] bool renamed_since(uint64_t mark, const RenamedFile& file) noexcept;

// Removes the temporary siblings of `output` that an earlier process left
// behind (killed before it could clean up): entries of the output's folder
// whose names match is_temp_sibling_name exactly, that are regular files
// last modified before `before`, and that no live writer holds. Returns how
// many it removed; every failure is ignored.
size_t sweep_stale_temporaries(std::string_view output, const timespec& before);

// Whether a temporary sibling of `output` can be created now: creates one
// exclusively and removes it again. The error is the create's.
[[nodiscard]] std::expected<void, IoError> probe_temp_sibling(std::string_view output);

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
