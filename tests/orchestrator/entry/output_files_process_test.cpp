// What the one-shot program does to the files around a run, driven from outside as a user would:
// debug dumps that would land on the input or the output, concurrent runs to one destination,
// temporaries left by killed runs and by SIGTERM, destinations and inputs that cannot be used.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"

extern char** environ;

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;
using Child = testkit::EngineChild;

constexpr std::string_view kSsn = "231-54-7698";

// One page with an SSN: redacted quickly without OCR.
std::string ok_pdf() { return testkit::fixture_pdf_with_lines({{{72, 700, "SSN 231-54-7698"}}}); }

// A page cut to a block of SSNs set edge to edge: the bars would black it out, so the run restores
// the page and refuses (after its whole detection work, so it overlaps the other runs).
std::string refused_pdf() {
  testkit::PdfBuilder b;
  b.add_page({0, 0, 392, 158}).font("F1");
  std::string ops;
  for (int row = 0; row < 13; ++row) {
    std::string line;
    for (int col = 0; col < 6; ++col) {
      line += fmt::format("{}{:03d}-{:02d}-{:04d}", col == 0 ? "" : " ", 231 + row, 54 + col, 7698 + (row * 6) + col);
    }
    ops += fmt::format("BT /F1 12 Tf 1 0 0 1 1 {} Tm ({}) Tj ET\n", 158 - (12 * (row + 1)) + 3, line);
  }
  b.content(ops);
  return b.build();
}

std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".velmora-tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

nlohmann::json status_of(const Child& c) {
  const auto j = nlohmann::json::parse(c.out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << c.out << c.err;
  return j;
}

TEST(OutputFilesProcessTest, DumpOntoTheInputOrTheOutputIsRefused) {
  TempDir dir;
  write_file(dir.file("in.pdf"), ok_pdf());
  const std::string original = read_file(dir.file("in.pdf"));
  for (const char* option : {"--dump-rects", "--dump-verify"}) {
    SCOPED_TRACE(option);
    Child c = testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf", "--no-ocr", option, "in.pdf"});
    EXPECT_EQ(c.exit, 2) << c.out << c.err;
    EXPECT_NE(c.err.find("is the input file"), std::string::npos) << c.err;
    EXPECT_EQ(read_file(dir.file("in.pdf")), original);

    c = testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf", "--no-ocr", option, "./out.pdf"});
    EXPECT_EQ(c.exit, 2) << c.out << c.err;
    EXPECT_NE(c.err.find("is the output file"), std::string::npos) << c.err;
    EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
  }
  // A dump beside the output leaves the output a PDF, not a list of the removed values.
  const Child c = testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf", "--no-ocr", "--dump-verify", "v.json"});
  ASSERT_EQ(c.exit, 0) << c.out << c.err;
  EXPECT_TRUE(read_file(dir.file("out.pdf")).starts_with("%PDF-"));
}

// Refused and successful runs of two inputs, all to one destination at once: whenever an ok run
// reported success, the destination holds a redacted output at the end (the refused runs never
// write one, so it is an ok run's).
TEST(OutputFilesProcessTest, RefusedRunsNeverDeleteAnotherRunsOutput) {
  TempDir dir;
  write_file(dir.file("good.pdf"), ok_pdf());
  write_file(dir.file("bad.pdf"), refused_pdf());
  const std::string out = dir.file("out.pdf");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs::remove(out);
    constexpr int kEach = 4;
    std::vector<Child> results(2 * kEach);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * kEach; ++i) {
      const std::string cwd = dir.file("run" + std::to_string(i));
      fs::create_directories(cwd);
      const bool good = i % 2 == 0;
      threads.emplace_back([&results, i, cwd, good, &dir, &out] {
        results[static_cast<size_t>(i)] =
            testkit::run_engine_in(cwd, {dir.file(good ? "good.pdf" : "bad.pdf"), out, "--no-ocr"});
      });
    }
    for (auto& t : threads) t.join();
    bool any_ok = false;
    for (int i = 0; i < 2 * kEach; ++i) {
      const Child& c = results[static_cast<size_t>(i)];
      const auto status = status_of(c);
      if (i % 2 == 0) {
        EXPECT_EQ(c.exit, 0) << c.out << c.err;
        any_ok = any_ok || status.value("ok", false);
      } else {
        EXPECT_EQ(c.exit, 1) << c.out << c.err;
        EXPECT_EQ(status.value("ok", true), false) << c.out;
      }
    }
    ASSERT_TRUE(any_ok);
    ASSERT_TRUE(fs::exists(out)) << "an ok run's output was deleted";
    const std::string saved = read_file(out);
    EXPECT_TRUE(saved.starts_with("%PDF-"));
    EXPECT_EQ(saved.find(kSsn), std::string::npos);
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
  }
}

