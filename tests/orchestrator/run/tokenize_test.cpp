// Labels on the finished bars: the text a reader extracts shows the label where the value was,
// one label per distinct value across pages, address lines grouped into one block, and a bar too
// narrow for its label widened with its record following.
#include "orchestrator/run/tokenize.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

using run::tokenize::label_entry;
using run::tokenize::plan_token_painters;

// Builds a record by hand, so a test can set bars directly without detection or painting.
// Coordinates are left, top, right, bottom with y growing downwards: in the address cases the next
// line of a block has the larger y0.
PaintedRect tok_rec(std::string text, std::string category, uint64_t page, float x0, float y0,
                    float x1, float y1) {
  return PaintedRect{
      std::move(text), std::move(category), std::nullopt, page, x0, y0, x1, y1, false, 0};
}

// (page, label) of every planned painter, in plan order.
std::vector<std::pair<uint64_t, std::string>> tok_labels(std::span<const PaintedRect> painted) {
  // A fresh registry per call starts numbering at 1 again, so the expected labels of one case do
  // not depend on the cases run before it.
  TokenRegistry registry;
  std::vector<std::pair<uint64_t, std::string>> out;
  // Plan order is not input order. Pages come out ascending even when the records list page 1
  // before page 0, and on a page the address labels follow the others.
  for (const auto& page : plan_token_painters(painted, registry))
    for (const TokenPainter& p : page.painters) out.emplace_back(page.page, p.text);
  return out;
}

using TokLabels = std::vector<std::pair<uint64_t, std::string>>;

// A detector that finds the given literals wherever they occur, so the fixture's bars do not hang
// on what the pattern recognizers happen to accept.
detect::Detector tok_literal_detector(std::vector<std::pair<std::string, std::string>> wanted) {
  // The closure owns the list, so the detector stays usable after this function returns.
  return [wanted = std::move(wanted)](
             std::string_view text,
             uint32_t) -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    std::vector<detect::DetectionTuple> out;
    // Hits come out literal by literal, not by position in the text. The search resumes after the
    // whole match, so hits of one literal do not overlap, and a literal must not be empty or the
    // loop would not advance. Offsets are half-open: a hit of 11 characters at 14 is reported as
    // 14 to 25.
    for (const auto& [literal, category] : wanted)
      for (size_t at = text.find(literal); at != std::string_view::npos;
           at = text.find(literal, at + literal.size()))
        out.push_back(detect::DetectionTuple{literal, category, at, at + literal.size()});
    return out;
  };
}

TEST(RunTokensTest, DrawnLabelsReplaceTheValueInTheSavedText) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines(
          {{{72, 720, "Applicant SSN 231-54-7698"}, {72, 690, "Mail jane.roe@example.com today"}},
           {{72, 720, "Again 231-54-7698 here"}}}),
      nullptr,
      tok_literal_detector({{"231-54-7698", "US_SSN"}, {"jane.roe@example.com", "EMAIL_ADDRESS"}}));
  ASSERT_NE(fx, nullptr);
  auto seeded = fx->seed();
  ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
  PipelineCtx& ctx = *fx->ctx;
  // Taken as a copy before rendering, which raises the counters in place. Both pages carry a bar,
  // so both counters must rise.
  const std::vector<uint64_t> stale_before = ctx.stale;
  run::tokenize::render_detected_tokens(ctx);
  EXPECT_GT(ctx.stale[0], stale_before[0]);
  EXPECT_GT(ctx.stale[1], stale_before[1]);

  const std::filesystem::path out = fx->save("tokens.pdf");
  ASSERT_FALSE(out.empty());
  // pdftotext counts pages from 1, while the records and the counters above count from 0. Reading
  // one page at a time shows that each page has its own label, which a search of the whole text
  // would not.
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    auto text = testkit::run_tool(fmt::format("pdftotext -f {0} -l {0} -enc UTF-8 {1} -", page,
                                              testkit::shell_quote(out.string())),
                                  60);
    ASSERT_TRUE(text.ok());
    // The same value on both pages carries the same label.
    EXPECT_NE(text.output.find("[SSN_1]"), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find("7698"), std::string::npos) << text.output;
    // A second SSN label would mean that the numbering restarted or went on per page instead of
    // being shared by value.
    EXPECT_EQ(text.output.find("[SSN_2]"), std::string::npos) << text.output;
  }
  auto all = fx->saved_text();
  ASSERT_TRUE(all.has_value());
  EXPECT_NE(all->find("[EMAIL_1]"), std::string::npos) << *all;
  EXPECT_EQ(all->find("jane.roe"), std::string::npos) << *all;
}

