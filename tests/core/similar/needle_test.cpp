// Needle building: the text rules as one table, then the geometric ones (words under a rectangle,
// a form value cut under a narrow drag, the reading order) with small layouts that show each rule.
#include "core/similar/needle.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/similar/similar_request.h"
#include "similar_words.h"

namespace velmora::core::similar {
namespace {

constexpr std::string_view kNoNeedle = "<none>";

std::string needle_text(const std::optional<std::string>& v) {
  return v ? *v : std::string(kNoNeedle);
}

std::string needle_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t k = 0; k < list.size(); ++k) out += (k ? "|" : "") + list[k];
  return out + "]";
}

struct NeedleTextCase {
  std::string_view op;
  std::vector<std::string> args;
  std::string_view expected;
};

Widget widget_with_value(std::string value) {
  Widget w;
  w.page = 1;
  w.rect = {0, 0, 300, 10};
  w.value = std::move(value);
  return w;
}

std::string run_needle_text_case(const NeedleTextCase& c) {
  if (c.op == "normalize_needle") return needle_text(needle::normalize_needle(c.args.at(0)));
  if (c.op == "strip_edge_rule_tokens") return needle::strip_edge_rule_tokens(c.args.at(0));
  if (c.op == "is_us_state_code") return needle::is_us_state_code(c.args.at(0)) ? "true" : "false";
  if (c.op == "wrapped_needle_candidates")
    return needle_list(needle::wrapped_needle_candidates(c.args));
  if (c.op == "expand_needle") {
    std::vector<Widget> widgets;
    for (size_t k = 1; k < c.args.size(); ++k) widgets.push_back(widget_with_value(c.args[k]));
    return needle::expand_needle(c.args.at(0), widgets);
  }
  return "<unknown op>";
}

TEST(NeedleText, CasesTable) {
  const std::vector<NeedleTextCase> cases = {
      {"normalize_needle", {" \t\n\u00A0 "}, kNoNeedle},
      {"normalize_needle", {"________"}, kNoNeedle},
      {"normalize_needle", {"NY"}, "NY"},
      {"normalize_needle", {"ny"}, kNoNeedle},
      {"normalize_needle", {"Al"}, kNoNeedle},
      {"normalize_needle", {"  John   Smith ___ "}, "John Smith"},
      {"normalize_needle", {"(John\nSmith)"}, "John Smith"},
      {"normalize_needle", {"\u201CAnn\u201D"}, "Ann"},
      {"normalize_needle", {"... (NY) ..."}, "NY"},
      {"normalize_needle", {"(J.)"}, kNoNeedle},
      {"strip_edge_rule_tokens", {"... John -- Smith ..."}, "John -- Smith"},
      {"strip_edge_rule_tokens", {"John ___ Smith"}, "John ___ Smith"},
      {"strip_edge_rule_tokens", {"--- ___ \u00B7\u00B7\u00B7"}, ""},
      {"strip_edge_rule_tokens", {"-_- John"}, "-_- John"},
      {"is_us_state_code", {"CA"}, "true"},
      {"is_us_state_code", {"MP"}, "true"},
      {"is_us_state_code", {"ca"}, "false"},
      {"is_us_state_code", {"XX"}, "false"},
      {"is_us_state_code", {"CAL"}, "false"},
      {"wrapped_needle_candidates", {"Jo-", "nathan"}, "[Jo-nathan|Jonathan|Jo- nathan]"},
      {"wrapped_needle_candidates",
       {"Jo\u2010", "nathan"},
       "[Jo\u2010nathan|Jonathan|Jo\u2010 nathan]"},
      {"wrapped_needle_candidates",
       {"Jo\u00AD", "nathan"},
       "[Jo\u00ADnathan|Jonathan|Jo\u00AD nathan]"},
      {"wrapped_needle_candidates", {"New", "York"}, "[New York]"},
      {"wrapped_needle_candidates",
       {"Ann-", "Marie-", "Lou"},
       "[Ann-Marie-Lou|AnnMarieLou|Ann- Marie- Lou]"},
      // Only the text built so far decides: a hyphen that starts a piece joins with a space.
      {"wrapped_needle_candidates", {"Jo", "-nathan"}, "[Jo -nathan]"},
      {"expand_needle", {"Smith", "John Smith", "JOHN SMITH"}, "John Smith"},
      {"expand_needle", {"Smith", "John Smith", "Jane Smith"}, "Smith"},
      {"expand_needle", {"smith", "  John Smith  ", ""}, "John Smith"},
      {"expand_needle", {"john smith", "John Smith"}, "john smith"},
      {"expand_needle", {" Al ", "Alan"}, " Al "},
      {"expand_needle", {"Smith", "Smithson"}, "Smithson"},
      // A word-final capital sigma and the same sigma before more letters are one letter when
      // comparing, so the needle is found inside a value that continues after it.
      {"expand_needle",
       {"\u039F\u0394\u039F\u03A3", "\u039F\u0394\u039F\u03A3.\u0391\u0398"},
       "\u039F\u0394\u039F\u03A3.\u0391\u0398"},
  };
  for (const NeedleTextCase& c : cases) {
    EXPECT_EQ(run_needle_text_case(c), c.expected) << c.op << " of " << needle_list(c.args);
  }
}

