// Bridges between neighbouring bars of one value: the gap limits, the band and cell rules, rows
// and columns, and the bars the pass must not order (coordinates that are not finite), over a
// real document so that the bridges go through the context's painting.
#include "orchestrator/passes/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

// Puts hand-made bars into a pipeline context, runs the bridge pass and compares the rectangles it
// appends, its counts and its summary with a table. The clustering underneath is tested on bare
// rectangles. The last test goes the whole way: it finds two words in a real page, paints them,
// bridges them and reads the saved document back. In the tables the bars go straight into the
// context's list, so only the bridges themselves are painted.
constexpr float kBridgeTestNaN = std::numeric_limits<float>::quiet_NaN();

// The braces fill PaintedRect by position, so a field added to or moved in that struct has to be
// followed here.
PaintedRect bridge_bar(std::string text, std::string category, float x0, float y0, float x1,
                       float y1, uint64_t page = 0) {
  return PaintedRect{
      std::move(text), std::move(category), std::nullopt, page, x0, y0, x1, y1, false, 0};
}

// Literal, category, page and height are fixed, so two of these bars differ only in x and a row of
// the table tests the gap alone.
PaintedRect bridge_ssn(float x0, float x1) { return bridge_bar("231", "US_SSN", x0, 100, x1, 112); }

// In the table kind 0 stands for a bridge between bars side by side and kind 1 for one between
// bars above each other.
struct BridgeWant {
  float x0, y0, x1, y1;
  uint8_t kind;
};

// The second page is there for the test that puts two bars on different pages.
std::unique_ptr<testkit::PipelineFixture> bridge_fixture() {
  return testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Page one", 12}}, {{72, 720, "Page two", 12}}}));
}

