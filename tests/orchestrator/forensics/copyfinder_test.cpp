// The copy finder over printed lines, checked against pdftotext's word boxes: spacing ignored on
// both sides, case kept, whole tokens only (digits and letters around a number, letters around
// a word), every copy of a line in order with overlaps, and nothing for an absent, blank or
// unreadable value or page.
#include "orchestrator/forensics/copyfinder.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

struct CftCase {
  const char* name;
  std::string line;
  std::string value;
  // Each copy as the first and last pdftotext word it spans.
  std::vector<std::pair<size_t, size_t>> copies;
};

using CftRect = std::array<float, 4>;

// The copy's box against the words it spans: the same left and right edges, and a middle
// inside their vertical extent (pdftotext sizes words by the font's ascent and descent).
void cft_expect_box(const CftRect& got, const testkit::BboxPage& page, size_t first, size_t last) {
  ASSERT_LT(last, page.words.size());
  const testkit::BboxWord& a = page.words[first];
  const testkit::BboxWord& b = page.words[last];
  EXPECT_NEAR(got[0], a.x0, 0.6);
  EXPECT_NEAR(got[2], b.x1, 0.6);
  const double mid = (got[1] + got[3]) / 2;
  EXPECT_GT(mid, a.y0);
  EXPECT_LT(mid, a.y1);
}

TEST(ResidueFindCopies, EveryWholeTokenCopyOnItsLine) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  const std::vector<CftCase> cases = {
      {"two copies in line order", "Jane Doe paid Jane", "Jane", {{0, 0}, {3, 3}}},
      {"spaced value, unspaced print", "ID 123456789", "123 45 6789", {{1, 1}}},
      {"unspaced value, spaced print", "ID 123 45 6789 end", "123456789", {{1, 3}}},
      {"case kept", "JANE DOE", "Jane", {}},
      {"inside a longer number", "9123456789", "123456789", {}},
      {"number after a letter", "A123456789", "123456789", {}},
      {"inside a longer word", "Janet", "Jane", {}},
      {"overlapping copies", "12 12 12", "12 12", {{0, 1}, {1, 2}}},
      {"absent value", "Acct 42", "99", {}},
  };
  std::vector<std::vector<testkit::FixtureLine>> pages;
  for (const CftCase& c : cases) pages.push_back({{72, 700, c.line}});
  const std::string pdf = testkit::fixture_pdf_with_lines(pages);
  testing_util::TempDir dir;
  const std::string path = dir.file("lines.pdf");
  testing_util::write_file(path, pdf);
  const testkit::ToolRun bbox =
      testkit::run_tool("pdftotext -bbox -enc UTF-8 " + testkit::shell_quote(path) + " -");
  ASSERT_TRUE(bbox.ok());
  const std::vector<testkit::BboxPage> oracle = testkit::parse_bbox_html(bbox.output);
  ASSERT_EQ(oracle.size(), cases.size());
  auto fx = testkit::PipelineFixture::open(pdf);
  ASSERT_TRUE(fx);
  auto doc = fx->doc.doc.read();
  for (uint32_t p = 0; p < cases.size(); ++p) {
    const CftCase& c = cases[p];
    SCOPED_TRACE(c.name);
    const std::vector<CftRect> got = residue::find_copies(*doc, p, c.value);
    ASSERT_EQ(got.size(), c.copies.size());
    for (size_t i = 0; i < got.size(); ++i)
      cft_expect_box(got[i], oracle[p], c.copies[i].first, c.copies[i].second);
  }
}

TEST(ResidueFindCopies, TokenEdgesDependOnTheValue) {
  // A word may touch a digit; a number may touch neither a digit nor a letter, but punctuation
  // and non-letters are edges for both.
  struct Case {
    std::string line;
    std::string value;
    size_t copies;
  };
  const std::vector<Case> cases = {
      {"Jane7 Jane", "Jane", 2},  {"7Jane", "Jane", 1},      {"Janes", "Jane", 0},
      {"x12345", "12345", 0},     {"(12345)", "12345", 1},   {"12345-6789", "12345", 1},
      {"123456", "12345", 0},     {"A-12345", "A-12345", 1}, {"BA-12345", "A-12345", 0},
      {"9A-12345", "A-12345", 1},
  };
  std::vector<std::vector<testkit::FixtureLine>> pages;
  for (const Case& c : cases) pages.push_back({{72, 700, c.line}});
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(pages));
  ASSERT_TRUE(fx);
  auto doc = fx->doc.doc.read();
  for (uint32_t p = 0; p < cases.size(); ++p) {
    SCOPED_TRACE(cases[p].line + " / " + cases[p].value);
    EXPECT_EQ(residue::find_copies(*doc, p, cases[p].value).size(), cases[p].copies);
  }
}

TEST(ResidueFindCopies, BlankValueAndUnreadablePageGiveNothing) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 700, "a b"}}}));
  ASSERT_TRUE(fx);
  auto doc = fx->doc.doc.read();
  EXPECT_TRUE(residue::find_copies(*doc, 0, "").empty());
  EXPECT_TRUE(residue::find_copies(*doc, 0, " \t\xC2\xA0 ").empty());
  EXPECT_TRUE(residue::find_copies(*doc, 7, "a").empty());
  EXPECT_EQ(residue::find_copies(*doc, 0, "a b").size(), 1U);
}

}  // namespace
}  // namespace velmora::engine
