// The real engine program as a child process: exit codes, what reaches standard output and standard
// error, the crash record of an injected panic, and a destination that a failed run must not delete.

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/engine_process.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

using Child = testkit::EngineChild;

// The engine with `args` in the test's folder, the environment plus `env` (NAME=value).
Child run_engine(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return testkit::run_engine_in(dir.path(), args, env);
}

size_t count(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(EngineProcessTest, SingleInputWithoutDestinationIsAUsageError) {
  TempDir dir;
  const Child c = run_engine(dir, {"in.pdf"});
  EXPECT_EQ(c.exit, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(c.err.find("usage: ") == 0) << c.err;
  EXPECT_NE(c.err.find("--password-stdin   The password is the FIRST LINE of stdin"), std::string::npos);
}

TEST(EngineProcessTest, InjectedPanicGivesOneCrashRecordAndAFailureStatus) {
  TempDir dir;
  write_file(dir.file("x.pdf"), "%PDF-1.4\n");
  const Child c = run_engine(dir, {"x.pdf", "y.pdf"}, {"REDACT_TEST_PANIC_ON_FILE=x.pdf"});
  EXPECT_EQ(c.exit, 1);
  EXPECT_EQ(count(c.err, "##ENGINE_PANIC##"), 1u) << c.err;
  const size_t at = c.err.find("##ENGINE_PANIC##");
  ASSERT_NE(at, std::string::npos);
  const auto record =
      nlohmann::json::parse(c.err.substr(at + 16, c.err.find('\n', at) - at - 16));
  EXPECT_EQ(record["kind"], "engine_panic");
  EXPECT_EQ(record["message"], "REDACT_TEST_PANIC_ON_FILE fault injection");

  ASSERT_FALSE(c.out.empty());
  EXPECT_EQ(c.out.back(), '\n');
  EXPECT_EQ(count(c.out, "\n"), 1u);
  const auto status = nlohmann::json::parse(c.out);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["doc"], "x.pdf");
  EXPECT_TRUE(status["error"].get<std::string>().starts_with("internal error during redaction (panic at src/"))
      << status["error"];
  EXPECT_FALSE(std::filesystem::exists(dir.file("y.pdf")));
}

TEST(EngineProcessTest, FatalSignalGivesOneCrashRecordAndAFailureStatus) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing destination" : "new destination");
    TempDir dir;
    write_file(dir.file("x.pdf"), "%PDF-1.4\n");
    if (existing) write_file(dir.file("y.pdf"), "an earlier, unrelated file");
    const Child c = run_engine(dir, {"x.pdf", "y.pdf"}, {"REDACT_TEST_SIGNAL_ON_FILE=x.pdf"});
    EXPECT_EQ(c.exit, 128 + SIGSEGV);
    EXPECT_EQ(count(c.err, "##ENGINE_PANIC##"), 1u) << c.err;
    const size_t at = c.err.find("##ENGINE_PANIC##");
    ASSERT_NE(at, std::string::npos);
    const auto record = nlohmann::json::parse(c.err.substr(at + 16, c.err.find('\n', at) - at - 16));
    EXPECT_EQ(record["kind"], "engine_panic");
    EXPECT_EQ(record["message"], "fatal signal SIGSEGV");
    EXPECT_EQ(c.out,
              R"({"ok":false,"doc":"x.pdf","n_pages":0,"n_detections":0,"n_painted":0,)"
              R"x("error":"internal error during redaction (fatal signal SIGSEGV)"})x"
              "\n");
    if (existing) {
      EXPECT_EQ(read_file(dir.file("y.pdf")), "an earlier, unrelated file");
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.file("y.pdf")));
    }
  }
}

TEST(EngineProcessTest, InputAsItsOwnDestinationIsRefused) {
  TempDir dir;
  write_file(dir.file("a.pdf"), "%PDF-1.4\n");
  const Child c = run_engine(dir, {"a.pdf", "./a.pdf"});
  EXPECT_EQ(c.exit, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(c.err.starts_with("DESTINATION_IS_INPUT: ")) << c.err;
  EXPECT_EQ(read_file(dir.file("a.pdf")), "%PDF-1.4\n");
}

TEST(EngineProcessTest, SideModeStubsAndNonUtf8Arguments) {
  TempDir dir;
  Child c = run_engine(dir, {"--apply-rects-image", "edits.json"});
  EXPECT_EQ(c.exit, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "failed to read edits json: No such file or directory\n");

  c = run_engine(dir, {"in\xff.pdf", "out.pdf"});
  EXPECT_EQ(c.exit, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "velmora-engine: arguments must be valid UTF-8\n");
}

TEST(EngineProcessTest, ClosedStandardOutputIsAWriteFailureNotASignal) {
  TempDir dir;
  write_file(dir.file("in.pdf"), "%PDF-1.4\n");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads: a write raises SIGPIPE unless it is ignored
  const std::string bin = VELMORA_BIN_DIR "/velmora-engine";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  std::string a0 = bin, a1 = "in.pdf", a2 = "out.pdf";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  // The child starts with SIGPIPE at its default action even if this process ignores it, so only the
  // engine's own setup can keep it alive.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace velmora::engine
