/*
 * Worker threads read listed pages before the run asks for them, and the run collects each result
 * by page number. Both sides share one mutex, one condition variable and two indices: workers
 * advance the next page to start, while take advances the first page still wanted, which frees
 * older readings and moves the window that limits how far workers may go. Destruction sets the
 * stop flag, wakes the waiting workers and joins them.
 */
#include "orchestrator/ocr/read_ahead.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace velmora::engine::ocr {

namespace {

// The processors the scheduler lets this process use; 1 when it cannot tell.
size_t read_ahead_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

std::optional<uint64_t> read_ahead_available_bytes() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return std::nullopt;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

}  // namespace

size_t read_ahead_workers(size_t pages, size_t processors,
                          std::optional<uint64_t> available_bytes) {
  if (pages < 2) return 0;
  size_t n = std::min({std::max<size_t>(processors, 1), kMaxReadAheadWorkers, pages});
  if (available_bytes) {
    // Rounds down but keeps at least one worker: with 2.5 GiB available and 1 GiB per worker, two
    // fit; with 300 MiB, one still runs.
    const uint64_t fits = std::max<uint64_t>(*available_bytes / kReadAheadWorkerBytes, 1);
    n = static_cast<size_t>(std::min<uint64_t>(n, fits));
  }
  return n;
}

size_t read_ahead_workers(size_t pages) {
  if (pages < 2) return 0;
  return read_ahead_workers(pages, read_ahead_processors(), read_ahead_available_bytes());
}

// The slots are sized from the member, since the parameter is already moved from; this relies on
// pages_ being declared before slots_.
ReadAheadPool::ReadAheadPool(std::vector<uint32_t> pages, size_t workers, MakeJob make)
    : pages_(std::move(pages)), slots_(pages_.size()), window_(workers * kReadAheadPagesPerWorker) {
  threads_.reserve(workers);
  // The job factory is shared by the threads and outlives them: the destructor joins them all.
  auto shared_make = std::make_shared<MakeJob>(std::move(make));
  for (size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this, shared_make] { work(*shared_make); });
  }
}

ReadAheadPool::~ReadAheadPool() {
  {
    // Setting the flag under the mutex keeps a worker from checking it, missing the notification
    // and then sleeping forever, which would hang the join.
    std::lock_guard lock(mutex_);
    stop_->store(true);
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ReadAheadPool::work(const MakeJob& make) {
  Job job = make(stop_);
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      // With two workers the window is 4, so while index 0 is still wanted only indices 0 to 3 may
      // start.
      changed_.wait(lock, [&] {
        return stop_->load() || next_job_ >= pages_.size() || next_job_ < next_take_ + window_;
      });
      if (stop_->load() || next_job_ >= pages_.size()) break;
      // A page the run has already passed is not worth reading.
      next_job_ = std::max(next_job_, next_take_);
      if (next_job_ >= pages_.size()) break;
      index = next_job_++;
    }
    std::optional<AheadPage> read = job(pages_[index]);
    {
      std::lock_guard lock(mutex_);
      // The run may have passed this page during the unlocked read; its result is then dropped.
      if (index >= next_take_) slots_[index].page = std::move(read);
      slots_[index].done = true;
    }
    changed_.notify_all();
  }
  // Whatever the job started ends here, on the thread that started it.
  job = nullptr;
}

std::optional<AheadPage> ReadAheadPool::take(uint32_t page) {
  const auto it = std::lower_bound(pages_.begin(), pages_.end(), page);
  if (it == pages_.end() || *it != page) return std::nullopt;
  const auto index = static_cast<size_t>(it - pages_.begin());
  std::unique_lock lock(mutex_);
  if (index < next_take_) return std::nullopt;
  for (size_t i = next_take_; i < index; ++i) slots_[i].page.reset();
  next_take_ = index;
  changed_.notify_all();
  // With no worker the page is never read: it is the run's.
  if (threads_.empty()) {
    next_take_ = index + 1;
    return std::nullopt;
  }
  changed_.wait(lock, [&] { return slots_[index].done; });
  // Advancing only after the wait lets the worker's index check keep this reading.
  next_take_ = index + 1;
  changed_.notify_all();
  return std::move(slots_[index].page);
}

bool ReadAheadPool::finished() const {
  std::lock_guard lock(mutex_);
  return next_take_ >= pages_.size();
}

}  // namespace velmora::engine::ocr
