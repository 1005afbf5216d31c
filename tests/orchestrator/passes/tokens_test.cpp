// One token per distinct value and prefix, the VIN check digit, token parsing, and the planning of
// a page's overlays: widening bars to fit their label and reducing overlapping or split labels.
#include "orchestrator/passes/tokens.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

// Both page fields are 0 here, so the 3 that the dedup test later expects in an overlay can come
// only from the call under test. The `kind` argument ends up in the rectangle's `shrink`, the last
// value in the rectangles that test compares.
TokenPainter token_painter(std::string text, float x0, float y0, float x1, float y1,
                           uint8_t kind = 0) {
  return TokenPainter{
      .text = std::move(text),
      .rect = PaintRect{.page = 0, .x0 = x0, .y0 = y0, .x1 = x1, .y1 = y1, .shrink = kind},
      .page = 0};
}

TEST(TokenRegistry, OneTokenPerNormalisedValueNumberedPerPrefix) {
  // An empty `want` means the registry must hand out no token for the value.
  struct Step {
    std::string_view type, value;
    std::optional<std::string> want;
  };
  // The rows are a sequence, not independent cases: a number counts the distinct values seen so
  // far under its prefix. John Smith is the second name and so gets 2, while the two bank types
  // share ACCT and meet on the digits 12345678. A VIN with a wrong check digit and a date get no
  // token, yet an empty value still takes a number.
  const Step steps[] = {
      {"PERSON", "Jane Q. Doe", "[NAME_1]"},
      {"PERSON", " JANE Q.  DOE\t", "[NAME_1]"},
      {"US_SSN", "231-54-7698", "[SSN_1]"},
      {"US_SSN", "231547698", "[SSN_1]"},
      {"US_SSN", "231 54 7698", "[SSN_1]"},
      {"PERSON", "John Smith", "[NAME_2]"},
      {"US_VEHICLE_VIN", "1M8GDM9AXKP042788", "[VIN_1]"},
      {"VIN", "1M8GDM9AXKP042788", "[VIN_1]"},
      {"US_VEHICLE_VIN", "1M8GDM9A1KP042788", std::nullopt},
      {"DATE_TIME", "2024-01-01", std::nullopt},
      {"BANK_ACCOUNT", "12345678", "[ACCT_1]"},
      {"US_BANK_NUMBER", "1234-5678", "[ACCT_1]"},
      // Full case mapping over the composed form: a decomposed accent is the same name.
      {"PERSON", "José Müller", "[NAME_3]"},
      {"PERSON", "JOSE\u0301 MU\u0308LLER", "[NAME_3]"},
      {"PERSON", "Straße", "[NAME_4]"},
      {"PERSON", "STRASSE", "[NAME_4]"},
      // A number kind without digits is keyed by its text.
      {"US_SSN", "n/a", "[SSN_2]"},
      {"US_SSN", "N/A", "[SSN_2]"},
      {"PERSON", "", "[NAME_5]"},
      {"EIN", "", "[EIN_1]"},
  };
  // One registry serves the whole sequence; a fresh one per step would restart the numbering and
  // lose the repeats the rows rely on.
  TokenRegistry reg;
  for (const auto& s : steps) {
    EXPECT_EQ(reg.token_for(s.type, s.value), s.want) << s.type << " " << s.value;
  }
}

TEST(TokenVin, CheckDigit) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // The weighted sum of the first VIN is 351, and 351 mod 11 is 10, which is written X, so the
  // same text with 1 in that place fails. Seventeen ones sum to 89, which leaves 1, and pass.
  // Case, the hyphen and the é do not count: without the é the last row is seventeen ones again.
  // I, O and Q are refused even at the right length.
  const Case cases[] = {
      {"1M8GDM9AXKP042788", true},  {"1m8gdm9a-xkp042788", true},
      {"1M8GDM9A1KP042788", false}, {"11111111111111111", true},
      {"1111111111111111", false},  {"111111111111111111", false},
      {"1111111111111111I", false}, {"O1111111111111111", false},
      {"Q1111111111111111", false}, {"11111111\u00e9111111111", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens::vin_check_digit_valid(c.text), c.want) << c.text;
}

