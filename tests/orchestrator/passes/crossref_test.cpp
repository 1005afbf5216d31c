// The cross-reference pass over real documents: values found once are painted on every page that
// prints them again, in their printed letter case and spacing, and nothing else is touched.
#include "orchestrator/passes/crossref.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/run/pipeline.h"
#include "orchestrator/run/spine_text.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

using testkit::FixtureLine;
using testkit::PipelineFixture;

// Paints one detection the way the spine would (its rectangles on its page) and records it.
void crossref_test_seed(PipelineCtx& ctx, uint64_t page, std::string_view text,
                        std::string_view type) {
  auto flat = ctx.extract_page(page);
  ASSERT_TRUE(flat.has_value());
  const size_t at = flat->text.find(text);
  ASSERT_NE(at, std::string::npos) << text;
  PageIndex index(flat->text, flat->spans);
  const DetSpan det{std::string(text), std::string(type), at, at + text.size()};
  std::vector<PaintItem> items;
  for (const LineRect& r : detmap::line_rects_for_detection_in(index, det).first) {
    items.push_back({page, r, std::string(text), std::string(type)});
  }
  ASSERT_FALSE(items.empty()) << text;
  ASSERT_TRUE(ctx.paint_inner(items, {}, false).has_value());
  ctx.detections.push_back({std::string(text), std::string(type), page, at, at + text.size()});
}

// Only records a detection (no bar), as a label pass would have found it.
void crossref_test_detect(PipelineCtx& ctx, uint64_t page, std::string_view text,
                          std::string_view type) {
  ctx.detections.push_back({std::string(text), std::string(type), page, 0, 0});
}

size_t crossref_test_count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(CrossrefStageRecord, RangeOfTheFirstWholeWordOccurrence) {
  struct Case {
    std::string_view text;
    std::string_view literal;
    uint64_t start;
    uint64_t end;
  };
  const Case cases[] = {
      {"Smithson and Smith", "Smith", 13, 18},
      {"Smithson only", "Smith", 0, 5},  // no whole word: the first occurrence
      {"Hansm\u00FCller und m\u00FCller", "m\u00FCller", 16, 23},
      {"\u00C9Smith Smith", "Smith", 8, 13},
      {"231 54 7698", "231-54-7698", 0, 0},  // found only through a projection
      {"anything", "", 0, 0},
  };
  for (const Case& c : cases) {
    PageIndex index(c.text, {});
    std::vector<PipelineDetection> staged;
    std::set<std::pair<uint64_t, std::string>> keys;
    crossref::stage_record(staged, keys, 4, c.literal, "PERSON", index);
    ASSERT_EQ(staged.size(), 1U) << c.text;
    EXPECT_EQ(staged[0], (PipelineDetection{std::string(c.literal), "PERSON", 4, c.start, c.end}))
        << c.text << " / " << c.literal;
    // Once per page and literal, whatever the type.
    crossref::stage_record(staged, keys, 4, c.literal, "US_SSN", index);
    EXPECT_EQ(staged.size(), 1U);
  }
}

