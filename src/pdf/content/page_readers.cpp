#include "pdf/content/page_readers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "pdf/content/fontmap.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/thread_pool.h"

namespace velmora::pdf {
namespace {

// Adds what this thread decoded since it was made to `total`, on every way out of its bodies.
class HelperTally {
 public:
  HelperTally(bool helper, std::atomic<uint64_t>& total)
      : helper_(helper), total_(total), before_(decoded_bytes()) {}
  ~HelperTally() {
    if (!helper_) return;
    const uint64_t now = decoded_bytes();
    if (now > before_) total_.fetch_add(now - before_, std::memory_order_relaxed);
  }
  HelperTally(const HelperTally&) = delete;
  HelperTally& operator=(const HelperTally&) = delete;

 private:
  bool helper_;
  std::atomic<uint64_t>& total_;
  uint64_t before_;
};

}  // namespace

void read_pages_in_parallel(const Document& doc, size_t n, size_t width,
                            const std::function<void(size_t)>& body) {
  if (n == 0) return;
  ThreadPool& pool = ThreadPool::shared();
  const size_t threads = std::clamp<size_t>(width, 1, std::min(n, pool.size() + 1));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> helpers_decoded{0};
#if defined(__GLIBC__)
  // Each helper allocates from an arena of its own, which grows to hold its pages while the room
  // the run freed before stays held in the others: given back first, it is what the helpers'
  // growth takes the place of instead of adding to (on a 117-page book, 10 to 18 MiB of peak).
  malloc_trim(0);
#endif
  auto drain = [&](size_t) {
    const bool helper = std::this_thread::get_id() != caller;
    const HelperTally tally(helper, helpers_decoded);
    // The calling thread keeps the memos it already has in use: what they hold is not parsed
    // again, and what it parses here stays in them for the caller.
    PageListMemo listing;
    std::optional<PageListUse> listing_use;
    if (helper || PageListUse::newest(doc) == nullptr) listing_use.emplace(doc, listing);
    fonts::FontMemo fonts;
    std::optional<fonts::FontMemoUse> fonts_use;
    if (helper || fonts::FontMemoUse::newest(doc) == nullptr) fonts_use.emplace(doc, fonts);
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) body(i);
  };
  try {
    pool.parallel_for(threads, drain);
  } catch (...) {
    add_decoded_bytes(helpers_decoded.load());
    throw;
  }
  add_decoded_bytes(helpers_decoded.load());
}

}  // namespace velmora::pdf
