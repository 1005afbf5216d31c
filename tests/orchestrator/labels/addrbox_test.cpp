// The address-box pass over pages laid out to the point (spans 10 pt tall, characters 5 pt wide)
// and painted through the pipeline context, and its caption, value and band rules on their own.
#include "orchestrator/labels/addrbox.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "label_fixture.h"
#include "orchestrator/labels/detail/addrbox_cells.h"

namespace velmora::engine::addrbox {
namespace {

using labeltest::GeomPage;

// The literals of the bars this pass painted (contextual US_ADDRESS bars).
std::set<std::string> addrbox_painted_values(const PipelineCtx& ctx) {
  std::set<std::string> out;
  for (const PaintedRect& r : ctx.painted)
    if (r.contextual && r.category == "US_ADDRESS") out.insert(r.text);
  return out;
}

// A heading at y 80, then the row "City or town | State | ZIP code" at y 100 with its values
// below at y 112.
GeomPage addrbox_box_row(std::string_view heading) {
  GeomPage g;
  g.add(heading, 72, 80);
  g.newline();
  g.add("City or town", 72, 100);
  g.gap();
  g.add("State", 250, 100);
  g.gap();
  g.add("ZIP code", 350, 100);
  g.newline();
  g.add("Springfield", 72, 112);
  g.gap();
  g.add("IL", 250, 112);
  g.gap();
  g.add("62704", 350, 112);
  g.newline();
  return g;
}

// Records a painted US_ADDRESS bar from y0 to y1 on page 0, as the address-block pass would.
void addrbox_seed_bar(PipelineCtx& ctx, float y0, float y1) {
  const PaintItem item{0, LineRect{400, y0, 500, y1, 0, 0}, "1 Elm St", "US_ADDRESS"};
  auto painted = ctx.paint(std::span<const PaintItem>(&item, 1));
  ASSERT_TRUE(painted.has_value()) << painted.error().message();
  ASSERT_EQ(*painted, 1u);
}

TEST(AddrboxRun, PersonCaptionOpensZoneOtherPartyCaptionDoesNot) {
  struct Case {
    std::string_view heading;
    std::optional<std::pair<float, float>> bar;  // a US_ADDRESS bar painted before the pass
    bool painted;
  };
  const Case cases[] = {
      {"Current address", std::nullopt, true},
      {"Your home address:", std::nullopt, true},
      {"3. Prior address (if less than 2 years)", std::nullopt, true},
      {"Employer's address", std::nullopt, false},
      // Names a person's address and the employer's: another party's caption.
      {"Current employer address", std::nullopt, false},
      // A question about the address is no caption.
      {"Is this your current address?", std::nullopt, false},
      {"Current address the same as above?", std::nullopt, false},
      // A bar 24 pt above the captions' centre (105) still holds them; 25 pt does not.
      {"Employer's address", std::pair{71.0F, 81.0F}, true},
      {"Employer's address", std::pair{70.0F, 80.0F}, false},
      {"Employer's address", std::pair{300.0F, 310.0F}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.heading) + (c.bar ? " with a bar" : ""));
    auto fx = labeltest::open_pages({addrbox_box_row(c.heading)});
    ASSERT_TRUE(fx);
    PipelineCtx& ctx = *fx->ctx;
    if (c.bar) addrbox_seed_bar(ctx, c.bar->first, c.bar->second);
    const size_t before = ctx.painted.size();

    auto report = run(ctx);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->name, "addrbox");
    EXPECT_EQ(report->detections_added, 0u);
    if (c.painted) {
      EXPECT_EQ(addrbox_painted_values(ctx), (std::set<std::string>{"Springfield", "IL", "62704"}));
      EXPECT_EQ(report->summary, "3 address box value(s) beside a person's address (3 new rects)");
      EXPECT_EQ(report->painted_added, 3u);
      for (size_t i = before; i < ctx.painted.size(); ++i) EXPECT_TRUE(ctx.painted[i].contextual);
    } else {
      EXPECT_EQ(ctx.painted.size(), before);
      EXPECT_EQ(report->summary, "0 address box value(s) beside a person's address (0 new rects)");
    }
  }
}

