// The findings report: fields and their order over a real context, rectangles where a reader of
// the original page finds the words, and the filter and rounding of each record.
#include "orchestrator/entry/detect_only.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using detect_only::report_from_ctx;

// A detector that finds the given literals wherever they occur, so the fixture's bars do not hang
// on what the pattern recognizers happen to accept.
detect::Detector detect_literal_detector(std::vector<std::pair<std::string, std::string>> wanted) {
  return [wanted = std::move(wanted)](
             std::string_view text,
             uint32_t) -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    std::vector<detect::DetectionTuple> out;
    for (const auto& [literal, category] : wanted)
      for (size_t at = text.find(literal); at != std::string_view::npos;
           at = text.find(literal, at + literal.size()))
        out.push_back(detect::DetectionTuple{literal, category, at, at + literal.size()});
    return out;
  };
}

// xMin, yMin, xMax, yMax of the first word `word` in pdftotext's bounding-box listing of `pdf`
// (top-left coordinates of the displayed page).
std::optional<std::array<double, 4>> detect_word_box(const std::string& pdf_bytes,
                                                     const std::string& word) {
  testing_util::TempDir dir;
  const std::string path = dir.file("in.pdf");
  testing_util::write_file(path, pdf_bytes);
  auto run = testkit::run_tool("pdftotext -bbox " + testkit::shell_quote(path) + " -", 60);
  if (!run.ok()) return std::nullopt;
  // One listing line: <word xMin="…" yMin="…" xMax="…" yMax="…">word</word>.
  const std::string tail = ">" + word + "</word>";
  const size_t end = run.output.find(tail);
  if (end == std::string::npos) return std::nullopt;
  const size_t start = run.output.rfind("<word ", end);
  if (start == std::string::npos) return std::nullopt;
  const std::string tag = run.output.substr(start, end - start);
  std::array<double, 4> box{};
  const char* keys[] = {"xMin=\"", "yMin=\"", "xMax=\"", "yMax=\""};
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = tag.find(keys[i]);
    if (at == std::string::npos) return std::nullopt;
    box[i] = std::stod(tag.substr(at + std::string_view(keys[i]).size()));
  }
  return box;
}

TEST(DetectReportTest, RealContextGivesFieldsInOrderAtTheWordsPlaces) {
  const std::string pdf = testkit::fixture_pdf_with_lines(
      {{{72, 720, "SSN 231-54-7698"}, {300, 400, "Mail jane.roe@example.com"}}});
  auto fx = testkit::PipelineFixture::open(
      pdf, nullptr,
      detect_literal_detector(
          {{"231-54-7698", "US_SSN"}, {"jane.roe@example.com", "EMAIL_ADDRESS"}}));
  ASSERT_NE(fx, nullptr);
  auto seeded = fx->seed();
  ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
  PipelineCtx& ctx = *fx->ctx;
  ASSERT_EQ(ctx.detections.size(), 2U);
  ASSERT_EQ(ctx.painted.size(), 2U);
  const auto painted_before = ctx.painted;

  const detect_only::DetectReport report = report_from_ctx(ctx, "form.pdf", 1);
  EXPECT_EQ(ctx.painted, painted_before);
  ASSERT_EQ(report.findings.size(), 2U);

  // The preview's rectangles sit where a reader of the original finds the words.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"231-54-7698", "US_SSN"}, {"jane.roe@example.com", "EMAIL_ADDRESS"}};
  for (size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i].first);
    const auto box = detect_word_box(pdf, words[i].first);
    ASSERT_TRUE(box.has_value());
    const detect_only::Finding& f = report.findings[i];
    EXPECT_EQ(f.entity_type, words[i].second);
    EXPECT_NEAR(f.rect[0], (*box)[0], 1.5);
    EXPECT_NEAR(f.rect[2], (*box)[2], 1.5);
    EXPECT_LE(f.rect[1], (*box)[1] + 1.5);  // the bar covers the word's height
    EXPECT_GE(f.rect[3], (*box)[3] - 1.5);
    EXPECT_GT(f.rect[3], f.rect[1]);
  }

  auto json = report.to_json();
  ASSERT_TRUE(json.has_value());
  const std::string head =
      R"({"doc":"form.pdf","n_pages":1,"pages":[{"page":0,"width":612.0,"height":792.0}],)"
      R"("findings":[{"page":0,"rect":[)";
  EXPECT_EQ(json->rfind(head, 0), 0U) << *json;
  EXPECT_NE(json->find(R"(],"entity_type":"US_SSN"},{"page":0,"rect":[)"), std::string::npos)
      << *json;
  EXPECT_EQ(json->find("scanned_pages"), std::string::npos);
  EXPECT_TRUE(json->ends_with(R"("entity_type":"EMAIL_ADDRESS"}]})")) << *json;
}

