// Blanking the words payload: words under bars, words spelling detected values, and filling
// empty pages from an older words list.
#include "orchestrator/imagetier/blank_words.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::xmp {
namespace {

std::vector<PageWords> blank_one(const std::string& text) { return {{0, {{text, 0, 0, 1, 1}}}}; }

TEST(BlankWords, BarsBlankTheWordsTheyOverlapOnTheirOwnPage) {
  const WordEntry word{"w", 10, 10, 20, 20};
  struct Case {
    const char* name;
    WordBar bar;
    bool blanked;
  };
  const std::vector<Case> cases = {
      {"edge touch", {0, {20, 0, 30, 30}}, false},
      {"corner touch", {0, {20, 20, 30, 30}}, false},
      {"0.01 into it", {0, {19.99F, 0, 30, 30}}, true},
      {"inside it", {0, {12, 12, 14, 14}}, true},
      {"corners swapped", {0, {30, 30, 19.99F, 0}}, true},
      {"other page", {1, {10, 10, 20, 20}}, false},
      {"above it", {0, {10, 21, 20, 30}}, false},
  };
  for (const Case& c : cases) {
    const std::vector<PageWords> pages = {{0, {word}}, {1, {}}};
    const std::vector<PageWords> out = blank_redacted_words(pages, std::vector<WordBar>{c.bar});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].words[0].text.empty(), c.blanked) << c.name;
    EXPECT_EQ(out[0].words[0].x0, word.x0) << c.name;
    EXPECT_EQ(out[0].words[0].y1, word.y1) << c.name;
  }
}

// The band index must give the same verdicts as testing every word against every bar.
TEST(BlankWords, BarRuleAgreesWithTestingEveryBar) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(0, 600);
  std::uniform_real_distribution<float> size(0, 80);
  std::vector<WordBar> bars;
  for (int i = 0; i < 40; ++i) {
    const float x = at(rng), y = at(rng);
    bars.push_back({static_cast<uint64_t>(i % 2), {x, y, x + size(rng), y + size(rng)}});
  }
  bars.push_back({0, {0, 700, 600, 0}});  // inverted and page-high
  std::vector<PageWords> pages = {{0, {}}, {1, {}}};
  for (int i = 0; i < 400; ++i) {
    const float x = at(rng), y = at(rng);
    pages[i % 2].words.push_back({"w", x, y, x + size(rng) / 4, y + size(rng) / 8});
  }
  const std::vector<PageWords> out = blank_redacted_words(pages, bars);
  for (size_t p = 0; p < pages.size(); ++p) {
    for (size_t i = 0; i < pages[p].words.size(); ++i) {
      const WordEntry& w = pages[p].words[i];
      bool hit = false;
      for (const WordBar& b : bars) {
        hit =
            hit || (b.page == p && w.x1 > std::min(b.rect[0], b.rect[2]) &&
                    std::max(b.rect[0], b.rect[2]) > w.x0 &&
                    w.y1 > std::min(b.rect[1], b.rect[3]) && std::max(b.rect[1], b.rect[3]) > w.y0);
      }
      EXPECT_EQ(out[p].words[i].text.empty(), hit) << p << ":" << i;
    }
  }
}

TEST(BlankWords, LiteralsBlankWordsThatSpellThemAsWholeWords) {
  struct Case {
    const char* literal;
    const char* word;
    bool blanked;
  };
  const std::vector<Case> cases = {
      {"123 45 6789", "SSN:123456789", true},
      {"123 45 6789", "0123456789", false},
      {"123 45 6789", "123456789A", false},
      {"123 45 6789", "1234567890/123456789", true},  // the second occurrence is bounded
      {"Cedar", "cedar,", true},
      {"Cedar", "CEDAR", true},
      {"Cedar", "Cedars", false},
      {"Cedar3", "cedar37", true},
      {"Elm", "elm", false},
      {"Zoë Li", "(ZOËLI)", true},
      {"ZOË", "zoë", false},  // three characters
      {"Anna", "éannaé", true},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> literals = {c.literal};
    const auto out = blank_literal_words(blank_one(c.word), literals);
    EXPECT_EQ(out[0].words[0].text.empty(), c.blanked) << c.literal << " / " << c.word;
    if (!c.blanked) {
      EXPECT_EQ(out[0].words[0].text, c.word);
    }
  }
  EXPECT_EQ(blank_literal_words(blank_one("Keep"), {}), blank_one("Keep"));
}

// Many literals against many words at once: nested and overlapping literals ("abab" inside
// "ababab", "1212" ending where "2121" starts), literals that repeat, and words where only a later
// occurrence has its boundaries. The expected answer asks each literal on its own.
TEST(BlankWords, ManyLiteralsBlankWhatEachWouldBlankAlone) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab12 -";
  const auto random_text = [&](size_t min_len, size_t max_len) {
    std::string t(std::uniform_int_distribution<size_t>(min_len, max_len)(rng), ' ');
    for (char& c : t) c = alphabet[std::uniform_int_distribution<size_t>(0, 3)(rng)];
    return t;
  };
  std::vector<std::string> literals = {"abab", "ababab", "1212", "2121", "1212", "ab12", "AB 12"};
  for (int i = 0; i < 40; ++i) literals.push_back(random_text(4, 7));
  std::vector<PageWords> pages(3);
  for (uint32_t p = 0; p < pages.size(); ++p) {
    pages[p].page = p;
    for (int i = 0; i < 300; ++i) {
      // A literal or some random text, with a letter, digit, mark or nothing on each side.
      const auto side = [&] { return std::string(1, "a1- "[rng() % 4]).substr(0, rng() % 2); };
      std::string word = side();
      word += rng() % 2 == 0 ? literals[rng() % literals.size()] : random_text(2, 8);
      word += side();
      if (rng() % 4 == 0) word += random_text(1, 3) + literals[rng() % literals.size()];
      pages[p].words.push_back({word, 0, 0, 1, 1});
    }
  }
  const std::vector<PageWords> together = blank_literal_words(pages, literals);
  size_t blanked = 0;
  for (uint32_t p = 0; p < pages.size(); ++p) {
    for (size_t i = 0; i < pages[p].words.size(); ++i) {
      bool alone = false;
      for (const std::string& literal : literals) {
        const std::vector<std::string> one = {literal};
        const PageWords page = {0, {pages[p].words[i]}};
        alone = alone || blank_literal_words(std::vector<PageWords>{page}, one)[0].words[0].text.empty();
      }
      EXPECT_EQ(together[p].words[i].text.empty(), alone) << pages[p].words[i].text;
      blanked += alone ? 1 : 0;
    }
  }
  // The case is only worth its name when both answers are common.
  EXPECT_GT(blanked, 90u);
  EXPECT_LT(blanked, 810u);
}

TEST(BlankWords, EmptyPagesTakeTheirDonorsWords) {
  std::vector<PageWords> pages = {{0, {}}, {1, {{"own", 1, 1, 2, 2}}}, {2, {}}, {3, {}}};
  const std::vector<PageWords> donors = {
      {0, {{"first", 1, 1, 2, 2}}},
      {0, {{"last", 3, 3, 4, 4}}},
      {1, {{"other", 1, 1, 2, 2}}},
      {2, {}},
  };
  backfill_empty_pages(pages, donors);
  EXPECT_EQ(pages, (std::vector<PageWords>{
                       {0, {{"last", 3, 3, 4, 4}}}, {1, {{"own", 1, 1, 2, 2}}}, {2, {}}, {3, {}}}));
}

}  // namespace
}  // namespace velmora::engine::xmp
