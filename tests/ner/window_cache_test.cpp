// The window readings an engine keeps: a reading is served only for exactly the text it was run
// on, and a text met again through the person-span walk gives what a fresh engine gives.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ner/chunk.h"
#include "ner/infer.h"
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
  WindowCache probe;
  probe.insert("probe", window_cache_reading(0));
  const size_t entry = probe.bytes();
  ASSERT_GT(entry, 0u);
  // Room for two entries: a third starts over with itself alone.
  WindowCache cache(2 * entry + entry / 2);
  cache.insert("window one", window_cache_reading(0));
  cache.insert("window two", window_cache_reading(1));
  EXPECT_EQ(cache.size(), 2u);
  cache.insert("window three", window_cache_reading(2));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_LE(cache.bytes(), 2 * entry + entry / 2);
  ASSERT_TRUE(cache.find("window three"));
  EXPECT_EQ(cache.find("window three")->groups.at(0).start, 2u);
  EXPECT_FALSE(cache.find("window one"));
  // The key is the text's digest, not the text: a window of any length costs one entry.
  WindowCache long_texts;
  long_texts.insert(std::string(WindowCache::kWindowCacheMaxBytes, 'a'), window_cache_reading(0));
  EXPECT_EQ(long_texts.bytes(), entry);
  EXPECT_TRUE(long_texts.find(std::string(WindowCache::kWindowCacheMaxBytes, 'a')));
  EXPECT_FALSE(long_texts.find(std::string(WindowCache::kWindowCacheMaxBytes - 1, 'a')));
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

