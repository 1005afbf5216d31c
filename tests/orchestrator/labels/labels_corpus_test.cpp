// The label passes over real PDF text layers, in the order the pass table runs them: a form page
// built here whose captioned values must be gone from the saved file's text and bytes (pdftotext
// and qpdf as the oracles), and every sample file of the corpus, whose pages the passes must read
// without an error and paint only finite bars on the page, leaving a file qpdf accepts.
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/labels/acctlabel.h"
#include "orchestrator/labels/addrbox.h"
#include "orchestrator/labels/doblabel.h"
#include "orchestrator/labels/fieldid.h"
#include "orchestrator/labels/idlabel.h"
#include "orchestrator/labels/namelabel.h"
#include "orchestrator/labels/ssnlabel.h"
#include "support/corpus.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using Pass = std::expected<PassReport, EngineError> (*)(PipelineCtx&);

struct LabelsPassRow {
  const char* name;
  Pass run;
};

// The label passes in pass-table order.
constexpr LabelsPassRow kLabelsPasses[] = {
    {"acctlabel", acctlabel::run}, {"idlabel", idlabel::run}, {"doblabel", doblabel::run},
    {"ssnlabel", ssnlabel::run},   {"fieldid", fieldid::run}, {"namelabel", namelabel::run},
    {"addrbox", addrbox::run},
};

// Each pass in order; the first error as its message with the pass name, or "".
std::string labels_run_passes(PipelineCtx& ctx) {
  for (const LabelsPassRow& row : kLabelsPasses) {
    auto report = row.run(ctx);
    if (!report) return fmt::format("{}: {}", row.name, report.error().message());
  }
  return "";
}

// A tax-form page: captions in 8 pt, the values that fill them in 11 pt, so that each is a span
// of its own as a form filler writes them, within reach of every pass's row (160 pt for document
// identifiers).
std::vector<testkit::FixtureLine> labels_form_lines() {
  return {
      {72, 720, "Form 1040 (2024)", 8},
      {380, 720, "OMB No. 1545-0074", 8},
      {72, 690, "Your social security number", 8},
      {200, 690, "231547698", 11},
      {72, 660, "Account Number:", 8},
      {200, 660, "4471 0092 3365", 11},
      {72, 630, "Routing Number:", 8},
      {200, 630, "021000021", 11},
      {72, 600, "Date of Birth:", 8},
      {200, 600, "03/14/1985", 11},
      {72, 570, "Policy No.", 8},
      {200, 570, "HX-448172", 11},
      {72, 540, "Passport No.", 8},
      {200, 540, "K4829173", 11},
  };
}

TEST(LabelsCorpus, CaptionedValuesAreGoneFromTheSavedFile) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles not available";
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({labels_form_lines()}));
  ASSERT_TRUE(fx);
  ASSERT_EQ(labels_run_passes(*fx->ctx), "");
  const std::filesystem::path out = fx->save();
  ASSERT_FALSE(out.empty());
  const testkit::ToolRun check =
      testkit::run_tool("qpdf --check " + testkit::shell_quote(out.string()));
  EXPECT_TRUE(check.ok()) << check.output;
  const testkit::ToolRun text =
      testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(out.string()) + " -");
  ASSERT_TRUE(text.ok());
  const testkit::ToolRun bytes = testkit::qdf_dump(out);
  ASSERT_TRUE(bytes.ok());
  for (const char* value :
       {"231547698", "4471 0092 3365", "021000021", "03/14/1985", "HX-448172", "K4829173"}) {
    EXPECT_EQ(text.output.find(value), std::string::npos) << value << " in the text";
    EXPECT_EQ(bytes.output.find(value), std::string::npos) << value << " in the bytes";
  }
  // The form's own numbers and every caption stay.
  for (const char* kept : {"1545-0074", "1040", "Account Number:", "Date of Birth:"}) {
    EXPECT_NE(text.output.find(kept), std::string::npos) << kept;
  }
}

TEST(LabelsCorpus, SampleFilesReadCleanly) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  // Enough pages to meet every layout of the samples, few enough to keep the suite quick.
  constexpr uint64_t kPagesPerFile = 3;
  size_t read = 0;
  size_t bars = 0;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    const std::string bytes = testkit::read_file(path);
    auto opened = PureBackend().open_bytes_with_password(bytes, "corpus", std::nullopt);
    if (!opened) continue;  // encrypted or refused: not the passes' input
    auto fx = testkit::PipelineFixture::open(bytes);
    if (!fx) continue;
    fx->ctx->page_count = std::min(fx->ctx->page_count, kPagesPerFile);
    EXPECT_EQ(labels_run_passes(*fx->ctx), "") << path.filename();
    ++read;
    for (const PaintedRect& r : fx->ctx->painted) {
      ++bars;
      EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) &&
                  std::isfinite(r.y1))
          << path.filename() << " page " << r.page;
      EXPECT_LT(r.x0, r.x1) << path.filename();
      EXPECT_LT(r.y0, r.y1) << path.filename();
      std::cout << fmt::format("{} page {}: {} '{}' [{:.1f} {:.1f} {:.1f} {:.1f}]\n",
                               path.filename().string(), r.page + 1, r.category, r.text, r.x0, r.y0,
                               r.x1, r.y1);
    }
    if (fx->ctx->painted.empty() || !testkit::kOracles) continue;
    const std::filesystem::path out = fx->save();
    ASSERT_FALSE(out.empty()) << path.filename();
    const testkit::ToolRun check =
        testkit::run_tool("qpdf --check " + testkit::shell_quote(out.string()));
    EXPECT_FALSE(check.status > 0 && check.status != 3) << path.filename() << check.output;
  }
  std::cout << fmt::format("{} files read, {} bars painted\n", read, bars);
  EXPECT_GT(read, 0U);
}

}  // namespace
}  // namespace velmora::engine
