// Reading the pages of one unchanging document on several threads at once, so that what comes out
// (results, the decoded-bytes tally, the failure) is what reading them one after another gives.
#pragma once

#include <cstddef>
#include <functional>

#include "pdf/objmodel/document.h"

namespace velmora::pdf {

// The most threads that read pages of one document at once. Each holds the decoded data of the
// page it reads, so the bound keeps a walk's memory near that of a few pages (on a 117-page book,
// a fourth thread raised the run's peak by 3 to 8 MiB and took no time off).
inline constexpr size_t kPageReadersMax = 3;

// Runs body(i) once for each i in [0, n) on at most `width` threads (the calling thread and
// workers of the shared pool), and returns when all have finished. Indexes are handed out in
// order as threads come free; which thread runs which index is not fixed, so the body keeps its
// result by index and the caller merges in order. `doc` must not change until the call returns.
// - Memos: a helper thread has a page listing of its own (see PageListUse); the calling thread
//   keeps the one it has in use, or gets its own. All threads share one font memo, the caller's
//   when it has one in use (see FontMemoUse, FontMemo::Shared), so each font is parsed once.
// - Budget: the bytes the helpers decode are added to the calling thread's tally, so that the
//   document budget counts what one page after another would have counted.
// - Failure: when a body throws, no index past the first one that threw is handed out any more,
//   and the exception of the lowest index that threw is rethrown here, as one page after another
//   would have stopped there.
// - Memory: the allocator gives back the free heap before the threads start and after they end,
//   so that the helpers' own heaps do not stand beside it.
// With one thread (width 1, or one index) the bodies run in order on the calling thread alone.
void read_pages_in_parallel(const Document& doc, size_t n, size_t width,
                            const std::function<void(size_t)>& body);

}  // namespace velmora::pdf