// A page of the captions "Current address" and then the given row of captions and values.
struct AddrboxCell {
  std::string_view text;
  float x;
  float y;
};

std::set<std::string> addrbox_run_on(const std::vector<AddrboxCell>& cells,
                                     std::string_view font = "") {
  GeomPage g;
  g.add("Current address", 72, 80);
  g.newline();
  for (const AddrboxCell& c : cells) {
    FlatSpan& s = g.add(c.text, c.x, c.y);
    s.font = std::string(font);
    g.newline();
  }
  auto fx = labeltest::open_pages({g});
  EXPECT_TRUE(fx);
  if (!fx) return {};
  auto report = run(*fx->ctx);
  EXPECT_TRUE(report.has_value()) << report.error().message();
  return addrbox_painted_values(*fx->ctx);
}

TEST(AddrboxRun, CaptionNeedsAPartnerOfAFittingKind) {
  // A lone City caption is no address box.
  EXPECT_TRUE(addrbox_run_on({{"City", 72, 100}, {"Springfield", 72, 112}}).empty());
  // City and Apt. no.: Apt. no. takes City as partner, City does not take Apt. no.
  EXPECT_EQ(
      addrbox_run_on(
          {{"City", 72, 100}, {"Apt. no.", 250, 100}, {"Springfield", 72, 112}, {"4B", 250, 112}}),
      (std::set<std::string>{"4B"}));
  // Street address with Apt. no.: the apartment value printed below and a little to the right.
  EXPECT_EQ(addrbox_run_on({{"Street address", 72, 100},
                            {"Apt. no.", 250, 100},
                            {"123 Main St", 72, 112},
                            {"4B", 320, 113}}),
            (std::set<std::string>{"123 Main St", "4B"}));
  // Two street captions do not back each other.
  EXPECT_TRUE(addrbox_run_on({{"Street address", 72, 100},
                              {"Number and street", 300, 100},
                              {"123 Main St", 72, 112},
                              {"9 Oak Ave", 300, 112}})
                  .empty());
  // "Suite 400" is no apartment value.
  EXPECT_EQ(addrbox_run_on({{"Street address", 72, 100},
                            {"Apt. no.", 250, 100},
                            {"123 Main St", 72, 112},
                            {"Suite 400", 250, 112}}),
            (std::set<std::string>{"123 Main St"}));
}

TEST(AddrboxRun, ValuesBesideTheirCaptionsAndBlockingSpans) {
  // Captions followed by their values on one row; each value is the first caption's that it
  // stands beside with nothing in between.
  EXPECT_EQ(addrbox_run_on({{"City:", 72, 100},
                            {"Springfield", 102, 100},
                            {"State:", 172, 100},
                            {"IL", 207, 100},
                            {"ZIP:", 232, 100},
                            {"62704", 257, 100}}),
            (std::set<std::string>{"Springfield", "IL", "62704"}));
  // A span between the State caption and "IL" blocks that pair; no later caption takes "IL".
  EXPECT_EQ(addrbox_run_on(
                {{"City", 72, 100}, {"State", 172, 100}, {"(abbr.)", 200, 100}, {"IL", 240, 100}}),
            std::set<std::string>{});
  // Check boxes set in a symbol font are never values.
  EXPECT_TRUE(
      addrbox_run_on({{"City", 72, 100}, {"State", 250, 100}, {"IL", 250, 112}}, "ZapfDingbats")
          .empty());
}

TEST(AddrboxRun, DocumentWithoutZonesOrPagesPaintsNothing) {
  auto fx = labeltest::open_pages({});
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary, "0 address box value(s) beside a person's address (0 new rects)");
  EXPECT_EQ(report->painted_added, 0u);
}

