// The account label pass over pages laid out to the point (spans 10 pt tall, characters 5 pt
// wide) and painted for real: which captions govern which values, the entity type each caption
// gives, the limits of row and column, and the pure tests it is built from.
#include "orchestrator/labels/acctlabel.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "label_fixture.h"

namespace velmora::engine::acctlabel {
namespace {

using labeltest::GeomPage;

constexpr std::string_view kNone = "no label-governed account/policy/routing-number survivors";

// One span of a test page; pieces with the same y as the one before share its line.
struct AcctPiece {
  std::string text;
  float x = 0;
  float y = 0;
  bool column = false;  // stacked characters (rotated text)
};

GeomPage acct_page(const std::vector<AcctPiece>& pieces) {
  GeomPage g;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const AcctPiece& p = pieces[i];
    if (i > 0) {
      if (p.y == pieces[i - 1].y) {
        g.gap(" ");
      } else {
        g.newline();
      }
    }
    if (p.column) {
      g.add_column(p.text, p.x, p.y);
    } else {
      g.add(p.text, p.x, p.y);
    }
  }
  if (!pieces.empty()) g.newline();
  return g;
}

struct AcctOutcome {
  PassReport report;
  std::vector<PipelineDetection> detections;
  std::vector<PaintedRect> painted;
  std::vector<std::string> texts;  // each page's text
};

std::optional<AcctOutcome> acct_run(std::vector<GeomPage> pages) {
  std::vector<std::string> texts;
  for (const GeomPage& g : pages) texts.push_back(g.text);
  auto fx = labeltest::open_pages(std::move(pages));
  if (!fx) return std::nullopt;
  auto report = run(*fx->ctx);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message());
  if (!report) return std::nullopt;
  return AcctOutcome{*report, fx->ctx->detections, fx->ctx->painted, texts};
}

TEST(AcctlabelRun, ACaptionGovernsTheValueBesideOrBelowIt) {
  struct Case {
    std::string_view what;
    std::vector<AcctPiece> pieces;
    std::string_view literal;
    std::string_view entity;
    float x0, x1;  // the bar's extent: the token's, the caption left readable
  };
  const Case cases[] = {
      {"spaced groups are one token",
       {{"Account Number:", 72, 100}, {"4471 0092 3365", 152, 100}},
       "4471 0092 3365",
       "BANK_ACCOUNT",
       152,
       222},
      {"routing caption, nine digits",
       {{"Routing Number:", 72, 100}, {"021000021", 152, 100}},
       "021000021",
       "ROUTING_NUMBER",
       152,
       197},
      {"policy caption, prefixed value",
       {{"Policy No.", 72, 100}, {"HX-448172", 127, 100}},
       "HX-448172",
       "LABELED_ID",
       127,
       172},
      {"loan caption",
       {{"Loan ID", 72, 100}, {"88120457", 112, 100}},
       "88120457",
       "LABELED_ID",
       112,
       152},
      {"the prefix is part of the literal",
       {{"Account No.", 72, 100}, {"ACCT-12345678", 132, 100}},
       "ACCT-12345678",
       "BANK_ACCOUNT",
       132,
       197},
      {"caption of two spans (a label unit)",
       {{"Account", 72, 100}, {"Number:", 112, 100}, {"20417736", 152, 100}},
       "20417736",
       "BANK_ACCOUNT",
       152,
       192},
      {"value 250 pt right of the caption",
       {{"Account Number:", 72, 100}, {"31415926", 397, 100}},
       "31415926",
       "BANK_ACCOUNT",
       397,
       437},
      {"value under the caption, 18 pt below its bottom",
       {{"Acct #:", 72, 100}, {"55501234", 72, 128}},
       "55501234",
       "BANK_ACCOUNT",
       72,
       112},
      // The routing caption beside it comes first but passes over ten digits; the account
      // caption above governs through the column.
      {"ten digits beside a routing caption, under an account caption",
       {{"Routing No.", 72, 112}, {"1234567890", 132, 112}, {"Account No.", 132, 100}},
       "1234567890",
       "BANK_ACCOUNT",
       132,
       182},
      {"candidate of 40 characters",
       {{"Account Number:", 72, 100}, {"20417736 abcdefghijklmnopqrstuvwxyzabcde", 152, 100}},
       "20417736",
       "BANK_ACCOUNT",
       152,
       192},
      {"digit groups in separate spans (a digit run)",
       {{"Account No.", 72, 100}, {"123", 132, 100}, {"456", 152, 100}, {"789", 172, 100}},
       "123456789",
       "BANK_ACCOUNT",
       132,
       187},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = acct_run({acct_page(c.pieces)});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->detections.size(), 1u);
    const PipelineDetection& d = out->detections[0];
    EXPECT_EQ(d.text, c.literal);
    EXPECT_EQ(d.category, c.entity);
    EXPECT_EQ(d.page, 0u);
    ASSERT_EQ(out->painted.size(), 1u);
    const PaintedRect& bar = out->painted[0];
    EXPECT_EQ(bar.text, c.literal);
    EXPECT_EQ(bar.category, c.entity);
    EXPECT_FALSE(bar.contextual);
    EXPECT_EQ(bar.x0, c.x0);
    EXPECT_EQ(bar.x1, c.x1);
    EXPECT_EQ(out->report.name, "acctlabel");
    EXPECT_EQ(out->report.detections_added, 1u);
    EXPECT_EQ(out->report.painted_added, out->painted.size());
    EXPECT_EQ(out->report.summary, "1 label-governed account/policy/routing number(s) painted (" +
                                       std::to_string(out->painted.size()) + " rects)");
  }
}

