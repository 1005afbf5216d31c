// The single-revision check: revision traces found and ignored by a byte table, and the assertion
// on written files (a clean save, a save with a real incremental update appended, a title that
// reads "%%EOF", a path that cannot be read).
#include "orchestrator/forensics/forensic_revision.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/objmodel/loader.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine::forensic {
namespace {

const std::string kFrEofText = "2 %%EOF revision terminators (expected 1)";
const std::string kFrPrevText = "a trailer/xref-stream /Prev chain pointer to an earlier revision";

std::vector<std::string> fr_texts(std::string_view bytes) {
  std::vector<std::string> out;
  for (const RevisionFinding& f : analyze_revisions(bytes)) out.push_back(f.text());
  return out;
}

TEST(ForensicRevision, TracesInTheBytes) {
  const std::string one =
      "%PDF-1.7\n1 0 obj\n<</Type/Catalog>>\nendobj\ntrailer\n<</Size 2>>\nstartxref\n9\n%%EOF";
  struct Case {
    std::string label;
    std::string bytes;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"one revision", one, {}},
      {"an embedded PDF in a stream body",
       "%PDF-1.7\n3 0 obj\n<</Length 44>>stream\r\n%PDF-1.4\ntrailer\n<</Prev "
       "123>>\n%%EOF\nendstream\nendobj\n%%EOF",
       {}},
      {"an appended update",
       one + "\nxref\n0 1\ntrailer\n<</Size 2/Prev 9>>\nstartxref\n80\n%%EOF\n",
       {kFrEofText, kFrPrevText}},
      {"/Prev with no second number", "trailer <</Prev 0>> %%EOF", {kFrPrevText}},
      {"/Prev 12 0R is a reference", "<</Prev 12 0R>> %%EOF", {}},
      {"/Prev 12 0 R is a reference", "<</Prev 12 0 R>> %%EOF", {}},
      {"white space of several kinds", "<</Prev\n\n  987>>", {kFrPrevText}},
      {"digits to the end of the file", "/Prev 987", {kFrPrevText}},
      {"white space to the end", "/Prev \n", {}},
      {"/Previous and /Prev123 are other names", "<</Previous 5/Prev123>>", {}},
      {"a marker inside an unterminated stream", "stream\nabcdefghij %%EOF and more", {}},
      {"two markers, one inside an unterminated stream",
       "stream\nabcdefghij %%EOF and more %%EOF",
       {kFrEofText}},
      // Strings: a title that reads "%%EOF" or names a /Prev is no trace.
      {"markers in strings", one + "\n<</Title(%%EOF)/Subject(a (%%EOF) b \\) /Prev 77)>>", {}},
      {"an unterminated string hides nothing", one + "\n(abc %%EOF", {kFrEofText}},
      {"a comment's bracket opens no string", "% (\n%%EOF\n%%EOF", {kFrEofText}},
      {"a keyword inside a string opens no body",
       "<</T(a stream of)>>\n%%EOF\n3 0 obj<<>>stream\nxxxxxxxxxx\nendstream %%EOF",
       {kFrEofText}},
      {"a string inside a stream body is data", "stream\n(((((\nendstream (%%EOF) %%EOF", {}},
      {"", "", {}},
      {"a marker alone", "%%EOF", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(fr_texts(c.bytes), c.texts) << c.label;

  EXPECT_EQ(count_eof_markers(one), 1U);
  EXPECT_EQ(count_eof_markers(one + "\n(%%EOF)\n" + one), 2U);
  EXPECT_EQ(count_eof_markers(one + "(%%EOF)\n" + one), 3U);  // a comment to its line end
  EXPECT_EQ(analyze_revisions(one + one + one).front(),
            (RevisionFinding{RevisionFinding::Kind::EofMarkers, 3}));
}

std::string fr_saved(const testkit::PdfBuilder& b) {
  auto out = pdf::gc::save_gc_bytes(b.finish());
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out ? out->bytes : std::string();
}

// `base` with an incremental update appended: one new object and a table
// whose trailer points back at the first one.
std::string fr_with_update(const std::string& base) {
  auto doc = pdf::load_from_memory(base, {});
  EXPECT_TRUE(doc.has_value());
  const uint32_t num = doc ? doc->max_object_number() + 1 : 1;
  const uint64_t prev = doc ? doc->startxref : 0;
  std::string out = base + "\n";
  const size_t object_at = out.size();
  out += fmt::format("{} 0 obj\n(the earlier text)\nendobj\n", num);
  const size_t xref_at = out.size();
  out += fmt::format(
      "xref\n{} 1\n{:010} 00000 n \ntrailer\n<</Size {}/Root 1 0 R/Prev "
      "{}>>\nstartxref\n{}\n%%EOF\n",
      num, object_at, num + 1, prev, xref_at);
  return out;
}

TEST(ForensicRevision, AssertsOnTheWrittenFile) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  const std::string clean = fr_saved(b);
  auto path = testkit::write_temp_file(clean);
  EXPECT_TRUE(assert_saved_single_revision(path).has_value());

  const std::string updated = fr_with_update(clean);
  auto updated_path = testkit::write_temp_file(updated);
  if (testkit::kOracles) {
    // A real update: qpdf reads it through its /Prev chain.
    std::string output;
    EXPECT_EQ(testkit::qpdf_check(updated_path, &output), 0) << output;
  }
  auto refused = assert_saved_single_revision(updated_path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kForensicMultiRevision);
  EXPECT_EQ(refused.error().message(),
            "FORENSIC_MULTI_REVISION: saved output is not a single revision \u2014 a prior "
            "(pre-redaction) revision "
            "is serialized and xref-chain-recoverable, refusing to emit: 2 %%EOF revision "
            "terminators (expected 1); "
            "a trailer/xref-stream /Prev chain pointer to an earlier revision");

  const std::filesystem::path missing = path.parent_path() / "no-such-dir" / "out.pdf";
  auto unread = assert_saved_single_revision(missing);
  ASSERT_FALSE(unread.has_value());
  EXPECT_EQ(unread.error().kind(), ErrorKind::kContext);
  EXPECT_EQ(
      unread.error().message(),
      fmt::format("single-revision scan: read {}: No such file or directory", missing.string()));
  std::filesystem::remove(path);
  std::filesystem::remove(updated_path);
}

// A document whose title reads "%%EOF" and whose subject names a /Prev
// offset is saved as one revision and must be accepted as one, or every
// finalize cycle would save it again and the run would end refused.
TEST(ForensicRevision, MarkersInsideStringsAreNoRevision) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (%%EOF /Prev 9) Tj ET");
  b.info("Title", "(%%EOF)");
  b.info("Subject", "see /Prev 1234 and %%EOF");
  const std::string saved = fr_saved(b);
  ASSERT_NE(saved.find("((%%EOF))"), std::string::npos);
  EXPECT_NE(saved.find("%%EOF"), saved.rfind("%%EOF"));  // the bytes do hold several
  auto path = testkit::write_temp_file(saved);
  if (testkit::kOracles) {
    std::string output;
    EXPECT_EQ(testkit::qpdf_check(path, &output), 0) << output;
  }
  EXPECT_TRUE(analyze_revisions(saved).empty());
  EXPECT_EQ(count_eof_markers(saved), 1U);
  auto checked = assert_saved_single_revision(path);
  EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error().message());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmora::engine::forensic
