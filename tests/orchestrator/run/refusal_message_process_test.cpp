// Refusals as the real program reports them in its status line: a broken file is refused under
// the same code (and the same words) with OCR on as with --no-ocr, and each coded refusal names
// the page or object it is about where there is one and what the user can do next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf/objmodel/filters.h"
#include "support/engine_process.h"
#include "support/hostile_kit.h"
#include "support/pdf_objects.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using testing_util::write_file;

const std::string kFont = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

// The status line's error for `pdf` run with `args`.
std::string refusal_of(const std::string& pdf, const std::vector<std::string>& args) {
  TempDir dir;
  write_file(dir.file("in.pdf"), pdf);
  std::vector<std::string> argv = {"in.pdf", "out.pdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  const testkit::EngineChild child = testkit::run_engine_in(dir.path(), argv);
  EXPECT_EQ(child.exit, 1) << child.err;
  const nlohmann::json status = nlohmann::json::parse(child.out, nullptr, false);
  if (!status.is_object() || !status.contains("error")) return "no status: " + child.out;
  return status["error"].get<std::string>();
}

// A valid two-page file cut short, so that neither its table nor its last objects remain.
std::string cut_short() {
  const std::string whole = testkit::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      testkit::stream_body("", "BT /F1 12 Tf 72 700 Td (SSN 231-54-7698) Tj ET"),
  });
  return whole.substr(0, 40);
}

TEST(RefusalMessageProcessTest, BrokenFilesCarryTheSameCodeWithAndWithoutOcr) {
  const struct {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"no objects", "%PDF-1.4\nnothing here\n"},
      {"not a PDF at all", "GIF89a this is a picture, not a document"},
      {"cut short", cut_short()},
      {"no catalog", "%PDF-1.4\n1 0 obj\n<< /Type /Font >>\nendobj\ntrailer\n<< /Size 2 >>\n%%EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string with_ocr = refusal_of(c.pdf, {});
    const std::string without = refusal_of(c.pdf, {"--no-ocr"});
    EXPECT_EQ(testkit::refusal_code(with_ocr), "OPEN_FAILED") << with_ocr;
    EXPECT_EQ(with_ocr, without);
  }
}

TEST(RefusalMessageProcessTest, RefusalsNameThePlaceAndTheNextStep) {
  // Page 2 draws a stream that does not decode.
  const std::string broken_page_two = testkit::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + kFont +
          " >> /Contents 4 0 R >>",
      testkit::stream_body("", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET"),
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
      testkit::stream_body("/Filter /FlateDecode", "this is not zlib data"),
  });
  // The SSN on the page and, compressed twice, in private data the page carries.
  const std::string in_private = testkit::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + kFont +
          " >> /Contents 4 0 R /VelmoraTestData 5 0 R >>",
      testkit::stream_body("", "BT /F1 12 Tf 72 700 Td (SSN 231-54-7698) Tj ET"),
      testkit::stream_body("/Filter /FlateDecode", pdf::flate_encode(pdf::flate_encode("231-54-7698"))),
  });
  const struct {
    const char* name;
    std::string pdf;
    std::vector<std::string> args;
    const char* lead;   // the refusal's own first words
    const char* place;  // the page or object it names ("" when there is none)
    const char* next;   // the step it offers
  } cases[] = {
      {"a file that does not load", "%PDF-1.4\nnothing here\n", {}, "OPEN_FAILED: open in.pdf: ", "",
       "save or print it as a new PDF and redact that copy"},
      {"a page that does not decode", broken_page_two, {}, "[in.pdf] CONTENT_UNREADABLE: ", "6 0 R class=",
       "Print the document (or the named pages) to a new PDF"},
      {"a page that does not decode, OCR off", broken_page_two, {"--no-ocr"}, "[in.pdf] CONTENT_UNREADABLE: ",
       "page=2", "Print the document (or the named pages) to a new PDF"},
      {"a value left in private data", in_private, {"--no-ocr"}, "[in.pdf] FORENSIC_RESIDUE: ", " 0 R",
       "--review-work-root DIR to keep a review copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = refusal_of(c.pdf, c.args);
    EXPECT_TRUE(error.starts_with(c.lead)) << error;
    EXPECT_NE(error.find(c.place), std::string::npos) << error;
    EXPECT_NE(error.find(c.next), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace velmora::engine
