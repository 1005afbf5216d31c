#include "support/engine_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>

#include "support/test_util.h"

extern char** environ;

namespace velmora::testkit {

namespace {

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
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  std::vector<std::string> argv_s{bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("REDACT_") || entry.starts_with("VELMORA_BACKTRACE=")) continue;
    env_s.emplace_back(entry);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  EngineChild child;
  const int started = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (started != 0) return child;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  child.out = testing_util::read_file(out_path);
  child.err = testing_util::read_file(err_path);
  return child;
}

}  // namespace

EngineChild run_engine_in(const std::string& cwd, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  return run_engine_from(cwd, args, env, "/dev/null");
}

EngineChild run_engine_with_input(const std::string& cwd, const std::vector<std::string>& args,
                                  const std::string& input) {
  const std::string in_path = cwd + "/.stdin";
  testing_util::write_file(in_path, input);
  return run_engine_from(cwd, args, {}, in_path);
}

}  // namespace velmora::testkit
