// Private scratch folders: made fresh and closed to other accounts, removed with their named files
// when the owner goes (or kept when asked), and removed by the signal path while they live.
#include "orchestrator/entry/scratch_dir.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace velmora::engine::scratch_dir {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

mode_t sd_mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ScratchDir, FreshPrivateFolderGoesWithItsFilesUnlessKept) {
  TempDir root;
  std::string first_path;
  {
    auto first = ScratchDir::make(root.path(), "run-");
    ASSERT_TRUE(first.has_value()) << first.error().text();
    auto second = ScratchDir::make(root.path(), "run-");
    ASSERT_TRUE(second.has_value());
    first_path = first->path();
    EXPECT_NE(first_path, second->path());
    EXPECT_EQ(fs::path(first_path).parent_path(), fs::path(root.path()));
    EXPECT_TRUE(fs::path(first_path).filename().string().starts_with("run-"));
    EXPECT_EQ(sd_mode(first_path), 0700u);

    const std::string a = first->file("a.pdf");
    EXPECT_EQ(a, first_path + "/a.pdf");
    testing_util::write_file(a, "unredacted");
    testing_util::write_file(second->file("b.pdf"), "x");
    second->keep();
    // A move hands the folder over: only the last owner removes it.
    ScratchDir moved = std::move(*first);
    EXPECT_TRUE(fs::exists(a));
  }
  EXPECT_FALSE(fs::exists(first_path));
  size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(root.path())) {
    EXPECT_TRUE(fs::exists(entry.path() / "b.pdf")) << entry.path();
    ++kept;
  }
  EXPECT_EQ(kept, 1u);

  auto missing = ScratchDir::make(root.file("no-such-folder"), "run-");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

// The signal path's own call, made here directly: the named files and the folder go, a file it
// was not told of keeps the folder (and is left alone), a kept folder is no longer its business.
TEST(ScratchDir, SignalPathRemovesLiveFolders) {
  TempDir root;
  auto live = ScratchDir::make(root.path(), "live-");
  auto other = ScratchDir::make(root.path(), "other-");
  auto kept = ScratchDir::make(root.path(), "kept-");
  ASSERT_TRUE(live && other && kept);
  testing_util::write_file(live->file("wrapped.pdf"), "unredacted");
  testing_util::write_file(live->file("wrapped-redacted.pdf"), "redacted");
  testing_util::write_file(other->file("named.pdf"), "x");
  testing_util::write_file(other->path() + "/stranger.txt", "y");
  testing_util::write_file(kept->file("k.pdf"), "z");
  kept->keep();

  remove_live_folders();
  EXPECT_FALSE(fs::exists(live->path()));
  EXPECT_FALSE(fs::exists(other->path() + "/named.pdf"));
  EXPECT_TRUE(fs::exists(other->path() + "/stranger.txt"));
  EXPECT_TRUE(fs::exists(kept->path() + "/k.pdf"));
}

}  // namespace
}  // namespace velmora::engine::scratch_dir