TEST(AcctlabelRun, HitsCarryThePageBytesOfTheirValue) {
  struct Case {
    std::string_view what;
    std::vector<AcctPiece> pieces;
    std::string_view printed;  // the page bytes the hit must name
  };
  const Case cases[] = {
      {"a token inside a span",
       {{"Account Number:", 72, 100}, {"Ref ACCT-12345678", 152, 100}},
       "ACCT-12345678"},
      {"spaced groups",
       {{"Account Number:", 72, 100}, {"4471 0092 3365", 152, 100}},
       "4471 0092 3365"},
      // The run's text drops the separators, so its range is the members' range on the page.
      {"a digit run",
       {{"Account No.", 72, 100}, {"123", 132, 100}, {"-", 150, 100}, {"456", 160, 100}},
       "123 - 456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = acct_run({acct_page(c.pieces)});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->detections.size(), 1u);
    const PipelineDetection& d = out->detections[0];
    ASSERT_LE(d.byte_end, out->texts[0].size());
    EXPECT_EQ(out->texts[0].substr(d.byte_start, d.byte_end - d.byte_start), c.printed);
  }
}

TEST(AcctlabelRun, ValuesNoCaptionGoverns) {
  struct Case {
    std::string_view what;
    std::vector<AcctPiece> pieces;
  };
  const Case cases[] = {
      // The span's text does not end with the caption, and no other span is one.
      {"caption and value in one span", {{"Account Number: 123456789", 72, 100}}},
      {"value 251 pt right of the caption", {{"Account Number:", 72, 100}, {"31415926", 398, 100}}},
      {"hyphenated date", {{"Account Number:", 72, 100}, {"12-05-1990", 152, 100}}},
      {"spaced date", {{"Account Number:", 72, 100}, {"12 05 1990", 152, 100}}},
      {"ten digits beside a routing caption",
       {{"Routing Number:", 72, 100}, {"1234567890", 152, 100}}},
      {"a word between caption and value",
       {{"Account Number:", 72, 100}, {"see", 152, 100}, {"20417736", 172, 100}}},
      {"under the caption with 2 pt of overlap", {{"Acct #:", 72, 100}, {"55501234", 105, 112}}},
      {"under the caption, 19 pt below its bottom", {{"Acct #:", 72, 100}, {"55501234", 72, 129}}},
      {"candidate of 41 characters",
       {{"Account Number:", 72, 100}, {"20417736 abcdefghijklmnopqrstuvwxyzabcdef", 152, 100}}},
      {"rotated caption", {{"Acct#:", 72, 100, true}, {"20417736", 90, 125}}},
      // In the row, a digit run must be centred within the caption's height.
      {"digit run centred below the caption's bottom",
       {{"Account No.", 72, 100}, {"123", 132, 106}, {"456", 152, 106}, {"789", 172, 106}}},
      {"one repeated digit", {{"Account Number:", 72, 100}, {"111111111", 152, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = acct_run({acct_page(c.pieces)});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->detections.empty());
    EXPECT_TRUE(out->painted.empty());
    EXPECT_EQ(out->report.summary, kNone);
    EXPECT_EQ(out->report.detections_added, 0u);
    EXPECT_EQ(out->report.painted_added, 0u);
  }
}

TEST(AcctlabelRun, CaptionOfAtMost60TrimmedBytes) {
  // The caption's trimmed text is `bytes` long; white space around it does not count.
  for (const size_t bytes : {60U, 61U}) {
    SCOPED_TRACE(bytes);
    const std::string caption =
        "  " + std::string(bytes - std::string_view(" Account Number:").size(), 'x') +
        " Account Number:  ";
    const float value_x = 20 + 5 * static_cast<float>(caption.size()) + 5;
    auto out = acct_run({acct_page({{caption, 20, 100}, {"20417736", value_x, 100}})});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->detections.size(), bytes == 60 ? 1u : 0u);
  }
}

TEST(AcctlabelRun, TheFirstGoverningLabelGivesTheType) {
  struct Case {
    std::string_view what;
    std::vector<AcctPiece> pieces;
    std::string_view entity;
  };
  // Both captions govern the value, one through the column, one through the row. Page spans are
  // tried before label units, whatever the geometry.
  const Case cases[] = {
      {"account span above, policy unit beside",
       {{"Account Number:", 132, 100},
        {"Policy", 72, 112},
        {"No.", 107, 112},
        {"20417736", 132, 112}},
       "BANK_ACCOUNT"},
      {"policy span above, account unit beside",
       {{"Policy No.", 132, 100},
        {"Account", 52, 112},
        {"Number:", 92, 112},
        {"20417736", 132, 112}},
       "LABELED_ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = acct_run({acct_page(c.pieces)});
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->detections.size(), 1u);
    EXPECT_EQ(out->detections[0].category, c.entity);
  }
}

TEST(AcctlabelRun, EveryOccurrenceOnThePageIsPaintedAndPagesAreAddedUp) {
  // Page 0 prints the value again further down; page 1 is blank; page 2 has its own caption.
  std::vector<GeomPage> pages;
  pages.push_back(acct_page(
      {{"Account Number:", 72, 100}, {"20417736", 152, 100}, {"Transfer from 20417736", 72, 300}}));
  pages.push_back(GeomPage{});
  pages.push_back(acct_page({{"Policy #", 72, 100}, {"PX-990021", 117, 100}}));
  auto out = acct_run(std::move(pages));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->detections.size(), 2u);
  EXPECT_EQ(out->detections[0].page, 0u);
  EXPECT_EQ(out->detections[1].page, 2u);
  EXPECT_EQ(out->detections[1].text, "PX-990021");
  ASSERT_EQ(out->painted.size(), 3u);
  EXPECT_EQ(out->painted[0].page, 0u);
  EXPECT_EQ(out->painted[1].page, 0u);
  EXPECT_GT(out->painted[1].y0, 290);  // the second printing, not the caption's row
  EXPECT_EQ(out->report.summary,
            "2 label-governed account/policy/routing number(s) painted (3 rects)");
  EXPECT_EQ(out->report.painted_added, 3u);
}

TEST(AcctlabelRun, ADocumentWithoutCaptionsIsLeftAlone) {
  std::vector<GeomPage> pages;
  pages.push_back(acct_page({{"Statement period", 72, 100}, {"20417736", 172, 100}}));
  pages.push_back(GeomPage{});
  auto out = acct_run(std::move(pages));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->report.summary, kNone);
  EXPECT_TRUE(out->detections.empty());
  EXPECT_TRUE(out->painted.empty());
}

