// The debug dumps: their exact text (key order, indentation, float form, no final line feed) and
// that the files holding found values are private, never follow a planted link, and report a
// write failure as an error for the caller to log.
#include "orchestrator/run/dump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "orchestrator/ocr/verify_ocr.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

// Binary mode keeps the bytes as they are on disk, so a stray line feed at the end shows up in a
// comparison. A file that cannot be opened reads as an empty string, which then fails the
// comparison with the expected text.
std::string dump_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a symbolic link would be judged by its own mode and not by that of its target.
// The mask 07777 also keeps the setuid, setgid and sticky bits, so comparing with 0600 fails if
// one of them is set.
mode_t dump_mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The page text does not matter here: the tests fill the context's detections and painted rects by
// hand. The result can be null, so callers check it before use.
std::unique_ptr<testkit::PipelineFixture> dump_fixture() {
  return testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "Top"}}}));
}

TEST(RunDumpTest, RectsFileHoldsTheContextInKeyOrder) {
  auto fx = dump_fixture();
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // The byte range 4 to 12 spans the eight bytes of "Jane Roe"; both ends go into the file as
  // given.
  ctx.detections = {PipelineDetection{"Jane Roe", "PERSON", 0, 4, 12}};
  // The coordinates cover the number forms. 72.5 is exact in binary, while 0.1F is not and would
  // print as 0.10000000149011612 if merely widened to double. 144 must gain its ".0", and
  // infinity, which JSON cannot express, must become null. The 3U and the last two values of each
  // rect have no place in the expected text.
  ctx.painted = {PaintedRect{"Jane Roe", "PERSON", 3U, 0, 72.5F, 0.1F, 144, 12, false, 0},
                 PaintedRect{"", "BRIDGE", std::nullopt, 1, std::numeric_limits<float>::infinity(),
                             1, 2, 3, true, 2}};
  testing_util::TempDir dir;
  const std::string path = dir.file("rects.json");
  ASSERT_TRUE(run::dump::write_dump(path, "a.pdf", ctx).has_value());
  EXPECT_EQ(dump_read(path),
            "{\n"
            "  \"doc\": \"a.pdf\",\n"
            "  \"detections\": [\n"
            "    {\n"
            "      \"page\": 0,\n"
            "      \"text\": \"Jane Roe\",\n"
            "      \"category\": \"PERSON\",\n"
            "      \"byte_start\": 4,\n"
            "      \"byte_end\": 12\n"
            "    }\n"
            "  ],\n"
            "  \"painted_rects\": [\n"
            "    {\n"
            "      \"page\": 0,\n"
            "      \"x0\": 72.5,\n"
            "      \"y0\": 0.1,\n"
            "      \"x1\": 144.0,\n"
            "      \"y1\": 12.0,\n"
            "      \"text\": \"Jane Roe\",\n"
            "      \"category\": \"PERSON\"\n"
            "    },\n"
            "    {\n"
            "      \"page\": 1,\n"
            "      \"x0\": null,\n"
            "      \"y0\": 1.0,\n"
            "      \"x1\": 2.0,\n"
            "      \"y1\": 3.0,\n"
            "      \"text\": \"\",\n"
            "      \"category\": \"BRIDGE\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The dump spells out the detected text, so only the owner may read it.
  EXPECT_EQ(dump_mode(path), 0600U);

  // An empty context still writes both lists.
  ctx.detections.clear();
  ctx.painted.clear();
  // Writing to the same path again also shows that the shorter dump leaves no tail of the longer
  // one.
  ASSERT_TRUE(run::dump::write_dump(path, "a.pdf", ctx).has_value());
  EXPECT_EQ(dump_read(path),
            "{\n  \"doc\": \"a.pdf\",\n  \"detections\": [],\n  \"painted_rects\": []\n}");
}

TEST(RunDumpTest, VerifyFileFromTheReport) {
  verify_ocr::VerifyReport report;
  report.scanned_pages = {0, 2};
  // The two counts agree with the results below: two literals looked for, one of them absent from
  // the bytes.
  report.total = 2;
  report.byte_absent = 1;
  verify_ocr::VerifyResult gone;
  gone.literal = "231-54-7698";
  gone.category = "US_SSN";
  gone.page = 0;
  gone.byte_absent_after_redaction = true;
  // Starts as a copy, so the fields that reach the dump are each set anew below.
  verify_ocr::VerifyResult seen = gone;
  seen.literal = "Jane";
  seen.category = "PERSON";
  seen.page = 2;
  seen.byte_absent_after_redaction = false;
  report.results = {gone, seen};
  testing_util::TempDir dir;
  const std::string path = dir.file("verify.json");
  ASSERT_TRUE(run::dump::write_verify_dump(path, report).has_value());
  EXPECT_EQ(dump_read(path),
            "{\n"
            "  \"scanned_pages\": [\n    0,\n    2\n  ],\n"
            "  \"total\": 2,\n"
            "  \"byte_absent\": 1,\n"
            "  \"results\": [\n"
            "    {\n"
            "      \"page\": 0,\n"
            "      \"literal\": \"231-54-7698\",\n"
            "      \"category\": \"US_SSN\",\n"
            "      \"byte_absent_after_redaction\": true\n"
            "    },\n"
            "    {\n"
            "      \"page\": 2,\n"
            "      \"literal\": \"Jane\",\n"
            "      \"category\": \"PERSON\",\n"
            "      \"byte_absent_after_redaction\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(dump_mode(path), 0600U);
}

TEST(RunDumpTest, WritesArePrivateAndRefuseLinks) {
  auto fx = dump_fixture();
  ASSERT_NE(fx, nullptr);
  fx->ctx->detections = {PipelineDetection{"231-54-7698", "US_SSN", 0, 0, 11}};
  testing_util::TempDir dir;

  // An existing, world-readable, longer file is replaced whole and made private.
  const std::string existing = dir.file("existing.json");
  { std::ofstream(existing) << std::string(4096, 'x'); }
  // The mode is set explicitly because the umask decides what a newly created file gets.
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  ASSERT_TRUE(run::dump::write_dump(existing, "a.pdf", *fx->ctx).has_value());
  EXPECT_EQ(dump_mode(existing), 0600U);
  // The dump's own text never has two x's in a row, so a match could only come from the old
  // 4096-byte filling.
  EXPECT_EQ(dump_read(existing).find("xx"), std::string::npos);
  EXPECT_EQ(dump_read(existing).back(), '}');

  // A link planted at the path is refused; the file it points at is untouched.
  const std::string target = dir.file("target.txt");
  { std::ofstream(target) << "keep"; }
  const std::string link = dir.file("link.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // A directory that does not exist is the plain write error.
  const std::string missing = dir.file("nope/rects.json");
  // A FIFO is no place for a dump (and must not hang the run waiting for a reader).
  const std::string fifo = dir.file("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Both writers must refuse each of the three paths.
  for (const std::string& path : {link, missing, fifo}) {
    SCOPED_TRACE(path);
    auto rects = run::dump::write_dump(path, "a.pdf", *fx->ctx);
    ASSERT_FALSE(rects.has_value());
    EXPECT_EQ(rects.error().kind(), ErrorKind::kContext);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The rest of the message depends on the cause and is left open.
    EXPECT_EQ(rects.error().message().rfind("write dump " + path, 0), 0U)
        << rects.error().message();
    // An empty dump is enough, since the path alone decides the failure.
    auto verify = run::dump::write_verify_dump(path, run::dump::VerifyDump{});
    ASSERT_FALSE(verify.has_value());
    EXPECT_EQ(verify.error().message().rfind("write verify dump " + path, 0), 0U)
        << verify.error().message();
  }
  // Checked after both writers have tried the link, so neither wrote through it. The missing
  // directory must not have been created on the way either.
  EXPECT_EQ(dump_read(target), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir.file("nope")));
}

}  // namespace
}  // namespace velmora::engine
