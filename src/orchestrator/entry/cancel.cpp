/*
 * Lets one thread mark jobs for cancelling or skipping while another runs them. begin_job queues a
 * job under a fresh generation, start_job makes it the running one and promotes marks that came
 * early, and end_job clears it. request writes the marks and stops reads them, which
 * CancelToken::check turns into an error. Marks for waiting jobs sit in sets under the mutex, with
 * an atomic count beside them that must be refreshed after a set changes.
 */
#include "orchestrator/entry/cancel.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "orchestrator/entry/panic.h"

namespace velmora::engine {

uint64_t JobCancelState::begin_job(std::optional<std::string> job_id) {
  const uint64_t generation = job_generation_.fetch_add(1) + 1;
  std::lock_guard lock(mutex_);
  queue_.push_back(QueuedJob{generation, job_id});
  job_id_ = std::move(job_id);
  return generation;
}

void JobCancelState::start_job(uint64_t generation) {
  std::lock_guard lock(mutex_);
  QueuedJob job{generation, std::nullopt};
  if (const auto it = std::find_if(queue_.begin(), queue_.end(),
                                   [&](const QueuedJob& q) { return q.generation == generation; });
      it != queue_.end()) {
    job = std::move(*it);
    queue_.erase(it);
  }
  running_ = std::move(job);
  // Marks that reached the job while it waited now take the running job's place.
  if (queued_cancels_.erase(generation) > 0) cancel_generation_.store(generation);
  if (queued_skips_.erase(generation) > 0) skip_generation_.store(generation);
  count_queued_marks();
}

void JobCancelState::end_job(uint64_t generation) {
  std::lock_guard lock(mutex_);
  // The comparison keeps a late call for an earlier generation from clearing a job that has
  // started since.
  if (running_ && running_->generation == generation) running_.reset();
}

bool JobCancelState::addresses_current(const std::optional<std::string>& job_id) const {
  if (!job_id) return true;
  std::lock_guard lock(mutex_);
  return job_id_.has_value() && *job_id_ == *job_id;
}

std::optional<std::string> JobCancelState::current_job_id() const {
  std::lock_guard lock(mutex_);
  return job_id_;
}

void JobCancelState::count_queued_marks() {
  queued_marks_.store(queued_cancels_.size() + queued_skips_.size());
}

bool JobCancelState::queued_mark(const std::set<uint64_t>& marks, uint64_t generation) const {
  // The sets may be read only under the lock; the count lets a check answer without it while no
  // marks wait.
  if (queued_marks_.load() == 0) return false;
  std::lock_guard lock(mutex_);
  return marks.contains(generation);
}

bool JobCancelState::request(Marks marks, const std::optional<std::string>& job_id) {
  // Generations begin at 1, so 0 means that no job has begun.
  if (job_generation_.load() == 0) return false;
  std::lock_guard lock(mutex_);
  // The job that a mark in the shared generation reaches: the running one, or
  // while none runs the one the job loop takes next.
  const QueuedJob* head = running_ ? &*running_ : (queue_.empty() ? nullptr : &queue_.front());
  if (!job_id) {
    if (head == nullptr) return false;
    marks.current->store(head->generation);
    return true;
  }
  bool marked = false;
  // job_id holds a value here, so a job without an id compares unequal and is left alone.
  if (head != nullptr && head->job_id == job_id) {
    marks.current->store(head->generation);
    marked = true;
  }
  for (const QueuedJob& q : queue_) {
    // While a job runs, head points at running_ and no queue entry is passed over for its address;
    // otherwise head is the queue's front, whose mark already went into the atomic.
    if (&q == head || q.job_id != job_id) continue;
    marks.queued->insert(q.generation);
    marked = true;
  }
  count_queued_marks();
  return marked;
}

bool JobCancelState::request_cancel(const std::optional<std::string>& job_id) {
  return request(Marks{&cancel_generation_, &queued_cancels_}, job_id);
}

bool JobCancelState::request_skip(const std::optional<std::string>& job_id) {
  return request(Marks{&skip_generation_, &queued_skips_}, job_id);
}

bool JobCancelState::reset_skip(uint64_t generation) {
  // A failed exchange overwrites its first argument, hence the local copy; a mark naming another
  // generation stays as it is.
  uint64_t expected = generation;
  return skip_generation_.compare_exchange_strong(expected, kNoGeneration);
}

bool JobCancelState::cancelled(uint64_t generation) const {
  return cancel_generation_.load() == generation || queued_mark(queued_cancels_, generation);
}

bool JobCancelState::stops(uint64_t generation) const {
  return cancel_generation_.load() == generation || skip_generation_.load() == generation ||
         queued_mark(queued_cancels_, generation) || queued_mark(queued_skips_, generation);
}

std::expected<void, EngineError> CancelToken::check(std::string_view document, std::string_view stage) const {
  if (state_ == nullptr) return {};
  if (state_->stops(generation_)) {
    return std::unexpected(cancel::cancelled_error(document, stage));
  }
  return {};
}

namespace cancel {

EngineError cancelled_error(std::string_view document, std::string_view stage) {
  return EngineError::Cancelled{std::string(document), std::string(stage)};
}

bool test_hold_wanted(std::string_view input) { return test_switch_names("REDACT_TEST_HOLD_ON_FILE", input); }

void hold_until_stopped(const CancelToken& token) {
  if (!token.has_state()) return;
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!token.state()->stops(token.generation()) && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace cancel
}  // namespace velmora::engine