// The value's span disagrees with the page text (the text holds other bytes at its range), so
// the value cannot be found in the text: it is painted over its own token all the same.
TEST(AcctlabelRun, AValueTheTextDoesNotGiveBackIsPaintedOverItsToken) {
  GeomPage g = acct_page({{"Account Number:", 72, 100}, {"44710092", 172, 100}});
  const FlatSpan& value = g.spans[1];
  g.text.replace(value.byte_start, value.byte_end - value.byte_start, "########");
  auto out = acct_run({g});
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->detections.size(), 1U);
  EXPECT_EQ(out->detections[0].text, "44710092");
  ASSERT_EQ(out->painted.size(), 1U);
  EXPECT_EQ(out->painted[0].category, "BANK_ACCOUNT");
  EXPECT_LE(out->painted[0].x0, 172.5F);
  EXPECT_GE(out->painted[0].x1, 211.5F);
}

TEST(AcctlabelRun, APaintingRefusalIsThePassError) {
  // A value printed 0.005 pt tall: no bar can hide it, so painting refuses the whole call. The
  // hits are already recorded by then and stay.
  GeomPage page;
  page.add("Account Number:", 72, 100);
  page.gap(" ");
  page.add("20417736", 152, 105, 5, 0.005F);
  page.newline();
  auto fx = labeltest::open_pages({std::move(page)});
  ASSERT_NE(fx, nullptr);
  auto report = run(*fx->ctx);
  ASSERT_FALSE(report.has_value());
  EXPECT_NE(report.error().message().find("unpaintable-detection"), std::string::npos)
      << report.error().message();
  ASSERT_EQ(fx->ctx->detections.size(), 1u);
  EXPECT_EQ(fx->ctx->detections[0].text, "20417736");
  EXPECT_TRUE(fx->ctx->painted.empty());
}