TEST(CrossrefRun, PropagatesEachKindOfLiteralAndLeavesLookalikes) {
  const std::string pdf = testkit::fixture_pdf_with_lines({
      {{72, 720, "Re: your account 4471 0092 3365"},
       {72, 700, "SSN 231-54-7698"},
       {72, 680, "Dear Ms Smith"},
       {72, 660, "Springfield, IL 62704"},
       {72, 640, "Born 01/02/1980"}},
      {{72, 720, "Ref 4471 0092 on file"},
       {72, 700, "Copy 231 54 7698 and 231-54-7698"},
       {72, 680, "SMITH and Smithson"},
       {72, 660, "Mail jsmith@example.com"},
       {72, 640, "Springfield, IL 62704"},
       {72, 620, "Code 62704"},
       {72, 600, "Again 01/02/1980"},
       {72, 580, "Serial 01/02/19801"},
       {72, 560, "Urbana, Il 62704 x"},
       {72, 540, "ILLINOIS 62704 y"}},
  });
  auto fx = PipelineFixture::open(pdf);
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  crossref_test_detect(ctx, 0, "4471 0092 3365", "BANK_ACCOUNT");
  crossref_test_detect(ctx, 0, "231-54-7698", "US_SSN");
  crossref_test_detect(ctx, 0, "Smith", "PERSON");
  crossref_test_detect(ctx, 0, "62704", "US_ADDRESS");
  crossref_test_detect(ctx, 0, "01/02/1980", "DATE_OF_BIRTH");

  auto report = crossref::run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->name, "crossref");
  // The account gives its leading groups as a second number literal.
  EXPECT_EQ(report->summary, "propagated 3 number(s) + 1 name(s) + 0 address(es) doc-wide");
  EXPECT_GT(report->painted_added, 0U);
  EXPECT_GT(report->detections_added, 0U);

  const auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  struct Case {
    std::string_view fragment;
    size_t count;
  };
  const Case cases[] = {
      {"4471", 0},
      {"0092", 0},
      {"7698", 0},
      {"Smith", 1},  // only inside Smithson and the e-mail address
      {"Smithson", 1},
      {"SMITH", 0},
      {"jsmith@example.com", 1},
      {"Code 62704", 1},   // alone on its line, so not taken for the ZIP
      {"62704", 3},        // that one, and after "Il" and "ILLINOIS"
      {"01/02/19801", 1},  // glued: some other number
      {"01/02/1980", 1},   // only inside the glued one
      {"Springfield, IL", 2},
      {"Dear Ms", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crossref_test_count(*text, c.fragment), c.count) << c.fragment << "\n" << *text;
  }
}

TEST(CrossrefRun, NameIsFoundInCapitalsBeyondAscii) {
  // WinAnsi bytes: \xC9 is É, \xDC is Ü, \xE9 is é, \xFC is ü.
  const std::string pdf = testkit::fixture_pdf_with_lines({
      {{72, 720, "Patient Jos\xE9 M\xFCller"}},
      {{72, 720, "JOS\xC9 M\xDCLLER, file 7"}},
  });
  auto fx = PipelineFixture::open(pdf);
  ASSERT_TRUE(fx);
  crossref_test_detect(*fx->ctx, 0, "Jos\u00E9 M\u00FCller", "PERSON");
  auto report = crossref::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(crossref_test_count(*text, "LLER"), 0U) << *text;
  EXPECT_EQ(crossref_test_count(*text, "ller"), 0U) << *text;
  EXPECT_EQ(crossref_test_count(*text, "file 7"), 1U) << *text;
}

// Each word of a name is searched alone, but a name word is often an ordinary word too: it is
// painted where it stands as the name (capitalised, in an address, beside other name words), not
// in lower-case running text, not heading a caption, not among ordinary words in capitals.
TEST(CrossrefRun, NameWordsArePaintedWhereTheyStandAsTheName) {
  const std::string pdf = testkit::fixture_pdf_with_lines({
      {{72, 720, "Client Grant Long"}},
      {{72, 720, "We grant a long extension"},
       {72, 700, "Grant Date 2021"},
       {72, 680, "TO GRANT ACCESS"},
       {72, 660, "Call Grant today"},
       {72, 640, "GRANT and LONG signed"},
       {72, 620, "Write g.long@example.com"},
       {72, 600, "Copy for grant long"}},
  });
  auto fx = PipelineFixture::open(pdf);
  ASSERT_TRUE(fx);
  crossref_test_detect(*fx->ctx, 0, "Grant Long", "PERSON");
  auto report = crossref::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  struct Case {
    std::string_view fragment;
    size_t count;
  };
  const Case cases[] = {
      {"We grant a long extension", 1},
      {"Grant Date 2021", 1},
      {"TO GRANT ACCESS", 1},
      {"Call Grant", 0},
      {"Call", 1},
      {"GRANT and", 0},
      {"LONG signed", 0},
      {"signed", 1},
      {"g.long@", 0},
      {"grant long", 0},  // the whole name, in whatever case
      {"Copy for", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crossref_test_count(*text, c.fragment), c.count) << c.fragment << "\n" << *text;
  }
}

