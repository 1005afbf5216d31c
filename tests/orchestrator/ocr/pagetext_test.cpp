// OCR page text assembly without an ink map: rows, lines, the page text and its spans, the height
// bands and nominal boxes, the diagnostics and the text dump.
#include "orchestrator/ocr/pagetext.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "ocr_raster.h"
#include "orchestrator/ocr/detail/plain_order.h"
#include "support/test_util.h"

namespace velmora::engine::ocr {
namespace {

using ocr_test::word;
using Blocks = std::vector<std::vector<size_t>>;

// Drives assemble_pagetext with hand-made boxes and explicit blocks, where a block lists indexes
// into the word list. Passing a null ink map makes the expected geometry depend on the boxes
// alone, so limits can be checked just at and just past their value. Most cases compare only the
// returned text through this helper; others look at spans, at standard error or at a dump file.
// The last two depend on environment variables, which must be set before the assembly call and
// stay set during it.
std::string pagetext_of(const std::vector<OcrWord>& words, const Blocks& blocks) {
  return assemble_pagetext(words, nullptr, blocks).text;
}

TEST(OcrPagetext, NoNamedWordsGiveNothing) {
  testing_util::TempDir dir;
  testing_util::ScopedEnv dump("REDACT_DUMP_OCR_TEXT", dir.file("dump.txt").c_str());
  const std::vector<OcrWord> words{word("a", 0, 0, 10, 10)};
  // No blocks and only empty blocks are treated alike: although a word exists, there is no text,
  // no span and not even a dump header.
  for (const Blocks& blocks : {Blocks{}, Blocks{{}, {}}}) {
    const auto out = assemble_pagetext(words, nullptr, blocks);
    EXPECT_EQ(out.text, "");
    EXPECT_TRUE(out.spans.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("dump.txt")));
}

TEST(OcrPagetext, RowsLinesAndSpaces) {
  struct Case {
    const char* name;
    std::vector<OcrWord> words;
    Blocks blocks;
    std::string want;
  };
  // With boxes 10 high, centres at 5 and 11 are 6 apart, exactly 0.6 heights, and share a row. A
  // gap from 10 to 35 is exactly 2.5 heights and stays on one line. Inside a row the left edge
  // decides the order, not the index order of the block. An empty word still separates its
  // neighbours, but never doubles the space.
  const Case cases[] = {
      {"centres 0.6 h apart share a row", {word("a", 0, 0, 10, 10), word("b", 20, 6, 30, 16)}, {{0, 1}}, "a b\n"},
      {"a little further starts a row", {word("a", 0, 0, 10, 10), word("b", 20, 6.01f, 30, 16.01f)}, {{0, 1}},
       "a\nb\n"},
      {"a new block never joins the row", {word("a", 0, 0, 10, 10), word("b", 20, 0, 30, 10)}, {{0}, {1}}, "a\nb\n"},
      {"gap of 2.5 heights stays one line", {word("b", 35, 0, 45, 10), word("a", 0, 0, 10, 10)}, {{0, 1}},
       "a b\n"},
      {"wider gap splits, left part first", {word("b", 35.01f, 0, 45, 10), word("a", 0, 0, 10, 10)}, {{0, 1}},
       "a\nb\n"},
      {"empty word last keeps a space", {word("a", 0, 0, 10, 10), word("b", 12, 0, 20, 10), word("", 22, 0, 30, 10)},
       {{0, 1, 2}}, "a b \n"},
      {"empty word between", {word("a", 0, 0, 10, 10), word("", 12, 0, 20, 10), word("b", 22, 0, 30, 10)},
       {{0, 1, 2}}, "a b\n"},
      {"only empty words give an empty line", {word("", 0, 0, 10, 10), word("a", 0, 30, 10, 40)}, {{0, 1}}, "\na\n"},
      {"word named by no block gives no text", {word("a", 0, 0, 10, 10), word("b", 20, 0, 30, 10)}, {{1}}, "b\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(pagetext_of(c.words, c.blocks), c.want) << c.name;
}

TEST(OcrPagetext, SpansCountCharactersAndBytes) {
  const std::vector<OcrWord> words{word("J\xc3\xa4z", 0, 0, 30, 10), word("b", 0, 20, 10, 20.5f)};
  const auto out = assemble_pagetext(words, nullptr, Blocks{{0, 1}});
  EXPECT_EQ(out.text, "J\xc3\xa4z\nb\n");
  ASSERT_EQ(out.spans.size(), 2u);
  const auto& a = out.spans[0];
  EXPECT_EQ(a.text, "J\xc3\xa4z");
  EXPECT_TRUE(a.font.empty());
  EXPECT_TRUE(a.chars.empty());
  // The accented letter takes two bytes, so the word spans 3 characters but 4 bytes. The newline
  // adds one to both counts, which is why the next word starts at character 4 and byte 5.
  EXPECT_EQ(std::tuple(a.char_start, a.char_end, a.byte_start, a.byte_end), std::tuple(0u, 3u, 0u, 4u));
  EXPECT_FLOAT_EQ(a.size, 10);
  const auto& b = out.spans[1];
  EXPECT_EQ(std::tuple(b.char_start, b.char_end, b.byte_start, b.byte_end), std::tuple(4u, 5u, 5u, 6u));
  EXPECT_EQ(out.text.substr(b.byte_start, b.byte_end - b.byte_start), b.text);
  EXPECT_FLOAT_EQ(b.size, 1);  // a box half a point high still has size 1
}

TEST(OcrPagetext, NominalBoxesAndHeightGroups) {
  // Without an ink map: margin 0.3 x E, E = 1.05 x the group's tallest band, centred on the band.
  const auto box = [](const std::vector<OcrWord>& words, size_t i) {
    Blocks blocks{{}};
    for (size_t k = 0; k < words.size(); ++k) blocks[0].push_back(k);
    // The index selects a span, so it matches the word index only while the words are listed in
    // reading order.
    return assemble_pagetext(words, nullptr, blocks).spans.at(i).bbox;
  };
  // The band is 10 high, so E is 10.5 and the side margin 3.15. Centred on 205, the box runs from
  // 199.75 to 210.25.
  const auto single = box({word("w", 100, 200, 150, 210)}, 0);
  EXPECT_FLOAT_EQ(single.x0, 100 - 3.15f);
  EXPECT_FLOAT_EQ(single.x1, 150 + 3.15f);
  EXPECT_FLOAT_EQ(single.y0, 205 - 5.25f);
  EXPECT_FLOAT_EQ(single.y1, 205 + 5.25f);
  // Unclamped, the left edge would be 1 - 3.15 and the top 5 - 5.25, both negative.
  const auto clamped = box({word("w", 1, 0, 51, 10)}, 0);
  EXPECT_FLOAT_EQ(clamped.x0, 0);
  EXPECT_FLOAT_EQ(clamped.y0, 0);

  struct Case {
    float second_bottom;
    float want_first_height;
  };
  // Bands 10 and 13 high, 2 apart, form one group (13 <= 1.5 x 10 + 0.5); 10 and 16 do not.
  for (const Case c : {Case{125, 1.05f * 13}, Case{128, 1.05f * 10}}) {
    const auto b = box({word("a", 0, 100, 20, 110), word("b", 0, 112, 20, c.second_bottom)}, 0);
    // In a group the first box grows to 13.65 high because of its taller neighbour; alone it is
    // 10.5. The tolerance absorbs float rounding from subtracting values near 100.
    EXPECT_NEAR(b.y1 - b.y0, c.want_first_height, 1e-4) << c.second_bottom;
    // Grouping changes the height only: the box stays centred on its own band of 100 to 110.
    EXPECT_FLOAT_EQ((b.y0 + b.y1) / 2, 105);
  }
}

TEST(OcrPagetext, NanCoordinatesKeepEveryWordOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<OcrWord> words;
  for (int i = 0; i < 12; ++i) {
    const float f = static_cast<float>(i);
    // The different moduli spread NaN over left, top and bottom, so that eight of the twelve words
    // have at least one and word 9 has two. Words 4, 8, 10 and 11 are fully finite.
    words.push_back(word(std::string(1, static_cast<char>('a' + i)), i % 3 == 0 ? nan : f * 7, i % 4 == 1 ? nan : f,
                         f * 7 + 5, i % 5 == 2 ? nan : f + 10));
  }
  Blocks blocks{{}};
  for (size_t k = 0; k < words.size(); ++k) blocks[0].push_back(k);
  const auto out = assemble_pagetext(words, nullptr, blocks);
  ASSERT_EQ(out.spans.size(), words.size());
  std::string letters;
  for (const auto& s : out.spans) letters += s.text;
  // No particular order is promised with NaN, so the letters are sorted to check only that none is
  // lost or repeated.
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, "abcdefghijkl");
  // Whatever order results, the same input must give it again.
  EXPECT_EQ(assemble_pagetext(words, nullptr, blocks).text, out.text);
}

TEST(OcrPagetext, PlainSortIsStableAndSurvivesNan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Item {
    float key;
    int id;
  };
  auto by_key = [](const Item& a, const Item& b) { return a.key < b.key; };
  std::vector<Item> items{{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {3, 6}};
  std::vector<Item> want = items;
  std::stable_sort(want.begin(), want.end(), by_key);
  // NaN keys do not form a valid ordering for std::stable_sort, whose behaviour is then undefined.
  // For ordinary keys the replacement must still give the same result, equal keys in input order
  // included.
  detail::plain_stable_sort(items, by_key);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].id, want[i].id);

  // Where the NaN items end up is left open; the check is that all six items survive.
  std::vector<Item> with_nan{{3, 0}, {nan, 1}, {1, 2}, {nan, 3}, {2, 4}, {0, 5}};
  detail::plain_stable_sort(with_nan, by_key);
  std::vector<int> ids;
  for (const auto& it : with_nan) ids.push_back(it.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(OcrPagetext, RowDebugLinesWhenPresentEvenEmpty) {
  const std::vector<OcrWord> words{word("a\"b", 1, 2, 11, 12.3f)};
  // An empty value must still switch the output on, while the null case expects silence.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    testing_util::ScopedEnv env("REDACT_OCR_ROWDEBUG", value);
    ::testing::internal::CaptureStderr();
    (void)assemble_pagetext(words, nullptr, Blocks{{0}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (value == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      // Numbers are printed with one decimal, and the quote inside the word is escaped so that the
      // quoted text stays unambiguous.
      EXPECT_EQ(err,
                "[rowdebug] row 0: band y 2.0-12.3 (h 10.3)\n"
                "[rowdebug]   \"a\\\"b\" x 1.0-11.0 y 2.0-12.3 (h 10.3)\n");
    }
  }
}

TEST(OcrPagetext, DumpIsPrivateAppendedAndNeverFollowsALink) {
  testing_util::TempDir dir;
  const std::vector<OcrWord> words{word("a", 0, 0, 10, 10), word("b", 12, 0, 20, 10)};
  const std::string path = dir.file("dump.txt");
  {
    testing_util::ScopedEnv env("REDACT_DUMP_OCR_TEXT", path.c_str());
    (void)assemble_pagetext(words, nullptr, Blocks{{0, 1}, {}});
    (void)assemble_pagetext(words, nullptr, Blocks{{1}});
  }
  // The header counts the words and blocks passed in, not those that reached the text: the empty
  // block counts, and the second page reports 2 words though it names one. The second call adds to
  // the file rather than replacing it.
  EXPECT_EQ(testing_util::read_file(path),
            "===== page (2 words, 2 blocks) =====\na b\n\n"
            "===== page (2 words, 1 blocks) =====\nb\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps only the permission bits, and 0600 leaves access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string victim = dir.file("victim.txt");
  testing_util::write_file(victim, "keep");
  const std::string link = dir.file("link.txt");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  {
    testing_util::ScopedEnv env("REDACT_DUMP_OCR_TEXT", link.c_str());
    // A dump that cannot be written must not disturb the result: the text still comes back and the
    // link's target keeps its content.
    EXPECT_EQ(assemble_pagetext(words, nullptr, Blocks{{0}}).text, "a\n");
  }
  EXPECT_EQ(testing_util::read_file(victim), "keep");

  // A value that is not UTF-8 is not honoured.
  const std::string bad = dir.file("bad\xff.txt");
  {
    testing_util::ScopedEnv env("REDACT_DUMP_OCR_TEXT", bad.c_str());
    (void)assemble_pagetext(words, nullptr, Blocks{{0}});
  }
  // The byte 0xff never occurs in UTF-8, so this path must be ignored and no file created.
  EXPECT_FALSE(std::filesystem::exists(bad));
}

}  // namespace
}  // namespace velmora::engine::ocr
