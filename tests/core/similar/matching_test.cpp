// Matching and proposals: one table of needles against lines of page words (whole words, letter
// case, lines, characters that lower-case to two), the boxes of a match, then the proposals of
// each mode and the text of a selected place, each over a small layout built for the rule.
#include "core/similar/matching.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/similar/needle.h"
#include "core/similar/similar_request.h"
#include "similar_words.h"

namespace velmora::core::similar {
namespace {

using test_words::line_words;
using test_words::page_of_lines;

std::vector<std::string> match_texts(const std::vector<Match>& matches) {
  std::vector<std::string> out;
  for (const Match& m : matches) out.push_back(m.text.value_or("<no text>"));
  return out;
}

struct RawMatchCase {
  std::string_view needle;
  std::vector<std::string_view> lines;
  std::vector<std::string> expected;
};

TEST(MatchingRawMatches, CasesTable) {
  const std::vector<RawMatchCase> cases = {
      {"Ann", {"Annual Joann"}, {}},
      {"Ann", {"Ann, Ann-Marie"}, {"Ann", "Ann"}},
      {"123", {"41234"}, {}},
      {"123", {"A123"}, {"123"}},
      {"aaa", {"aaaa"}, {}},
      {"aaa", {"aaa aaa"}, {"aaa", "aaa"}},
      {"John Smith", {"Dr John Smith"}, {"John Smith"}},
      {"John Smith", {"John", "Smith"}, {}},
      {" \n ann\t", {"ANN", "x ann"}, {"ANN", "ann"}},
      {" an ", {"an"}, {}},
      // Capital sigma at a word's end and inside one, and the final form: one letter to the search.
      {"\u039F\u0394\u039F\u03A3", {"\u039F\u0394\u039F\u03A3"}, {"\u039F\u0394\u039F\u03A3"}},
      {"\u03BF\u03B4\u03BF\u03C2", {"\u039F\u0394\u039F\u03A3 1"}, {"\u039F\u0394\u039F\u03A3"}},
      {"\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}, {"\u03BF\u03B4\u03BF\u03C2"}},
      {"\u0391\u03A3\u03A3\u039F\u03A3",
       {"\u03B1\u03C3\u03C3\u03BF\u03C2."},
       {"\u03B1\u03C3\u03C3\u03BF\u03C2"}},
      // U+0130 lowers to two characters; the match gives it back once, as the page has it.
      {"\u0130stanbul", {"\u0130STANBUL"}, {"\u0130STANBUL"}},
      {"i\u0307stanbul", {"\u0130stanbul"}, {"\u0130stanbul"}},
      {"Smith", {"\u0130\u0130\u0130\u0130\u0130\u0130 a Smith"}, {"Smith"}},
      {"\u0130\u0130\u0130 a", {"\u0130\u0130\u0130 a Smith"}, {"\u0130\u0130\u0130 a"}},
  };
  for (const RawMatchCase& c : cases) {
    const std::vector<PageWords> pages = {page_of_lines(1, c.lines)};
    EXPECT_EQ(match_texts(matching::raw_matches(c.needle, pages)), c.expected)
        << "needle '" << c.needle << "' on '" << c.lines.front() << "'";
  }
}

TEST(MatchingRawMatches, BoxIsTheUnionOfTheWordsItCovers) {
  const std::vector<WireWord> line = line_words("Dr John Smith", 700);
  const std::vector<PageWords> pages = {{3, line}};
  const auto found = matching::raw_matches("john smith", pages);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].page, 3u);
  EXPECT_EQ(found[0].source, "word");
  EXPECT_EQ(found[0].rect, (Rect{line[1].x0, 700, line[2].x1, 710}));
}

// The comparison text of a line is longer than the line where a character lowers to two; the
// words' ranges and the match text follow the comparison text, not the line's characters.
TEST(MatchingRawMatches, WordsAfterExpandingCharactersKeepTheirOwnBoxes) {
  const std::vector<WireWord> line =
      line_words("\u0130\u0130\u0130\u0130\u0130\u0130 a Smith", 700);
  const std::vector<PageWords> pages = {{1, line}};
  const auto smith = matching::raw_matches("Smith", pages);
  ASSERT_EQ(smith.size(), 1u);
  EXPECT_EQ(smith[0].rect, needle::word_rect(line[2]));
  const auto a = matching::raw_matches("\u0130\u0130\u0130\u0130\u0130\u0130 a", pages);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].rect, (Rect{line[0].x0, 700, line[1].x1, 710}));
}

TEST(MatchingRawMatches, PagesInListOrderAndTheFirstListOfAPage) {
  const std::vector<PageWords> pages = {page_of_lines(2, {"Ann"}), page_of_lines(1, {"x Ann"}),
                                        page_of_lines(2, {"Ann Ann"})};
  const auto found = matching::raw_matches("Ann", pages);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].page, 2u);
  EXPECT_EQ(found[1].page, 1u);
  EXPECT_EQ(matching::words_of_page(pages, 2).size(), 1u);
  EXPECT_TRUE(matching::words_of_page(pages, 9).empty());
}

