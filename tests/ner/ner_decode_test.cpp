// Character windows and the grouping of per-token scores into spans.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "ner/chunk.h"
#include "ner/decode.h"

namespace velmora::ner {
namespace {

std::vector<std::pair<size_t, size_t>> spans_of(const std::vector<chunk::Window>& windows) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const chunk::Window& w : windows) out.emplace_back(w.offset, w.offset + w.text.size());
  return out;
}

TEST(ChunkWindows, CharacterWindowsWithOverlap) {
  using Spans = std::vector<std::pair<size_t, size_t>>;
  EXPECT_TRUE(chunk::chunk_windows("", 700, 150).empty());
  EXPECT_EQ(spans_of(chunk::chunk_windows(std::string(700, 'a'), 700, 150)), (Spans{{0, 700}}));
  EXPECT_EQ(spans_of(chunk::chunk_windows(std::string(701, 'a'), 700, 150)), (Spans{{0, 700}, {550, 701}}));
  EXPECT_EQ(spans_of(chunk::chunk_windows(std::string(1250, 'a'), 700, 150)), (Spans{{0, 700}, {550, 1250}}));
  EXPECT_EQ(spans_of(chunk::chunk_windows(std::string(1251, 'a'), 700, 150)),
            (Spans{{0, 700}, {550, 1250}, {1100, 1251}}));
  // An overlap not smaller than the window: one character per step.
  EXPECT_EQ(spans_of(chunk::chunk_windows("abcd", 2, 5)), (Spans{{0, 2}, {1, 3}, {2, 4}}));
  EXPECT_EQ(chunk::window_step(2, 2), 1u);
}

TEST(ChunkWindows, MultiByteCharactersKeepTheirBoundaries) {
  // Two-byte é and four-byte emoji: windows count characters, report bytes.
  const std::string text = "\xC3\xA9\xF0\x9F\x91\x8D" "ab\xC3\xA9";  // é 👍 a b é
  auto windows = chunk::chunk_windows(text, 3, 1);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].offset, 0u);
  EXPECT_EQ(windows[0].text, "\xC3\xA9\xF0\x9F\x91\x8D" "a");
  EXPECT_EQ(windows[1].offset, 6u);  // the third character, 'a'
  EXPECT_EQ(windows[1].text, "ab\xC3\xA9");
}

// The walk the model runner reads: after a window whose reading was cut
// short the next starts where the reading stopped, less up to the overlap
// (never more than half of what was read), and never further on than an
// uncut window would.
TEST(ChunkWindows, AWindowCutShortIsFollowedFromWhereItsReadingStopped) {
  using Spans = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    const char* what;
    std::string text;
    size_t win, overlap;
    std::vector<std::optional<size_t>> stops;  // per window: where its reading stopped, if cut
    Spans want;
  };
  std::string e10;  // ten two-byte characters
  for (int i = 0; i < 10; ++i) e10 += "\xC3\xA9";
  const Case cases[] = {
      {"cut early: back by half of what was read", std::string(1000, 'a'), 700, 150, {100},
       {{0, 700}, {50, 750}, {600, 1000}}},
      {"cut at the window's end: back by the overlap", std::string(1000, 'a'), 700, 150, {700},
       {{0, 700}, {550, 1000}}},
      {"an overlap past half the window: no further than the step", std::string(20, 'a'), 10, 8, {10},
       {{0, 10}, {2, 12}, {4, 14}, {6, 16}, {8, 18}, {10, 20}}},
      {"the last window cut: the rest is still read", std::string(500, 'a'), 700, 150, {400},
       {{0, 500}, {250, 500}}},
      {"a stop inside a character moves to its end", e10, 4, 1, {5}, {{0, 8}, {4, 12}, {10, 18}, {16, 20}}},
      {"no cut: the windows of chunk_windows", std::string(1251, 'a'), 700, 150, {},
       {{0, 700}, {550, 1250}, {1100, 1251}}},
  };
  for (const Case& c : cases) {
    Spans got;
    size_t i = 0;
    for (chunk::WindowWalk walk(c.text, c.win, c.overlap); !walk.done() && got.size() < 100; ++i) {
      const chunk::Window w = walk.window();
      got.emplace_back(w.offset, w.offset + w.text.size());
      if (i < c.stops.size() && c.stops[i]) {
        ASSERT_TRUE(walk.next_after_cut(*c.stops[i])) << c.what;
      } else {
        walk.next();
      }
    }
    EXPECT_EQ(got, c.want) << c.what;
    if (c.stops.empty()) {
      EXPECT_EQ(spans_of(chunk::chunk_windows(c.text, c.win, c.overlap)), c.want) << c.what;
    }
  }
}