// Sets REDACT_LABELGEOM_DEBUG for the test's lifetime.
class AcctlabelDebug : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("REDACT_LABELGEOM_DEBUG", "", 1); }
  void TearDown() override { ::unsetenv("REDACT_LABELGEOM_DEBUG"); }
};

TEST_F(AcctlabelDebug, LinesForLabelsCandidatesAndRejectedTokens) {
  GeomPage page = acct_page({{"Account Number:", 72, 100},
                             {"see", 152, 100},
                             {"20417736", 172, 100},
                             {"Date 12-05-1990", 72, 130}});
  ::testing::internal::CaptureStderr();
  auto out = acct_run({std::move(page)});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value());
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[acctlabel-debug]")) lines.push_back(line);
  }
  const std::vector<std::string> want = {
      R"([acctlabel-debug] p0 label "Account Number:" bbox=(72.0,100.0,147.0,110.0))",
      R"([acctlabel-debug] p0 candidate "20417736" in span "20417736" )"
      R"(bbox=(172.0,100.0,212.0,110.0) governs="Account Number:":true/row=true/intervening=true)",
      R"([acctlabel-debug] p0 token "12-05-1990" rejected by value_token_ok)",
  };
  EXPECT_EQ(lines, want);
}

TEST(AcctlabelValueTokenOk, ShapeOfAValue) {
  struct Case {
    std::string_view token;
    bool ok;
  };
  const Case cases[] = {
      {"12345", false},                 // five digits
      {"123456", true},                 // six, three different
      {"112211", false},                // two different digits
      {"12121212", false},              // alternating
      {"111111111", false},             // one repeated digit
      {"1234567890123456789", true},    // nineteen
      {"12345678901234567890", false},  // twenty
      {"12-05-1990", false},            // a hyphenated date
      {"1990-12-05", false},
      {"ACCT-12345678", true},
      {"4471 0092 3365", true},
  };
  for (const Case& c : cases) {
    auto ok = value_token_ok(c.token);
    ASSERT_TRUE(ok.has_value()) << c.token;
    EXPECT_EQ(*ok, c.ok) << c.token;
  }
}

