#include "ner/window_cache.h"

#include "types/digest.h"

namespace velmora::ner {
namespace {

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
  if (cost > max_bytes_) return;
  if (bytes_ + cost > max_bytes_) {
    entries_.clear();
    bytes_ = 0;
  }
  if (entries_.emplace(key, reading).second) bytes_ += cost;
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