// A drag of "Jo-" on one line and "nathan" on the next: the candidates against what pages show.
TEST(MatchingRawMatches, WrappedDragCandidatesAgainstPages) {
  const std::vector<std::string> pieces = {"Jo-", "nathan"};
  const auto candidates = needle::wrapped_needle_candidates(pieces);
  ASSERT_EQ(candidates, (std::vector<std::string>{"Jo-nathan", "Jonathan", "Jo- nathan"}));
  const struct {
    std::vector<std::string_view> lines;
    std::vector<std::string> found;
  } cases[] = {
      {{"Jonathan"}, {"Jonathan"}},
      {{"Jo-nathan"}, {"Jo-nathan"}},
      {{"Jo- nathan"}, {"Jo- nathan"}},
      {{"Jo-", "nathan"}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<PageWords> pages = {page_of_lines(1, c.lines)};
    std::vector<std::string> found;
    for (const std::string& candidate : candidates) {
      if (!matching::raw_matches(candidate, pages).empty()) found.push_back(candidate);
    }
    EXPECT_EQ(found, c.found) << c.lines.front();
  }
}

TEST(MatchingVisualLines, EachWordMeetsOnlyTheLinesFirstWord) {
  // B (centre 35) opens the line; the tall T (centre 10, height 60) lies within its own half
  // height of B and joins; A (centre 5) is within T's band but is compared with B only.
  const std::vector<WireWord> words = {
      {0, 0, 10, 10, "A"}, {40, 30, 50, 40, "B"}, {20, -20, 30, 40, "T"}, {60, 30, 70, 40, "C"}};
  const auto lines = matching::visual_lines(words);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(lines[0][0].text, "T");
  EXPECT_EQ(lines[0][1].text, "B");
  EXPECT_EQ(lines[0][2].text, "C");
  ASSERT_EQ(lines[1].size(), 1u);
  EXPECT_EQ(lines[1][0].text, "A");
}

TEST(MatchingWholeWords, BoundariesAndContainment) {
  EXPECT_TRUE(matching::contains_whole_word("ann-marie", "ann"));
  EXPECT_TRUE(matching::contains_whole_word("4b", "4"));
  EXPECT_FALSE(matching::contains_whole_word("annual", "ann"));
  // A superscript digit continues a number; it does not continue a word.
  EXPECT_FALSE(matching::contains_whole_word("1\u00B2", "1"));
  EXPECT_TRUE(matching::contains_whole_word("x\u00B2", "x"));
  EXPECT_FALSE(matching::contains_whole_word("ann", ""));
  EXPECT_FALSE(matching::contains_whole_word("an", "ann"));
  const std::u32string chars = U"ab cd";
  EXPECT_TRUE(matching::at_word_boundaries(chars, 3, 5));
  EXPECT_FALSE(matching::at_word_boundaries(chars, 3, 6));
  EXPECT_FALSE(matching::at_word_boundaries(chars, 2, 2));
  EXPECT_FALSE(matching::at_word_boundaries(chars, 1, 2));
}

Match word_match(uint64_t page, Rect rect) { return Match{page, rect, "word", "x"}; }

TEST(MatchingBoxes, CentreOnTheUpperOrRightEdgeStaysOut) {
  const std::vector<Match> matches = {word_match(1, {0, 0, 10, 10}), word_match(1, {20, 0, 30, 10}),
                                      word_match(2, {0, 0, 10, 10})};
  const std::vector<matching::Box> boxes = {
      {1, {0, 0, 5, 5}},    // centre (5, 5) on its right and top edges: kept
      {1, {25, 5, 25, 5}},  // no area
      {1, {24, 4, 26, 6}},  // holds the second match's centre
  };
  const auto kept = matching::removing_inside_boxes(matches, boxes);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].rect, matches[0].rect);
  EXPECT_EQ(kept[1].page, 2u);
}

Widget form_widget(uint64_t page, Rect rect, std::string value, uint8_t quadding = 0) {
  Widget w;
  w.page = page;
  w.rect = rect;
  w.value = std::move(value);
  w.quadding = quadding;
  return w;
}