void age(const std::string& p) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Temporaries that killed runs left beside the destination (of either naming, one with this very
// process id is impossible to tell from outside, so any id) go; look-alikes stay.
TEST(OutputFilesProcessTest, StaleTemporariesAreSweptAndLookalikesKept) {
  TempDir dir;
  write_file(dir.file("in.pdf"), ok_pdf());
  const std::vector<std::string> stale = {".out.pdf.velmora-tmp-1-0", ".out.pdf.velmora-tmp-0123456789abcdef"};
  const std::vector<std::string> kept = {".out.pdf.velmora-tmp-1-0.keep", ".out.pdf.velmora-tmp-xyz",
                                         ".other.pdf.velmora-tmp-1-0", "out.pdf.velmora-tmp-1-0"};
  for (const auto& name : stale) write_file(dir.file(name), "a killed run's bytes");
  for (const auto& name : kept) write_file(dir.file(name), "someone's file");
  for (const auto& name : stale) age(dir.file(name));
  for (const auto& name : kept) age(dir.file(name));
  const Child c = testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf", "--no-ocr"});
  ASSERT_EQ(c.exit, 0) << c.out << c.err;
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  for (const auto& name : kept) EXPECT_EQ(read_file(dir.file(name)), "someone's file") << name;
  EXPECT_TRUE(read_file(dir.file("out.pdf")).starts_with("%PDF-"));
}

// The engine started directly (no helper thread in between), so that it can be stopped and
// signalled, in engine_environment(extra_env); standard output and error go to files in `dir`.
pid_t spawn_engine(const TempDir& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv_text = {VELMORA_BIN_DIR "/velmora-engine"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = testkit::engine_environment(extra_env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir.file(".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir.file(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// SIGTERM while the output is being written: a preloaded library stops the run (SIGSTOP) just
// before it renames its temporary into place, so that the signal meets it with the temporary on
// disk on every run, however busy the machine; it leaves neither the temporary nor an output.
TEST(OutputFilesProcessTest, TermSignalDuringTheWriteLeavesNoTemporaryAndNoOutput) {
  TempDir dir;
  write_file(dir.file("in.pdf"), ok_pdf());
  // The caller's own preloads and sanitizer options are kept after these; the address sanitizer
  // would otherwise refuse a library preloaded ahead of its own.
  const auto with_own = [](std::string entry, const char* name, const char* separator) {
    if (const char* own = std::getenv(name); own != nullptr && *own != '\0') {
      entry += separator;
      entry += own;
    }
    return entry;
  };
  const pid_t pid = spawn_engine(
      dir, {"in.pdf", "out.pdf", "--no-ocr"},
      {with_own(std::string("LD_PRELOAD=") + VELMORA_STOP_BEFORE_RENAME, "LD_PRELOAD", ":"),
       with_own("ASAN_OPTIONS=verify_asan_link_order=0", "ASAN_OPTIONS", ":")});
  ASSERT_GT(pid, 0);
  int stopped = 0;
  ASSERT_EQ(::waitpid(pid, &stopped, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << "the run ended before it renamed a temporary: status "
                                   << stopped << "; stdout: " << read_file(dir.file(".stdout"))
                                   << "; stderr: " << read_file(dir.file(".stderr"));
  EXPECT_FALSE(temporaries_in(dir.path()).empty());
  EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
  EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
}

// A destination that cannot be written is refused before the run does any work, with a code and a
// message that says what is wrong.
TEST(OutputFilesProcessTest, UnwritableDestinationIsRefusedUpFront) {
  TempDir dir;
  write_file(dir.file("in.pdf"), ok_pdf());
  fs::create_directory(dir.file("adir"));
  write_file(dir.file("afile"), "x");
  struct Case {
    std::string output;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no/such/out.pdf", "the folder no/such does not exist"},
      {"adir", "it is a directory"},
      {"adir/", "it is a directory"},
      {"nodir/", "the path ends in '/', so it names a directory, not a file"},
      {"afile/out.pdf", "afile is not a folder"},
      {std::string(300, 'n') + ".pdf", "its file name is 304 bytes long, over the system's limit of 255 bytes"},
      // Within the limit, but the temporary file beside it would not be.
      {std::string(240, 'n') + ".pdf", "the name is too long for the temporary file written beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Child run = testkit::run_engine_in(dir.path(), {"in.pdf", c.output, "--no-ocr"});
    EXPECT_EQ(run.exit, 1) << run.out << run.err;
    const auto status = status_of(run);
    const std::string error = status.value("error", "");
    EXPECT_TRUE(error.starts_with("OUTPUT_UNWRITABLE: cannot write the output " + c.output + ": " + c.reason)) << error;
    EXPECT_EQ(run.err.find("pass "), std::string::npos) << "the run did work first:\n" << run.err;
  }
  if (::geteuid() != 0) {  // the superuser writes into any folder
    fs::create_directory(dir.file("ro"));
    fs::permissions(dir.file("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    const Child run = testkit::run_engine_in(dir.path(), {"in.pdf", "ro/out.pdf", "--no-ocr"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_TRUE(status_of(run).value("error", "").starts_with(
        "OUTPUT_UNWRITABLE: cannot write the output ro/out.pdf: the folder ro is not writable"))
        << run.out;
    fs::permissions(dir.file("ro"), fs::perms::owner_all);
  }
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// Inputs that are no regular file, or far too large, are refused at once with a code, with OCR on
// and off; a FIFO is never opened for a blocking read.
TEST(OutputFilesProcessTest, UnusableInputsAreRefusedWithACode) {
  TempDir dir;
  fs::create_directory(dir.file("adir"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  {
    const int fd = ::open(dir.file("huge.pdf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{2} << 30) + 1), 0);  // sparse: no disk used
    ::close(fd);
  }
  struct Case {
    std::string input;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"missing.pdf", "INPUT_UNREADABLE: cannot read the input missing.pdf: no such file."},
      {"adir", "INPUT_UNREADABLE: cannot read the input adir: it is a directory, not a document."},
      {"fifo", "INPUT_UNREADABLE: cannot read the input fifo: it is a FIFO, not a regular file"},
      {"/dev/zero", "INPUT_UNREADABLE: cannot read the input /dev/zero: it is a character device, not a regular file"},
      {"huge.pdf",
       "INPUT_TOO_LARGE: cannot read the input huge.pdf: it is 2147483649 bytes, over the input limit of 2 GiB "
       "(2147483648 bytes)."},
  };
  for (const Case& c : cases) {
    for (bool ocr : {false, true}) {
      SCOPED_TRACE(c.input + (ocr ? ", OCR on" : ", OCR off"));
      std::vector<std::string> args = {c.input, "out.pdf"};
      if (!ocr) args.emplace_back("--no-ocr");
      const Child run = testkit::run_engine_in(dir.path(), args);
      EXPECT_EQ(run.exit, 1) << run.out << run.err;
      EXPECT_TRUE(status_of(run).value("error", "").starts_with(c.error_start)) << run.out;
      EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
    }
  }
}

}  // namespace
}  // namespace velmora::engine