TEST(RunTokensTest, NarrowBarIsWidenedAndItsRecordFollows) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "Top"}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // A ten-point bar in empty space: "[NAME_1]" needs about 35 points.
  ctx.painted = {tok_rec("Al", "PERSON", 0, 100, 300, 110, 310)};
  run::tokenize::render_detected_tokens(ctx);
  ASSERT_EQ(ctx.token_overlays.size(), 1U);
  // Each overlay pairs the rectangle before widening with the one after it. The bar grows to the
  // right only: x0 stays at 100 while x1 moves from 110 to beyond 130.
  const auto& [before, after] = ctx.token_overlays[0];
  EXPECT_FLOAT_EQ(before.x1, 110.0F);
  EXPECT_GT(after.x1, 130.0F);
  EXPECT_FLOAT_EQ(after.x0, 100.0F);
  // The record must match the widened bar, or later users of the record would work with a
  // rectangle smaller than what is drawn.
  EXPECT_FLOAT_EQ(ctx.painted[0].x1, after.x1);
  auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("[NAME_1]"), std::string::npos) << *text;
}

TEST(RunTokensTest, WideningStopsAtTheDisplayedEdgeOfACroppedPage) {
  // The page shows 120 points of its 612-point media box: a bar that ends 10 points short of the
  // shown edge may grow to that edge and no further (past it, the label would be cut off).
  testkit::PdfBuilder b;
  b.add_page().crop_box({0, 0, 120, 792}).font().content("BT /F1 12 Tf 10 720 Td (Top) Tj ET");
  auto fx = testkit::PipelineFixture::open(b.build());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {tok_rec("Al", "PERSON", 0, 100, 300, 110, 310)};
  run::tokenize::render_detected_tokens(ctx);
  // This loop checks nothing when no overlay was made, so the record's own edge is checked after
  // it in either case.
  for (const auto& [before, after] : ctx.token_overlays) EXPECT_LE(after.x1, 120.0F);
  EXPECT_LE(ctx.painted[0].x1, 120.0F);
}

TEST(RunTokensTest, NoRecordsDrawNothing) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "Top"}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // The fixture is opened without seeding, so there are no painted records. Rendering must then
  // leave the document's edit generation and the page's counter as they were.
  const uint64_t generation = fx->doc.edit_generation;
  run::tokenize::render_detected_tokens(ctx);
  EXPECT_EQ(ctx.stale, std::vector<uint64_t>{0});
  EXPECT_EQ(fx->doc.edit_generation, generation);
  EXPECT_TRUE(ctx.token_overlays.empty());
}

