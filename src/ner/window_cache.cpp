#include "ner/window_cache.h"

namespace velmora::ner {
namespace {

size_t window_cache_entry_bytes(std::string_view window, const WindowReading& reading) {
  size_t bytes = window.size() + sizeof(WindowReading) + sizeof(std::string);
  for (const decode::Group& g : reading.groups) bytes += sizeof(decode::Group) + g.label.size();
  return bytes;
}

}  // namespace

std::optional<WindowReading> WindowCache::find(std::string_view window) const {
  std::lock_guard guard(lock_);
  auto it = entries_.find(window);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void WindowCache::insert(std::string_view window, const WindowReading& reading) {
  const size_t cost = window_cache_entry_bytes(window, reading);
  std::lock_guard guard(lock_);
  if (cost > kWindowCacheMaxBytes) return;
  if (bytes_ + cost > kWindowCacheMaxBytes) {
    entries_.clear();
    bytes_ = 0;
  }
  if (entries_.emplace(std::string(window), reading).second) bytes_ += cost;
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
