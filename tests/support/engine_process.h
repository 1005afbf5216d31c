// The real engine program as a child process, for the tests that drive it from outside: its exit
// code and what it wrote to standard output and standard error.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testkit {

struct EngineChild {
  int exit = -1;  // the exit code, or 128 + the signal that ended it; -1 when it did not start
  std::string out;
  std::string err;
  // The child's peak resident set in KiB, as wait4() reports it (ru_maxrss); 0 when it did not start.
  long peak_rss_kib = 0;
};

// The environment a test starts the engine with: the test's own without the engine's REDACT_* and
// VELMORA_BACKTRACE switches, and without the entries `env` names, then `env` (NAME=value
// entries), so that each of these is the only entry of its name.
[[nodiscard]] std::vector<std::string> engine_environment(const std::vector<std::string>& env);

// Runs build/bin/velmora-engine with `args` in the folder `cwd`, standard input from /dev/null,
// the two outputs into the files `cwd`/.stdout and `cwd`/.stderr. The environment is
// engine_environment(env): a developer's shell does not change what the child says.
[[nodiscard]] EngineChild run_engine_in(const std::string& cwd,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env = {});

// The same with `input` on standard input (kept in the file `cwd`/.stdin).
[[nodiscard]] EngineChild run_engine_with_input(const std::string& cwd,
                                                const std::vector<std::string>& args,
                                                const std::string& input,
                                                const std::vector<std::string>& env = {});

// The engine as a live server: lines written to its standard input while it runs, its standard
// output read line by line as it comes; standard error goes to /dev/null. `stdin_path`, when given,
// is opened as standard input instead of the pipe. Failures of the pipes or the start fail the
// calling test.
class LiveEngine {
 public:
  explicit LiveEngine(const std::vector<std::string>& args, const char* stdin_path = nullptr);
  ~LiveEngine();
  LiveEngine(const LiveEngine&) = delete;
  LiveEngine& operator=(const LiveEngine&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void send_raw(std::string_view bytes);
  // The next output line without its line feed, or nothing when the output ended or stayed quiet
  // for two minutes.
  [[nodiscard]] std::optional<std::string> next_line();
  void close_input();
  void close_output();
  // Closes standard input and waits for the exit: the exit code, 128 + the signal, or -1 for a
  // child that had to be killed after two minutes.
  int finish();

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
};

}  // namespace velmora::testkit
