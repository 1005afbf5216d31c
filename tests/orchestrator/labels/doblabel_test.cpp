// The birth-date label pass: its caption, date, leader and city tests, the governance geometry
// (beside, below, far below a column of dates, stacked dates) on spans laid out to the point, and
// whole runs over blank pages whose bars go through the context's painting.
#include "orchestrator/labels/doblabel.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "label_fixture.h"
#include "orchestrator/labels/doblabel_patterns.h"

namespace velmora::engine::doblabel {
namespace {

using geomtest::GeomPage;

struct DobAt {
  std::string_view text;
  float x;
  float y;
  float cw = 5;  // character width; spans are 10 pt tall
};

// One page of spans in the given (page) order: a space between spans of one row, a line feed
// when the row changes.
GeomPage dob_page(std::initializer_list<DobAt> spans) {
  GeomPage p;
  float row = std::numeric_limits<float>::quiet_NaN();
  for (const DobAt& s : spans) {
    if (!p.spans.empty()) {
      if (s.y == row) {
        p.gap();
      } else {
        p.newline();
      }
    }
    p.add(s.text, s.x, s.y, s.cw);
    row = s.y;
  }
  p.newline();
  return p;
}

std::vector<std::string> dob_texts(const std::vector<DobValue>& values) {
  std::vector<std::string> out;
  for (const DobValue& v : values) out.push_back(v.text);
  return out;
}

std::vector<std::string> dob_values_of(const GeomPage& page) {
  auto values = page_values(page.spans, 0, false);
  EXPECT_TRUE(values.has_value()) << (values ? "" : values.error().message());
  return values ? dob_texts(*values) : std::vector<std::string>{};
}

using Texts = std::vector<std::string>;

TEST(DoblabelText, CaptionKinds) {
  using K = std::optional<DobCaptionKind>;
  constexpr K kDob = DobCaptionKind::Dob;
  constexpr K kCity = DobCaptionKind::CityOfBirth;
  const std::string sentence64 =
      "Applicants must show the date of birth printed on their passport";  // 64 characters
  const std::string sentence65 = sentence64 + ".";
  struct Case {
    std::string text;
    K want;
  };
  const Case cases[] = {
      {"Date of Birth:", kDob},
      {"  DOB  ", kDob},
      {"D.O.B.", kDob},
      {"Birthdate", kDob},
      {"birth date (mm/dd/yyyy)", kDob},
      {"Fecha de nacimiento", kDob},
      {"City of birth:", kCity},
      {"12b. Town or city of birth", kCity},
      {"city or town of birth :", kCity},
      {"Date of birth (city of birth, country)", kDob},
      {"City of birth (if born abroad)", std::nullopt},
      {"Dobson", std::nullopt},
      {"Adobe", std::nullopt},
      {"What is your date of birth?", std::nullopt},
      {"Please give your date of birth", std::nullopt},
      {"HAVE YOU ever used another date of birth", std::nullopt},
      {"If you know the birth date", std::nullopt},
      {"Did you give a DOB", std::nullopt},
      {"Were you told the DOB", std::nullopt},
      {sentence64, kDob},
      {sentence65, std::nullopt},
      {sentence65 + " ........", kDob},
      {sentence65 + " \u2026\u2026 ", kDob},
      // Only the leftmost leader counts: this one is followed by more text.
      {"Name .... " + sentence65 + " ....", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = caption_kind(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(DoblabelText, DateShapes) {
  struct Case {
    std::string_view text;
    bool date;
  };
  const Case cases[] = {
      {"03/14/1985", true},
      {"3-14-85", true},
      {"03.14.1985", true},
      {"03-14/1985", true},  // each separator on its own
      {" 03/14/1985 ", true},
      {"1985-03-14", true},
      {"1985-3-4", true},
      {"March 14, 1985", true},
      {"Mar. 14 1985", true},
      {"mar 14th, 1985", true},
      {"SEPT 3rd 1985", true},
      {"Jun 5, 1985", true},
      {"14 March 1985", true},
      {"14th-Mar-1985", true},
      {"14/mar/1985", true},
      {"14 Mar., 1985", true},
      {"03/14/1985;", true},
      {"03/14/1985,;", true},
      {"03/14/1985 ,", false},  // the space stays before the end
      {"1985/03/14", false},
      {"1985.03.14", false},
      {"03/14/198", false},
      {"03/14", false},
      {"123/14/1985", false},
      {"March 1985", false},
      {"14 March 85", false},
      {"Junee 5, 1985", false},
      {"March 14, 1985 (age 40)", false},
      {"DOB 03/14/1985", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto got = is_date_cell(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.date) << c.text;
  }
}

TEST(DoblabelText, LeadersAndCityNames) {
  const std::pair<std::string_view, bool> leaders[] = {
      {".....", true},       {". . . .", true}, {"\u2026\u2026", true}, {" .... ", true},
      {"...", false},        {"\u2026", false}, {"Name....", false},    {"....-", false},
      {".\t.\t.\t.", false},  // a tab is leader space for the pattern but not a leader character
  };
  for (const auto& [text, want] : leaders) {
    auto got = is_leader_only(text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
  const std::pair<std::string_view, bool> cities[] = {
      {"San Antonio", true},
      {"S\u00e3o Paulo", true},
      {"\u00cele-de-France", true},  // a non-ASCII capital
      {"O'Fallon", true},
      {"St. Louis", true},
      {"Birthplace", false},
      {"Saint Louis Park Mn Usa", false},  // five words
      {"Apt 4", false},
      {"new York", false},
      {"City of birth", false},  // a caption itself
      {"-Dash", false},
      {"", false},
  };
  for (const auto& [text, want] : cities) {
    auto got = is_city_value(text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(DoblabelText, TheDateTemplateHoldsTheMonthsTwice) {
  // The month alternation is written out twice in the date pattern; both copies must be this one.
  const std::string months =
      "(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|"
      "sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)";
  std::string tmpl =
      R"((?i)^(?:\d{1,2}[/\-.]\d{1,2}[/\-.](?:\d{4}|\d{2})|\d{4}-\d{1,2}-\d{1,2}|{}\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}|\d{1,2}(?:st|nd|rd|th)?[\s\-/]{}\.?[\s\-/,]+\d{4})$)";
  for (size_t at = tmpl.find("{}"); at != std::string::npos; at = tmpl.find("{}", at)) {
    tmpl.replace(at, 2, months);
    at += months.size();
  }
  EXPECT_EQ(kDateValueSpec.source, tmpl);
}

TEST(DoblabelGeometry, MembersInsideAByteRange) {
  std::vector<FlatSpan> spans(4);
  const uint64_t ranges[4][2] = {{10, 14}, {0, 4}, {5, 9}, {8, 6}};  // the last one runs backwards
  for (size_t i = 0; i < spans.size(); ++i) {
    spans[i].byte_start = ranges[i][0];
    spans[i].byte_end = ranges[i][1];
  }
  const DobSpanOrder order = span_order(spans);
  EXPECT_EQ(members_inside(spans, order, 0, 9), (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(members_inside(spans, order, 5, 14), (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(members_inside(spans, order, 1, 13), (std::vector<size_t>{2, 3}));
  EXPECT_TRUE(members_inside(spans, order, 11, 12).empty());
}

// The caption is span 0 and the cell the last span of each layout.
TEST(DoblabelGeometry, GovernanceBesideBelowAndFarBelow) {
  struct Case {
    std::string_view what;
    GeomPage page;
    bool city;
    bool governs;
  };
  const Case cases[] = {
      {"beside, 100 pt right", dob_page({{"Date of Birth:", 72, 100}, {"03/14/1985", 242, 100}}),
       false, true},
      {"beside, 420 pt right", dob_page({{"DOB", 20, 100}, {"03/14/1985", 455, 100}}), false, true},
      {"beside, past 420 pt and not below", dob_page({{"DOB", 20, 100}, {"03/14/1985", 456, 100}}),
       false, false},
      {"beside, a dot leader between",
       dob_page({{"Date of Birth", 72, 100}, {"..........", 160, 100}, {"03/14/1985", 242, 100}}),
       false, true},
      {"beside, a word between",
       dob_page({{"Date of Birth", 72, 100}, {"Sex", 180, 100}, {"03/14/1985", 242, 100}}), false,
       false},
      {"beside, overlapping the caption's right edge by 2 pt",
       dob_page({{"DOB:", 72, 100}, {"03/14/1985", 90, 100}}), false, true},
      {"below, 5 pt down", dob_page({{"Date of Birth", 72, 100}, {"03/14/1985", 72, 115}}), false,
       true},
      {"below, 22 pt down", dob_page({{"Date of Birth", 72, 100}, {"03/14/1985", 80, 132}}), false,
       true},
      {"below, 23 pt down: far, nothing between",
       dob_page({{"Date of Birth", 72, 100}, {"03/14/1985", 80, 133}}), false, true},
      {"below, 140 pt down", dob_page({{"Date of Birth", 72, 100}, {"03/14/1985", 72, 250}}), false,
       true},
      {"below, 141 pt down", dob_page({{"Date of Birth", 72, 100}, {"03/14/1985", 72, 251}}), false,
       false},
      {"below, under a date",
       dob_page({{"Date of Birth", 72, 100}, {"01/02/1990", 72, 125}, {"03/14/1985", 72, 140}}),
       false, true},
      {"below, under a word",
       dob_page({{"Date of Birth", 72, 100}, {"Pending", 72, 125}, {"03/14/1985", 72, 140}}), false,
       false},
      {"below, a word beside the column does not count",
       dob_page({{"Date of Birth", 72, 100}, {"Pending", 140, 125}, {"03/14/1985", 72, 140}}),
       false, true},
      {"below, left of the caption",
       dob_page({{"Date of Birth", 200, 100}, {"03/14/1985", 100, 115}}), false, false},
      {"city, beside", dob_page({{"City of birth:", 72, 100}, {"San Antonio", 200, 100}}), true,
       true},
      {"city, below", dob_page({{"City of birth", 72, 100}, {"San Antonio", 72, 115}}), true, true},
      {"city, 23 pt below", dob_page({{"City of birth", 72, 100}, {"San Antonio", 72, 133}}), true,
       false},
      {"city, under another city",
       dob_page({{"City of birth", 72, 100}, {"Austin", 72, 115}, {"San Antonio", 72, 130}}), true,
       false},
  };
  for (const Case& c : cases) {
    const std::span<const FlatSpan> spans = c.page.spans;
    const size_t last = spans.size() - 1;
    const DobCaption caption{
        {0}, &spans[0], c.city ? DobCaptionKind::CityOfBirth : DobCaptionKind::Dob};
    const DobCell cell{{last}, &spans[last]};
    auto got = governs(spans, caption, cell);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.governs) << c.what;
  }
}

TEST(DoblabelGeometry, PageValues) {
  struct Case {
    std::string_view what;
    GeomPage page;
    Texts want;
  };
  const Case cases[] = {
      {"a caption without a date",
       dob_page({{"Date of Birth:", 72, 100}, {"Unknown", 242, 100}}),
       {}},
      {"no caption", dob_page({{"Birthday party", 72, 100}, {"03/14/1985", 242, 100}}), {}},
      // Close enough to form one label unit with the caption: the unit is a caption itself, so
      // the date is one of its spans and never a value.
      {"a date right after the caption",
       dob_page({{"Date of Birth:", 72, 100}, {"03/14/1985", 147, 100}}),
       {}},
      {"a column of three dates under its header",
       dob_page({{"Date of Birth", 72, 100},
                 {"03/14/1985", 72, 115},
                 {"04/15/1986", 72, 130},
                 {"05/16/1987", 72, 145}}),
       {"03/14/1985", "04/15/1986", "05/16/1987"}},
      {"a column stops at a word",
       dob_page({{"Date of Birth", 72, 100},
                 {"03/14/1985", 72, 115},
                 {"Pending", 72, 130},
                 {"05/16/1987", 72, 145}}),
       {"03/14/1985"}},
      // The foot of the column comes first in page order: it is governed from afar, before the
      // date between is governed and stacks onto it.
      {"the foot of a column first",
       dob_page({{"Date of Birth", 72, 100}, {"05/16/1987", 72, 140}, {"03/14/1985", 72, 125}}),
       {"05/16/1987", "03/14/1985"}},
      {"a month-name date in two spans, read as one unit",
       dob_page({{"DOB", 72, 100}, {"March", 72, 115}, {"14, 1985", 105, 115}}),
       {"March 14, 1985"}},
      {"a city beside its caption",
       dob_page({{"City of birth:", 72, 100}, {"San Antonio", 200, 100}}),
       {"San Antonio"}},
      {"a city with digits", dob_page({{"City of birth:", 72, 100}, {"Apt 4", 200, 100}}), {}},
      // The first caption in caption order that governs a cell takes it; the other value is
      // governed by its own caption.
      {"two captions on one row",
       dob_page({{"DOB", 72, 100},
                 {"03/14/1985", 120, 100},
                 {"City of birth", 300, 100},
                 {"Austin", 400, 100}}),
       {"03/14/1985", "Austin"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dob_values_of(c.page), c.want) << c.what;
}

TEST(DoblabelGeometry, TheFirstRecordedValueWins) {
  // Two copies of a date under one caption, the second printed over the first (a text layer and
  // its OCR copy, say): both are governed, the one recorded first is kept.
  const GeomPage page =
      dob_page({{"Date of Birth", 72, 100}, {"03/14/1985", 72, 115}, {"04/15/1986", 74, 116}});
  EXPECT_EQ(dob_values_of(page), (Texts{"03/14/1985"}));
}

TEST(DoblabelGeometry, DebugLineNamesValueCaptionAndKind) {
  const GeomPage page = dob_page({{"Date of Birth:", 72, 100},
                                  {"03/14/1985", 242, 100},
                                  {"City of birth", 72, 200},
                                  {"San Antonio", 72, 215}});
  testing::internal::CaptureStderr();
  auto values = page_values(page.spans, 3, true);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(values.has_value()) << values.error().message();
  EXPECT_EQ(err,
            "[doblabel-debug] p3 \"03/14/1985\" governed by \"Date of Birth:\" (Dob)\n"
            "[doblabel-debug] p3 \"San Antonio\" governed by \"City of birth\" (CityOfBirth)\n");
  testing::internal::CaptureStderr();
  auto quiet = page_values(page.spans, 3, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DoblabelRun, DateBesideItsCaption) {
  auto fx =
      labeltest::open_pages({dob_page({{"Date of Birth:", 72, 100}, {"03/14/1985", 242, 100}})});
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  auto report = run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->name, "doblabel");
  EXPECT_EQ(report->summary, "1 birth date(s) recorded, 0 city-of-birth cell(s) (1 new rects)");
  EXPECT_EQ(report->detections_added, 1U);
  EXPECT_EQ(report->painted_added, 1U);
  ASSERT_EQ(ctx.detections.size(), 1U);
  EXPECT_EQ(ctx.detections[0], (PipelineDetection{"03/14/1985", "DATE_OF_BIRTH", 0, 15, 25}));
  ASSERT_EQ(ctx.painted.size(), 1U);
  const PaintedRect& bar = ctx.painted[0];
  EXPECT_EQ(bar.text, "03/14/1985");
  EXPECT_EQ(bar.category, "DATE_OF_BIRTH");
  EXPECT_FALSE(bar.contextual);
  // Over the value, clear of the caption.
  EXPECT_LE(bar.x0, 242.5F);
  EXPECT_GE(bar.x1, 291.5F);
  EXPECT_GT(bar.x0, 150.0F);
  EXPECT_LE(bar.y0, 100.5F);
  EXPECT_GE(bar.y1, 109.5F);
}

// The two spans of the date follow each other in the page text without a space, so the date as
// the unit reads it ("March 14, 1985") is nowhere in the text: its cell gets the bar.
TEST(DoblabelRun, DateTheTextDoesNotHoldIsPaintedOverItsCell) {
  GeomPage p;
  p.add("DOB", 72, 100);
  p.newline();
  p.add("March", 72, 115);
  p.add("14, 1985", 105, 115);
  p.newline();
  auto fx = labeltest::open_pages({p});
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(fx->ctx->detections.size(), 1U);
  EXPECT_EQ(fx->ctx->detections[0].text, "March 14, 1985");
  ASSERT_EQ(fx->ctx->painted.size(), 1U);
  const PaintedRect& bar = fx->ctx->painted[0];
  EXPECT_EQ(bar.category, "DATE_OF_BIRTH");
  EXPECT_LE(bar.x0, 72.5F);
  EXPECT_GE(bar.x1, 144.5F);
  EXPECT_LE(bar.y0, 115.5F);
  EXPECT_GE(bar.y1, 124.5F);
}

TEST(DoblabelRun, DateBelowAndCityBesideOverPages) {
  // Page 1 holds the date twice: every occurrence of a governed date is painted. Page 2 has no
  // caption.
  auto fx = labeltest::open_pages({
      dob_page({{"City of birth:", 72, 100}, {"San Antonio", 200, 100}}),
      dob_page({{"Birth date", 72, 100}, {"1985-03-14", 72, 115}, {"Copy: 1985-03-14", 72, 400}}),
      dob_page({{"03/14/1985", 72, 100}}),
  });
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  auto report = run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "1 birth date(s) recorded, 1 city-of-birth cell(s) (3 new rects)");
  EXPECT_EQ(report->detections_added, 1U);
  EXPECT_EQ(report->painted_added, 3U);
  ASSERT_EQ(ctx.detections.size(), 1U);
  EXPECT_EQ(ctx.detections[0], (PipelineDetection{"1985-03-14", "DATE_OF_BIRTH", 1, 11, 21}));
  ASSERT_EQ(ctx.painted.size(), 3U);
  EXPECT_EQ(ctx.painted[0].category, "DATE_OF_BIRTH");
  EXPECT_EQ(ctx.painted[0].page, 1U);
  EXPECT_EQ(ctx.painted[1].category, "DATE_OF_BIRTH");
  EXPECT_EQ(ctx.painted[1].page, 1U);
  EXPECT_FALSE(ctx.painted[0].contextual);
  const PaintedRect& city = ctx.painted[2];
  EXPECT_EQ(city.text, "San Antonio");
  EXPECT_EQ(city.category, "LOCATION");
  EXPECT_EQ(city.page, 0U);
  EXPECT_TRUE(city.contextual);
}

TEST(DoblabelRun, NothingGovernedReportsZeros) {
  auto fx = labeltest::open_pages({dob_page({{"Date of Birth:", 72, 100}, {"Unknown", 242, 100}}),
                                   dob_page({{"Invoice 03/14/1985", 72, 100}})});
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  auto report = run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "0 birth date(s) recorded, 0 city-of-birth cell(s) (0 new rects)");
  EXPECT_EQ(report->detections_added, 0U);
  EXPECT_EQ(report->painted_added, 0U);
  EXPECT_TRUE(ctx.detections.empty());
  EXPECT_TRUE(ctx.painted.empty());
}

TEST(DoblabelRun, ARefusedBarEndsThePassAfterTheDetections) {
  // The date's characters have no width to speak of: no bar can hide it, painting refuses, and
  // the detection recorded before painting stays.
  auto fx = labeltest::open_pages(
      {dob_page({{"Date of Birth:", 72, 100}, {"03/14/1985", 242, 100, 0.0005F}})});
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  auto report = run(ctx);
  ASSERT_FALSE(report.has_value());
  EXPECT_NE(report.error().message().find("CONTENT_UNREADABLE"), std::string::npos)
      << report.error().message();
  ASSERT_EQ(ctx.detections.size(), 1U);
  EXPECT_EQ(ctx.detections[0].text, "03/14/1985");
  EXPECT_TRUE(ctx.painted.empty());
}

}  // namespace
}  // namespace velmora::engine::doblabel