TEST(AcctlabelCaptionEntity, CaptionsEndTheText) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> entity;
  };
  const Case cases[] = {
      {"Account Number:", "BANK_ACCOUNT"},
      {"Checking Acct. #", "BANK_ACCOUNT"},
      {"Account No.: (checking)", "BANK_ACCOUNT"},
      {"Account:   ", "BANK_ACCOUNT"},  // end-trimmed before matching
      {"Policy Number:", "LABELED_ID"},
      {"Mortgage No.", "LABELED_ID"},
      {"Loan #:", "LABELED_ID"},
      {"Routing Number", "ROUTING_NUMBER"},
      {"ABA/Routing #", "ROUTING_NUMBER"},
      {"RTN:", "ROUTING_NUMBER"},
      {"Número de ruta", "ROUTING_NUMBER"},
      {"Account Number: 123456789", std::nullopt},
      {"Accounting", std::nullopt},
      {"Account No.: (rrrrrrrrrrrrrrrrrrrrrrrrrrrrrr)",
       "BANK_ACCOUNT"},  // a remark of 30 characters
      {"Account No.: (rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto entity = caption_entity(c.text);
    ASSERT_TRUE(entity.has_value()) << c.text;
    EXPECT_EQ(*entity, c.entity) << c.text;
  }
}

TEST(AcctlabelCandidateTokens, SpacedGroupsOrValuePatternMatches) {
  struct Case {
    std::string_view text;
    bool page_span;
    std::vector<Token> want;
  };
  const Case cases[] = {
      {" 1234 5678 9012 ", true, {{1, 15}}},  // the trimmed text, whole
      {"12 05 1990", true, {}},               // a spaced date, and no group is long enough
      {"1111 2222", true, {}},                // spaced groups of two digits only
      {"ACCT-12345678", true, {{0, 13}}},
      {"ab-12345678", true, {{3, 11}}},  // a lower-case prefix is no prefix
      {"Ref 12345678 and 87654321", true, {{4, 12}, {17, 25}}},
      {"123456789", false, {{0, 9}}},
  };
  for (const Case& c : cases) {
    auto tokens = candidate_tokens(c.text, c.page_span);
    ASSERT_TRUE(tokens.has_value()) << c.text;
    EXPECT_EQ(*tokens, c.want) << c.text;
  }
}

TEST(AcctlabelTokenBox, CharactersOrAnEvenShareOfTheSpan) {
  GeomPage g;
  g.gap("xx");  // the span starts at byte 2
  FlatSpan laid = g.add("ab 12345678", 100, 50);
  // Token "12345678" at page bytes [5, 13): characters 3..10, 115 to 155.
  EXPECT_EQ(token_box(laid, false, 5, 13), (SpanBox{115, 50, 155, 60}));
  // A glyph without width reaches to where the next one starts.
  FlatSpan thin = laid;
  thin.chars[10].x1 = thin.chars[10].x0;
  EXPECT_EQ(token_box(thin, false, 5, 13), (SpanBox{115, 50, 155, 60}));
  thin.chars[9].x1 = thin.chars[9].x0;
  EXPECT_EQ(token_box(thin, false, 5, 12), (SpanBox{115, 50, 150, 60}));
  // No character boxes (an OCR word): the byte share of the span's width.
  FlatSpan ocr = laid;
  ocr.chars.clear();
  EXPECT_EQ(token_box(ocr, false, 5, 13), (SpanBox{115, 50, 155, 60}));
  // A NaN edge makes the characters unusable.
  FlatSpan bad = laid;
  bad.chars[4].x0 = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(token_box(bad, false, 5, 13), (SpanBox{115, 50, 155, 60}));
  // A digit-run unit's token is the unit.
  EXPECT_EQ(token_box(laid, true, 5, 13), laid.bbox);
}

}  // namespace
}  // namespace velmora::engine::acctlabel
