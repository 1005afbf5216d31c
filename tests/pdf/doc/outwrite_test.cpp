// The atomic writer: temporary sibling names, mode 0600, no temporary left
// behind, symbolic-link refusal, failures that leave the target as it was, and save_document_atomic.
#include "pdf/doc/outwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/corpus.h"

namespace velmora::pdf {
namespace {

using testkit::read_file;

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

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

TEST(TempSibling, NamesFollowTheTemplateWithARandomPart) {
  struct Case {
    std::string output;
    std::string expected_prefix;  // everything but the random part
    std::string name;             // the output name the sweep matches
  };
  const Case cases[] = {
      {"/tmp/a/out.pdf", "/tmp/a/.out.pdf.velmora-tmp-", "out.pdf"},
      {"out.pdf", ".out.pdf.velmora-tmp-", "out.pdf"},
      {"a/b/", "a/.b.velmora-tmp-", "b"},
      {"a/b/.", "a/.b.velmora-tmp-", "b"},
      {"/out.pdf", "/.out.pdf.velmora-tmp-", "out.pdf"},
      {"a/..", "a/.output.velmora-tmp-", "output"},
      {"/", "./.output.velmora-tmp-", "output"},
      {"dir/\xFF.pdf", "dir/.\xEF\xBF\xBD.pdf.velmora-tmp-", "\xEF\xBF\xBD.pdf"},
  };
  for (const Case& c : cases) {
    const std::string name = outwrite::temp_sibling(c.output);
    ASSERT_TRUE(name.starts_with(c.expected_prefix)) << name;
    const std::string random = name.substr(c.expected_prefix.size());
    EXPECT_EQ(random.size(), outwrite::kTempRandomHexDigits) << name;
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_TRUE(outwrite::is_temp_sibling_name(fs::path(name).filename().string(), c.name)) << name;
  }
}

// The sweep removes exactly the engine's own temporaries of one output name, of this and the older
// naming, and nothing that merely resembles them.
TEST(TempSibling, TemporaryNamesMatchExactly) {
  struct Case {
    std::string entry;
    bool matches;
  };
  const Case cases[] = {
      {".out.pdf.velmora-tmp-0123456789abcdef", true},
      {".out.pdf.velmora-tmp-1-0", true},
      {".out.pdf.velmora-tmp-4711-12", true},
      {".out.pdf.velmora-tmp-0123456789ABCDEF", false},   // upper case: not ours
      {".out.pdf.velmora-tmp-0123456789abcde", false},    // 15 digits
      {".out.pdf.velmora-tmp-0123456789abcdef0", false},  // 17 digits
      {".out.pdf.velmora-tmp-4711-", false},
      {".out.pdf.velmora-tmp--12", false},
      {".out.pdf.velmora-tmp-47x1-12", false},
      {".out.pdf.velmora-tmp-", false},
      {".other.pdf.velmora-tmp-0123456789abcdef", false},  // another output's
      {".out.pdf.x.velmora-tmp-0123456789abcdef", false},
      {"out.pdf.velmora-tmp-0123456789abcdef", false},
      {".out.pdf.velmora-tmp-0123456789abcdef.keep", false},
      {"out.pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(outwrite::is_temp_sibling_name(c.entry, "out.pdf"), c.matches) << c.entry;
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

TEST_F(OutwriteTest, RefusesSymbolicLinkTargetsWithoutCreatingATemporary) {
  const fs::path real = dir_ / "real.pdf";
  ASSERT_TRUE(outwrite::write_output_atomic(real.string(), "keep").has_value());
  const fs::path link = dir_ / "link.pdf";
  const fs::path dangling = dir_ / "dangling.pdf";
  fs::create_symlink(real, link);
  fs::create_symlink(dir_ / "nowhere.pdf", dangling);

  for (const fs::path& target : {link, dangling}) {
    auto r = outwrite::write_output_atomic(target.string(), "new");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), PdfRsError::Kind::kSymbolicLink);
    EXPECT_EQ(r.error().text(), "refusing to write through a symlink: " + target.string());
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

  // A temporary an earlier process with this process id left behind (the
  // id comes round again, as PID 1 of a container does) no longer blocks the
  // write; the writer leaves it alone (sweeping is a separate step).
  const fs::path out = dir_ / "out.pdf";
  ASSERT_TRUE(outwrite::write_output_atomic(out.string(), "old").has_value());
  const fs::path stale = dir_ / fmt::format(".out.pdf.velmora-tmp-{}-{}", ::getpid(), 0);
  std::ofstream(stale) << "stale";
  ASSERT_TRUE(outwrite::write_output_atomic(out.string(), "new").has_value());
  EXPECT_EQ(read_file(out), "new");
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

// Sets the modification time of `p` to an hour before now.
void age(const fs::path& p) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

timespec now_realtime() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// What a killed writer leaves (its temporary, of either naming) goes; what is not provably its own
// stays: a similar name, another output's temporary, a temporary written after the cut-off, one a
// live writer holds, a directory of the pattern.
TEST_F(OutwriteTest, SweepRemovesOnlyStaleTemporariesOfThatOutput) {
  const fs::path out = dir_ / "out.pdf";
  struct Case {
    std::string name;
    bool old;
    bool swept;
  };
  const Case cases[] = {
      {".out.pdf.velmora-tmp-1-0", true, true},
      {".out.pdf.velmora-tmp-00000000deadbeef", true, true},
      {".out.pdf.velmora-tmp-1-0.bak", true, false},
      {".out.pdf.velmora-tmp-DEADBEEF00000000", true, false},
      {".other.pdf.velmora-tmp-1-0", true, false},
      {"out.pdf.velmora-tmp-1-0", true, false},
      {".out.pdf.velmora-tmp-2-0", false, false},
  };
  for (const Case& c : cases) {
    write_file(dir_ / c.name, "left behind");
    if (c.old) age(dir_ / c.name);
  }
  fs::create_directory(dir_ / ".out.pdf.velmora-tmp-3-0");
  age(dir_ / ".out.pdf.velmora-tmp-3-0");
  // A live writer's temporary, aged: its lock keeps it.
  outwrite::TempSibling live(out.string());
  ASSERT_TRUE(live.fd().has_value());
  age(live.path());
  // The cut-off a minute back: the aged files are an hour old, the fresh one was written just now.
  timespec cutoff = now_realtime();
  cutoff.tv_sec -= 60;
  EXPECT_EQ(outwrite::sweep_stale_temporaries(out.string(), cutoff), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.swept) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / ".out.pdf.velmora-tmp-3-0"));
  EXPECT_TRUE(fs::exists(live.path()));
}

TEST_F(OutwriteTest, LiveTemporariesAreRemovedOnRequestAndRenamedFilesAreKnown) {
  const fs::path out = dir_ / "out.pdf";
  const uint64_t mark = outwrite::renamed_count();
  {
    outwrite::TempSibling temp(out.string());
    ASSERT_TRUE(temp.fd().has_value());
    ASSERT_TRUE(fs::exists(temp.path()));
    outwrite::remove_live_temporaries();
    EXPECT_FALSE(fs::exists(temp.path()));
  }
  ASSERT_TRUE(outwrite::write_output_atomic(out.string(), "ours").has_value());
  auto identity = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return outwrite::RenamedFile{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                 static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                                 static_cast<int64_t>(st.st_mtim.tv_nsec)};
  };
  EXPECT_TRUE(outwrite::renamed_since(mark, identity(out)));
  EXPECT_FALSE(outwrite::renamed_since(outwrite::renamed_count(), identity(out)));  // not after a later mark
  // Rewritten in place by someone else: no longer the file this process put there.
  write_file(out, "theirs, longer");
  EXPECT_FALSE(outwrite::renamed_since(mark, identity(out)));
  // A file put there by another writer's rename.
  write_file(dir_ / "other.pdf", "other");
  fs::rename(dir_ / "other.pdf", out);
  EXPECT_FALSE(outwrite::renamed_since(mark, identity(out)));
  EXPECT_TRUE(leftovers(dir_).empty());
}

TEST_F(OutwriteTest, ProbeCreatesAndRemovesATemporary) {
  EXPECT_TRUE(outwrite::probe_temp_sibling((dir_ / "out.pdf").string()).has_value());
  EXPECT_TRUE(leftovers(dir_).empty());
  auto missing = outwrite::probe_temp_sibling((dir_ / "no" / "out.pdf").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code().value(), ENOENT);
}

}  // namespace
}  // namespace velmora::pdf
