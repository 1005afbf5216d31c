#include "orchestrator/bin/velmora_engine/json_protocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/cli.h"
#include "orchestrator/entry/cancel.h"
#include "orchestrator/entry/fatal_signal.h"
#include "orchestrator/entry/outpath.h"
#include "orchestrator/entry/output_guard.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/entry/preflight.h"
#include "orchestrator/entry/status.h"
#include "types/checked.h"
#include "types/utf8.h"

// The redact job: one request, its files run one after another on the job thread, each reported
// with its own events, and the job closed by "job-done" whatever happened to its files.
namespace velmora::engine::json_protocol {

namespace {

using nlohmann::json;

// What a job counts while its files run.
struct Tally {
  uint64_t succeeded = 0;
  uint64_t errors = 0;
  uint64_t cancelled = 0;
  uint64_t needs_review = 0;
  uint64_t redactions = 0;
  bool job_cancelled = false;
};

// The job's request and fixed per-job settings, as every file sees them.
struct Job {
  const RedactRequest& req;
  const std::shared_ptr<JobCancelState>& state;
  uint64_t generation;
  Sink& out;
  const run::Runner& runner;
  std::vector<uint32_t> flatten;
  BudgetLimits budget;
  std::string helper;
  Tally tally;

  [[nodiscard]] size_t count() const { return req.urls.size(); }
  [[nodiscard]] std::optional<std::string> file_id(size_t i) const {
    if (req.file_ids.size() != count()) return std::nullopt;
    return checked_at(req.file_ids, i);
  }
  [[nodiscard]] const std::string& url(size_t i) const { return checked_at(req.urls, i); }
};

// The file's output: a non-blank string of output_paths when that list matches the urls, else the
// engine's derived name beside the input.
std::string output_path_for(const Job& job, size_t i) {
  const auto& paths = job.req.output_paths;
  if (paths && paths->size() == job.count()) {
    if (const auto& given = checked_at(*paths, i)) {
      const std::string_view trimmed = types::trim_unicode_space(*given);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return outpath::derive_redacted_path(job.url(i));
}

// Why the input cannot be examined, or nullopt when it can. A missing file keeps the application's
// familiar text; any other failure says what it was, so that a permission problem is not reported
// as a missing file.
std::optional<std::string> input_problem(const std::string& url) {
  // A path with a NUL byte names no file; the system call would see only its first part.
  if (url.find('\0') != std::string::npos) return fmt::format("File not found: {}", url);
  struct stat st {};
  if (::stat(url.c_str(), &st) == 0) return std::nullopt;
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return fmt::format("File not found: {}", url);
  return fmt::format("Cannot read {}: {}", url, std::generic_category().message(err));
}

// Why the output cannot be used, or nullopt. The input itself is refused before the run: a failed
// run would otherwise leave the guard to decide about the user's original.
std::optional<std::string> output_problem(const std::string& url, const std::string& output) {
  if (output.find('\0') != std::string::npos) {
    return fmt::format("Invalid output path (it contains a NUL byte): {}", output);
  }
  if (destination_is_input(url, output)) return destination_is_input_message(output);
  if (auto refusal = preflight::check_destination(output)) return refusal->message();
  return std::nullopt;
}

wire::FileDone file_done_ok(const Job& job, size_t i, std::string path, const std::string& output,
                            RedactionOutcome outcome) {
  wire::FileDone done;
  done.job_id = job.req.job_id;
  done.file_id = job.file_id(i);
  done.index = i;
  done.path = std::move(path);
  done.status = outcome.qa_flags.empty() ? "ok" : "needs_review";
  done.redactions = outcome.n_painted;
  done.pages = outcome.n_pages;
  done.output_path = abspath(output);
  done.qa_flags = std::move(outcome.qa_flags);
  wire::QualityAdvisory advisory;
  advisory.quality_warning = std::move(outcome.quality_warning);
  if (outcome.effective_ppi) advisory.effective_ppi = round_ppi(*outcome.effective_ppi);
  done.advisory = std::move(advisory);
  done.repairs = std::move(outcome.repairs);
  return done;
}

Options options_for(const Job& job, size_t i, const std::string& output, const std::string& path) {
  Options opts;
  opts.input = job.url(i);
  opts.output = output;
  opts.helper = job.helper;
  opts.flatten_pages = job.flatten;
  opts.password = job.req.password;
  opts.image_work_root = job.req.image_work_root;
  opts.review_work_root = job.req.review_work_root;
  opts.budget = job.budget;
  opts.cancel = CancelToken(job.state, job.generation);
  opts.dpi = 200;
  opts.ocr = true;
  opts.verify = true;
  opts.tokenize = job.req.tokenize;
  // The server keeps the model warm between files, its spare sessions too.
  opts.keep_model_spares = true;
  // The callbacks run on this thread while the file runs, so borrowing the job is safe.
  const bool hold = cancel::test_hold_wanted(opts.input);
  opts.progress = [&job, i, path, hold, token = opts.cancel](float fraction) {
    emit(job.out, wire::FileProgress{job.req.job_id, job.file_id(i), path, fraction});
    if (hold) cancel::hold_until_stopped(token);
  };
  opts.voice = [&job, i](const VoiceEvent& voice) {
    emit(job.out, wire::UiEvent{job.req.job_id, job.file_id(i), voice});
  };
  return opts;
}

// Reports a failed or stopped run; the output is removed only when this run put something there.
void report_failure(Job& job, size_t i, const std::string& path, const OutputGuard& guard, EngineError err) {
  (void)guard.discard_if_written();
  if (err.root_cause().kind() == ErrorKind::kCancelled) {
    std::fputs(fmt::format("[{}] {}\n", path, err.message()).c_str(), stderr);
    emit(job.out, file_done_cancelled(job.req.job_id, job.file_id(i), i, path));
    ++job.tally.cancelled;
    if (job.state->cancelled(job.generation)) {
      job.tally.job_cancelled = true;
    } else {
      // A skip: clear it (only if it still names this job) so the next file runs.
      (void)job.state->reset_skip(job.generation);
    }
    return;
  }
  wire::FileDone done = file_done_error(job.req.job_id, job.file_id(i), i, path, err.message());
  const auto items = err.unresolved_items();
  done.unresolved.assign(items.begin(), items.end());
  if (const auto review = err.review_copy_path()) done.review_pdf = std::string(*review);
  emit(job.out, done);
  ++job.tally.errors;
}

// One file of the job, from "file-started" to "file-done" (and "job-progress" when it ran).
void run_file(Job& job, size_t i) {
  const std::string& url = job.url(i);
  const std::string path = abspath(url);
  const auto file_id = job.file_id(i);
  const auto& job_id = job.req.job_id;
  const wire::FileStarted started{job_id, file_id, i, job.count(), path};

  if (job.tally.job_cancelled || job.state->cancelled(job.generation)) {
    emit(job.out, started);
    emit(job.out, file_done_cancelled(job_id, file_id, i, path));
    ++job.tally.cancelled;
    job.tally.job_cancelled = true;
    return;
  }
  emit(job.out, started);

  const std::string output = output_path_for(job, i);
  std::optional<std::string> problem = input_problem(url);
  if (!problem) {
    if (auto refusal = preflight::check_input(url)) problem = refusal->message();
  }
  if (!problem) problem = output_problem(url, output);
  if (problem) {
    emit(job.out, file_done_error(job_id, file_id, i, path, std::move(*problem)));
    ++job.tally.errors;
    return;
  }

  const Options opts = options_for(job, i, output, path);
  const OutputGuard guard(output);
  fatal_signal::RunWatch watch(guard, std::nullopt);
  run::RunResult result = cli::run_guarded(job.runner, opts);
  watch.release();
  if (result) {
    const bool review = !result->qa_flags.empty();
    job.tally.redactions = types::saturating_add(job.tally.redactions, result->n_painted);
    emit(job.out, file_done_ok(job, i, path, output, std::move(*result)));
    ++job.tally.succeeded;
    if (review) ++job.tally.needs_review;
  } else {
    report_failure(job, i, path, guard, std::move(result).error());
  }
  emit(job.out, wire::JobProgress{job_id, static_cast<double>(i + 1) / static_cast<double>(job.count())});
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(ns);
  return static_cast<double>(whole.count()) + static_cast<double>((ns - whole).count()) / 1e9;
}

void emit_bad_redact(Sink& out, const json& command, const std::string& description) {
  // A password's value may sit in the description (a mistyped field shows its value): withhold it.
  const bool has_password = command.is_object() && command.contains("password");
  std::string message =
      has_password ? "redact command does not match the expected shape (details withheld: the command carries a "
                     "password)"
                   : "redact command does not match the expected shape: " + description;
  emit(out, wire::Error{"BadCommand", std::move(message), std::nullopt});
}

// The job's time as the running job of the cancel state, from its request to its "job-done": a
// cancel without id, or with its id, reaches it rather than a job queued behind it.
class RunningJob {
 public:
  RunningJob(JobCancelState& state, uint64_t generation) : state_(state), generation_(generation) {
    state_.start_job(generation_);
  }
  ~RunningJob() { state_.end_job(generation_); }
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

 private:
  JobCancelState& state_;
  uint64_t generation_;
};

}  // namespace

void handle_redact(const json& command, const std::shared_ptr<JobCancelState>& state, uint64_t generation,
                   Sink& out, const run::Runner& runner) {
  const RunningJob running(*state, generation);
  auto req = read_redact_request(command);
  if (!req) {
    emit_bad_redact(out, command, req.error());
    return;
  }
  if (std::find(req->flatten_pages.begin(), req->flatten_pages.end(), 0u) != req->flatten_pages.end()) {
    emit(out, wire::Error{"BadCommand", "flatten_pages: pages are 1-based", std::nullopt});
    return;
  }
  Job job{*req, state, generation, out, runner, flatten_indexes(req->flatten_pages), budget_limits(req->budget),
          cli::default_helper_path(), Tally{}};

  emit(out, wire::JobStarted{req->job_id, job.count()});
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < job.count(); ++i) run_file(job, i);

  // A cancel that arrived after the last file started still shows in the job's end.
  if (!job.tally.job_cancelled && state->cancelled(generation)) job.tally.job_cancelled = true;
  const Tally& t = job.tally;
  wire::JobDone done;
  done.job_id = req->job_id;
  done.total_files = job.count();
  done.processed = t.succeeded + t.errors + t.cancelled;
  done.succeeded = t.succeeded;
  done.errors = t.errors;
  done.needs_review = t.needs_review;
  done.total_redactions = t.redactions;
  done.elapsed_seconds = seconds_since(start);
  done.cancelled = t.job_cancelled;
  emit(out, done);
}

namespace {

// What both refusal forms share: the file's place in the job, no output, no counts, empty lists.
wire::FileDone file_done_without_output(std::optional<std::string> job_id, std::optional<std::string> file_id,
                                        uint64_t index, std::string path, std::string status) {
  wire::FileDone done;
  done.job_id = std::move(job_id);
  done.file_id = std::move(file_id);
  done.index = index;
  done.path = std::move(path);
  done.status = std::move(status);
  return done;
}

}  // namespace

wire::FileDone file_done_error(std::optional<std::string> job_id, std::optional<std::string> file_id,
                               uint64_t index, std::string path, std::string message) {
  wire::FileDone done =
      file_done_without_output(std::move(job_id), std::move(file_id), index, std::move(path), "error");
  done.error_message = std::move(message);
  return done;
}

wire::FileDone file_done_cancelled(std::optional<std::string> job_id, std::optional<std::string> file_id,
                                   uint64_t index, std::string path) {
  return file_done_without_output(std::move(job_id), std::move(file_id), index, std::move(path), "cancelled");
}

std::string abspath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::string(path);
  return types::to_utf8_lossy((cwd / std::filesystem::path(path)).native());
}

}  // namespace velmora::engine::json_protocol
