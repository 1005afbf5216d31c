#include "orchestrator/entry/fatal_signal.h"

// The handler works from texts built ahead of time: the crash records at installation, and per run
// the destination's path, the writer's rename count when the run began and (one-shot) the status
// lines. The writer itself keeps the paths of its live temporaries where the handler can reach them. Two slots take turns, so that a new watch is filled
// while the handler could still be reading the previous one; the active slot is published with one
// atomic store.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "orchestrator/backend/helper_process.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/entry/protocol_out.h"
#include "orchestrator/entry/scratch_dir.h"
#include "orchestrator/entry/status.h"
#include "pdf/doc/outwrite.h"

namespace velmora::engine::fatal_signal {

namespace {

constexpr size_t kSignalCount = std::size(kSignals);

// Longest path the handler can remove, with its terminating NUL: the system refuses longer ones.
constexpr size_t kPathBytes = PATH_MAX;

// Room for the handler: it needs a few kilobytes (one path buffer and a few calls); the platform's
// own minimum grows with the processor's register state, so the figure leaves a wide margin.
constexpr size_t kAltStackBytes = 64 * 1024;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// What the handler needs of one watched run; filled while the slot is not active.
struct Slot {
  std::array<char, kPathBytes> destination{};  // empty: nothing to remove
  uint64_t renamed_mark = 0;  // the writer's rename count when the run began
  bool has_status = false;
  std::array<std::string, kSignalCount> status;  // one-shot failure lines, one per signal
};

struct State {
  std::array<std::string, kSignalCount> records;
  std::array<Slot, 2> slots;
};

// Never destroyed: the handler may run while the process exits.
State* g_state = nullptr;
std::once_flag g_state_once;
std::once_flag g_install_once;
std::atomic<int> g_active{-1};
std::mutex g_watch_lock;  // one watch filled at a time; the handler never takes it
int g_next_slot = 0;
std::atomic<bool> g_record_written{false};
std::atomic<bool> g_entered{false};

State& state() {
  std::call_once(g_state_once, [] {
    auto* s = new State;
    for (size_t i = 0; i < kSignalCount; ++i) {
      s->records[i] = panic_detail::crash_record(signal_message(kSignals[i]), "unknown", {});
    }
    g_state = s;
  });
  return *g_state;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "unknown";
  }
}

// Copies `text` and a NUL into `out`; false (and `out` left empty) when it does not fit or holds a
// NUL.
bool store_path(std::string_view text, std::array<char, kPathBytes>& out) {
  out[0] = '\0';
  if (text.empty() || text.size() >= out.size() || text.find('\0') != std::string_view::npos) return false;
  text.copy(out.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// --- in the handler: async-signal-safe only ------------------------------------------------------

int signal_index(int sig) noexcept {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return static_cast<int>(i);
  }
  return -1;
}

void write_all(int fd, const std::string& text) noexcept {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// OutputGuard::discard_if_written, on the prepared mark: the destination goes only when it is a file
// this process renamed into place during the run.
void remove_written_destination(const Slot& slot) noexcept {
  if (slot.destination[0] == '\0') return;
  struct stat st {};
  if (::lstat(slot.destination.data(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const pdf::outwrite::RenamedFile now{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                       static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                                       static_cast<int64_t>(st.st_mtim.tv_nsec)};
  if (pdf::outwrite::renamed_since(slot.renamed_mark, now)) (void)::unlink(slot.destination.data());
}

// The cleanup every watched run gets, whatever ends it: the writer's live temporaries, the live
// private scratch folders (which may hold some of those temporaries, so they go second), and the
// destination when this run put it there.
void remove_run_files(int active) noexcept {
  pdf::outwrite::remove_live_temporaries();
  scratch_dir::remove_live_folders();
  if (active >= 0 && g_state != nullptr) remove_written_destination(g_state->slots[static_cast<size_t>(active)]);
}

void end_by_default_action(int sig) noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(sig, &dfl, nullptr);
  (void)::raise(sig);
}

// The helper programs and whatever they started end with the engine, not after it.
void end_helper_processes() noexcept { helper_process::kill_live_groups(); }

// A request to stop (SIGTERM, SIGINT, SIGHUP) is no crash: no record and no status line; the
// helpers and the run's files go.
void on_stop_signal(int sig, siginfo_t*, void*) {
  if (g_entered.exchange(true)) {
    for (;;) ::pause();
  }
  end_helper_processes();
  remove_run_files(g_active.exchange(-1));
  end_by_default_action(sig);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  // One thread writes the traces; another one failing meanwhile waits for the process to end.
  if (g_entered.exchange(true)) {
    for (;;) ::pause();
  }
  end_helper_processes();
  const int at = signal_index(sig);
  if (g_state != nullptr && at >= 0) {
    if (!g_record_written.load()) write_all(STDERR_FILENO, g_state->records[static_cast<size_t>(at)]);
    const int active = g_active.exchange(-1);
    remove_run_files(active);
    if (active >= 0) {
      const Slot& slot = g_state->slots[static_cast<size_t>(active)];
      if (slot.has_status) write_all(protocol_out::fd(), slot.status[static_cast<size_t>(at)]);
    }
  }
  // The default action ends the process as the signal would have (a core dump where enabled): the
  // signal stays blocked until the handler returns, then arrives again.
  end_by_default_action(sig);
}

}  // namespace

std::string signal_message(int sig) { return std::string("fatal signal ") + signal_name(sig); }

void note_record_written() noexcept { g_record_written.store(true); }

void maybe_test_signal(std::string_view input) {
  if (test_switch_names("REDACT_TEST_SIGNAL_ON_FILE", input)) (void)std::raise(SIGSEGV);
}

void install() {
  std::call_once(g_install_once, [] {
    (void)state();
    // The main thread's stack lives as long as the process; so does this one.
    // Held by a static so that it stays reachable (leak checkers see no leak).
    static char* const alt_stack = new char[kAltStackBytes];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = kAltStackBytes;
    (void)::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) (void)::sigaction(sig, &sa, nullptr);
    struct sigaction stop {};
    stop.sa_sigaction = on_stop_signal;
    stop.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&stop.sa_mask);
    // A stop signal the caller set to be ignored (nohup's SIGHUP) stays ignored.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction now {};
      if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
      (void)::sigaction(sig, &stop, nullptr);
    }
  });
}

ThreadStack::ThreadStack() : memory_(kAltStackBytes, '\0') {
  stack_t ss{};
  ss.ss_sp = memory_.data();
  ss.ss_size = memory_.size();
  installed_ = ::sigaltstack(&ss, nullptr) == 0;
}

ThreadStack::~ThreadStack() {
  if (!installed_) return;
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  (void)::sigaltstack(&ss, nullptr);
}

RunWatch::RunWatch(const OutputGuard& guard, std::optional<std::string_view> one_shot_input) {
  State& s = state();
  std::lock_guard lock(g_watch_lock);
  slot_ = g_next_slot;
  g_next_slot = 1 - g_next_slot;
  if (g_active.load() == slot_) g_active.store(-1);
  Slot& slot = s.slots[static_cast<size_t>(slot_)];

  slot.renamed_mark = guard.renamed_mark();
  (void)store_path(guard.path(), slot.destination);
  slot.has_status = one_shot_input.has_value();
  if (one_shot_input) {
    for (size_t i = 0; i < kSignalCount; ++i) {
      const EngineError error =
          EngineError::plain("internal error during redaction (" + signal_message(kSignals[i]) + ")");
      slot.status[i] = Status::failure(*one_shot_input, error).to_json() + "\n";
    }
  }
  g_active.store(slot_);
}

void RunWatch::release() noexcept {
  if (slot_ < 0) return;
  int expected = slot_;
  (void)g_active.compare_exchange_strong(expected, -1);
  slot_ = -1;
}

}  // namespace velmora::engine::fatal_signal
