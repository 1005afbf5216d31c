/*
 * Answers a page from the memo when it can and runs the inner detector only on a miss, with the
 * memo's mutex free during that run.
 */
#include "orchestrator/detect/detect_memo.h"

namespace velmora::engine::detect {
namespace {

// A page without detections still costs its text plus the fixed part, so empty results fill the
// memo too.
size_t detect_memo_entry_bytes(std::string_view text, const std::vector<DetectionTuple>& found) {
  size_t bytes = text.size() + sizeof(std::pair<uint32_t, std::string>) + 64;
  for (const DetectionTuple& d : found)
    bytes += sizeof(DetectionTuple) + d.text.size() + d.entity_type.size();
  return bytes;
}

}  // namespace

std::optional<std::vector<DetectionTuple>> DetectMemo::find(uint32_t page,
                                                            std::string_view text) const {
  std::lock_guard guard(lock_);
  auto it = entries_.find(KeyView(page, text));
  if (it == entries_.end()) return std::nullopt;
  // Copied before the guard releases the lock, since another thread's insert may clear the map.
  return it->second;
}

void DetectMemo::insert(uint32_t page, std::string_view text,
                        const std::vector<DetectionTuple>& found) {
  const size_t cost = detect_memo_entry_bytes(text, found);
  std::lock_guard guard(lock_);
  // Tested before the clearing below, so an entry that could never fit does not empty the memo.
  if (cost > kDetectMemoMaxBytes) return;
  if (bytes_ + cost > kDetectMemoMaxBytes) {
    entries_.clear();
    bytes_ = 0;
  }
  // Two threads can miss the same page and both insert; the first entry stays and is counted once.
  if (entries_.emplace(std::pair(page, std::string(text)), found).second) bytes_ += cost;
}

size_t DetectMemo::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

Detector memoized_detector(Detector inner, std::shared_ptr<DetectMemo> memo) {
  return [inner = std::move(inner), memo = std::move(memo)](
             std::string_view text,
             uint32_t page) -> std::expected<std::vector<DetectionTuple>, EngineError> {
    if (std::optional<std::vector<DetectionTuple>> kept = memo->find(page, text)) {
      return std::move(*kept);
    }
    auto found = inner(text, page);
    if (found) memo->insert(page, text, *found);
    return found;
  };
}

}  // namespace velmora::engine::detect
