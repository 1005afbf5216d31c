// Where the image lane keeps its wrapped documents: the editor-session folder named by the FNV-1a
// hash of the input path (checked against the published test vectors), the temporary pair, and
// their deletion.
#include "orchestrator/imagetier/lane_files.h"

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

TEST(ImagetierLaneFiles, TemporaryPairNames) {
  struct Case {
    std::string input;
    std::string wrapped, redacted;
  };
  const std::vector<Case> cases = {
      {"/in/scan.final.png", "/t/velmora-imgtier-42-scan.final.pdf",
       "/t/velmora-imgtier-42-scan.final-redacted.pdf"},
      {"/in/..", "/t/velmora-imgtier-42-image.pdf", "/t/velmora-imgtier-42-image-redacted.pdf"},
      {"/in/\xFF.tif", "/t/velmora-imgtier-42-\xEF\xBF\xBD.pdf",
       "/t/velmora-imgtier-42-\xEF\xBF\xBD-redacted.pdf"},
  };
  for (const Case& c : cases) {
    const LaneWorkPaths p = temp_work_paths("/t", c.input, 42);
    EXPECT_EQ(p.wrapped, c.wrapped) << c.input;
    EXPECT_EQ(p.redacted, c.redacted) << c.input;
    EXPECT_FALSE(p.session_dir.has_value());
  }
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