TEST(CrossrefRun, AddressCopiesAndOtherSpellings) {
  const std::string pdf = testkit::fixture_pdf_with_lines({
      {{72, 720, "Ship to 123 North Main Street, Apt 4B"}, {72, 700, "P.O. Box 4512"}},
      {{72, 720, "Billing 123 North Main Street, Apt 4B"},
       {72, 700, "Home 123 N. Main St. #4B"},
       {72, 680, "Mail Post Office Box 4512"},
       {72, 660, "Account Summary"}},
  });
  auto fx = PipelineFixture::open(pdf);
  ASSERT_TRUE(fx);
  crossref_test_detect(*fx->ctx, 0, "123 North Main Street, Apt 4B", "US_ADDRESS");
  crossref_test_detect(*fx->ctx, 0, "P.O. Box 4512", "US_ADDRESS");
  auto report = crossref::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "propagated 0 number(s) + 0 name(s) + 2 address(es) doc-wide");
  const auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  for (const std::string_view gone : {"Main", "4B", "4512"}) {
    EXPECT_EQ(crossref_test_count(*text, gone), 0U) << gone << "\n" << *text;
  }
  for (const std::string_view kept : {"Billing", "Home", "Account Summary"}) {
    EXPECT_EQ(crossref_test_count(*text, kept), 1U) << kept << "\n" << *text;
  }
}

TEST(CrossrefRun, StagesOneDetectionForThePageThatGainedBars) {
  const std::string pdf = testkit::fixture_pdf_with_lines({
      {{72, 720, "SSN 231-54-7698"}},
      {{72, 720, "Nothing here"}},
      {{72, 720, "Summary 231-54-7698 and 231-54-7698"}},
  });
  auto fx = PipelineFixture::open(pdf);
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  crossref_test_seed(ctx, 0, "231-54-7698", "US_SSN");
  const size_t before = ctx.painted.size();

  auto report = crossref::run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "propagated 1 number(s) + 0 name(s) + 0 address(es) doc-wide");
  EXPECT_EQ(report->detections_added, 1U);
  EXPECT_EQ(report->painted_added, ctx.painted.size() - before);
  ASSERT_EQ(ctx.detections.size(), 2U);
  const PipelineDetection& staged = ctx.detections.back();
  EXPECT_EQ(staged.page, 2U);
  EXPECT_EQ(staged.text, "231-54-7698");
  EXPECT_EQ(staged.category, "US_SSN");
  EXPECT_EQ(staged.byte_end - staged.byte_start, 11U);
  for (const PaintedRect& p : std::span(ctx.painted).subspan(before)) EXPECT_EQ(p.page, 2U);

  // A second run finds everything painted: nothing staged, nothing new painted.
  auto again = crossref::run(ctx);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->detections_added, 0U);
  EXPECT_EQ(again->painted_added, 0U);
}

// An OCR source that claims every page and counts its reads.
class CrossrefCountingOcr : public OcrPageSource {
 public:
  explicit CrossrefCountingOcr(int* reads) : reads_(reads) {}
  bool reads_page(uint64_t /*page*/) const override { return true; }
  std::expected<FlatText, EngineError> read_page(uint64_t /*page*/) override {
    ++*reads_;
    return FlatText{};
  }
  std::map<uint64_t, uint64_t> page_words() const override { return {{0, 1}}; }

 private:
  int* reads_;
};

TEST(CrossrefRun, WithoutSearchableLiteralsReadsNoPage) {
  int reads = 0;
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "Hello"}}}),
                                  std::make_unique<CrossrefCountingOcr>(&reads));
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  crossref_test_detect(ctx, 0, "Wells Fargo Bank", "PERSON");
  crossref_test_detect(ctx, 0, "12 Elm St", "US_ADDRESS");  // an address source only
  auto report = crossref::run(ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary, "no propagatable literals");
  EXPECT_EQ(report->detections_added, 0U);
  EXPECT_EQ(report->painted_added, 0U);
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(ctx.page_cache.empty());
}

// A one-span OCR region reading `text` at (x, top), 6 pt per character and 10 pt high; `width`
// overrides each character's width.
RegionExtract crossref_test_region(uint64_t page, std::string text, std::string_view page_text,
                                   float x, float top, float width = 6) {
  RegionExtract region;
  region.page = page;
  region.page_key = spine::alnum_lower(page_text);
  FlatSpan span;
  span.text = text;
  span.font = "OCR";
  span.byte_end = text.size();
  span.char_end = text.size();
  span.size = 10;
  for (size_t i = 0; i < text.size(); ++i) {
    const float x0 = x + static_cast<float>(i) * width;
    span.chars.push_back({i, x0, x0 + width, top, top + 10});
  }
  span.bbox = {x, top, x + static_cast<float>(text.size()) * width, top + 10};
  region.text = text + "\n";
  region.spans.push_back(std::move(span));
  return region;
}