// Each character lowers on its own, so a text's lowered form is the lowered forms of its parts.
TEST(NeedleText, LowerKeyIsPerCharacter) {
  const std::string word = "\u039F\u0394\u039F\u03A3";  // ΟΔΟΣ
  EXPECT_EQ(needle::lower_key(word), needle::lower_key(word + "A").substr(0, 8));
  EXPECT_EQ(needle::lower_key("\u03BF\u03B4\u03BF\u03C2"), needle::lower_key(word));
  EXPECT_EQ(needle::lower_key("\u0130x"), "i\u0307x");
  EXPECT_EQ(needle::lower_key("A\xFF"), "a\uFFFD");
}

WireWord box_word(double x0, double y0, double x1, double y1, std::string text) {
  return {x0, y0, x1, y1, std::move(text)};
}

TEST(NeedleTextUnderWords, CentresInsideThenLargestOverlap) {
  // Given right word first: the reading order puts "John" first.
  const std::vector<WireWord> words = {box_word(50, 0, 80, 10, "Smith"),
                                       box_word(10, 0, 40, 10, "John"),
                                       box_word(10, 30, 40, 40, "")};
  EXPECT_EQ(needle_text(needle::text_under_words({0, -5, 100, 15}, words)), "John Smith");
  // Over the left half of "Smith" only: its centre (65) lies outside, the overlap picks it.
  EXPECT_EQ(needle_text(needle::text_under_words({45, 0, 60, 10}, words)), "Smith");
  // Overlapping both, "John" more: the larger overlap wins.
  EXPECT_EQ(needle_text(needle::text_under_words({30, 0, 52, 10}, words)), "John");
  // Equal overlaps: the first word in list order.
  EXPECT_EQ(needle_text(needle::text_under_words({35, 0, 55, 10}, words)), "Smith");
  EXPECT_EQ(needle_text(needle::text_under_words({200, 0, 300, 10}, words)), kNoNeedle);
  // A degenerate rectangle holds no centre and overlaps nothing.
  EXPECT_EQ(needle_text(needle::text_under_words({60, 0, 60, 10}, words)), kNoNeedle);
  // What lies there does not normalise: none, not the next word.
  const std::vector<WireWord> rule = {box_word(10, 0, 40, 10, "____")};
  EXPECT_EQ(needle_text(needle::text_under_words({0, 0, 50, 10}, rule)), kNoNeedle);
}

TEST(NeedleTextUnderWords, LinesTopFirstEachLeftToRight) {
  const std::vector<WireWord> words = {
      box_word(60, 0, 90, 10, "Lane"), box_word(10, 1, 50, 11, "Mill"),
      box_word(60, 20, 90, 30, "Smith"), box_word(10, 20, 50, 30, "John")};
  EXPECT_EQ(needle_text(needle::text_under_words({0, -5, 100, 40}, words)), "John Smith Mill Lane");
}

