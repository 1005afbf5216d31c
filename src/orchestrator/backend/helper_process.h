// What the engine's two helper clients (the render helper's and the OCR helper's) share: finding a
// helper program beside the engine, writing to a pipe without risking SIGPIPE, and the words in
// which a reply's number failed to parse.
#pragma once

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::engine::helper_process {

// The engine's directory joined with "_internal" and the name, or "_internal/{name}" when the
// engine's path is unknown. The path need not exist.
[[nodiscard]] std::string bundle_relative_default(
    std::string_view name, const std::optional<std::filesystem::path>& exe);

// The first of "_internal/{name}" and "{name}" in the engine's directory that is a regular file
// (links followed); else bundle_relative_default. Never fails.
[[nodiscard]] std::string program_beside_engine(std::string_view name,
                                                const std::optional<std::filesystem::path>& exe);

// Why a reply's number did not parse, in the number parser's usual words.
[[nodiscard]] std::string_view number_error(std::string_view text);

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the engine. The signal is
// blocked for the calling thread only while it writes, and a SIGPIPE the write raised itself is
// taken off the pending set before the old mask returns: the write reports EPIPE and the process's
// disposition is never touched.
class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock();
  ~ScopedSigpipeBlock();
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;
  // The guarded write failed with EPIPE: the signal it raised is taken off on the way out.
  void note_epipe() { raised_ = true; }

 private:
  sigset_t old_{};
  bool blocked_ = false;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace velmora::engine::helper_process
