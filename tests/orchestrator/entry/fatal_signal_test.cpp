// The fatal-signal handler in a forked child (death tests): what a crash in the middle of a run leaves
// behind — one crash record, the one-shot failure status, and nothing of the run at its destination.

#include "orchestrator/entry/fatal_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/panic.h"
#include "orchestrator/entry/status.h"
#include "pdf/doc/outwrite.h"
#include "support/crash_records.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_records::crash_records;

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// Standard error holds exactly one crash record, with `message` and the normal record's keys.
testing::Matcher<const std::string&> one_record(std::string message) {
  return testing::Truly([message](const std::string& err) {
    const auto records = crash_records(err);
    if (records.size() != 1) return false;
    const auto& r = records[0];
    return r.is_object() && r.size() == 5 && r["engine_version"] == std::string(kEngineVersion) &&
           r["frames"].is_array() && r["kind"] == "engine_panic" && r["location"].is_string() &&
           r["message"] == message;
  });
}

[[gnu::noinline]] void throw_runtime_error() { throw std::runtime_error("escaped past every guard"); }
void escape_noexcept() noexcept { throw_runtime_error(); }

volatile int g_never = -1;
[[gnu::noinline]] int recurse(int n) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(n);
  if (n == g_never) return 0;
  return recurse(n + 1) + frame[0];
}

void fill(const pdf::outwrite::TempSibling& temp, std::string_view bytes) {
  if (auto fd = temp.fd()) (void)!::write(*fd, bytes.data(), bytes.size());
}

// A one-shot run of /data/in.pdf onto `dest` that crashes: (when `renamed`) the atomic writer has
// already put a file at the destination, and a temporary sibling of a second write is half filled.
// Standard output goes to `status`.
void crash_during_run(const std::string& dest, const std::string& status, bool renamed,
                      const std::function<void()>& crash) {
  install_panic_hook();
  fatal_signal::install();
  const int fd = ::open(status.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return;
  const OutputGuard guard(dest);
  fatal_signal::RunWatch watch(guard, "/data/in.pdf");
  if (renamed && !pdf::outwrite::write_output_atomic(dest, "%PDF-1.7 an unverified output")) return;
  const pdf::outwrite::TempSibling half(dest);
  fill(half, "%PDF-1.7 half a page");
  crash();
}

std::string failure_status(std::string_view signal_name) {
  return Status::failure("/data/in.pdf", EngineError::plain(fmt::format(
                                             "internal error during redaction (fatal signal {})", signal_name)))
             .to_json() +
         "\n";
}

std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FatalSignalDeathTest, CrashLeavesARecordAStatusAndNoFileOfTheRun) {
  struct Case {
    const char* name;
    std::function<void()> crash;
    int signal;
    std::string message;  // of the crash record
    std::string status_signal;
  };
  const Case cases[] = {
      {"raised SIGSEGV", [] { std::raise(SIGSEGV); }, SIGSEGV, "fatal signal SIGSEGV", "SIGSEGV"},
      {"stack overflow", [] { (void)recurse(0); }, SIGSEGV, "fatal signal SIGSEGV", "SIGSEGV"},
      {"library assertion",
       [] {
         std::vector<int> v(3);
         volatile size_t i = 5;
         (void)v[i];
       },
       SIGABRT, "fatal signal SIGABRT", "SIGABRT"},
      // The terminate path writes the record of the escaped exception; the abort after it adds none.
      {"escaped exception", [] { escape_noexcept(); }, SIGABRT, "escaped past every guard", "SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool renamed : {false, true}) {
      TempDir dir;
      const std::string dest = dir.file("out.pdf");
      const std::string status = dir.file("status");
      EXPECT_EXIT(crash_during_run(dest, status, renamed, c.crash), testing::KilledBySignal(c.signal),
                  one_record(c.message));
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"status"}) << "a file of the run is left";
      EXPECT_EQ(read_file(status), failure_status(c.status_signal));
    }
  }
}

TEST(FatalSignalDeathTest, DestinationTheRunDidNotWriteStays) {
  TempDir dir;
  const std::string dest = dir.file("out.pdf");
  write_file(dest, "an earlier, unrelated file");
  EXPECT_EXIT(crash_during_run(dest, dir.file("status"), false, [] { std::raise(SIGBUS); }),
              testing::KilledBySignal(SIGBUS), one_record("fatal signal SIGBUS"));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out.pdf", "status"}));
  EXPECT_EQ(read_file(dest), "an earlier, unrelated file");
}

// A file another process renamed to the destination while this run was under watch is that
// process's output: a crash here leaves it.
TEST(FatalSignalDeathTest, DestinationAnotherWriterPutThereStays) {
  TempDir dir;
  const std::string dest = dir.file("out.pdf");
  EXPECT_EXIT(
      {
        install_panic_hook();
        fatal_signal::install();
        const OutputGuard guard(dest);
        fatal_signal::RunWatch watch(guard, std::nullopt);
        if (!pdf::outwrite::write_output_atomic(dest, "%PDF-1.7 this run's output")) return;
        write_file(dir.file("theirs"), "%PDF-1.7 another run's output");
        std::filesystem::rename(dir.file("theirs"), dest);
        std::raise(SIGSEGV);
      },
      testing::KilledBySignal(SIGSEGV), one_record("fatal signal SIGSEGV"));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.pdf"});
  EXPECT_EQ(read_file(dest), "%PDF-1.7 another run's output");
}

// SIGTERM is a request to stop, not a crash: the run's files go, but no record and no status line.
TEST(FatalSignalDeathTest, TermSignalRemovesTheRunsFilesQuietly) {
  for (bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "output renamed into place" : "only a temporary");
    TempDir dir;
    const std::string dest = dir.file("out.pdf");
    const std::string status = dir.file("status");
    EXPECT_EXIT(crash_during_run(dest, status, renamed, [] { std::raise(SIGTERM); }),
                testing::KilledBySignal(SIGTERM), testing::Truly([](const std::string& err) {
                  return crash_records(err).empty();
                }));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"status"}) << "a file of the run is left";
    EXPECT_EQ(read_file(status), "");
  }
}

TEST(FatalSignalDeathTest, ReleasedWatchWritesNoStatusAndRemovesNothing) {
  // After the run's own answer, a crash (say in exit-time clean-up) must not answer again.
  TempDir dir;
  const std::string dest = dir.file("out.pdf");
  const std::string status = dir.file("status");
  EXPECT_EXIT(
      {
        fatal_signal::install();
        const int fd = ::open(status.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        (void)::dup2(fd, STDOUT_FILENO);
        const OutputGuard guard(dest);
        fatal_signal::RunWatch watch(guard, "/data/in.pdf");
        if (!pdf::outwrite::write_output_atomic(dest, "%PDF-1.7 the reported output")) return;
        watch.release();
        std::raise(SIGFPE);
      },
      testing::KilledBySignal(SIGFPE), one_record("fatal signal SIGFPE"));
  EXPECT_EQ(read_file(status), "");
  EXPECT_EQ(read_file(dest), "%PDF-1.7 the reported output");
}

}  // namespace
}  // namespace velmora::engine
