// What the engine's two helper clients (the render helper's and the OCR helper's) share: finding a
// helper program beside the engine, starting it so that it never outlives the engine, stopping it
// with everything it started, writing to a pipe without risking SIGPIPE, and the words in which a
// reply's number failed to parse. The requests themselves are the clients'.
//
// Lifetime: each helper leads a process group of its own, and every way a helper ends (a request's
// deadline, a normal stop, the engine's fatal-signal and termination handlers) kills the whole
// group, so a child the helper left behind goes with it. When the engine is killed outright
// (SIGKILL), the kernel kills each helper through PR_SET_PDEATHSIG. That signal is tied to the
// thread that started the helper, not to the process: every helper is owned by an object on the
// thread that started it (the run's OCR feed and image tier on the run's thread, the render client
// in a per-thread slot that is dropped with its thread), and the owner stops the helper before the
// thread can end, so the thread always outlives its helpers.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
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

// A started helper: its process id (also its process group) and the engine's ends of its pipes,
// both close-on-exec and owned by the caller.
struct StartedHelper {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end of the helper's standard input
  int stdout_fd = -1;  // read end of the helper's standard output
};

// Starts the program at `path` with no arguments and the environment `envp` (null-terminated;
// nullptr: the engine's), standard input and output on new pipes, standard error the engine's.
// The child leads its own process group, is killed when the starting thread ends, has SIGPIPE and
// the signals the engine handles at their defaults and nothing blocked. The group is entered in the
// table of live groups until end_group or stop_helper. Returns the errno of the failing step (the
// pipes, the fork, the child's set-up or its exec); nothing is left running on failure.
[[nodiscard]] std::expected<StartedHelper, int> start_helper(const std::string& path,
                                                             char* const* envp = nullptr);

// SIGKILL to the helper's whole group; the leader is left for end_group or stop_helper to reap.
// Safe from any thread while the leader is not reaped. Never fails.
void kill_group(pid_t pid) noexcept;

// Kills the helper's group and reaps the leader (retrying an interrupted wait). Never fails.
void end_group(pid_t pid);

// For a helper whose input the caller has closed: looks every `gap` for the leader's exit, for at
// most `grace`, then kills what is left of its group and reaps the leader. The leader is not reaped
// before the group is killed, so the group's number cannot have been reused. Never fails.
void stop_helper(pid_t pid, std::chrono::milliseconds grace, std::chrono::milliseconds gap);

// SIGKILL to every helper group still in the table. Async-signal-safe: for the engine's
// fatal-signal and termination handlers.
void kill_live_groups() noexcept;

// SIGTERM, SIGINT and SIGHUP, where they still have their default action, first kill the live
// helper groups and then end the engine as the signal would have. Installs once; never fails.
void install_termination_handlers();

// How many helpers start_helper has started in this process (tests).
[[nodiscard]] uint64_t helpers_started();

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
