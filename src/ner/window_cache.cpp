/*
 * Keeps finished window readings in memory under a digest of the window's text, and hands out
 * claims so that concurrent readers share one run. A thread that find_or_claim gives a claim must
 * end it with settle, which stores the reading if there is one, drops the claim and wakes the
 * waiters. Entries, byte count and claims change under one mutex; digests are computed before it
 * is taken, so hashing holds up no other thread.
 */
#include "ner/window_cache.h"

#include <new>

#include "types/digest.h"

namespace velmora::ner {
namespace {

// Counts the key, the reading, its groups and their label text, not the hash table's own nodes or
// spare capacity, so real memory use is somewhat higher. Two groups with 3-byte labels cost the
// fixed part plus 2 * (sizeof(decode::Group) + 3).
size_t window_cache_entry_bytes(const WindowReading& reading) {
  size_t bytes = sizeof(WindowCache::Key) + sizeof(WindowReading);
  for (const decode::Group& g : reading.groups) bytes += sizeof(decode::Group) + g.label.size();
  return bytes;
}

}  // namespace

WindowCache::Key WindowCache::key_of(std::string_view window) { return types::sha256(window); }

std::optional<WindowReading> WindowCache::find(std::string_view window) const {
  const Key key = key_of(window);
  std::lock_guard guard(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void WindowCache::insert(std::string_view window, const WindowReading& reading) {
  const size_t cost = window_cache_entry_bytes(reading);
  const Key key = key_of(window);
  std::lock_guard guard(lock_);
  insert_locked(key, reading, cost);
}

void WindowCache::insert_locked(const Key& key, const WindowReading& reading, size_t cost) {
  // Tested before the clear below, so that a reading too big for the whole cache does not empty it
  // for nothing.
  if (cost > max_bytes_) return;
  if (bytes_ + cost > max_bytes_) {
    entries_.clear();
    bytes_ = 0;
  }
  // The cost is added only when the key is new; counting a duplicate would let bytes_ drift above
  // what entries_ holds.
  if (entries_.emplace(key, reading).second) bytes_ += cost;
}

WindowCache::Lookup WindowCache::find_or_claim(std::string_view window, bool wait) {
  const Key key = key_of(window);
  std::unique_lock guard(lock_);
  // Waking proves only that the claim ended, not that a reading was kept. Each pass therefore
  // looks again, and the first waiter to find neither reading nor claim takes the claim itself
  // while the others go back to waiting.
  for (;;) {
    if (auto it = entries_.find(key); it != entries_.end()) return {.reading = it->second};
    if (running_.insert(key).second) return {.claimed = true};
    if (!wait) return {};
    settled_.wait(guard, [&] { return !running_.contains(key); });
  }
}

void WindowCache::settle(std::string_view window, const WindowReading* reading) noexcept {
  const Key key = key_of(window);
  size_t cost = 0;
  if (reading != nullptr) cost = window_cache_entry_bytes(*reading);
  {
    std::lock_guard guard(lock_);
    // Dropped before the insert, which may throw, so the claim ends even when the reading cannot
    // be stored.
    running_.erase(key);
    if (reading != nullptr) {
      try {
        insert_locked(key, *reading, cost);
      } catch (const std::bad_alloc&) {
        // Not kept: a later reader runs the window again.
      }
    }
  }
  settled_.notify_all();
}

size_t WindowCache::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

size_t WindowCache::bytes() const {
  std::lock_guard guard(lock_);
  return bytes_;
}

}  // namespace velmora::ner