TEST(RunTokensTest, AddressLinesGroupIntoBlocks) {
  struct Case {
    const char* name;
    std::vector<PaintedRect> painted;
    TokLabels labels;
  };
  // Lines join a block when they are on the same page, close vertically and overlap enough
  // horizontally. With 12-point lines the limit is 1.6 x 12 = 19.2: a gap of 120 - 112 = 8 joins,
  // 132 - 112 = 20 does not. In the side by side case the gap is only 2, but the shared span from
  // 142 to 172 is 30 of 100 points, which is too little. A LOCATION line joins address lines, an
  // SSN gets the same label with or without hyphens, and BRIDGE yields no painter.
  const std::vector<Case> cases = {
      {"three stacked lines, a fourth on the next page",
       {tok_rec("12 Elm St", "US_ADDRESS", 0, 72, 100, 200, 112),
        tok_rec("Springfield", "US_ADDRESS", 0, 72, 120, 190, 132),
        tok_rec("IL 62701", "LOCATION", 0, 72, 140, 150, 152),
        tok_rec("Apt 4", "US_ADDRESS", 1, 72, 100, 150, 112)},
       {{0, "[ADDR_1]"}, {0, "[ADDR_1]"}, {0, "[ADDR_1]"}, {1, "[ADDR_2]"}}},
      {"a gap past 1.6 line heights starts a new block",
       {tok_rec("12 Elm St", "US_ADDRESS", 0, 72, 100, 200, 112),
        tok_rec("Springfield", "US_ADDRESS", 0, 72, 132, 190, 144)},
       {{0, "[ADDR_1]"}, {0, "[ADDR_2]"}}},
      {"side by side with 30% overlap of the narrower line",
       {tok_rec("12 Elm St", "US_ADDRESS", 0, 72, 100, 172, 112),
        tok_rec("9 Oak Ave", "US_ADDRESS", 0, 142, 114, 242, 126)},
       {{0, "[ADDR_1]"}, {0, "[ADDR_2]"}}},
      {"other categories between address lines do not split them",
       {tok_rec("12 Elm St", "US_ADDRESS", 0, 72, 100, 200, 112),
        tok_rec("Jane Roe", "PERSON", 0, 300, 110, 360, 122),
        tok_rec("Springfield", "US_ADDRESS", 0, 72, 120, 190, 132)},
       {{0, "[NAME_1]"}, {0, "[ADDR_1]"}, {0, "[ADDR_1]"}}},
      {"one value on two pages, a category without a token",
       {tok_rec("231-54-7698", "US_SSN", 1, 72, 100, 150, 112),
        tok_rec("231547698", "US_SSN", 0, 72, 100, 150, 112),
        tok_rec("whatever", "BRIDGE", 0, 72, 300, 150, 312)},
       {{0, "[SSN_1]"}, {1, "[SSN_1]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tok_labels(c.painted), c.labels);
  }
}

TEST(RunTokensTest, LabelSizeFollowsTheBar) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float w;
    float h;
    std::string label;
    std::optional<float> size;  // none: no entry
  };
  // The room is the width less 4 points, and a character counts as half the size. At width 29 the
  // room is 25: 8 x 3.25 = 26 is too wide at 6.5, 8 x 3 = 24 fits at 6.0. At width 21 the room is
  // 17, so 4.5 (18) fails and 4.0 (16) fits. 4.0 is the floor: at 23.9 ten characters need 20 but
  // have 19.9, so there is no entry.
  const std::vector<Case> cases = {
      {24.0F, 3.0F, "[NAME_123]", 4.0F},  // 20 points of room hold ten characters at 4.0
      {23.9F, 3.0F, "[NAME_123]", std::nullopt}, {200.0F, 10.0F, "[NAME_1]", 6.5F},
      {30.0F, 10.0F, "[NAME_1]", 6.5F},  // 8 x 3.25 = 26 fits in 26
      {29.0F, 10.0F, "[NAME_1]", 6.0F},  // lowered one step
      {21.0F, 10.0F, "[NAME_1]", 4.0F},          {0.0F, 10.0F, "[NAME_1]", std::nullopt},
      {40.0F, 0.0F, "[NAME_1]", std::nullopt},   {40.0F, kNaN, "[NAME_1]", std::nullopt},
      {40.0F, 10.0F, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.label);
    const TokenPainter p{c.label, PaintRect{0, 50, 100, 50 + c.w, 100 + c.h, 0}, 0};
    const auto entry = label_entry(p);
    // Must stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(entry.has_value(), c.size.has_value());
    if (!entry) continue;
    EXPECT_FLOAT_EQ(entry->size, *c.size);
    EXPECT_FLOAT_EQ(entry->x, 52.0F);
    // The baseline lies 0.26 of the size below the bar's middle, so the glyphs look centred. For a
    // 10-point bar at size 6.5 that is 100 + 5 + 1.69 = 106.69.
    EXPECT_FLOAT_EQ(entry->y, 100 + c.h * 0.5F + *c.size * 0.26F);
    EXPECT_EQ(entry->text, c.label);
  }
}

}  // namespace
}  // namespace velmora::engine