TEST(BridgePass, CandidatesBetweenNeighbours) {
  using Bars = std::vector<PaintedRect>;
  using Wants = std::vector<BridgeWant>;
  struct Case {
    std::string_view what;
    Bars bars;
    // Cells keep a bridge from crossing a comb. Bars at 100–110 and 112–122, each within its own
    // cell, stay apart although the gap is only 2 points; with the second cell gone, the same bars
    // get a bridge from 109.5 to 112.5.
    std::vector<FormBoxBar> cells;
    Wants want;
  };
  // Bars with one literal are joined up to a gap of 15 points; bars that share only the category
  // are joined at 8 but no longer at 12. A bridge reaches half a point into both bars: a gap from
  // 150 to 160 gives 149.5 to 160.5. Across the gap it covers both bars, so heights 100–112 and
  // 102–114 give 100–114. A gap of half a point gets no bridge. Stacked bars are joined when tall
  // and narrow (10 by 40), not when wide (50 by 10).
  const Case cases[] = {
      {"10 pt, one literal",
       {bridge_ssn(100, 150), bridge_ssn(160, 200)},
       {},
       {{149.5f, 100, 160.5f, 112, 0}}},
      {"15 pt, one literal",
       {bridge_ssn(100, 150), bridge_ssn(165, 200)},
       {},
       {{149.5f, 100, 165.5f, 112, 0}}},
      {"15.01 pt", {bridge_ssn(100, 150), bridge_ssn(165.01f, 200)}, {}, {}},
      {"8 pt, one category",
       {bridge_bar("231", "US_SSN", 100, 100, 150, 112),
        bridge_bar("54", "US_SSN", 158, 100, 200, 112)},
       {},
       {{149.5f, 100, 158.5f, 112, 0}}},
      {"12 pt, one category",
       {bridge_bar("231", "US_SSN", 100, 100, 150, 112),
        bridge_bar("54", "US_SSN", 162, 100, 200, 112)},
       {},
       {}},
      {"empty literals use the category limit",
       {bridge_bar("", "US_SSN", 100, 100, 150, 112), bridge_bar("", "US_SSN", 158, 100, 200, 112)},
       {},
       {{149.5f, 100, 158.5f, 112, 0}}},
      {"one literal, two categories",
       {bridge_bar("231", "US_SSN", 100, 100, 150, 112),
        bridge_bar("231", "EIN", 155, 100, 200, 112)},
       {},
       {}},
      {"0.5 pt", {bridge_ssn(100, 150), bridge_ssn(150.5f, 200)}, {}, {}},
      {"overlapping", {bridge_ssn(100, 150), bridge_ssn(140, 200)}, {}, {}},
      {"three bars, two bridges",
       {bridge_ssn(100, 150), bridge_ssn(210, 250), bridge_ssn(160, 200)},
       {},
       {{149.5f, 100, 160.5f, 112, 0}, {199.5f, 100, 210.5f, 112, 0}}},
      {"rows chain",
       {bridge_bar("231", "US_SSN", 100, 100, 150, 112),
        bridge_bar("231", "US_SSN", 160, 102, 200, 114),
        bridge_bar("231", "US_SSN", 210, 104, 250, 116)},
       {},
       {{149.5f, 100, 160.5f, 114, 0}, {199.5f, 102, 210.5f, 116, 0}}},
      {"edges more than 3 pt apart",
       {bridge_bar("231", "US_SSN", 100, 100, 150, 112),
        bridge_bar("231", "US_SSN", 160, 104, 200, 116)},
       {},
       {}},
      {"two cells of a comb",
       {bridge_ssn(100, 110), bridge_ssn(112, 122)},
       {{0, 99, 98, 111, 113}, {0, 111, 98, 123, 113}},
       {}},
      {"a bar outside every cell",
       {bridge_ssn(100, 110), bridge_ssn(112, 122)},
       {{0, 99, 98, 111, 113}},
       {{109.5f, 100, 112.5f, 112, 0}}},
      {"column of tall bars",
       {bridge_bar("Jane", "PERSON", 100, 100, 110, 140),
        bridge_bar("Jane", "PERSON", 101, 146, 111, 186)},
       {},
       {{100, 139.5f, 111, 146.5f, 1}}},
      {"wide bars stacked form no column",
       {bridge_bar("Jane", "PERSON", 100, 100, 150, 110),
        bridge_bar("Jane", "PERSON", 100, 116, 150, 126)},
       {},
       {}},
      // A bar without a finite box has no place along the line: the bars around it still meet.
      {"bar with NaN edge between",
       {bridge_ssn(100, 150), bridge_bar("231", "US_SSN", kBridgeTestNaN, 100, 155, 112),
        bridge_ssn(160, 200)},
       {},
       {{149.5f, 100, 160.5f, 112, 0}}},
      {"bar with infinite edge",
       {bridge_ssn(100, 150),
        bridge_bar("231", "US_SSN", 160, 100, 200, std::numeric_limits<float>::infinity())},
       {},
       {}},
  };
  for (const auto& c : cases) {
    // Each row needs its own document, because the pass paints into it and appends to the
    // context's list.
    auto fx = bridge_fixture();
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    ctx.painted = c.bars;
    ctx.form_box_bars = c.cells;
    auto report = bridge::run(ctx);
    ASSERT_TRUE(report.has_value()) << c.what << ": " << report.error().message();
    EXPECT_EQ(report->name, "bridge");
    EXPECT_EQ(report->detections_added, 0u);
    EXPECT_EQ(report->painted_added, c.want.size()) << c.what;
    if (c.want.empty()) {
      EXPECT_EQ(report->summary, "no same-literal intra-PII gaps to bridge") << c.what;
    } else {
      // Both numbers come from the same count: in these rows every candidate pair ends up as a
      // painted bridge.
      EXPECT_EQ(report->summary, "bridged " + std::to_string(c.want.size()) +
                                     " same-literal intra-PII gap(s) (" +
                                     std::to_string(c.want.size()) + " candidate pair(s))")
          << c.what;
    }
    // Asserted, not expected, since the loop below indexes the list up to this size.
    ASSERT_EQ(ctx.painted.size(), c.bars.size() + c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) {
      // Bridges come after the original bars and from left to right, whatever the order of the
      // input: bars starting at 100, 210 and 160 give the bridge at 149.5 first, then the one at
      // 199.5.
      const PaintedRect& got = ctx.painted[c.bars.size() + i];
      const BridgeWant& w = c.want[i];
      EXPECT_FLOAT_EQ(got.x0, w.x0) << c.what;
      EXPECT_FLOAT_EQ(got.y0, w.y0) << c.what;
      EXPECT_FLOAT_EQ(got.x1, w.x1) << c.what;
      EXPECT_FLOAT_EQ(got.y1, w.y1) << c.what;
      EXPECT_EQ(got.kind, w.kind) << c.what;
      // When the literals differ, the bridge takes that of the left bar: "231" beside "54" gives
      // "231".
      EXPECT_EQ(got.text, c.bars[0].text) << c.what;
      EXPECT_EQ(got.category, c.bars[0].category) << c.what;
    }
  }
}