TEST(MatchingProposeRedactions, WordsThenWidgetsTheWordsDoNotShow) {
  const std::vector<WireWord> line = line_words("Pay John Smith now", 700);
  const std::vector<PageWords> pages = {{1, line}};
  const Rect trigger = {0, 0, 40, 10};
  const std::vector<Widget> widgets = {
      form_widget(1, {0, 690, 200, 720}, "John Smith"),        // shown by the page's words
      form_widget(2, {100, 100, 300, 120}, "Mr john smith"),   // left-aligned
      form_widget(2, {0, 200, 200, 220}, "JOHN SMITH", 1),     // centred
      form_widget(2, {0, 300, 30, 305}, "John Smith, MD", 2),  // right, smaller than the trigger
      form_widget(2, {100, 100, 300, 120}, "John Smith"),      // under the first proposal
      form_widget(2, {0, 400, 100, 420}, "John Smithson"),     // not a whole word
      form_widget(2, {0, 500, 100, 520}, "   "),
      form_widget(3, {0, 0, 0, 0}, "John Smith"),  // no room for a proposal
  };
  const auto found = matching::propose_redactions("  John Smith ", pages, widgets, {}, trigger);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].source, "word");
  EXPECT_EQ(found[0].rect, (Rect{line[1].x0, 700, line[2].x1, 710}));
  const Rect expected[] = {{100, 100, 140, 110}, {80, 200, 120, 210}, {0, 300, 30, 305}};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(found[k + 1].source, "widget");
    EXPECT_EQ(found[k + 1].page, 2u);
    EXPECT_EQ(found[k + 1].text, "John Smith");
    EXPECT_EQ(found[k + 1].rect, expected[k]);
  }
  // The active redaction over the centred proposal hides it.
  const std::vector<matching::Box> active = {{2, {90, 200, 110, 210}}};
  const auto shown = matching::propose_redactions("John Smith", pages, widgets, active, trigger);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].rect, expected[2]);
  EXPECT_TRUE(matching::propose_redactions("Jo", pages, widgets, {}, trigger).empty());
}

TEST(MatchingTextOfRect, GivenTextWidgetThenWords) {
  const std::vector<PageWords> pages = {{1, {{10, 0, 40, 10, "John"}, {50, 0, 80, 10, "Smith"}}}};
  const std::vector<Widget> widgets = {form_widget(1, {0, 100, 50, 110}, "Ann Lee"),
                                       form_widget(1, {0, 100, 300, 110}, "Bo Ray, MD"),
                                       form_widget(2, {0, 100, 300, 110}, "Other Page")};
  const auto text_of = [&](uint64_t page, Rect rect, std::optional<std::string> text) {
    return matching::text_of_rect(page, rect, text, widgets, pages).value_or("<none>");
  };
  // A fragment of the word under the rectangle stands for the word.
  EXPECT_EQ(text_of(1, {10, 0, 40, 10}, "ohn"), "John");
  // A whole word of what lies there stays itself.
  EXPECT_EQ(text_of(1, {0, 0, 100, 10}, "John"), "John");
  EXPECT_EQ(text_of(1, {0, 0, 100, 10}, " (Kim Lo) "), "Kim Lo");
  // A text that does not normalise counts as none: the widget with the largest overlap.
  EXPECT_EQ(text_of(1, {0, 100, 200, 110}, "Jo"), "Bo Ray, MD");
  EXPECT_EQ(text_of(1, {0, 0, 100, 10}, std::nullopt), "John Smith");
  EXPECT_EQ(text_of(2, {0, 0, 100, 10}, std::nullopt), "<none>");
  // A narrow drag over a long value takes the words under it.
  EXPECT_EQ(text_of(2, {0, 100, 10, 110}, " "), "Other");
}

TEST(MatchingProposeAmongExisting, WholeWordEitherWayButNeverTheTriggersOwn) {
  const std::vector<PageWords> pages = {page_of_lines(1, {"Mr Smith"})};
  const matching::TriggerKey trigger = matching::trigger_key(1, {10, 10, 50, 20});
  const std::vector<Source> candidates = {
      {1, {10.4, 9.6, 50.2, 19.5}, "Smith"},  // the trigger's own place after rounding
      {2, {10, 10, 50, 20}, "John Smith"},    // same rectangle, other page
      {1, {0, 0, 5, 5}, "Smithson"},
      {1, {0, 0, 5, 5}, "SMITH"},
      {1, {0, 695, 100, 715}, std::nullopt},  // the words under it: "Mr Smith"
      {1, {0, 0, 5, 5}, "Jo"},
  };
  const auto found = matching::propose_among_existing(" smith ", trigger, candidates, {}, pages);
  EXPECT_EQ(match_texts(found), (std::vector<std::string>{"John Smith", "SMITH", "Mr Smith"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].source, "existing");
  EXPECT_EQ(found[0].rect, candidates[1].rect);
  // The needle may hold the candidate's text instead.
  const auto wider =
      matching::propose_among_existing("Dr Bo Smith", trigger, candidates, {}, pages);
  EXPECT_EQ(match_texts(wider), (std::vector<std::string>{"SMITH"}));
  EXPECT_TRUE(matching::propose_among_existing("Sm", trigger, candidates, {}, pages).empty());
}

TEST(MatchingTriggerKey, RoundsHalvesAwayAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const matching::TriggerKey key = matching::trigger_key(7, {2.5, -2.5, nan, 1e300});
  EXPECT_EQ(key.page, 7u);
  EXPECT_EQ(key.rect, (std::array<int64_t, 4>{3, -3, 0, std::numeric_limits<int64_t>::max()}));
  EXPECT_EQ(matching::trigger_key(0, {-1e300, 0.49999999999999994, -0.5, 9.5}).rect,
            (std::array<int64_t, 4>{std::numeric_limits<int64_t>::min(), 0, -1, 10}));
  EXPECT_EQ(matching::TriggerKeyHash{}(key), matching::TriggerKeyHash{}(key));
}

}  // namespace
}  // namespace velmora::core::similar