TEST(DetectReportTest, RecordsAreFilteredAndRounded) {
  // Page 0 upright Letter; page 1 the same media box turned a quarter: displayed 792 x 612.
  testkit::PdfBuilder builder;
  builder.add_page();
  builder.add_page().rotate(90);
  auto fx = testkit::PipelineFixture::open(builder.build());
  ASSERT_NE(fx, nullptr);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    uint64_t page;
    std::array<float, 4> rect;
    std::string category;
    std::optional<std::array<float, 4>> finding;
  };
  const std::vector<Case> cases = {
      {"plain", 0, {72, 80, 144, 92}, "PERSON", std::array<float, 4>{72, 80, 144, 92}},
      {"halves to even",
       0,
       {10.125F, 10.135F, 20, 30},
       "PERSON",
       std::array<float, 4>{10.12F, 10.14F, 20, 30}},
      {"one point past the edge",
       0,
       {500, 10, 613, 20},
       "PERSON",
       std::array<float, 4>{500, 10, 613, 20}},
      {"1.5 points past the edge", 0, {500, 10, 613.5F, 20}, "PERSON", std::nullopt},
      {"too thin", 0, {100, 10, 100.005F, 20}, "PERSON", std::nullopt},
      {"not a number", 0, {kNaN, 10, 100, 20}, "PERSON", std::nullopt},
      {"wide only when turned", 1, {600, 10, 700, 20}, "", std::array<float, 4>{600, 10, 700, 20}},
      {"too tall when turned", 1, {10, 600, 20, 700}, "PERSON", std::nullopt},
      {"page without a size", 5, {10, 10, 20, 20}, "PERSON", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx->ctx->painted = {PaintedRect{"v", c.category, std::nullopt, c.page, c.rect[0], c.rect[1],
                                    c.rect[2], c.rect[3], false, 0}};
    const auto report = report_from_ctx(*fx->ctx, "r.pdf", 7);
    EXPECT_EQ(report.n_pages, 7U);
    ASSERT_EQ(report.pages.size(), 2U);              // pages 2 to 6 have no size to read
    EXPECT_FLOAT_EQ(report.pages[1].width, 612.0F);  // unrotated media box
    ASSERT_EQ(report.findings.size(), c.finding ? 1U : 0U);
    if (!c.finding) continue;
    EXPECT_EQ(report.findings[0].rect, *c.finding);
    EXPECT_EQ(report.findings[0].entity_type.has_value(), !c.category.empty());
  }
  fx->ctx->painted = {PaintedRect{"v", "", std::nullopt, 1, 600, 10, 700, 20, false, 0}};
  auto json = report_from_ctx(*fx->ctx, "r.pdf", 2).to_json();
  ASSERT_TRUE(json.has_value());
  EXPECT_NE(json->find(R"({"page":1,"rect":[600.0,10.0,700.0,20.0],"entity_type":null})"),
            std::string::npos)
      << *json;
}

}  // namespace
}  // namespace velmora::engine
