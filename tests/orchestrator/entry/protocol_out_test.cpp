// The answer channel: after the claim, only what the engine writes to the channel reaches the original
// standard output; stray writes to descriptor 1, the process's own or a helper program's, go to
// standard error. Each case runs in a forked child, since the claim rewires the process's descriptors.

#include "orchestrator/entry/protocol_out.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_util::read_file;
using testing_util::TempDir;

void write_all(int fd, std::string_view text) { (void)!::write(fd, text.data(), text.size()); }

// Forks; the child points descriptors 1 and 2 at `out` and `err` (or closes 2 when `err` is empty),
// runs `body` and exits with its result. Returns the child's exit code.
template <class F>
int in_child(const std::string& out, const std::string& err, F body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, STDOUT_FILENO);
    ::close(o);
    if (err.empty()) {
      ::close(STDERR_FILENO);
    } else {
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, STDERR_FILENO);
      ::close(e);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProtocolOutTest, StrayWritesGoToStandardErrorAndHelpersDoNotInheritTheChannel) {
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  const int code = in_child(out, err, [] {
    const int channel = protocol_out::claim();
    if (channel <= STDERR_FILENO) return 10;
    if ((::fcntl(channel, F_GETFD) & FD_CLOEXEC) == 0) return 11;
    if (protocol_out::fd() != channel || protocol_out::claim() != channel) return 12;
    write_all(STDOUT_FILENO, "stray\n");
    write_all(channel, "answer\n");
    std::fputs("status\n", protocol_out::stream());
    std::fflush(protocol_out::stream());
    // A helper program: its standard output is the log, and the channel is not open in it.
    const std::string helper = fmt::format("echo helper; [ -e /proc/self/fd/{} ] && echo leaked", channel);
    (void)std::system(helper.c_str());
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(out), "answer\nstatus\n");
  EXPECT_EQ(read_file(err), "stray\nhelper\n");
}

TEST(ProtocolOutTest, WithStandardErrorClosedStrayWritesAreDropped) {
  TempDir dir;
  const std::string out = dir.file("out");
  const int code = in_child(out, "", [] {
    const int channel = protocol_out::claim();
    if (channel <= STDERR_FILENO) return 10;
    write_all(STDOUT_FILENO, "stray\n");
    write_all(channel, "answer\n");
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(out), "answer\n");
}

TEST(ProtocolOutTest, WithoutStandardOutputNothingMoves) {
  TempDir dir;
  const std::string err = dir.file("err");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(STDOUT_FILENO);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (e != STDERR_FILENO) {
      ::dup2(e, STDERR_FILENO);
      ::close(e);
    }
    const int channel = protocol_out::claim();
    ::_exit(channel == STDOUT_FILENO && protocol_out::stream() == stdout ? 0 : 10);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmora::engine