// A window is claimed before it is run, so no two threads run it: a reader that does not wait
// is turned away, one that waits gets the reading when the run settles with one, and the claim
// itself when the run failed (a failed run is not kept, so the waiter runs it again).
TEST(WindowCache, AClaimedWindowIsRunOnceAndAFailedRunPassesTheClaimOn) {
  WindowCache cache;
  const WindowCache::Lookup first = cache.find_or_claim("Ann Lee paid", false);
  EXPECT_TRUE(first.claimed);
  EXPECT_FALSE(first.reading);
  const WindowCache::Lookup busy = cache.find_or_claim("Ann Lee paid", false);
  EXPECT_FALSE(busy.claimed);
  EXPECT_FALSE(busy.reading);
  // Another text is claimed on its own.
  EXPECT_TRUE(cache.find_or_claim("Ann Lee paid.", false).claimed);
  cache.settle("Ann Lee paid.", nullptr);

  auto waiter =
      std::async(std::launch::async, [&] { return cache.find_or_claim("Ann Lee paid", true); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  cache.settle("Ann Lee paid", nullptr);  // the run failed
  const WindowCache::Lookup passed = waiter.get();
  EXPECT_TRUE(passed.claimed);
  EXPECT_FALSE(passed.reading);
  EXPECT_EQ(cache.size(), 0u);

  auto second_waiter =
      std::async(std::launch::async, [&] { return cache.find_or_claim("Ann Lee paid", true); });
  EXPECT_EQ(second_waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  const WindowReading reading = window_cache_reading(3);
  cache.settle("Ann Lee paid", &reading);
  const WindowCache::Lookup served = second_waiter.get();
  EXPECT_FALSE(served.claimed);
  ASSERT_TRUE(served.reading);
  EXPECT_EQ(served.reading->groups.at(0).start, 3u);
  ASSERT_TRUE(cache.find_or_claim("Ann Lee paid", false).reading);
  EXPECT_EQ(cache.size(), 1u);
}

// Windows read ahead, several at a time, are the walk's own: the spans equal a fresh engine's,
// a walk over read-ahead texts runs nothing more, and a window the token limit cuts short (which
// the read-ahead cannot foresee) is still read by the walk itself.
TEST(WindowCache, ReadAheadGivesTheWalksOwnSpans) {
  std::string prose;
  for (int i = 0; i < 40; ++i) prose += "the letter was sent by mary ann jones to the office. ";
  std::string accented;
  for (int i = 0; i < 30; ++i) accented += "Zoë Müller-Łukasz wrote to José Núñez again. ";
  std::string dense;  // every character a token: each window is cut at the token limit
  for (int i = 0; i < 900; ++i) dense += (i % 50 == 0) ? " Ann Lee " : "!";
  const std::unique_ptr<NerEngine> engine = window_cache_fresh_engine();
  const std::string_view texts[] = {prose, accented, dense, "", "   "};
  read_ahead_windows(*engine, texts);
  const size_t read_ahead = engine->window_cache().size();
  // On one processor nothing is read ahead and the walks read every window themselves.
  const bool ahead = read_ahead_width(*engine) >= 2;
  if (ahead) {
    EXPECT_GT(read_ahead, 0u);
  }
  for (const std::string_view text : {std::string_view(prose), std::string_view(accented)}) {
    auto walked = detect_person_matches(*engine, text, 0.01);
    auto fresh = detect_person_matches(*window_cache_fresh_engine(), text, 0.01);
    ASSERT_TRUE(walked && fresh);
    EXPECT_EQ(*walked, *fresh);
  }
  if (ahead) {
    EXPECT_EQ(engine->window_cache().size(), read_ahead) << "the walks ran windows read ahead";
  }
  auto walked = detect_person_matches(*engine, dense, 0.01);
  auto fresh = detect_person_matches(*window_cache_fresh_engine(), dense, 0.01);
  ASSERT_EQ(walked.has_value(), fresh.has_value());
  if (walked) {
    EXPECT_EQ(*walked, *fresh);
  }
}

// Windows read in the background while the caller goes on are the walk's own: the spans equal a
// fresh engine's whether the walk comes before, during or after the reading, nothing is run twice,
// the reader's threads hold the spares (a read-ahead beside it builds none) and a reader dropped
// with windows still handed over stops without reading them.
TEST(WindowCache, ABackgroundReaderGivesTheWalksOwnSpans) {
  std::string prose;
  for (int i = 0; i < 40; ++i) prose += "the letter was sent by mary ann jones to the office. ";
  std::string accented;
  for (int i = 0; i < 30; ++i) accented += "Zoë Müller-Łukasz wrote to José Núñez again. ";
  std::string later;
  for (int i = 0; i < 40; ++i) later += "Peter Smith met Dr. Anna Berg in Oslo on Monday. ";
  const std::unique_ptr<NerEngine> engine = window_cache_fresh_engine();
  const bool ahead = read_ahead_width(*engine) >= 2;
  {
    WindowReader reader(*engine);
    EXPECT_FALSE(engine->reads_in_background()) << "no thread before the first windows";
    const std::string_view first[] = {prose, accented};
    reader.read(first);
    EXPECT_EQ(engine->reads_in_background(), ahead);
    const std::string_view second[] = {later};
    read_ahead_windows(*engine, second);
    EXPECT_LE(engine->spares_built(), read_ahead_width(*engine) - 1);
    for (const std::string_view text :
         {std::string_view(prose), std::string_view(accented), std::string_view(later)}) {
      auto walked = detect_person_matches(*engine, text, 0.01);
      auto fresh = detect_person_matches(*window_cache_fresh_engine(), text, 0.01);
      ASSERT_TRUE(walked && fresh);
      EXPECT_EQ(*walked, *fresh);
    }
    // Walked again, every window is served as it was read.
    const size_t read = engine->window_cache().size();
    for (const std::string_view text : {std::string_view(prose), std::string_view(later)}) {
      auto again = detect_person_matches(*engine, text, 0.01);
      auto fresh = detect_person_matches(*window_cache_fresh_engine(), text, 0.01);
      ASSERT_TRUE(again && fresh);
      EXPECT_EQ(*again, *fresh);
    }
    EXPECT_EQ(engine->window_cache().size(), read);
  }
  EXPECT_FALSE(engine->reads_in_background());

  std::string many;
  for (int i = 0; i < 200; ++i)
    many += fmt::format("Note {} was filed by Karen Olsen at noon. ", i);
  {
    WindowReader reader(*engine);
    const std::string_view texts[] = {many};
    reader.read(texts);
  }
  EXPECT_FALSE(engine->reads_in_background());
  auto walked = detect_person_matches(*engine, many, 0.01);
  auto fresh = detect_person_matches(*window_cache_fresh_engine(), many, 0.01);
  ASSERT_TRUE(walked && fresh);
  EXPECT_EQ(*walked, *fresh);
}

// A text of exactly `windows` windows.
std::string window_cache_text_of(const NerEngine& engine, size_t windows) {
  std::string text;
  for (int i = 0;; ++i) {
    text += fmt::format("Note {} was filed by Karen Olsen at noon. ", i);
    const size_t have =
        chunk::chunk_windows(text, engine.tokenizer().win, engine.tokenizer().overlap).size();
    if (have == windows) return text;
    if (have > windows) throw std::runtime_error("no text of exactly that many windows");
  }
}

// A background reader starts no more threads, and so builds no more spare sessions, than the
// read-ahead of the same windows: none for one window, one fewer than the windows up to the
// width less one. (Its threads lease their spares before they look for work, so the count is
// whole once the reader is gone.)
TEST(WindowCache, ABackgroundReaderBuildsNoMoreSparesThanTheReadAheadOfItsWindows) {
  if (read_ahead_width(*window_cache_fresh_engine()) < 2) GTEST_SKIP() << "nothing is read ahead";
  for (const size_t windows : {size_t{1}, size_t{2}, size_t{3}, size_t{6}}) {
    SCOPED_TRACE(fmt::format("{} window(s)", windows));
    const std::unique_ptr<NerEngine> ahead = window_cache_fresh_engine();
    const std::string text = window_cache_text_of(*ahead, windows);
    const std::string_view texts[] = {text};
    read_ahead_windows(*ahead, texts);
    const std::unique_ptr<NerEngine> background = window_cache_fresh_engine();
    {
      WindowReader reader(*background);
      reader.read(texts);
    }
    EXPECT_LE(background->spares_built(), ahead->spares_built());
  }
}

// A read-ahead thread's spare session reads a window as the engine's own session does, is the
// thread's alone while leased, and is kept for the next lease instead of built again.
TEST(WindowCache, SpareSessionsReadAsTheEnginesOwnAndAreKept) {
  const std::unique_ptr<NerEngine> engine = window_cache_fresh_engine();
  const std::string window = "The letter was sent by Mary Ann Jones to the office in Paris.";
  auto own = infer::infer_chunk(*engine, window);
  ASSERT_TRUE(own.has_value()) << own.error().message();
  std::set<const infer::SessionSlot*> leased;
  {
    const NerEngine::SpareLease first = engine->lease_spare();
    const NerEngine::SpareLease second = engine->lease_spare();
    ASSERT_NE(first.slot(), nullptr);
    ASSERT_NE(second.slot(), nullptr);
    EXPECT_NE(first.slot(), second.slot());
    EXPECT_NE(first.slot(), &engine->session());
    for (const NerEngine::SpareLease* lease : {&first, &second}) {
      auto spare = infer::infer_chunk(*engine, *lease->slot(), window);
      ASSERT_TRUE(spare.has_value()) << spare.error().message();
      EXPECT_EQ(spare->logits, own->logits);
      EXPECT_EQ(spare->offsets, own->offsets);
      leased.insert(lease->slot());
    }
  }
  const NerEngine::SpareLease again = engine->lease_spare();
  EXPECT_TRUE(leased.contains(again.slot()));
}

// Spares let go while idle are built again when a read-ahead wants one; a spare leased at the
// time is not let go, and its thread goes on reading on it.
TEST(WindowCache, ReleasedSparesAreBuiltAgainAndLeasedOnesStay) {
  const std::unique_ptr<NerEngine> engine = window_cache_fresh_engine();
  const std::string window = "The letter was sent by Mary Ann Jones to the office in Paris.";
  auto own = infer::infer_chunk(*engine, window);
  ASSERT_TRUE(own.has_value()) << own.error().message();
  {
    // Two built: one is leased again below, the other stays idle.
    const NerEngine::SpareLease first = engine->lease_spare();
    const NerEngine::SpareLease second = engine->lease_spare();
  }
  const NerEngine::SpareLease held = engine->lease_spare();
  ASSERT_NE(held.slot(), nullptr);
  engine->release_idle_spares();
  auto read = infer::infer_chunk(*engine, *held.slot(), window);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->logits, own->logits);
  // The released spare no longer counts: with the held one, the engine's most spares can be
  // leased at once again.
  std::vector<NerEngine::SpareLease> again;
  for (int i = 0; i < 7; ++i) {
    again.push_back(engine->lease_spare());
    ASSERT_NE(again.back().slot(), nullptr) << "lease " << i;
    EXPECT_NE(again.back().slot(), held.slot());
  }
  auto rebuilt = infer::infer_chunk(*engine, *again.front().slot(), window);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
  EXPECT_EQ(rebuilt->logits, own->logits);
}

// A model file replaced after the engine loaded it builds no spare (a run's windows are all read
// by the model it started with), and the read-ahead then reads on the engine's own session.
TEST(WindowCache, AModelFileReplacedAfterLoadingBuildsNoSpare) {
  testing_util::TempDir dir;
  testing::copy_bundled_model(dir.path());
  auto loaded = NerEngine::load(dir.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const std::filesystem::path model = std::filesystem::path(dir.path()) / loaded->tokenizer().model_file;
  const std::filesystem::path other = std::filesystem::path(dir.path()) / "other.onnx";
  std::filesystem::copy_file(model, other);
  std::filesystem::rename(other, model);
  EXPECT_EQ(loaded->lease_spare().slot(), nullptr);

  std::string prose;
  for (int i = 0; i < 40; ++i) prose += "the letter was sent by mary ann jones to the office. ";
  const std::string_view texts[] = {prose};
  read_ahead_windows(*loaded, texts);
  auto walked = detect_person_matches(*loaded, prose, 0.01);
  auto fresh = detect_person_matches(*window_cache_fresh_engine(), prose, 0.01);
  ASSERT_TRUE(walked && fresh);
  EXPECT_EQ(*walked, *fresh);
}

}  // namespace
}  // namespace velmora::ner
