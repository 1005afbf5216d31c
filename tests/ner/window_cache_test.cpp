// The window readings an engine keeps: a reading is served only for exactly the text it was run
// on, and a text met again through the person-span walk gives what a fresh engine gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ner/ner_engine.h"
#include "ner/person_matches.h"
#include "ner/window_cache.h"
#include "ner_test_util.h"

namespace velmora::ner {
namespace {

std::unique_ptr<NerEngine> window_cache_fresh_engine() {
  auto loaded = NerEngine::load(testing::bundled_model_dir().string());
  if (!loaded) throw std::runtime_error(loaded.error().message());
  return std::make_unique<NerEngine>(std::move(*loaded));
}

WindowReading window_cache_reading(size_t start) {
  return {.groups = {{.label = "PER", .score = 0.5, .start = start, .end = start + 4}},
          .truncated = false,
          .stop = start + 4};
}

TEST(WindowCache, ServesOnlyTheExactText) {
  WindowCache cache;
  cache.insert("Ann Lee paid", window_cache_reading(0));
  ASSERT_TRUE(cache.find("Ann Lee paid"));
  EXPECT_EQ(cache.find("Ann Lee paid")->groups.at(0).start, 0u);
  // A change of case, a byte more or less: each is a text of its own.
  EXPECT_FALSE(cache.find("ANN LEE PAID"));
  EXPECT_FALSE(cache.find("Ann Lee pai"));
  EXPECT_FALSE(cache.find("Ann Lee paid "));
  EXPECT_FALSE(cache.find(std::string("Ann Lee paid\0", 13)));
  // A text already held keeps its first reading.
  cache.insert("Ann Lee paid", window_cache_reading(7));
  EXPECT_EQ(cache.find("Ann Lee paid")->groups.at(0).start, 0u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(WindowCache, StartsOverWhenFull) {
  WindowCache cache;
  const std::string big(WindowCache::kWindowCacheMaxBytes / 3, 'a');
  cache.insert(big + "1", window_cache_reading(0));
  cache.insert(big + "2", window_cache_reading(0));
  EXPECT_EQ(cache.size(), 2u);
  cache.insert(big + "3", window_cache_reading(0));
  EXPECT_LE(cache.bytes(), WindowCache::kWindowCacheMaxBytes);
  EXPECT_TRUE(cache.find(big + "3"));
  EXPECT_FALSE(cache.find(big + "1"));
}

// Texts whose windows are partly equal (the title-cased form of a page, a text that shares its
// first window with another) read through one engine give exactly what a fresh engine gives each.
TEST(WindowCache, SharedWindowsGiveTheFreshEnginesSpans) {
  std::string prose;
  for (int i = 0; i < 30; ++i) prose += "the letter was sent by mary ann jones to the office. ";
  const std::string titled =
      "The Letter Was Sent By Mary Ann Jones To The Office. " + prose.substr(53);
  const std::string tail_changed = prose.substr(0, prose.size() - 20) + "Peter Smith signed.";
  const std::unique_ptr<NerEngine> shared = window_cache_fresh_engine();
  const std::string* texts[] = {&prose, &titled, &tail_changed, &prose};
  for (const std::string* text : texts) {
    auto through_cache = detect_person_matches(*shared, *text, 0.01);
    auto fresh = detect_person_matches(*window_cache_fresh_engine(), *text, 0.01);
    ASSERT_TRUE(through_cache && fresh);
    EXPECT_EQ(*through_cache, *fresh);
  }
  EXPECT_GT(shared->window_cache().size(), 0u);
}

}  // namespace
}  // namespace velmora::ner