TEST(TokenPinfo, TokensAndOtherTexts) {
  constexpr uint64_t kNo = tokens::kNotATokenNumber;
  struct Case {
    std::string_view text;
    std::pair<std::string, uint64_t> want;
  };
  // A text that is not a token comes back whole, paired with `kNo`. The number may use the full 64
  // bits: 18446744073709551615 parses, and one more overflows and is refused. A second underscore,
  // as in TAX_ID, or a lower-case letter in the prefix also makes it plain text.
  const Case cases[] = {
      {"[NAME_12]", {"NAME", 12}},
      {"[SSN_18446744073709551615]", {"SSN", UINT64_MAX}},
      {"[SSN_18446744073709551616]", {"[SSN_18446744073709551616]", kNo}},
      {"[TAX_ID_3]", {"[TAX_ID_3]", kNo}},
      {"[Name_1]", {"[Name_1]", kNo}},
      {"[NAME_]", {"[NAME_]", kNo}},
      {"[_1]", {"[_1]", kNo}},
      {"NAME_1", {"NAME_1", kNo}},
      {"[", {"[", kNo}},
      {"[]", {"[]", kNo}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens::pinfo(c.text), c.want) << c.text;
}

TEST(TokenSize, StartsAtHeightAndShrinksToFour) {
  // Starting from true shows that the first call really writes the flag, and the next call has to
  // set it back.
  bool fits = true;
  // Height 5.8 gives 3.8, which is already under 4, so the size is left there and the label is
  // reported as not fitting.
  EXPECT_FLOAT_EQ(tokens::token_font_size(5.8f, 10, 5, &fits), 3.8f);
  EXPECT_FALSE(fits);
  EXPECT_FLOAT_EQ(tokens::token_font_size(20, 8, 30, &fits), 6.5f);
  EXPECT_TRUE(fits);
  // With the same height and label, narrowing the width from 30 to 20 takes the size from 6.5 down
  // to the floor of 4, where the label still fits.
  EXPECT_FLOAT_EQ(tokens::token_font_size(20, 8, 20, &fits), 4.0f);
  EXPECT_TRUE(fits);
}

TEST(TokenGrow, WidensToFitUpToObstaclesAndCap) {
  // "[NAME_1]" on a 12 pt bar needs 6.5 * 0.5 * 8 * 1.18 + 4 = 34.68 pt.
  struct Case {
    std::string_view what;
    TokenPainter bar;
    std::vector<pdf::stext::SpanBox> obstacles;
    // Without a value the bar must stay as it is and must not be reported as grown.
    std::optional<float> want_x1;
  };
  // The wanted edges follow from x0 = 100. Free room gives 100 + 34.68; a 5 pt bar stops at 4 * 5
  // = 20 pt; text at 125 stops the bar at 123. Text at 121.5 would allow 119.5, left of the
  // present edge, so nothing moves. Text that starts right at the bar's edge, or that shares just
  // the line y = 12, does not block. From 134.675 the gain would be 0.005, too little to count.
  const Case cases[] = {
      {"fits already", token_painter("[NAME_1]", 100, 0, 140, 12), {}, std::nullopt},
      {"free room", token_painter("[NAME_1]", 100, 0, 120, 12), {}, 134.68f},
      {"four times at most", token_painter("[NAME_1]", 100, 0, 105, 12), {}, 120.0f},
      {"stops 2 pt before text",
       token_painter("[NAME_1]", 100, 0, 120, 12),
       {{125, 0, 200, 12}},
       123.0f},
      {"text nearer than 2 pt",
       token_painter("[NAME_1]", 100, 0, 120, 12),
       {{121.5f, 0, 200, 12}},
       std::nullopt},
      {"touching text", token_painter("[NAME_1]", 100, 0, 120, 12), {{120, 0, 200, 12}}, 134.68f},
      {"text on another row",
       token_painter("[NAME_1]", 100, 0, 120, 12),
       {{125, 12, 200, 24}},
       134.68f},
      {"zero height", token_painter("[NAME_1]", 100, 5, 120, 5), {}, std::nullopt},
      {"empty text", token_painter("", 100, 0, 120, 12), {}, std::nullopt},
      {"growth under 0.01", token_painter("[NAME_1]", 100, 0, 134.675f, 12), {}, std::nullopt},
      {"not finite", token_painter("[NAME_1]", 100, 0, 120, NAN), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The call widens the bars in place, so it gets a copy and `c.bar` keeps the rectangle from
    // before.
    std::vector<TokenPainter> bars{c.bar};
    const auto grown = tokens::grow_token_boxes(bars, c.obstacles, 1000);
    if (!c.want_x1) {
      EXPECT_TRUE(grown.empty()) << c.what;
      // The last row has a NaN `y1`, and NaN is unequal even to itself, so comparing the edge
      // alone keeps this check meaningful there.
      EXPECT_EQ(bars[0].rect.x1, c.bar.rect.x1) << c.what;  // only x1 ever moves
      continue;
    }
    ASSERT_EQ(grown.size(), 1u) << c.what;
    EXPECT_EQ(grown[0].first, c.bar.rect) << c.what;
    EXPECT_NEAR(grown[0].second.x1, *c.want_x1, 0.01) << c.what;
    EXPECT_EQ(bars[0].rect, grown[0].second) << c.what;
  }
}

TEST(TokenGrow, NeighbourOverlaysSeenAsBeforeAnyChange) {
  std::vector<TokenPainter> bars{token_painter("[NAME_1]", 100, 0, 120, 12),
                                 token_painter("[NAME_2]", 125, 0, 130, 12)};
  // No text is passed as an obstacle, so the 123 below comes from the second bar: 125 less the 2
  // pt gap. The second bar has nothing to its right and reaches 125 + 20.
  const auto grown = tokens::grow_token_covers(1000, bars, {});
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_NEAR(bars[0].rect.x1, 123.0f, 0.01);
  EXPECT_NEAR(bars[1].rect.x1, 145.0f, 0.01);  // four times its 5 pt
}

TEST(TokenDedup, ReducesOnePageOfOverlays) {
  using P = std::vector<TokenPainter>;
  struct Want {
    std::string text;
    PaintRect rect;
  };
  struct Case {
    std::string_view what;
    P in;
    std::vector<Want> want;
  };
  // Pieces 3 pt apart on a line become one box, and 5 pt apart they stay two. Joined pieces take
  // the lowest number, even where a higher one stands first, as with ADDR_2 above ADDR_1. Joined
  // address lines keep the top line's box instead of the union. Line gaps of 2 pt join and 10 pt
  // do not, nor do lines sharing just 30 of their 100 pt width. A plain label wins over a token
  // despite its smaller area.
  const Case cases[] = {
      {"zero area", P{token_painter("[NAME_1]", 10, 10, 10, 20)}, {}},
      {"box not finite",
       P{token_painter("[NAME_1]", 10, -INFINITY, 50, INFINITY),
         token_painter("[NAME_2]", 10, 10, 50, 20)},
       {{"[NAME_2]", {0, 10, 10, 50, 20, 0}}}},
      {"smaller token inside larger",
       P{token_painter("[NAME_1]", 10, 10, 30, 20), token_painter("[NAME_2]", 0, 10, 100, 20)},
       {{"[NAME_2]", {0, 0, 10, 100, 20, 0}}}},
      {"label beats larger token",
       P{token_painter("[NAME_1]", 0, 10, 100, 20), token_painter("Name", 10, 10, 30, 20)},
       {{"Name", {0, 10, 10, 30, 20, 0}}}},
      {"line pieces joined",
       P{token_painter("[NAME_2]", 50, 10, 90, 20, 1),
         token_painter("[NAME_1]", 10, 10, 47, 20, 1)},
       {{"[NAME_1]", {0, 10, 10, 90, 20, 0}}}},
      {"pieces too far apart",
       P{token_painter("[NAME_1]", 10, 10, 40, 20), token_painter("[NAME_1]", 45, 10, 90, 20)},
       {{"[NAME_1]", {0, 10, 10, 40, 20, 0}}, {"[NAME_1]", {0, 45, 10, 90, 20, 0}}}},
      {"address lines joined",
       P{token_painter("[ADDR_2]", 10, 100, 120, 110), token_painter("[ADDR_2]", 10, 112, 100, 122),
         token_painter("[ADDR_1]", 11, 124, 90, 134)},
       {{"[ADDR_1]", {0, 10, 100, 120, 110, 0}}}},
      {"address lines too far apart",
       P{token_painter("[ADDR_1]", 10, 100, 120, 110),
         token_painter("[ADDR_1]", 10, 120, 120, 130)},
       {{"[ADDR_1]", {0, 10, 100, 120, 110, 0}}, {"[ADDR_1]", {0, 10, 120, 120, 130, 0}}}},
      {"address lines overlapping 30 percent",
       P{token_painter("[ADDR_1]", 100, 100, 200, 110),
         token_painter("[ADDR_1]", 170, 112, 270, 122)},
       {{"[ADDR_1]", {0, 100, 100, 200, 110, 0}}, {"[ADDR_1]", {0, 170, 112, 270, 122, 0}}}},
  };
  for (const auto& c : cases) {
    const auto got = tokens::dedup_token_overlays(3, c.in);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.want[i].text) << c.what;
      EXPECT_EQ(got[i].rect, c.want[i].rect) << c.what;
      // The page comes from the call's argument, while the rectangle's own page field stays 0.
      EXPECT_EQ(got[i].page, 3u) << c.what;
    }
  }
}

}  // namespace
}  // namespace velmora::engine
