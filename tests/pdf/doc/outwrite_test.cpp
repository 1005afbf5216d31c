// The atomic writer: temporary sibling names and their sequence, mode 0600, no temporary left
// behind, symbolic-link refusal, failures that leave the target as it was, and save_document_atomic.
#include "pdf/doc/outwrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/corpus.h"

namespace velmora::pdf {
namespace {

using testkit::read_file;

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Names in `dir` that look like our temporary files.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".velmora-tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

class OutwriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           fmt::format("outwrite-{}-{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST(TempSibling, NamesFollowTheTemplateAndTheSequence) {
  const std::string pid = std::to_string(::getpid());
  const uint64_t n = outwrite::SEQ.load();
  struct Case {
    std::string output;
    std::string expected_prefix;  // everything but the sequence number
  };
  const Case cases[] = {
      {"/tmp/a/out.pdf", "/tmp/a/.out.pdf.velmora-tmp-" + pid + "-"},
      {"out.pdf", ".out.pdf.velmora-tmp-" + pid + "-"},
      {"a/b/", "a/.b.velmora-tmp-" + pid + "-"},
      {"a/b/.", "a/.b.velmora-tmp-" + pid + "-"},
      {"/out.pdf", "/.out.pdf.velmora-tmp-" + pid + "-"},
      {"a/..", "a/.output.velmora-tmp-" + pid + "-"},
      {"/", "./.output.velmora-tmp-" + pid + "-"},
      {"dir/\xFF.pdf", "dir/.\xEF\xBF\xBD.pdf.velmora-tmp-" + pid + "-"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outwrite::temp_sibling(cases[i].output), cases[i].expected_prefix + std::to_string(n + i))
        << cases[i].output;
  }
  EXPECT_EQ(outwrite::SEQ.load(), n + std::size(cases));
}

TEST(TempSibling, ConcurrentCallsNeverShareANumber) {
  std::mutex mu;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::string name = outwrite::temp_sibling("x.pdf");
        std::lock_guard lock(mu);
        names.insert(std::move(name));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(names.size(), 800u);
}

TEST_F(OutwriteTest, WritesNewAndReplacedFilesWithMode0600AndNoLeftovers) {
  const fs::path out = dir_ / "out.pdf";
  ASSERT_TRUE(outwrite::write_output_atomic(out.string(), "first").has_value());
  EXPECT_EQ(read_file(out), "first");
  EXPECT_EQ(mode_of(out), 0600u);

  fs::permissions(out, fs::perms(0644));
  ASSERT_TRUE(outwrite::write_output_atomic(out.string(), "second, longer").has_value());
  EXPECT_EQ(read_file(out), "second, longer");
  EXPECT_EQ(mode_of(out), 0600u);  // the replaced file's permissions are not kept

  ASSERT_TRUE(outwrite::write_output_atomic(out.string(), "").has_value());
  EXPECT_EQ(fs::file_size(out), 0u);
  EXPECT_TRUE(leftovers(dir_).empty());
}

TEST_F(OutwriteTest, RefusesSymbolicLinkTargetsWithoutTakingANumber) {
  const fs::path real = dir_ / "real.pdf";
  ASSERT_TRUE(outwrite::write_output_atomic(real.string(), "keep").has_value());
  const fs::path link = dir_ / "link.pdf";
  const fs::path dangling = dir_ / "dangling.pdf";
  fs::create_symlink(real, link);
  fs::create_symlink(dir_ / "nowhere.pdf", dangling);

  for (const fs::path& target : {link, dangling}) {
    const uint64_t before = outwrite::SEQ.load();
    auto r = outwrite::write_output_atomic(target.string(), "new");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PdfRsError::Kind::kSymbolicLink);
    EXPECT_EQ(r.error().text(), "refusing to write through a symlink: " + target.string());
    EXPECT_EQ(outwrite::SEQ.load(), before);
  }
  EXPECT_EQ(read_file(real), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.pdf"));
  EXPECT_TRUE(leftovers(dir_).empty());

  // A link among the parent directories is followed as usual.
  fs::create_directories(dir_ / "sub");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "via");
  ASSERT_TRUE(outwrite::write_output_atomic((dir_ / "via" / "out.pdf").string(), "x").has_value());
  EXPECT_EQ(read_file(dir_ / "sub" / "out.pdf"), "x");
}

TEST_F(OutwriteTest, FailuresAreIoErrorsAndLeaveTheTargetAsItWas) {
  auto missing = outwrite::write_output_atomic((dir_ / "no" / "such" / "out.pdf").string(), "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), PdfRsError::Kind::kInputOutput);
  EXPECT_EQ(missing.error().text(), "io: No such file or directory");

  // A stale temporary file of the same name makes the call fail instead of
  // being overwritten, and it is not ours to delete.
  const fs::path out = dir_ / "out.pdf";
  ASSERT_TRUE(outwrite::write_output_atomic(out.string(), "old").has_value());
  const uint64_t next = outwrite::SEQ.load();
  const fs::path stale = dir_ / fmt::format(".out.pdf.velmora-tmp-{}-{}", ::getpid(), next);
  std::ofstream(stale) << "stale";
  auto taken = outwrite::write_output_atomic(out.string(), "new");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text(), "io: File exists");
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(read_file(stale), "stale");

  // A rename onto a directory fails after the temporary file was written; it
  // is removed again.
  fs::remove(stale);
  fs::create_directories(dir_ / "adir" / "inner");
  auto onto_dir = outwrite::write_output_atomic((dir_ / "adir").string(), "x");
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_EQ(onto_dir.error().kind(), PdfRsError::Kind::kInputOutput);
  EXPECT_TRUE(leftovers(dir_).empty());

  // A NUL inside the path would name a different file through the C API.
  const std::string with_nul = (dir_ / "a").string() + std::string("\0b.pdf", 6);
  auto nul = outwrite::write_output_atomic(with_nul, "x");
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "io: path contains a NUL byte");
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

TEST_F(OutwriteTest, BareNameIsWrittenInTheCurrentDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  auto r = outwrite::write_output_atomic("bare.pdf", "bare");
  fs::current_path(cwd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(read_file(dir_ / "bare.pdf"), "bare");
  EXPECT_TRUE(leftovers(dir_).empty());
}

TEST_F(OutwriteTest, SaveDocumentAtomicWritesACheckableFile) {
  testkit::PdfBuilder b;
  b.font("F1").content("BT /F1 12 Tf 72 720 Td (Saved) Tj ET").info("Title", "t");
  const Document doc = b.finish();
  const fs::path out = dir_ / "saved.pdf";
  ASSERT_TRUE(outwrite::save_document_atomic(doc, out.string()).has_value());
  EXPECT_EQ(mode_of(out), 0600u);
  std::string report;
  EXPECT_EQ(testkit::qpdf_check(out, &report), 0) << report;
  EXPECT_TRUE(leftovers(dir_).empty());

  fs::create_symlink(out, dir_ / "l.pdf");
  auto refused = outwrite::save_document_atomic(doc, (dir_ / "l.pdf").string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PdfRsError::Kind::kSymbolicLink);
}

// A document loaded from an updated file with cross-reference streams keeps
// the newest section's dictionary as its trailer. The save is one revision
// with a classic table: nothing in its trailer may point at a revision or a
// stream that the saved file does not hold.
TEST_F(OutwriteTest, SaveDocumentAtomicWritesNoTrailerKeyOfAnotherRevision) {
  testkit::PdfBuilder b;
  b.font("F1").content("BT /F1 12 Tf 72 720 Td (Saved) Tj ET");
  Document doc = b.finish();
  doc.xref_form = XrefForm::kStream;
  doc.trailer.set("Type", Object(Name{"XRef"}));
  doc.trailer.set("W", Object(Array{Object(1), Object(4), Object(2)}));
  doc.trailer.set("Index", Object(Array{Object(0), Object(9)}));
  doc.trailer.set("Filter", Object(Name{"FlateDecode"}));
  Dictionary parms;
  parms.set("Predictor", Object(12));
  parms.set("Columns", Object(7));
  doc.trailer.set("DecodeParms", Object(std::move(parms)));
  doc.trailer.set("Length", Object(57));
  doc.trailer.set("Prev", Object(1234));
  doc.trailer.set("XRefStm", Object(777));
  const fs::path out = dir_ / "one-revision.pdf";
  ASSERT_TRUE(outwrite::save_document_atomic(doc, out.string()).has_value());
  std::string report;
  EXPECT_EQ(testkit::qpdf_check(out, &report), 0) << report;
  const std::string bytes = read_file(out);
  const std::string trailer = bytes.substr(bytes.rfind("trailer"));
  for (const char* key : {"/Prev", "/XRefStm", "/Type", "/W", "/Index", "/Filter", "/DecodeParms", "/Length"}) {
    EXPECT_EQ(trailer.find(key), std::string::npos) << key << " in " << trailer;
  }
  EXPECT_NE(trailer.find("/Root"), std::string::npos) << trailer;
}

}  // namespace
}  // namespace velmora::pdf
