// Reading a run's OCR pages ahead of the steps that use them: a few worker threads, each with a
// reader of its own (its OCR helper and render helper, started on that thread), read the pages in
// ascending order while the run works through the earlier ones, and hand each reading over when the
// run asks for that page. A reading is only ever an offer: a page whose job gave nothing is read by
// the run itself as it always was, so failures, their order and their wording are the run's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/ocr/ocr_word.h"
#include "orchestrator/ocr/vision_helper.h"

namespace velmora::engine::ocr {

// Most workers a run starts, and the memory one worker (an OCR helper reading a page raster, a
// render helper holding the document, the rasters in flight) is allowed.
inline constexpr size_t kMaxReadAheadWorkers = 4;
inline constexpr uint64_t kReadAheadWorkerBytes = uint64_t{1} << 30;
// How many pages past the one the run reads the workers may have read or be reading, per worker.
inline constexpr size_t kReadAheadPagesPerWorker = 2;

// How many workers read `pages` pages ahead: the processors this process may run on
// (sched_getaffinity), at most kMaxReadAheadWorkers, one per kReadAheadWorkerBytes of available
// memory (at least one), never more than the pages; 0 (read nothing ahead) for fewer than two
// pages. Never fails.
[[nodiscard]] size_t read_ahead_workers(size_t pages);
// The same count from given machine figures (nullopt: unknown, no limit from it).
[[nodiscard]] size_t read_ahead_workers(size_t pages, size_t processors,
                                        std::optional<uint64_t> available_bytes);

// One page read ahead: the raster and the words read from it, or, for a page whose orientation
// was probed instead, the answer and the lines the probe would have logged (words empty).
struct AheadPage {
  std::string png;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t dpi = 0;
  std::vector<OcrWord> words;
  std::optional<OrientAnswer> orient;
  std::vector<std::string> notes;
};

class ReadAheadPool {
 public:
  // Reads one page on a worker's thread; nullopt leaves the page to the run. Must return soon once
  // `stop` is set.
  using Job = std::function<std::optional<AheadPage>(uint32_t page)>;
  // Builds one worker's job, on that worker's thread (so whatever the job starts belongs to the
  // thread that uses it); the job is destroyed on the same thread before it ends.
  using MakeJob = std::function<Job(const std::shared_ptr<const std::atomic<bool>>& stop)>;

  // Starts `workers` threads over `pages` (ascending, distinct). No thread for no workers.
  ReadAheadPool(std::vector<uint32_t> pages, size_t workers, MakeJob make);
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;
  // Sets the stop flag, drops what was not taken and joins the workers.
  ~ReadAheadPool();

  // The reading of `page`, once its job has ended; nullopt when the job gave nothing, or the page
  // is not one of the pool's still to be taken. Pages are taken in ascending order: taking one
  // drops the readings of the pages before it, and a page taken or passed over is not read again.
  [[nodiscard]] std::optional<AheadPage> take(uint32_t page);
  // Whether every page was taken or passed over.
  [[nodiscard]] bool finished() const;

 private:
  struct Slot {
    bool done = false;
    std::optional<AheadPage> page;
  };
  void work(const MakeJob& make);

  std::vector<uint32_t> pages_;
  std::vector<Slot> slots_;
  size_t window_ = 0;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_job_ = 0;   // the next page a worker starts
  size_t next_take_ = 0;  // the first page not yet taken or passed over
  std::vector<std::thread> threads_;
};

}  // namespace velmora::engine::ocr
