// The ZIP continuation pass: a ZIP code wrapped onto the line after an address's state is painted
// and recorded as part of the address, only when the state stands clear of the word before it and
// close after an address already detected on the page.
#include "orchestrator/forensics/zipcont.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/filters/us_state_names.h"
#include "orchestrator/forensics/zipcont_patterns.h"
#include "orchestrator/run/pipeline.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine::zipcont {
namespace {

using testkit::FixtureLine;
using testkit::PipelineFixture;

// Group 1 of the pattern is the state and group 2 the ZIP with its optional four-digit extension.
// The table pins what may stand between them: blanks, at most one separator and exactly one line
// break.
TEST(ZipcontPattern, StateAtLineEndThenZip) {
  // The constant is the text built from the state-name alternation.
  EXPECT_EQ(kWrapSpec.source, std::string(R"(\b((?i:)") +
                                  core::us_state_names::state_name_alternation() +
                                  R"()|[A-Z]{2})\b[ \t]*[/|,]?[ \t]*\n[ \t]*(\d{5}(?:-\d{4})?)\b)");
  struct Case {
    std::string_view text;
    std::string_view state;  // empty: no match
    std::string_view zip;
  };
  // Only the state names ignore case, so "new york" matches in lower case while a two-letter code
  // must be capitals. The extra blanks in "new   york" break the name, and "york" alone is neither
  // a name nor a code.
  const Case cases[] = {
      {"Springfield, IL\n62704", "IL", "62704"},
      {"Springfield, IL ,\t\n  62704-1234 rest", "IL", "62704-1234"},
      {"Springfield, IL /\n62704", "IL", "62704"},
      {"Springfield, IL |\n62704", "IL", "62704"},
      {"Springfield, IL //\n62704", "", ""},  // two separators
      {"Springfield, IL;\n62704", "", ""},    // another character
      {"Springfield, IL\n\n62704", "", ""},   // a blank line between
      {"Springfield, new   york\n10001", "", ""},
      {"Albany, new york\n10001", "new york", "10001"},
      {"Springfield, IL\n627041", "", ""},  // no word boundary after the ZIP
  };
  const types::Pattern wrap(kWrapSpec);
  for (const Case& c : cases) {
    auto m = wrap.find(c.text);
    ASSERT_TRUE(m.has_value()) << c.text;
    // The outer value says that the search itself ran, the inner one that it found a match; the
    // groups may be read only when both are there.
    EXPECT_EQ(m->has_value(), !c.state.empty()) << c.text;
    if (!m->has_value() || c.state.empty()) continue;
    EXPECT_EQ((*m)->group(c.text, 1), c.state) << c.text;
    EXPECT_EQ((*m)->group(c.text, 2), c.zip) << c.text;
  }
}

// The wrap pattern takes any two capitals as a state, so "XX" gets through it and has to be turned
// down by this lookup, which is case-sensitive.
TEST(ZipcontState, CodesAndPosition) {
  EXPECT_TRUE(is_state_code("IL"));
  EXPECT_TRUE(is_state_code("MP"));
  EXPECT_FALSE(is_state_code("il"));
  EXPECT_FALSE(is_state_code("XX"));
  struct Case {
    std::string_view text;
    std::string_view word;
    bool in_position;
  };
  // A two-letter code directly after a word or digit and a single space is not in position; a
  // comma, a bracket, a second space or the start of the text clears it. A full state name passes
  // even after one space. The accented letter counts as a word character although it is not ASCII.
  const Case cases[] = {
      {"Springfield, IL", "IL", true},
      {"Springfield IL", "IL", false},
      {"Springfield  IL", "IL", true},
      {"IL", "IL", true},
      {"   IL", "IL", true},
      {"(IL", "IL", true},
      {"7 IL", "IL", false},
      {"\u00E9 IL", "IL", false},
      {"Springfield Illinois", "Illinois", true},
  };
  for (const Case& c : cases) {
    const size_t at = c.text.rfind(c.word);
    EXPECT_EQ(state_in_position(c.text, at, c.word), c.in_position) << c.text;
  }
}

// A page: an address line (its part from the street on recorded as an address detection), filler
// lines, then the state line and the ZIP line.
struct ZipcontTestPage {
  std::string address;
  std::vector<std::string> filler;
  std::string state_line;  // empty: the address line ends with the state
  std::string zip;
};

// Builds one PDF page per entry, so an entry's index is also its page number. Lines start at y 720
// and step down by 14, which puts the ZIP at 706 when there is neither filler nor a state line.
std::string zipcont_test_pdf(const std::vector<ZipcontTestPage>& pages) {
  std::vector<std::vector<FixtureLine>> lines;
  for (const ZipcontTestPage& p : pages) {
    std::vector<FixtureLine> page;
    double y = 720;
    // The name in front keeps the address from starting at byte 0, so a detection's offsets have
    // to be real ones.
    page.push_back({72, y, "Jane Roe, " + p.address});
    for (const std::string& f : p.filler) page.push_back({72, y -= 14, f});
    if (!p.state_line.empty()) page.push_back({72, y -= 14, p.state_line});
    page.push_back({72, y - 14, p.zip});
    lines.push_back(std::move(page));
  }
  return testkit::fixture_pdf_with_lines(lines);
}

TEST(ZipcontRun, PaintsWrappedZipAfterAnAddressState) {
  // Five of these lines put more than 250 bytes between the end of the address on page 4 and its
  // state, too far for the state to belong to that address.
  const std::string filler(50, 'x');
  const std::vector<ZipcontTestPage> pages = {
      {"12 Elm St, Springfield, IL", {}, "", "62704"},  // taken
      {"14 Elm St Springfield IL", {}, "", "62711"},    // code after one space: not clear
      {"16 Elm St, Springfield, Illinois", {}, "", "62702-1234"},  // full name, ZIP+4
      {"18 Elm St, Springfield, XX", {}, "", "62713"},             // no state
      {"20 Elm St", {filler, filler, filler, filler, filler}, "Springfield, IL", "62715"},
      {"22 Elm St, Springfield, IL /", {}, "", "62707"},  // one separator
  };
  auto fx = PipelineFixture::open(zipcont_test_pdf(pages));
  ASSERT_TRUE(fx);
  // Detections carry byte offsets into the page's extracted text, so each address is looked up
  // there instead of its position being assumed.
  for (uint64_t p = 0; p < pages.size(); ++p) {
    auto flat = fx->ctx->extract_page(p);
    ASSERT_TRUE(flat.has_value());
    const size_t at = flat->text.find(pages[p].address);
    ASSERT_NE(at, std::string::npos) << flat->text;
    const uint64_t end = at + pages[p].address.size();
    fx->ctx->detections.push_back({pages[p].address, "US_ADDRESS", p, at, end});
  }
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->name, "zipcont");
  EXPECT_EQ(report->detections_added, 3U);
  // The number of bars per ZIP is left open; the summary is compared with whatever count the
  // report gives.
  EXPECT_GE(report->painted_added, 3U);
  EXPECT_EQ(report->summary,
            fmt::format("3 wrapped-ZIP continuation(s); {} painted", report->painted_added));
  std::vector<std::pair<std::string, uint64_t>> added;
  // One detection per page was put in beforehand, so everything from this index on was added by
  // the pass.
  for (size_t i = pages.size(); i < fx->ctx->detections.size(); ++i) {
    const PipelineDetection& d = fx->ctx->detections[i];
    EXPECT_EQ(d.category, "US_ADDRESS");
    // The recorded span covers the ZIP alone, without the state or the line break before it.
    EXPECT_EQ(d.byte_end - d.byte_start, d.text.size());
    added.emplace_back(d.text, d.page);
  }
  EXPECT_EQ(added, (std::vector<std::pair<std::string, uint64_t>>{
                       {"62704", 0}, {"62702-1234", 2}, {"62707", 5}}));

