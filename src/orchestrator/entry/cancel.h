// Job cancellation: the generations shared between the job server's reader thread and the running job.
// Reading commands and deciding what a stopped job reports are left to the job server and the job loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"

namespace velmora::engine {

// All ones: no cancel or skip requested. A job generation never reaches it.
inline constexpr uint64_t kNoGeneration = std::numeric_limits<uint64_t>::max();

// One per job server, shared (std::shared_ptr) by the reader thread and the job
// loop. Every atomic access is sequentially consistent. The job ids, the
// running job and the queue sit under a std::mutex, which unlike a poisoning
// lock stays usable after a holder failed (an exception unwinding through a
// lock_guard just releases it), so the next holder always finds the last state
// stored.
//
// A job is queued from begin_job until the job loop calls start_job, then
// running until end_job. The cancel and skip generations hold the mark of the
// running job (or, while none runs, of the job that runs next), so the running
// file's check stays two atomic loads; a mark for a job further back in the
// queue is kept aside and moves into them when that job starts.
class JobCancelState {
 public:
  // Starts a job: the job generation grows by one (the first job gets 1), the
  // current job id becomes job_id (none clears it) and the job joins the queue.
  // Returns the new generation.
  uint64_t begin_job(std::optional<std::string> job_id);

  // The job loop took the job of this generation from the queue and runs it;
  // end_job when it is over. A job started without begin_job runs without id.
  void start_job(uint64_t generation);
  void end_job(uint64_t generation);

  // Whether a command carrying job_id is meant for the most recently begun job:
  // a command without an id always is; one with an id only when it equals that
  // job's id byte for byte (never when it has none).
  [[nodiscard]] bool addresses_current(const std::optional<std::string>& job_id) const;

  // A "cancel" or "skip-current-file" command. Without an id it marks the
  // running job, or the next queued one while none runs; with an id it marks
  // the running job and every queued job that carry that id. Returns whether it
  // marked any job.
  bool request_cancel(const std::optional<std::string>& job_id);
  bool request_skip(const std::optional<std::string>& job_id);

  // After a skipped file: clears the skip mark only if it still names
  // generation (compare-and-exchange), so the job's next file runs. Returns
  // whether it cleared it.
  bool reset_skip(uint64_t generation);

  [[nodiscard]] uint64_t job_generation() const { return job_generation_.load(); }
  [[nodiscard]] uint64_t cancel_generation() const { return cancel_generation_.load(); }
  [[nodiscard]] uint64_t skip_generation() const { return skip_generation_.load(); }
  // Whether the whole job of this generation was cancelled (not merely skipped).
  [[nodiscard]] bool cancelled(uint64_t generation) const;
  // Whether a run of this generation must stop: its job was cancelled or its file skipped.
  [[nodiscard]] bool stops(uint64_t generation) const;
  [[nodiscard]] std::optional<std::string> current_job_id() const;

 private:
  struct QueuedJob {
    uint64_t generation = 0;
    std::optional<std::string> job_id;
  };
  // A mark of the cancel or skip kind: the generation it shares with the
  // running job and the marks of jobs further back in the queue.
  struct Marks {
    std::atomic<uint64_t>* current;
    std::set<uint64_t>* queued;
  };

  bool request(Marks marks, const std::optional<std::string>& job_id);
  [[nodiscard]] bool queued_mark(const std::set<uint64_t>& marks, uint64_t generation) const;
  void count_queued_marks();  // mutex_ held

  std::atomic<uint64_t> job_generation_{0};
  std::atomic<uint64_t> cancel_generation_{kNoGeneration};
  std::atomic<uint64_t> skip_generation_{kNoGeneration};
  // How many marks wait in queued_cancels_ and queued_skips_: while none do, a
  // check takes no lock.
  std::atomic<size_t> queued_marks_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> job_id_;         // guarded by mutex_: the most recently begun job's id
  std::optional<QueuedJob> running_;          // guarded by mutex_
  std::deque<QueuedJob> queue_;               // guarded by mutex_, in the order begun
  std::set<uint64_t> queued_cancels_;         // guarded by mutex_
  std::set<uint64_t> queued_skips_;           // guarded by mutex_
};

// Held by one run. Without a state (one-shot command line, side modes) it never
// reports a stop. Cheap to copy; the check takes no lock unless a queued job
// carries a mark.
class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(std::shared_ptr<const JobCancelState> state, uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}

  // Fails with Cancelled(document, stage) when the job's cancel or skip
  // generation equals this token's generation; succeeds otherwise.
  [[nodiscard]] std::expected<void, EngineError> check(std::string_view document, std::string_view stage) const;

  [[nodiscard]] bool has_state() const { return state_ != nullptr; }
  [[nodiscard]] uint64_t generation() const { return generation_; }
  // The shared state the token reads (none for a run without a job server).
  [[nodiscard]] const std::shared_ptr<const JobCancelState>& state() const { return state_; }

 private:
  std::shared_ptr<const JobCancelState> state_;
  uint64_t generation_ = 0;
};

namespace cancel {

// The Cancelled error with copies of both texts. Never fails.
[[nodiscard]] EngineError cancelled_error(std::string_view document, std::string_view stage);

// Whether REDACT_TEST_HOLD_ON_FILE is set and equals, byte for byte, the last path component of
// `input` (when it is a normal name). A sibling of REDACT_TEST_PANIC_ON_FILE, for the tests of a
// job server stopping a running file.
[[nodiscard]] bool test_hold_wanted(std::string_view input);

// Holds the calling run until `token` reports a stop (a cancel or a skip), so that a test's command
// reaches the file it means however fast the file would otherwise end. A guard of two minutes lets a
// run that nobody stops go on. Returns at once for a token without state.
void hold_until_stopped(const CancelToken& token);

}  // namespace cancel
}  // namespace velmora::engine
