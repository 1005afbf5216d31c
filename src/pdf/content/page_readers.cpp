#include "pdf/content/page_readers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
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

// Each helper allocates from an arena of its own, which grows to hold its pages while the room
// the run freed before stays held in the others: given back first, it is what the helpers'
// growth takes the place of instead of adding to (on a 117-page book, 10 to 18 MiB of peak).
void give_back_free_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void read_pages_in_parallel(const Document& doc, size_t n, size_t width,
                            const std::function<void(size_t)>& body) {
  if (n == 0) return;
  ThreadPool& pool = ThreadPool::shared();
  const size_t threads = std::clamp<size_t>(width, 1, std::min(n, pool.size() + 1));
  if (threads == 1) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  // One font memo for every thread: the caller's when it has one in use, else one for the call.
  // Each font is then parsed, and its bytes counted, once, as one page after another would.
  fonts::FontMemo call_fonts;
  fonts::FontMemo* fonts = fonts::FontMemoUse::newest(doc);
  std::optional<fonts::FontMemoUse> caller_fonts;
  if (fonts == nullptr) {
    fonts = &call_fonts;
    caller_fonts.emplace(doc, call_fonts);
  }
  std::mutex font_lock;
  const fonts::FontMemo::Shared shared_fonts(*fonts, font_lock);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> helpers_decoded{0};
  // The first page, in page order, whose body threw, and what it threw: pages past it are not
  // handed out any more, and it is what the caller gets, as one page after another would give.
  std::mutex failed_mu;
  std::atomic<size_t> failed{n};
  std::exception_ptr failure;
  give_back_free_heap();
  auto drain = [&](size_t) {
    const bool helper = std::this_thread::get_id() != caller;
    const HelperTally tally(helper, helpers_decoded);
    // The calling thread keeps the page listing it already has in use.
    PageListMemo listing;
    std::optional<PageListUse> listing_use;
    if (helper || PageListUse::newest(doc) == nullptr) listing_use.emplace(doc, listing);
    std::optional<fonts::FontMemoUse> fonts_use;
    if (helper) fonts_use.emplace(doc, *fonts);
    for (size_t i = next.fetch_add(1); i < n && i < failed.load(); i = next.fetch_add(1)) {
      try {
        body(i);
      } catch (...) {
        const std::scoped_lock lock(failed_mu);
        if (i < failed.load()) {
          failed.store(i);
          failure = std::current_exception();
        }
      }
    }
  };
  pool.parallel_for(threads, drain);
  add_decoded_bytes(helpers_decoded.load());
  // What the helpers' own arenas kept of their pages goes back too.
  give_back_free_heap();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::pdf