TEST(AddrboxCaptions, FirstMatchingRowGivesTheKind) {
  struct Case {
    std::string_view text;
    std::optional<BoxCaptionKind> kind;
  };
  const Case cases[] = {
      {"City or town:", BoxCaptionKind::City},
      {"3a City", BoxCaptionKind::City},
      {"12. ZIP code (postal code)", BoxCaptionKind::Zip},
      {"State/Province", BoxCaptionKind::State},
      {"Country and ZIP or foreign postal code", BoxCaptionKind::Country},
      {"Apt. Ste. Flr. no.", BoxCaptionKind::Apt},
      {"Unit #", BoxCaptionKind::Apt},
      {"Street address (no P.O. box)", BoxCaptionKind::Street},
      {"City of birth", std::nullopt},
      {"Unit", std::nullopt},
  };
  for (const Case& c : cases) {
    auto kind = caption_kind(c.text);
    ASSERT_TRUE(kind.has_value()) << kind.error().message();
    EXPECT_EQ(*kind, c.kind) << c.text;
  }
}

TEST(AddrboxValues, ShapeByKind) {
  struct Case {
    BoxCaptionKind kind;
    std::string_view value;
    bool fits;
  };
  using K = BoxCaptionKind;
  const Case cases[] = {
      {K::State, "CA", true},
      {K::State, "ca", false},
      {K::State, "New York", true},
      {K::State, "State", false},
      {K::Zip, "12345-6789", true},
      {K::Zip, "K1A 0B6", true},
      {K::Zip, "SW1A 1AA", true},
      {K::Zip, "1234", false},
      {K::Zip, "12345 code", false},
      {K::Street, "123 Main St", true},
      {K::Street, "Main St", false},
      {K::Street, "$123 Main St", false},
      {K::Street, "123 Main St:", false},
      {K::Street, "12 3", false},
      {K::City, "St. Louis", true},
      {K::City, "O'Fallon", true},
      {K::City, "new york", false},
      {K::City, "Town", false},
      {K::Country, "Canada", true},
      {K::Country, "ON 12345", true},
      {K::Apt, "4B", true},
      {K::Apt, "B", false},
      {K::Apt, "12-A", true},
      {K::Apt, "Suite 400", false},
  };
  for (const Case& c : cases) {
    auto fits = detail::value_shape_fits(c.kind, c.value);
    ASSERT_TRUE(fits.has_value()) << fits.error().message();
    EXPECT_EQ(*fits, c.fits) << static_cast<int>(c.kind) << " " << c.value;
  }
  EXPECT_TRUE(name_cell("New York"));
  EXPECT_FALSE(name_cell("Apt 4"));
  EXPECT_FALSE(name_cell("One Two Three Four Five"));
  EXPECT_TRUE(name_cell("\xC3\x89vry"));  // a capital with an accent
}

TEST(AddrboxBands, CloseCaptionsMergeAndBandsStopAboveTheNext) {
  // Tops 1.5 pt apart are one caption; the band reaches 160 pt below the first's bottom.
  EXPECT_EQ(caption_bands({{101.5F, 111.5F}, {100, 110}}), (std::vector<Zone>{{100, 270}}));
  // The band of a caption ends 1 pt above the next caption's top; the last reaches 160 pt.
  EXPECT_EQ(caption_bands({{200, 210}, {100, 110}}), (std::vector<Zone>{{100, 199}, {200, 370}}));
  EXPECT_EQ(caption_bands({{100, 110}, {400, 410}}), (std::vector<Zone>{{100, 270}, {400, 570}}));
  // -0 sorts before +0 (the stable order would keep +0 first) and a NaN top sorts last.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Zone> signed_zero = caption_bands({{0.0F, 10}, {-0.0F, 20}});
  ASSERT_EQ(signed_zero.size(), 1u);
  EXPECT_TRUE(std::signbit(signed_zero[0].top));
  const std::vector<Zone> with_nan = caption_bands({{nan, 10}, {50, 60}});
  ASSERT_EQ(with_nan.size(), 2u);
  EXPECT_EQ(with_nan[0].top, 50);
  EXPECT_TRUE(std::isnan(with_nan[1].top));
  EXPECT_FALSE(with_nan[1].holds(50));
}

}  // namespace
}  // namespace velmora::engine::addrbox
