// Random word lists, hostile coordinates included, through the page text assembly and the column
// order, with and without a small ink map: nothing crashes (run under the sanitizers), every word
// with text gets exactly one span, and every span's byte and character range names its own text
// in the page text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr_raster.h"
#include "orchestrator/ocr/pagetext.h"

namespace velmora::engine::ocr {
namespace {

// Builds random words with random_coordinate and random_text, runs them through both assembly
// paths and lets expect_spans_name_their_text recount the result independently. The generator
// starts from a fixed seed and is shared by all rounds, so a reported round number can be reached
// again only by replaying the rounds before it. An added or removed random draw changes the words
// that follow.
constexpr uint32_t kPropertyRounds = 400;

float random_coordinate(std::mt19937& rng) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  static const float kOdd[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1e30f, 1e30f, -5.0f,
                               std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                               std::numeric_limits<float>::denorm_min(), 0.0f};
  // About one value in six is an odd one; the rest run from -20 to 220, so negative positions are
  // common too.
  if (rng() % 6 == 0) return kOdd[rng() % std::size(kOdd)];
  return std::uniform_real_distribution<float>(-20.0f, 220.0f)(rng);
}

std::string random_text(std::mt19937& rng) {
  // The non-ASCII pieces take 2, 3 and 4 bytes per character, which makes character and byte
  // offsets drift apart. Joining zero to two pieces also yields empty words and duplicates.
  static const char* kPieces[] = {"", "a", "Bo", "123-45-6789", "J\xc3\xa4z", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                  " ", "x y"};
  std::string text;
  const uint32_t parts = rng() % 3;
  for (uint32_t i = 0; i < parts; ++i) text += kPieces[rng() % std::size(kPieces)];
  return text;
}

uint64_t scalars_in(std::string_view text) {
  uint64_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the four bytes of the
  // first non-ASCII piece count as three characters.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

void expect_spans_name_their_text(const pdf::stext::FlatText& out, const std::vector<OcrWord>& words,
                                  uint32_t round, const char* what) {
  // Counting per text rather than collecting a set catches a duplicate word that is lost or
  // emitted twice.
  std::map<std::string, size_t> want;
  for (const OcrWord& w : words) {
    if (!w.text.empty()) ++want[w.text];
  }
  std::map<std::string, size_t> got;
  for (const auto& s : out.spans) {
    ++got[s.text];
    // These two checks must be fatal: substr throws when its start lies past the end, and a
    // reversed range would wrap the unsigned length.
    ASSERT_LE(s.byte_start, s.byte_end) << what << " round " << round;
    ASSERT_LE(s.byte_end, out.text.size()) << what << " round " << round;
    EXPECT_EQ(out.text.substr(s.byte_start, s.byte_end - s.byte_start), s.text) << what << " round " << round;
    EXPECT_EQ(s.char_start, scalars_in(std::string_view(out.text).substr(0, s.byte_start)))
        << what << " round " << round;
    EXPECT_EQ(s.char_end - s.char_start, scalars_in(s.text)) << what << " round " << round;
  }
  EXPECT_EQ(got, want) << what << " round " << round;
}

TEST(OcrPagetextProperty, RandomWordsKeepTheSpanInvariant) {
  std::mt19937 rng(20240611);
  ocr_test::Canvas canvas(64, 48);
  canvas.letters(4, 4, 30, 12).letters(34, 4, 60, 12).fill(0, 20, 64, 22, 0).letters(6, 30, 50, 40, 90);
  for (uint32_t round = 0; round < kPropertyRounds; ++round) {
    std::vector<OcrWord> words(rng() % 24);
    for (OcrWord& w : words) {
      w.text = random_text(rng);
      w.left = random_coordinate(rng);
      w.top = random_coordinate(rng);
      // Three boxes in four extend rightwards from left; the rest take an unrelated edge and may
      // be inverted. A NaN left carries over into right.
      w.right = rng() % 4 == 0 ? random_coordinate(rng) : w.left + std::fabs(random_coordinate(rng)) * 0.2f;
      w.bottom = rng() % 4 == 0 ? random_coordinate(rng) : w.top + std::fabs(random_coordinate(rng)) * 0.1f;
    }
    const float scales[] = {1.0f, 0.25f, 3.0f};
    const InkMap map = canvas.map(scales[rng() % std::size(scales)]);
    const InkMap* ink = rng() % 2 == 0 ? &map : nullptr;

    const std::vector<std::vector<size_t>> plain{word_order(words)};
    expect_spans_name_their_text(assemble_pagetext(words, ink, plain), words, round, "plain order");
    // The column order may decline by returning nothing, which is not a failure.
    if (auto columns = build_pagetext_column_order(words, ink)) {
      expect_spans_name_their_text(*columns, words, round, "column order");
    }
    // A fatal assertion only leaves the helper it is in, so the loop has to stop itself after the
    // first bad round.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace velmora::engine::ocr
