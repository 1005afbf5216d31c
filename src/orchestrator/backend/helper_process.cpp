#include "orchestrator/backend/helper_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "types/utf8.h"

extern char** environ;

namespace velmora::engine::helper_process {

namespace {

// Helpers alive at once: one OCR helper per document run, one render helper per thread that
// rasterizes, and the image tier's pair. A helper started while the table is full is still killed
// by its own PR_SET_PDEATHSIG when the engine dies; only its children would be missed.
constexpr size_t kMaxLiveGroups = 64;

static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handlers read the table");

// The process groups of the running helpers; 0 marks a free entry. The handlers only read it.
std::array<std::atomic<pid_t>, kMaxLiveGroups> g_live_groups{};
std::atomic<uint64_t> g_helpers_started{0};

void helper_note_group(pid_t pgid) noexcept {
  for (auto& entry : g_live_groups) {
    pid_t free = 0;
    if (entry.compare_exchange_strong(free, pgid)) return;
  }
}

void helper_forget_group(pid_t pgid) noexcept {
  for (auto& entry : g_live_groups) {
    pid_t mine = pgid;
    if (entry.compare_exchange_strong(mine, 0)) return;
  }
}

void helper_close_pair(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
}

// A close-on-exec pipe whose ends are both above the standard descriptors, so that the child's
// dup2 onto 0 and 1 can never overwrite an end it still has to copy.
int helper_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > STDERR_FILENO) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fds[i]);
    fds[i] = moved;
    if (moved < 0) {
      helper_close_pair(fds);
      return err;
    }
  }
  return 0;
}

// Between fork and exec: async-signal-safe calls only. A failure is sent to the parent as its errno
// on `report`, which the exec closes on success.
[[noreturn]] void helper_child(const char* path, char* const* argv, char* const* envp, pid_t parent,
                               int stdin_end, int stdout_end, int report) {
  const auto fail = [report](int err) {
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  };
  // The engine's handlers would act for the engine here (the fatal-signal one removes its output):
  // every caught signal goes back to its default, and SIGPIPE too, which the engine ignores.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    if (sig != SIGPIPE && (now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL)) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(sig, &dfl, nullptr);
  }
  if (::setpgid(0, 0) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The starting thread may have ended before the line above took effect: then nobody will ever
  // send the signal.
  if (::getppid() != parent) fail(ESRCH);
  if (::dup2(stdin_end, STDIN_FILENO) < 0 || ::dup2(stdout_end, STDOUT_FILENO) < 0) fail(errno);
  // Nothing else the engine holds open reaches the helper, whether or not it was opened
  // close-on-exec (a helper holding a pipe of the engine's would keep its reader waiting). The
  // report pipe is close-on-exec already, so a failed exec still reaches the parent.
  (void)::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  fail(errno);
  ::_exit(127);  // not reached
}

void helper_reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The leader has exited (or is gone); it stays a zombie, so its group's number stays taken.
bool helper_leader_exited(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) return true;
  }
}

std::once_flag g_termination_once;

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

void helper_on_termination(int sig) {
  kill_live_groups();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(sig, &dfl, nullptr);
  // Blocked until the handler returns, then it ends the engine as it would have without it.
  (void)::raise(sig);
}

}  // namespace

std::expected<StartedHelper, int> start_helper(const std::string& path, char* const* envp) {
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  int report[2] = {-1, -1};
  if (const int err = helper_pipe(to_child); err != 0) return std::unexpected(err);
  if (const int err = helper_pipe(from_child); err != 0) {
    helper_close_pair(to_child);
    return std::unexpected(err);
  }
  if (const int err = helper_pipe(report); err != 0) {
    helper_close_pair(to_child);
    helper_close_pair(from_child);
    return std::unexpected(err);
  }
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  char* const* env = envp != nullptr ? envp : environ;
  const pid_t parent = ::getpid();

  // No signal reaches the child before it has put the engine's handlers back to their defaults.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &old) == 0;
  const pid_t pid = ::fork();
  if (pid == 0)
    helper_child(program.c_str(), argv, env, parent, to_child[0], from_child[1], report[1]);
  const int fork_err = errno;
  if (masked) ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(report[1]);
  to_child[0] = from_child[1] = report[1] = -1;
  if (pid < 0) {
    helper_close_pair(to_child);
    helper_close_pair(from_child);
    helper_close_pair(report);
    return std::unexpected(fork_err);
  }
  int child_err = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  helper_close_pair(report);
  if (got != 0) {
    // The child reported a failure before or in its exec (a short report is a failed read) and
    // has ended.
    helper_reap(pid);
    helper_close_pair(to_child);
    helper_close_pair(from_child);
    return std::unexpected(got == static_cast<ssize_t>(sizeof child_err) ? child_err : EIO);
  }
  helper_note_group(pid);
  g_helpers_started.fetch_add(1);
  return StartedHelper{pid, to_child[1], from_child[0]};
}

void kill_group(pid_t pid) noexcept {
  if (pid <= 0) return;
  (void)::kill(-pid, SIGKILL);
  (void)::kill(pid, SIGKILL);
}

void end_group(pid_t pid) {
  if (pid <= 0) return;
  kill_group(pid);
  helper_forget_group(pid);
  helper_reap(pid);
}

void stop_helper(pid_t pid, std::chrono::milliseconds grace, std::chrono::milliseconds gap) {
  if (pid <= 0) return;
  const auto give_up = std::chrono::steady_clock::now() + grace;
  while (!helper_leader_exited(pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(gap);  // resumes after a signal
  }
  end_group(pid);
}

void kill_live_groups() noexcept {
  for (const auto& entry : g_live_groups) {
    const pid_t pgid = entry.load();
    if (pgid > 0) (void)::kill(-pgid, SIGKILL);
  }
}

void install_termination_handlers() {
  std::call_once(g_termination_once, [] {
    for (const int sig : kTerminationSignals) {
      struct sigaction now {};
      if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = helper_on_termination;
      sigemptyset(&sa.sa_mask);
      (void)::sigaction(sig, &sa, nullptr);
    }
  });
}

uint64_t helpers_started() { return g_helpers_started.load(); }

std::string bundle_relative_default(std::string_view name,
                                    const std::optional<std::filesystem::path>& exe) {
  if (exe && exe->has_parent_path()) {
    return types::to_utf8_lossy((exe->parent_path() / "_internal" / std::string(name)).string());
  }
  return fmt::format("_internal/{}", name);
}

std::string program_beside_engine(std::string_view name,
                                  const std::optional<std::filesystem::path>& exe) {
  if (exe && exe->has_parent_path()) {
    const auto dir = exe->parent_path();
    for (const auto& candidate : {dir / "_internal" / std::string(name), dir / std::string(name)}) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        return types::to_utf8_lossy(candidate.string());
      }
    }
  }
  return bundle_relative_default(name, exe);
}

std::string_view number_error(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "cannot parse integer from empty string";
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  return "number too large to fit in target type";
}

ScopedSigpipeBlock::ScopedSigpipeBlock() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_) == 0;
}

ScopedSigpipeBlock::~ScopedSigpipeBlock() {
  if (!blocked_) return;
  if (raised_ && !was_pending_) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace velmora::engine::helper_process
