// The model's reading of window texts already run, so that a window met again (a text variant
// equal to the page text there, a page read again by a later pass) costs a lookup, not a run.
// Which windows a text has and what is kept of a reading are person_matches.cpp's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ner/decode.h"
#include "types/digest.h"

namespace velmora::ner {

// What the walk over a text keeps of one window's run: its decoded groups (offsets in the
// window), whether the token limit cut its reading, and the byte of the window where the
// reading stopped.
struct WindowReading {
  std::vector<decode::Group> groups;
  bool truncated = false;
  size_t stop = 0;
};

// Readings keyed by the SHA-256 of the window's whole text (a window is a few hundred bytes, the
// key 32, and the document's windows are kept for its whole run). A reading depends on nothing
// else than that text and the engine's model and tokenizer (one engine, one cache), so a hit is
// exactly what a run would give (two texts of one digest aside, which no one has ever found).
// Holds at most `max_bytes` of keys and groups: past that it starts over, which costs runs,
// never results. Thread-safe.
//
// Threads reading windows at once claim a window before they run it, so that no window is run
// twice: a reader that finds another running it waits for that run, or goes on to other windows.
// A claim ends with settle(), with the reading, or with none when the run failed: a failed run
// is not kept, and a waiter then claims the window and runs it itself.
class WindowCache {
 public:
  // Room for the windows of thousands of pages, all their variants and a second reading of each
  // (GeoTopo, 117 pages: about 1,300 distinct windows, about 0.1 MB).
  static constexpr size_t kWindowCacheMaxBytes = 16u << 20;

  explicit WindowCache(size_t max_bytes = kWindowCacheMaxBytes) : max_bytes_(max_bytes) {}

  // A copy of the reading of exactly this text, or nullopt.
  [[nodiscard]] std::optional<WindowReading> find(std::string_view window) const;
  // Keeps a reading; a text already held keeps its first reading.
  void insert(std::string_view window, const WindowReading& reading);
  // The reading of exactly this text, or the claim to run it (`claimed`, with no reading). A
  // text another thread has claimed is waited for with `wait` (the reading when that run
  // settled with one, else the claim passes here); without `wait` the call returns at once with
  // neither.
  struct Lookup {
    std::optional<WindowReading> reading;
    bool claimed = false;
  };
  [[nodiscard]] Lookup find_or_claim(std::string_view window, bool wait);
  // Ends this thread's claim of `window`: keeps `reading` when there is one (as insert does)
  // and wakes the threads waiting for it. Never fails.
  void settle(std::string_view window, const WindowReading* reading) noexcept;
  [[nodiscard]] size_t size() const;
  [[nodiscard]] size_t bytes() const;

  using Key = types::Sha256;
  [[nodiscard]] static Key key_of(std::string_view window);

 private:
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept {
      size_t out = 0;
      std::memcpy(&out, key.data(), sizeof(out));
      return out;
    }
  };

  // Keeps a reading; the lock is held.
  void insert_locked(const Key& key, const WindowReading& reading, size_t cost);

  const size_t max_bytes_;
  mutable std::mutex lock_;
  std::unordered_map<Key, WindowReading, KeyHash> entries_;
  size_t bytes_ = 0;
  // The windows claimed and not settled yet, and the waiters for them.
  std::unordered_set<Key, KeyHash> running_;
  std::condition_variable settled_;
};

}  // namespace velmora::ner