TEST(BridgePass, NothingToBridge) {
  struct Case {
    std::vector<PaintedRect> bars;
    std::string_view summary;
  };
  // Fewer than two bars end the pass with a summary of its own. The last row has two bars 10
  // points apart, a gap that would be bridged on one page, but they lie on pages 0 and 1.
  const Case cases[] = {
      {{}, "no bridge (fewer than 2 painted rects)"},
      {{bridge_ssn(100, 150)}, "no bridge (fewer than 2 painted rects)"},
      {{bridge_ssn(100, 150), bridge_bar("231", "US_SSN", 160, 100, 200, 112, 1)},
       "no same-literal intra-PII gaps to bridge"},
  };
  for (const auto& c : cases) {
    auto fx = bridge_fixture();
    ASSERT_NE(fx, nullptr);
    fx->ctx->painted = c.bars;
    auto report = bridge::run(*fx->ctx);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->summary, c.summary);
    EXPECT_EQ(report->painted_added, 0u);
    EXPECT_EQ(fx->ctx->painted.size(), c.bars.size());
  }
}

// The starts 100, 102 and 104 form one row although the outer two are 4 points apart, since each
// is close to the next. NaN compares false with every number and would upset a sort, so its bar
// has to end up in a cluster of its own.
TEST(BridgeCluster, SweepJoinsChainsAndLeavesNonFiniteKeysAlone) {
  const std::vector<PaintedRect> rects{
      bridge_bar("", "", 0, 100, 10, 112), bridge_bar("", "", 0, 300, 10, 312),
      bridge_bar("", "", 0, kBridgeTestNaN, 10, 112), bridge_bar("", "", 0, 102, 10, 114),
      bridge_bar("", "", 0, 104, 10, 116)};
  // These pointers refer into rects, which must neither grow nor go away while they are in use.
  std::vector<const PaintedRect*> refs;
  for (const auto& r : rects) refs.push_back(&r);
  const auto clusters =
      bridge::cluster_by(refs, bridge::same_row, [](const PaintedRect& r) { return r.y0; });
  // The clusters hold indexes into the input list, not rectangles, so a caller can get back to its
  // own bars.
  EXPECT_EQ(clusters, (std::vector<std::vector<size_t>>{{0, 3, 4}, {1}, {2}}));
}

// Two words of one name painted as two bars: after the pass no strip of either stays and the
// page still passes the structural check.
TEST(BridgePass, BridgedNameLeavesNoTextBetweenItsBars) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "Jane", 12}, {108, 720, "Doe", 12}, {72, 680, "Account Summary", 12}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // The page has to be read before painting, while the words and their character boxes are still
  // there.
  auto flat = ctx.extract_page(0);
  ASSERT_TRUE(flat.has_value());
  // One bar per word, from the boxes of its characters.
  std::vector<PaintItem> items;
  for (const std::string_view word : {"Jane", "Doe"}) {
    const uint64_t at = flat->text.find(word);
    ASSERT_NE(at, std::string::npos) << word;
    // The box starts inside out, so the first character sets all four edges. If no character
    // matches, x0 stays above x1 and the assertion after the loops fails.
    LineRect box{1e9F, 1e9F, -1e9F, -1e9F, 0, 0};
    for (const auto& s : flat->spans) {
      for (const auto& ch : s.chars) {
        if (ch.byte_offset < at || ch.byte_offset >= at + word.size()) continue;
        box = LineRect{std::min(box.x0, ch.x0),
                       std::min(box.y0, ch.y0),
                       std::max(box.x1, ch.x1),
                       std::max(box.y1, ch.y1),
                       0,
                       0};
      }
    }
    ASSERT_LT(box.x0, box.x1) << word;
    // Both bars carry the whole name as their literal, so the pass treats them as pieces of one
    // value although each covers a different word.
    items.push_back(PaintItem{0, box, "Jane Doe", "PERSON"});
  }
  ASSERT_EQ(ctx.paint(items), 2u);
  auto report = bridge::run(ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "bridged 1 same-literal intra-PII gap(s) (1 candidate pair(s))");
  ASSERT_EQ(ctx.painted.size(), 3u);
  // The bridge has to touch or overlap both bars; a sliver left open on either side would fail
  // here.
  EXPECT_LE(ctx.painted[2].x0, items[0].rect.x1);
  EXPECT_GE(ctx.painted[2].x1, items[1].rect.x0);
  const auto text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("Jane"), std::string::npos);
  EXPECT_EQ(text->find("Doe"), std::string::npos);
  EXPECT_NE(text->find("Account Summary"), std::string::npos);
  const auto check =
      testkit::run_tool("qpdf --check " + testkit::shell_quote(fx->save("c.pdf").string()), 60);
  EXPECT_TRUE(check.ok()) << check.output;
}

}  // namespace
}  // namespace velmora::engine