  const std::filesystem::path out = fx->save();
  ASSERT_FALSE(out.empty());
  auto text = testkit::pdftotext_raw_pages(out);
  ASSERT_TRUE(text.has_value());
  ASSERT_GE(text->size(), pages.size());
  for (uint64_t p = 0; p < pages.size(); ++p) {
    const bool taken = p == 0 || p == 2 || p == 5;
    const std::string zip5 = pages[p].zip.substr(0, 5);
    // Checks both directions: the ZIP is gone from pages 0, 2 and 5 and still readable on pages 1,
    // 3 and 4.
    EXPECT_EQ((*text)[p].find(zip5) == std::string::npos, taken) << p << ": " << (*text)[p];
    EXPECT_NE((*text)[p].find("Elm St"), std::string::npos) << p;
  }
  testkit::ToolRun dump = testkit::qdf_dump(out);
  ASSERT_TRUE(dump.ok());
  for (std::string_view gone : {"62704", "62702", "-1234", "62707"}) {
    EXPECT_EQ(dump.output.find(gone), std::string::npos) << gone;
  }
  // A ZIP that was not taken must show up in the dump; otherwise the searches above could pass
  // merely because the dump holds no readable text.
  EXPECT_NE(dump.output.find("62711"), std::string::npos);
}

TEST(ZipcontRun, NothingToContinue) {
  auto fx = PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Springfield, IL"}, {72, 706, "62704"}}}));
  ASSERT_TRUE(fx);
  // No address detection: the pass reads no page.
  fx->ctx->detections.push_back({"Jane Roe", "PERSON", 0, 0, 8});
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary, "no address detections \u2014 nothing to continue");
  EXPECT_EQ(report->detections_added, 0U);
  EXPECT_EQ(report->painted_added, 0U);
  // The empty cache shows that the pass returned before extracting a page.
  EXPECT_TRUE(fx->ctx->page_cache.empty());
  // An address before the state takes the ZIP; an anchor on a page the document lacks is passed
  // over.
  fx->ctx->detections.push_back({"Springfield", "LOCATION", 0, 0, 0});
  // The document has only page 0, so this anchor must not turn the run into an error.
  fx->ctx->detections.push_back({"Elsewhere", "LOCATION", 7, 0, 4});
  auto none = run(*fx->ctx);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(none->summary, "1 wrapped-ZIP continuation(s); 1 painted");
}

