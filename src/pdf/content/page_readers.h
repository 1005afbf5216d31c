// Reading the pages of one unchanging document on several threads at once: each thread with memos
// of its own, and the stream bytes the helpers decode counted on the calling thread, as if it had
// read every page itself.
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
// result by index and the caller merges in order. While a helper thread runs bodies, a page
// listing and a font memo of `doc` of its own are in use on it (see PageListUse, FontMemoUse);
// the calling thread keeps those it has in use, or gets its own when it has none. `doc` must not
// change until the call returns. The bytes decoded on the other threads are added to the calling
// thread's tally, so that the document budget counts them (a font parsed on two threads is
// decoded and counted twice). Before the threads start, the allocator gives back the free memory
// it holds, so that the helpers' own heaps do not stand beside it. When a body throws, the other
// indexes still run and an exception is rethrown here.
void read_pages_in_parallel(const Document& doc, size_t n, size_t width,
                            const std::function<void(size_t)>& body);

}  // namespace velmora::pdf