TEST(NeedleReadingOrder, StableAndFinishesOnCycles) {
  // Same band: by x0; equal rectangles keep their order.
  const std::vector<Rect> line = {{50, 0, 60, 10}, {10, 2, 20, 12}, {10, 2, 20, 12}};
  EXPECT_EQ(needle::reading_order(line), (std::vector<size_t>{1, 2, 0}));
  // Centres 4 apart with heights 10 are one band each step, 16 apart end to end: a cycle.
  std::vector<Rect> chain;
  for (int k = 0; k < 40; ++k) {
    const double y = 4.0 * (k % 5);
    chain.push_back({static_cast<double>(k % 7), y, static_cast<double>(k % 7) + 5, y + 10});
  }
  chain.push_back({std::nan(""), 0, 1, 1});
  std::vector<size_t> order = needle::reading_order(chain);
  std::ranges::sort(order);
  std::vector<size_t> all(chain.size());
  std::iota(all.begin(), all.end(), size_t{0});
  EXPECT_EQ(order, all);
}

Widget field(Rect rect, std::string value, uint8_t quadding = 0) {
  Widget w = widget_with_value(std::move(value));
  w.rect = rect;
  w.quadding = quadding;
  return w;
}

TEST(NeedleCharAdvances, OwnAdvancesOrHelveticaAtTheFieldSize) {
  Widget w = field({0, 0, 300, 10}, "Ab c");
  // 0.7 x 10 = 7 is below the 8-point floor.
  EXPECT_EQ(needle::char_advances(w), (std::vector<double>{8.0 * 667 / 1000, 8.0 * 556 / 1000,
                                                           8.0 * 278 / 1000, 8.0 * 500 / 1000}));
  w.rect = {0, 0, 300, 20};
  EXPECT_DOUBLE_EQ(needle::char_advances(w).at(0), 14 * 0.667);
  w.font_size = 10;
  EXPECT_DOUBLE_EQ(needle::char_advances(w).at(0), 6.67);
  // "é" is not in the table: as wide as a digit.
  w.value = "\u00E9";
  EXPECT_DOUBLE_EQ(needle::char_advances(w).at(0), 5.56);
  w.value = "Ab c";
  w.advances = std::vector<double>{1, 2, 3};
  EXPECT_EQ(needle::char_advances(w).size(), 4u);
  EXPECT_DOUBLE_EQ(needle::char_advances(w).at(0), 6.67);
  w.advances = std::vector<double>{1, 2, 3, 4};
  EXPECT_EQ(needle::char_advances(w), (std::vector<double>{1, 2, 3, 4}));
}

// "John Smith, MD" at 8 points from x = 0: "John" 0 to 17.3, "Smith," 19.6 to 42.2.
TEST(NeedleSubClip, WholeWordsUnderANarrowDrag) {
  const Widget left = field({0, 0, 300, 10}, "John Smith, MD");
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(left, {25, 0, 30, 10})), "Smith");
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(left, {5, 0, 25, 10})), "John Smith");
  // Over the gap between the words only: white space alone is no text.
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(left, {17.6, 0, 19.4, 10})), kNoNeedle);
  // The whole value, or a drag of 70 % of the field or more, is no clip.
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(left, {0, 0, 100, 10})), kNoNeedle);
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(left, {200, 0, 410, 10})), kNoNeedle);
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(left, {100, 0, 120, 10})), kNoNeedle);
  // Right-aligned with a drawn width of 100: the value starts at 200.
  Widget right = field({0, 0, 300, 10}, "John Smith, MD", 2);
  right.rendered_width = 100;
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(right, {201, 0, 205, 10})), "John");
  // Centred: the value spans 121.3 to 178.7, "Jane" up to 138.7, "MD" from 166.2.
  Widget centred = field({0, 0, 300, 10}, "Jane Q Roe MD", 1);
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(centred, {0, 0, 135, 10})), "Jane");
  EXPECT_EQ(needle_text(needle::sub_clip_widget_value(centred, {166, 0, 180, 10})), kNoNeedle);
}

TEST(NeedleSubClip, TextUnderWidgetFallsBackToTheWholeValue) {
  const Widget w = field({0, 0, 300, 10}, "  John Smith, MD  ");
  EXPECT_EQ(needle_text(needle::text_under_widget(w, {0, 0, 290, 10})), "John Smith, MD");
  const Widget blank = field({0, 0, 300, 10}, " \t ");
  EXPECT_EQ(needle_text(needle::text_under_widget(blank, {0, 0, 290, 10})), kNoNeedle);
}

}  // namespace
}  // namespace velmora::core::similar
