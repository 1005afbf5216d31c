// Fatal signals: what the panic guard cannot stop (an abort inside a library or the standard
// library's own checks, SIGSEGV, SIGBUS, SIGFPE, SIGILL) still leaves the traces of a failed run
// before the process ends: the "##ENGINE_PANIC##" record on standard error, the one-shot run's
// failure status on the answer channel, and nothing of the run at its destination. Every text the
// handler writes is prepared before the run; the handler itself makes only async-signal-safe calls.
// Containing a panic is left to panic.h, the run's own output writes to the document layer.
// Before anything else the handler kills the helper programs' process groups (helper_process.h).
// Live private scratch folders (scratch_dir.h) go with the run's files, whether or not a run is
// watched.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/entry/output_guard.h"

namespace velmora::engine::fatal_signal {

// The signals the handler takes, in the order of the texts prepared for them.
inline constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Installs the handler for kSignals and SIGTERM once (later calls do nothing) and gives the calling thread an
// alternate signal stack, so that a stack overflow on it still reaches the handler. A signal whose
// handler cannot be installed keeps its default action. Never fails.
void install();

// "fatal signal SIGSEGV": the crash record's message for one of kSignals.
[[nodiscard]] std::string signal_message(int sig);

// The terminate path has written the crash record of the failure that is ending the process: the
// handler, reached through the abort that follows, writes none of its own. Async-signal-safe.
void note_record_written() noexcept;

// Raises SIGSEGV on the calling thread when REDACT_TEST_SIGNAL_ON_FILE is set and equals, byte for
// byte, the last path component of `input` (when it is a normal name), so that the traces of a
// crash can be checked end to end; otherwise does nothing. The sibling of
// REDACT_TEST_PANIC_ON_FILE.
void maybe_test_signal(std::string_view input);

// An alternate signal stack for the calling thread while the object lives, for threads the engine
// starts itself (the handler then runs even when the thread's own stack is used up). Never fails: a
// stack that cannot be set leaves the thread as it was.
class ThreadStack {
 public:
  ThreadStack();
  ~ThreadStack();
  ThreadStack(const ThreadStack&) = delete;
  ThreadStack& operator=(const ThreadStack&) = delete;

 private:
  std::string memory_;
  bool installed_ = false;
};

// One run under watch while the object lives. A fatal signal in that time removes what the run left
// at the guard's destination: the atomic output writer's live temporary siblings, and the destination
// itself when the run renamed a file into place there (the rule of OutputGuard::discard_if_written).
// Given the one-shot run's input, it then writes that run's failure status line to the answer
// channel. SIGTERM does the same cleanup, without a crash record or a status line. One watch at a time (a later one replaces the
// earlier); release() or the destructor ends it, and must come before the run's own answer is
// written, so that a crash after it neither repeats the answer nor removes a reported output.
class RunWatch {
 public:
  RunWatch(const OutputGuard& guard, std::optional<std::string_view> one_shot_input);
  ~RunWatch() { release(); }
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  void release() noexcept;

 private:
  int slot_ = -1;
};

}  // namespace velmora::engine::fatal_signal
