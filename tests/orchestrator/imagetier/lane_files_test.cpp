// Where the image lane keeps its wrapped documents: the editor-session folder named by the FNV-1a
// hash of the input path (checked against the published test vectors), the temporary pair in its
// private folder, and their deletion.
#include "orchestrator/imagetier/lane_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace velmora::engine::imagetier {
namespace {

TEST(ImagetierLaneFiles, SessionFolderIsTheHashOfThePathAsWritten) {
  struct Case {
    std::string input;
    std::string folder;
  };
  // FNV-1a 64 test vectors of the algorithm's authors.
  const std::vector<Case> cases = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_dir_for("/work/root", c.input),
              std::filesystem::path("/work/root") / c.folder)
        << c.input;
  }
  EXPECT_EQ(session_dir_for("r", "/x/y.png"), session_dir_for("r", "/x/y.png"));
  EXPECT_NE(session_dir_for("r", "/x/y.png"), session_dir_for("r", "/x/./y.png"));

  const LaneWorkPaths in_session = session_work_paths("/w", "a");
  EXPECT_EQ(in_session.wrapped, "/w/af63dc4c8601ec8c/wrapped.pdf");
  EXPECT_EQ(in_session.redacted, "/w/af63dc4c8601ec8c/wrapped-redacted.pdf");
  EXPECT_EQ(in_session.session_dir, "/w/af63dc4c8601ec8c");
}

// The temporary pair lives in a private folder of a fresh name, never under a name another
// account could guess from the process id and the input's name; the folder goes with it.
TEST(ImagetierLaneFiles, TemporaryPairInAPrivateFolder) {
  testing_util::TempDir tmp;
  std::string folder;
  {
    auto a = make_temp_work_paths(tmp.path());
    auto b = make_temp_work_paths(tmp.path());
    ASSERT_TRUE(a.has_value()) << a.error().message();
    ASSERT_TRUE(b.has_value());
    folder = a->dir.path();
    EXPECT_NE(folder, b->dir.path());
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::path(tmp.path()));
    EXPECT_TRUE(std::filesystem::path(folder).filename().string().starts_with(kTempFolderPrefix));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(a->paths.wrapped, folder + "/wrapped.pdf");
    EXPECT_EQ(a->paths.redacted, folder + "/wrapped-redacted.pdf");
    EXPECT_FALSE(a->paths.session_dir.has_value());
    testing_util::write_file(a->paths.wrapped, "unredacted");
    testing_util::write_file(a->paths.redacted, "redacted");
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  auto refused = make_temp_work_paths(tmp.file("missing"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().message().rfind("create image temp dir " + tmp.file("missing") + ": ", 0), 0u)
      << refused.error().message();
}

TEST(ImagetierLaneFiles, CleanupDeletesBothAndIgnoresWhatIsMissing) {
  testing_util::TempDir dir;
  testing_util::write_file(dir.file("redacted.pdf"), "x");
  cleanup(dir.file("missing.pdf"), dir.file("redacted.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("redacted.pdf")));
  testing_util::write_file(dir.file("wrapped.pdf"), "x");
  cleanup(dir.file("wrapped.pdf"), dir.file("missing.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("wrapped.pdf")));
}

}  // namespace
}  // namespace velmora::engine::imagetier