// OCR text of page 0 without any geometry.
class ZipcontTestOcr : public OcrPageSource {
 public:
  [[nodiscard]] bool reads_page(uint64_t page) const override { return page == 0; }
  [[nodiscard]] std::expected<FlatText, EngineError> read_page(uint64_t) override {
    // The empty second member leaves the text without glyph boxes, so a byte range in it cannot be
    // turned into an area to paint.
    return FlatText{"Jane Roe, 12 Elm St, Springfield, IL\n62704\n", {}};
  }
  [[nodiscard]] std::map<uint64_t, uint64_t> page_words() const override { return {}; }
};

TEST(ZipcontRun, ZipWithoutGlyphsIsNeitherRecordedNorPaintedAndDebugSaysWhy) {
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "Ledger"}}}),
                                  std::make_unique<ZipcontTestOcr>());
  ASSERT_TRUE(fx);
  // The address covers bytes 10 to 36, the state starts at 34 and the ZIP fills 37 to 42. State
  // and anchor therefore both pass, and the missing glyphs alone stop the ZIP.
  fx->ctx->detections.push_back({"12 Elm St, Springfield, IL", "US_ADDRESS", 0, 10, 36});
  ASSERT_EQ(setenv("REDACT_ZIPCONT_DEBUG", "", 1), 0);
  testing::internal::CaptureStderr();
  auto report = run(*fx->ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  // Cleared before the next ASSERT, which would leave the test on failure and keep the variable
  // set for later tests in the process.
  unsetenv("REDACT_ZIPCONT_DEBUG");
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "no wrapped-ZIP continuations found");
  EXPECT_EQ(fx->ctx->detections.size(), 1U);
  EXPECT_EQ(err,
            "[zipcont] p0 state=\"IL\"@34 zip=\"62704\"@37-42 in_position=true anchored=true\n"
            "[zipcont]   -> zip span unmapped (no glyphs), skip\n");
}

}  // namespace
}  // namespace velmora::engine::zipcont
