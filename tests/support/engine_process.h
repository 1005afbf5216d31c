// The real engine program as a child process, for the tests that drive it from outside: its exit
// code and what it wrote to standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace velmora::testkit {

struct EngineChild {
  int exit = -1;  // the exit code, or 128 + the signal that ended it; -1 when it did not start
  std::string out;
  std::string err;
};

// Runs build/bin/velmora-engine with `args` in the folder `cwd`, standard input from /dev/null,
// the two outputs into the files `cwd`/.stdout and `cwd`/.stderr. The environment is the test's
// without the engine's own REDACT_* and VELMORA_BACKTRACE switches (so a developer's shell does not
// change what the child says), plus `env` (NAME=value entries).
[[nodiscard]] EngineChild run_engine_in(const std::string& cwd,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& env = {});

// The same with `input` on standard input (kept in the file `cwd`/.stdin).
[[nodiscard]] EngineChild run_engine_with_input(const std::string& cwd,
                                                const std::vector<std::string>& args,
                                                const std::string& input);

}  // namespace velmora::testkit