TEST(CrossrefRun, ImageRegionPaintsItsOwnCopy) {
  auto fx =
      PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}}));
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  crossref_test_seed(ctx, 0, "231-54-7698", "US_SSN");
  // The image shows the number too, far from the text line; the text copy does not hide it.
  ctx.regions.push_back(crossref_test_region(0, "Ref 231-54-7698", "SSN 231-54-7698", 300, 400));
  // A region whose span claims bytes past its text and one starting inside a character: no
  // lookup trusts them, nothing is painted there, and the run goes on.
  RegionExtract broken = crossref_test_region(0, "231-54-7698 \u00E9", "", 300, 600);
  broken.spans.front().byte_end = 400;
  broken.spans.push_back(broken.spans.front());
  broken.spans.back().byte_start = 13;
  broken.spans.back().byte_end = 14;
  ctx.regions.push_back(std::move(broken));
  auto report = crossref::run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const bool region_painted = std::ranges::any_of(ctx.painted, [](const PaintedRect& p) {
    return p.page == 0 && p.x0 >= 320 && p.x1 <= 392 && p.y0 >= 399 && p.y1 <= 411;
  });
  EXPECT_TRUE(region_painted);
  EXPECT_FALSE(std::ranges::any_of(ctx.painted, [](const PaintedRect& p) { return p.y0 > 590; }));
  EXPECT_EQ(report->detections_added, 1U);
}

// An OCR source that reads page 0 as the given text.
class CrossrefFixedOcr : public OcrPageSource {
 public:
  explicit CrossrefFixedOcr(FlatText page) : page_(std::move(page)) {}
  bool reads_page(uint64_t page) const override { return page == 0; }
  std::expected<FlatText, EngineError> read_page(uint64_t /*page*/) override { return page_; }
  std::map<uint64_t, uint64_t> page_words() const override { return {{0, 2}}; }

 private:
  FlatText page_;
};

TEST(CrossrefRun, ScannedPageSearchesItsOcrTextAndItsTextLayer) {
  // The OCR text reads the number at the top of the page; the page's (hidden) text layer holds
  // another copy lower down. Both are painted.
  RegionExtract ocr = crossref_test_region(0, "SSN 231-54-7698", "", 300, 100);
  auto fx =
      PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 300, "Ref 231-54-7698"}}}),
                            std::make_unique<CrossrefFixedOcr>(FlatText{ocr.text, ocr.spans}));
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  crossref_test_detect(ctx, 0, "231-54-7698", "US_SSN");
  auto report = crossref::run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const auto painted_near = [&](float top) {
    return std::ranges::count_if(
        ctx.painted, [&](const PaintedRect& p) { return p.y0 < top + 20 && p.y1 > top - 20; });
  };
  EXPECT_EQ(painted_near(100), 1);          // the OCR copy
  EXPECT_EQ(painted_near(792 - 300), 1);    // the text-layer copy (canonical frame, y downwards)
  EXPECT_EQ(report->detections_added, 1U);  // one per page and literal
}

TEST(CrossrefRun, RefusedBatchAddsNoDetection) {
  auto fx = PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}, {{72, 720, "none"}}}));
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  crossref_test_detect(ctx, 0, "231-54-7698", "US_SSN");
  // A region whose characters have no width to speak of: its copy cannot be covered, the batch is
  // refused.
  ctx.regions.push_back(crossref_test_region(1, "231-54-7698", "none", 300, 400, 0.0005F));
  auto report = crossref::run(ctx);
  ASSERT_FALSE(report.has_value());
  EXPECT_NE(report.error().message().find("CONTENT_UNREADABLE"), std::string::npos)
      << report.error().message();
  // Only the seeded detection: no claim for a copy that is still printed.
  EXPECT_EQ(ctx.detections.size(), 1U);
  EXPECT_TRUE(ctx.painted.empty());
}

}  // namespace
}  // namespace velmora::engine
