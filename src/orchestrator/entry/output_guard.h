// Destination safety around one run: refuses a destination that is the input itself, and after a
// failed run removes the destination only when the file there now is one this process renamed into
// place during the run, so a failure never deletes a file another run (or anyone else) wrote. Writing the output atomically is left to the document layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::engine {

// What identifies one directory entry's file: where it lives, and the marks every write leaves.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// The identity of the entry at `path` (lstat: a symbolic link is itself, not its target); absent when
// nothing is there or it cannot be examined. Never fails.
[[nodiscard]] std::optional<FileIdentity> file_identity(const std::string& path);

// Remembers what was at a destination before a run.
class OutputGuard {
 public:
  // Records the destination's identity now. An empty path guards nothing (detect-only runs).
  explicit OutputGuard(std::string path);

  [[nodiscard]] const std::string& path() const { return path_; }
  // Whether something was at the destination when the guard was made.
  [[nodiscard]] bool existed_before() const { return before_.has_value(); }
  // What was at the destination when the guard was made; absent when nothing was.
  [[nodiscard]] const std::optional<FileIdentity>& identity_before() const { return before_; }

  // The atomic writer's rename count when the guard was made.
  [[nodiscard]] uint64_t renamed_mark() const { return renamed_mark_; }

  // After a failed run: removes the destination when the file there now is one the atomic writer of
  // this process renamed into place since the guard was made (same device, inode, size and
  // modification time). A file left untouched, and a file another process put there since, stay.
  // Returns whether it removed; every failure is ignored.
  bool discard_if_written() const;

 private:
  std::string path_;
  std::optional<FileIdentity> before_;
  uint64_t renamed_mark_ = 0;
};

// True when `output` names the input file itself: both resolve (realpath) to the same path, or both
// exist and are the same file (device and inode, which also catches hard links and symbolic links).
// An empty output is never the input. Never fails.
[[nodiscard]] bool destination_is_input(const std::string& input, const std::string& output);

// The refusal text for a destination that is the input itself, shared by every front end.
[[nodiscard]] std::string destination_is_input_message(std::string_view output);

// Removes the file at `path`; every failure is ignored, an empty path does nothing. Only for files the
// caller knows it wrote; after a run, use OutputGuard::discard_if_written.
void discard_partial_output(const std::string& path);

}  // namespace velmora::engine
