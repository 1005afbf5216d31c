// The image lane's temporary documents seen from outside, as another account on the machine would
// look for them: the real program redacts a picture with its temporary folder pointed at a folder
// of the test's, is stopped while the unredacted wrapped copy is on disk, and is then ended by
// SIGTERM. The copy must sit in a private folder, and nothing of the run may be left.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/rasterizer.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"

extern char** environ;

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

std::string lt_bin(std::string_view name) { return fmt::format("{}/{}", VELMORA_BIN_DIR, name); }

// A PDF under `root`, at any depth: the wrapped copy once it is in place (the writer's own
// temporary siblings, which the signal path removes anyway, end in random digits).
std::optional<fs::path> lt_wrapped_copy(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".pdf") return it->path();
  }
  return std::nullopt;
}

pid_t lt_spawn(const TempDir& dir, const std::string& tmp, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {lt_bin("velmora-engine")};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("TMPDIR=") && !entry.starts_with("REDACT_"))
      env_text.emplace_back(entry);
  }
  env_text.push_back("TMPDIR=" + tmp);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir.file(".stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir.file(".stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

TEST(ImagetierLaneTempsProcess, TermSignalLeavesNoWrappedCopy) {
  for (const char* program : {"velmora-engine", "velmora-ocr", "velmora-render"}) {
    ASSERT_TRUE(fs::is_regular_file(lt_bin(program))) << program << " is missing: build it";
  }
  TempDir dir;
  const std::string tmp = dir.file("tmp");
  fs::create_directory(tmp);
  // A scanned line of text: the road reads it by OCR, which keeps the run going for a while.
  testkit::PdfBuilder builder;
  builder.add_page(testkit::Rect{0, 0, 420, 120}).font("F1");
  builder.content("BT /F1 20 Tf 30 60 Td (Minutes of the garden club) Tj ET");
  auto render = PdfKitRasterizer::spawn(lt_bin("velmora-render"));
  ASSERT_TRUE(render.has_value());
  auto page = render->rasterize_pdf_page(builder.build(), 0, 200);
  ASSERT_TRUE(page.has_value());
  testing_util::write_file(dir.file("scan.png"), page->png);

  const pid_t pid = lt_spawn(dir, tmp, {dir.file("scan.png"), dir.file("out.png")});
  ASSERT_GT(pid, 0);
  std::optional<fs::path> seen;
  int status = 0;
  bool ended = false;
  while (!seen && !ended) {
    seen = lt_wrapped_copy(tmp);
    if (seen) {
      ::kill(pid, SIGSTOP);
      break;
    }
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) (void)::poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(seen.has_value()) << "the run ended before its temporary copy was seen\n"
                                << testing_util::read_file(dir.file(".stderr"));
  int stopped = 0;
  ASSERT_EQ(::waitpid(pid, &stopped, WUNTRACED), pid);
  // Stopped with the copy on disk: it is in a folder of its own that only this account can open.
  const fs::path folder = seen->parent_path();
  EXPECT_NE(folder, fs::path(tmp));
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;

  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
  EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

}  // namespace
}  // namespace velmora::engine