TEST(ChunkWindows, AReadingThatStoppedAtTheWindowStartDoesNotMoveTheWalk) {
  const std::string text(1000, 'a');
  chunk::WindowWalk walk(text, 700, 150);
  walk.next();
  ASSERT_FALSE(walk.done());
  EXPECT_FALSE(walk.next_after_cut(550));  // nothing past the window's first character
  EXPECT_FALSE(walk.next_after_cut(0));
  ASSERT_FALSE(walk.done());
  EXPECT_EQ(walk.window().offset, 550u);
}

// One token row whose arg-max is `label` with probability p; the two other
// classes share the rest.
void push_row(infer::ChunkInference& chunk, size_t label, double p, size_t start, size_t end) {
  for (size_t c = 0; c < 3; ++c) {
    chunk.logits.push_back(static_cast<float>(std::log(c == label ? p : (1.0 - p) / 2.0)));
  }
  chunk.offsets.emplace_back(start, end);
  chunk.special_tokens_mask.push_back(0);
  ++chunk.num_tokens;
}

void push_special(infer::ChunkInference& chunk) {
  push_row(chunk, 1, 0.99, 0, 0);  // would read as B-PER if it were not skipped
  chunk.special_tokens_mask.back() = 1;
}

const std::vector<std::string> kLabels{"O", "B-PER", "I-PER"};

TEST(DecodeSimple, GroupsByLabelRuns) {
  constexpr size_t O = 0, B = 1, I = 2;
  struct Case {
    const char* name;
    std::vector<size_t> labels;
    std::vector<std::pair<size_t, size_t>> groups;  // token ranges, end exclusive
  };
  const Case cases[] = {
      {"B I I is one group", {B, I, I}, {{0, 3}}},
      {"B B is two groups", {B, B}, {{0, 1}, {1, 2}}},
      {"I after O starts a group", {O, I, I, O}, {{1, 3}}},
      {"O only is nothing", {O, O, O}, {}},
      {"B I O B", {B, I, O, B}, {{0, 2}, {3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    infer::ChunkInference chunk;
    chunk.num_labels = 3;
    push_special(chunk);
    for (size_t t = 0; t < c.labels.size(); ++t) push_row(chunk, c.labels[t], 0.8, t * 4, t * 4 + 3);
    push_special(chunk);
    auto groups = decode::decode_simple(chunk, kLabels);
    ASSERT_EQ(groups.size(), c.groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(groups[g].label, "PER");
      EXPECT_EQ(groups[g].start, c.groups[g].first * 4);
      EXPECT_EQ(groups[g].end, (c.groups[g].second - 1) * 4 + 3);
      EXPECT_NEAR(groups[g].score, 0.8, 1e-6);
    }
  }
}

TEST(DecodeSimple, ScoreIsTheMeanProbability) {
  infer::ChunkInference chunk;
  chunk.num_labels = 3;
  push_row(chunk, 1, 0.9, 0, 3);
  push_row(chunk, 2, 0.6, 4, 7);
  push_row(chunk, 2, 0.5, 8, 11);
  auto groups = decode::decode_simple(chunk, kLabels);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NEAR(groups[0].score, (0.9 + 0.6 + 0.5) / 3.0, 1e-6);
  EXPECT_EQ(groups[0].start, 0u);
  EXPECT_EQ(groups[0].end, 11u);
}

TEST(DecodeSimple, TiesGoToTheLowestClassAndOtherLabelsKeepTheirEntity) {
  infer::ChunkInference chunk;
  chunk.num_labels = 3;
  chunk.logits = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f};  // O ties B-PER; then I-LOC
  chunk.offsets = {{0, 2}, {3, 5}};
  chunk.special_tokens_mask = {0, 0};
  chunk.num_tokens = 2;
  auto groups = decode::decode_simple(chunk, {"O", "B-PER", "I-LOC"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].label, "LOC");
  EXPECT_EQ(groups[0].start, 3u);
}

}  // namespace
}  // namespace velmora::ner
