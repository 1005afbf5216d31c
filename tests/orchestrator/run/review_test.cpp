// The review copy: written 0600 and atomically under the review work root from the working bytes
// an error carries, named by the error that comes back, removed by a later success, and never
// written (nor any folder made) for an error without bytes.
#include "orchestrator/run/review.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

// A failed save as the road builds it: the unresolved items, the working bytes around them, and
// the step's context on top.
EngineError review_failed_save(std::string bytes) {
  residue::Unresolved item{3, "PERSON", std::nullopt, "page", {"reflow"}};
  return EngineError::with_unresolved({item}, EngineError::plain("[in.pdf] residue survives"))
      .with_working(std::move(bytes))
      .context("save");
}

run::RunResult review_failure(EngineError e) { return std::unexpected(std::move(e)); }

std::vector<std::string> review_entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(RunReviewTest, PathIsTheFnv1aFolderOfTheInputText) {
  EXPECT_EQ(run::review_folder_name(""), "cbf29ce484222325");
  EXPECT_EQ(run::review_folder_name("a"), "af63dc4c8601ec8c");
  // The path text is hashed as it stands: two spellings of one file, two folders.
  EXPECT_NE(run::review_folder_name("dir/in.pdf"), run::review_folder_name("dir//in.pdf"));
  EXPECT_EQ(run::review_pdf_path("/r", ""), fs::path("/r/cbf29ce484222325/review.pdf"));
}

TEST(RunReviewTest, FailureWithWorkingBytesWritesTheCopyAndNamesIt) {
  testing_util::TempDir tmp;
  Options opts;
  opts.input = "/data/in.pdf";
  opts.review_work_root = tmp.file("work/review");
  const fs::path copy = run::review_pdf_path(*opts.review_work_root, opts.input);

  auto settled = run::settle_review_copy(opts, review_failure(review_failed_save("%PDF-first")));
  ASSERT_FALSE(settled.has_value());
  EXPECT_EQ(settled.error().message(), "save: [in.pdf] residue survives");
  ASSERT_TRUE(settled.error().review_copy_path().has_value());
  EXPECT_EQ(*settled.error().review_copy_path(), copy.string());
  // The items still reach the status report through the new carrier.
  EXPECT_EQ(settled.error().unresolved_items().size(), 1u);
  EXPECT_EQ(testing_util::read_file(copy.string()), "%PDF-first");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second failure of the same input replaces the copy; no temporary sibling is left behind.
  auto again = run::settle_review_copy(opts, review_failure(review_failed_save("%PDF-second")));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(testing_util::read_file(copy.string()), "%PDF-second");
  EXPECT_EQ(review_entries(copy.parent_path()), std::vector<std::string>{"review.pdf"});

  // A failure without bytes leaves the copy alone; a success removes it and keeps the folder.
  auto refused = run::settle_review_copy(opts, review_failure(EngineError::plain("[in.pdf] refused")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().review_copy_path().has_value());
  EXPECT_TRUE(fs::exists(copy));
  auto ok = run::settle_review_copy(opts, RedactionOutcome{});
  EXPECT_TRUE(ok.has_value());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::is_directory(copy.parent_path()));
}

TEST(RunReviewTest, ErrorsWithoutBytesWriteNothing) {
  struct Case {
    const char* what;
    EngineError (*make)();
  };
  const std::vector<Case> cases = {
      {"refusal", [] { return EngineError::plain("[in.pdf] CONTENT_UNREADABLE: page 1: x"); }},
      {"cancelled", [] { return EngineError(EngineError::Cancelled{"in.pdf", "before open"}); }},
      {"items without bytes",
       [] { return EngineError::with_unresolved({residue::Unresolved{}}, EngineError::plain("x")).context("save"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_util::TempDir tmp;
    Options opts;
    opts.input = "in.pdf";
    opts.review_work_root = tmp.file("root");
    const std::string before = c.make().message();
    auto settled = run::settle_review_copy(opts, review_failure(c.make()));
    ASSERT_FALSE(settled.has_value());
    EXPECT_EQ(settled.error().message(), before);
    EXPECT_FALSE(settled.error().review_copy_path().has_value());
    EXPECT_FALSE(fs::exists(tmp.file("root")));
  }
}

TEST(RunReviewTest, OwnProblemsLeaveTheResultUnchanged) {
  testing_util::TempDir tmp;
  // No review work root: nothing is written even with bytes.
  {
    Options opts;
    opts.input = tmp.file("in.pdf");
    auto settled = run::settle_review_copy(opts, review_failure(review_failed_save("%PDF")));
    ASSERT_FALSE(settled.has_value());
    EXPECT_FALSE(settled.error().review_copy_path().has_value());
    EXPECT_EQ(review_entries(tmp.path()), std::vector<std::string>{});
  }
  // A symbolic link at the copy's place is refused and its target stays as it was.
  {
    Options opts;
    opts.input = "linked.pdf";
    opts.review_work_root = tmp.file("links");
    const fs::path copy = run::review_pdf_path(*opts.review_work_root, opts.input);
    fs::create_directories(copy.parent_path());
    testing_util::write_file(tmp.file("target"), "keep");
    fs::create_symlink(tmp.file("target"), copy);
    auto settled = run::settle_review_copy(opts, review_failure(review_failed_save("%PDF")));
    ASSERT_FALSE(settled.has_value());
    EXPECT_EQ(settled.error().message(), "save: [in.pdf] residue survives");
    EXPECT_FALSE(settled.error().review_copy_path().has_value());
    EXPECT_EQ(testing_util::read_file(tmp.file("target")), "keep");
  }
  // The root is a plain file, so the folder cannot be made.
  {
    Options opts;
    opts.input = "in.pdf";
    opts.review_work_root = tmp.file("plain");
    testing_util::write_file(tmp.file("plain"), "x");
    auto settled = run::settle_review_copy(opts, review_failure(review_failed_save("%PDF")));
    ASSERT_FALSE(settled.has_value());
    EXPECT_FALSE(settled.error().review_copy_path().has_value());
    // A success with nothing to remove stays a success.
    EXPECT_TRUE(run::settle_review_copy(opts, RedactionOutcome{}).has_value());
  }
}

}  // namespace
}  // namespace velmora::engine
