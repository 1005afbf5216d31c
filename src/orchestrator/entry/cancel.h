// Job cancellation: the generations shared between the job server's reader thread and the running job.
// Reading commands and deciding what a stopped job reports are left to the job server and the job loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"

namespace velmora::engine {

// All ones: no cancel or skip requested. A job generation never reaches it.
inline constexpr uint64_t kNoGeneration = std::numeric_limits<uint64_t>::max();

// One per job server, shared (std::shared_ptr) by the reader thread and the job
// loop. Every atomic access is sequentially consistent. The job id sits under
// a std::mutex, which unlike a poisoning lock stays usable after a holder
// failed (an exception unwinding through a lock_guard just releases it), so
// the next holder always finds the last id stored.
class JobCancelState {
 public:
  // Starts a job: the job generation grows by one (the first job gets 1) and the
  // current job id becomes job_id (none clears it). Returns the new generation.
  uint64_t begin_job(std::optional<std::string> job_id);

  // Whether a command carrying job_id is meant for the current job: a command
  // without an id always is; one with an id only when it equals the current id
  // byte for byte (never when there is no current id).
  [[nodiscard]] bool addresses_current(const std::optional<std::string>& job_id) const;

  // A "cancel" or "skip-current-file" command: when a job has begun and the
  // command addresses it, marks the current generation. Returns whether it did.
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
  [[nodiscard]] bool cancelled(uint64_t generation) const { return cancel_generation_.load() == generation; }
  [[nodiscard]] std::optional<std::string> current_job_id() const;

 private:
  bool request(std::atomic<uint64_t>& target, const std::optional<std::string>& job_id);

  std::atomic<uint64_t> job_generation_{0};
  std::atomic<uint64_t> cancel_generation_{kNoGeneration};
  std::atomic<uint64_t> skip_generation_{kNoGeneration};
  mutable std::mutex job_id_mutex_;
  std::optional<std::string> job_id_;  // guarded by job_id_mutex_
};

// Held by one run. Without a state (one-shot command line, side modes) it never
// reports a stop. Cheap to copy; the check is lock-free.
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

}  // namespace cancel
}  // namespace velmora::engine
