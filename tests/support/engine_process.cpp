/*
 * Starts the engine with posix_spawn in two ways. The one-shot runs send its outputs to files in
 * the working folder, wait for the exit and only then read them, so the child never blocks on a
 * reader. LiveEngine holds pipes instead: send_raw feeds the child, next_line takes lines through
 * a buffer kept between calls, and finish or the destructor closes the input before waiting, since
 * an engine reading standard input ends on its end of file.
 */
#include "support/engine_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_util.h"

extern char** environ;

namespace velmora::testkit {

namespace {

// The name of a NAME=value entry, with its "=".
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=') + 1); }

EngineChild run_engine_from(const std::string& cwd, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const std::string& stdin_path) {
  const std::string bin = VELMORA_BIN_DIR "/velmora-engine";
  const std::string out_path = cwd + "/.stdout";
  const std::string err_path = cwd + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added. With a relative `cwd` such as "work", the opens above
  // must come before this change of folder, or "work/.stdout" would be looked up inside "work".
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  std::vector<std::string> argv_s{bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers refer to the strings in argv_s, which must stay unchanged until the spawn;
  // posix_spawn needs the closing null.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s = engine_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  EngineChild child;
  const int started = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // Returning here leaves exit at -1 and skips output files that an earlier run in the same folder
  // may have left.
  if (started != 0) return child;
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  child.peak_rss_kib = usage.ru_maxrss;
  // A child ended by SIGKILL (9) gives 137.
  child.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  child.out = testing_util::read_file(out_path);
  child.err = testing_util::read_file(err_path);
  return child;
}

}  // namespace

std::vector<std::string> engine_environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // Dropped even when `env` does not name them; a test that wants such a switch passes it in
    // `env`, which is appended below.
    if (entry.starts_with("REDACT_") || entry.starts_with("VELMORA_BACKTRACE=")) continue;
    // Whole names are compared: "HOME=/tmp" in `env` replaces an inherited HOME but leaves
    // HOMEPAGE alone.
    const bool named = std::ranges::any_of(
        env, [&](const std::string& x) { return env_name(x) == env_name(entry); });
    if (!named) out.emplace_back(entry);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

EngineChild run_engine_in(const std::string& cwd, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  return run_engine_from(cwd, args, env, "/dev/null");
}

EngineChild run_engine_with_input(const std::string& cwd, const std::vector<std::string>& args,
                                  const std::string& input, const std::vector<std::string>& env) {
  const std::string in_path = cwd + "/.stdin";
  testing_util::write_file(in_path, input);
  return run_engine_from(cwd, args, env, in_path);
}

namespace {

// The exit code of `pid`, killing it when it has not ended within two minutes (a guard against a
// hung child, not a timing check).
int live_wait_exit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the child still runs, which falls through to the deadline check and
    // the short sleep.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

LiveEngine::LiveEngine(const std::vector<std::string>& args, const char* stdin_path) {
  const std::string bin = VELMORA_BIN_DIR "/velmora-engine";
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0 and 1 lose
  // the flag and survive. A child holding the write end of its own input would never see it end.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdin_path != nullptr) {
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path, O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv_s{bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Unlike the one-shot runs, the live engine inherits the test's environment as it is.
  EXPECT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ), 0)
      << "cannot start " << bin;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

LiveEngine::~LiveEngine() {
  // Both ends close before the wait: the engine sees its input end, and one blocked writing to a
  // full output pipe is released.
  close_input();
  close_output();
  if (pid_ > 0) (void)live_wait_exit(pid_);
}

void LiveEngine::send_raw(std::string_view bytes) {
  EXPECT_EQ(::write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::optional<std::string> LiveEngine::next_line() {
  for (;;) {
    // One read may bring several lines: from "a\nb\nc" this returns "a", the next call "b", and
    // "c" stays buffered until its line feed comes.
    if (const size_t nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(from_, &set);
    timeval wait{120, 0};
    if (::select(from_ + 1, &set, nullptr, nullptr, &wait) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

void LiveEngine::close_input() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
}

void LiveEngine::close_output() {
  if (from_ >= 0) ::close(from_);
  from_ = -1;
}

int LiveEngine::finish() {
  close_input();
  const int code = live_wait_exit(pid_);
  // The child is already reaped, so the destructor must not wait for this pid again.
  pid_ = 0;
  return code;
}

}  // namespace velmora::testkit
