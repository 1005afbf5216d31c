// The job server in process: commands go in through a pipe, events come out through a capturing
// sink, and files are "redacted" by a test double that can stop inside a run until the test has sent
// its cancel or skip, so every race below is decided by the test, not by timing.
#include "orchestrator/bin/velmora_engine/json_protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "orchestrator/bin/velmora_engine/detail/json_protocol_channel.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/entry/output_guard.h"
#include "pdf/doc/outwrite.h"
#include "support/test_util.h"
#include "types/utf8.h"

namespace velmora::engine::json_protocol {
namespace {

using nlohmann::json;
using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

// Guards against a hang when the code under test is broken; no test depends on how long anything takes.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Collects event lines; waits for a line the test expects.
class CaptureSink final : public Sink {
 public:
  // Lines arrive from the server's reader thread as well as its job thread, so lines_ is touched
  // only under mutex_. The caller must pass one whole line with its line feed. The last byte is
  // cut off before storing, and lines_ therefore holds bare JSON text that a test can compare
  // exactly.
  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(line.ends_with('\n'));
    lines_.emplace_back(line.substr(0, line.size() - 1));
    changed_.notify_all();
  }

  // Parses a snapshot of everything captured so far, in arrival order. A line that is not valid
  // JSON makes json::parse throw, so reading the events also checks that the server wrote
  // well-formed output.
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& l : lines_) out.push_back(json::parse(l));
    return out;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Waits until some line's event has this name (and, for "error", this error_type).
  void wait_for(const std::string& event, const std::string& error_type = "") {
    // Lines captured before the call count too, because the predicate runs once before the first
    // sleep. A test may therefore wait for an event that has already arrived. A timeout ends only
    // this function through ASSERT_TRUE; the calling test goes on with a recorded failure.
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, kHangGuard, [&] {
      for (const auto& l : lines_) {
        const json e = json::parse(l);
        if (e["event"] == event && (error_type.empty() || e.value("error_type", "") == error_type)) return true;
      }
      return false;
    });
    ASSERT_TRUE(seen) << "no " << event << " event";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A one-way latch the test double and the test meet at.
class Gate {
 public:
  // The gate stays open once opened, so it does not matter whether open() or wait() comes first. A
  // second round needs a new Gate, which is why looping tests declare one inside the loop body.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns false when the hang guard runs out, so callers must check the result; otherwise a test
  // would go on as if the other side had arrived.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

RedactionOutcome outcome(uint64_t painted, uint64_t pages) {
  RedactionOutcome o;
  o.n_painted = painted;
  o.n_pages = pages;
  return o;
}

// A run that stops at its first checkpoint after a cancel or skip reached it, as a real run does.
run::RunResult run_until_stopped(const Options& opts) {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    // The error from the cancel check is passed on unchanged as the run's result. The server has
    // to recognise it as a stop and report "cancelled" rather than "error".
    if (auto c = opts.cancel.check("doc.pdf", "test checkpoint"); !c) return std::unexpected(std::move(c).error());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Reached only when no stop came within the hang guard. A plain error gives the file the status
  // "error", so a test that expects "cancelled" fails instead of hanging.
  return std::unexpected(EngineError::plain("test double: no stop arrived"));
}

// The runner double: behaviour per input file name (default: success), and a record of every call.
class FakeRunner {
 public:
  using Behaviour = std::function<run::RunResult(const Options&)>;

  // Register behaviours before the first command is sent. The runner reads behaviours_ on the job
  // thread without taking mutex_, which protects only calls_.
  void on(const std::string& name, Behaviour b) { behaviours_[name] = std::move(b); }

  // The returned function captures this, so the FakeRunner must outlive the server that uses it.
  // Tests get that by declaring the server after the runner, or by using the fixture's fake_.
  run::Runner runner() {
    return [this](const Options& opts) -> run::RunResult {
      {
        // The lock covers only the recording. If it were held during the behaviour, calls() would
        // block for as long as a run is parked at a gate. Recording comes first so that a run that
        // fails, stops or panics is still counted.
        std::lock_guard lock(mutex_);
        calls_.push_back(opts);
      }
      // Only the last path component selects the behaviour, so tests can register "b.pdf" without
      // knowing the scratch folder.
      const std::string name = std::filesystem::path(opts.input).filename();
      const auto it = behaviours_.find(name);
      if (it != behaviours_.end()) return it->second(opts);
      // The default run reports two redactions on one page and never looks at the cancel token.
      // Totals in the tests include these two for each file without a behaviour of its own.
      return outcome(2, 1);
    };
  }

  std::vector<Options> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::map<std::string, Behaviour> behaviours_;
  std::mutex mutex_;
  std::vector<Options> calls_;
};

// A server on a pipe, running serve_on on its own thread as the process's main thread would.
class Server {
 public:
  // Creates the pipe and starts serve_on on its read end. The write end is stored before the
  // thread starts, and the runner is moved into the thread's function so that it lives as long as
  // the call. O_CLOEXEC keeps both ends out of any child process; an inherited write end would
  // keep the input from ever ending.
  explicit Server(run::Runner runner) : sink_(std::make_shared<CaptureSink>()) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    write_fd_ = fds[1];
    thread_ = std::thread([this, fd = fds[0], runner = std::move(runner)] { rc_ = serve_on(fd, sink_, runner); });
  }
  // Covers tests that leave early through a failed ASSERT: destroying a std::thread that is still
  // joinable calls std::terminate. Gates and flags used by a behaviour must be declared before the
  // server, because a run may still use them while this destructor waits.
  ~Server() { (void)finish(); }

  void send(std::string_view bytes) {
    // A pipe write may take only part of the bytes, and it blocks while the pipe is full. The loop
    // is what lets a test send a command of hundreds of kilobytes as the reader drains it.
    while (!bytes.empty()) {
      const ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void line(std::string_view text) { send(std::string(text) + "\n"); }
  void command(const json& command) { line(command.dump()); }

  // A line that only the reader thread answers: once its error shows, every line before it was read.
  void barrier() {
    // Each barrier waits for one more BadJSON error than the last. The count covers every BadJSON
    // error, not just the barriers' own, so a test that uses barriers must not send other
    // unparsable lines before them, or the wait could end early.
    line("not json (barrier " + std::to_string(++barriers_) + ")");
    wait_errors("BadJSON", barriers_);
  }

  // Ends the input and waits for the server to return.
  int finish() {
    // Closing the write end gives the server end of input; it still works through the commands it
    // has queued before serve_on returns. Both steps are guarded, so the destructor can call this
    // again after a test has done so, and the second call just returns the same code.
    if (write_fd_ >= 0) {
      ::close(write_fd_);
      write_fd_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    return rc_;
  }

  CaptureSink& sink() { return *sink_; }

  // Events without the ready line and the barriers' errors.
  std::vector<json> events() {
    std::vector<json> out;
    // The parsed events are a fresh copy, so moving them out leaves the sink's stored lines
    // untouched. Barrier errors are recognised by the start of their raw text; other BadJSON
    // errors stay in the result.
    for (auto& e : sink_->events()) {
      if (e["event"] == "ready") continue;
      if (e["event"] == "error" && e.value("raw", "").starts_with("not json (barrier")) continue;
      out.push_back(std::move(e));
    }
    return out;
  }

 private:
  void wait_errors(const std::string& type, int count) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      int seen = 0;
      // The event name is compared first because other events have no error_type, and operator[]
      // on a const json must not be given a missing key. The short circuit keeps the second lookup
      // to errors. The bool adds 0 or 1 to the count.
      for (const auto& e : sink_->events()) seen += e["event"] == "error" && e["error_type"] == type;
      if (seen >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "barrier never answered";
  }

  std::shared_ptr<CaptureSink> sink_;
  int write_fd_ = -1;
  // Written by the server thread and read by finish() after the join, which is what makes the read
  // free of a data race. It stays -1 until serve_on has returned.
  int rc_ = -1;
  int barriers_ = 0;
  std::thread thread_;
};

std::vector<std::string> names(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["event"]);
  return out;
}

// Keeps the order of arrival, so with one job the element at index i of the "file-done" events
// belongs to the i-th file of the request.
std::vector<json> of(const std::vector<json>& events, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : events) {
    if (e["event"] == name) out.push_back(e);
  }
  return out;
}

// Input files that exist, in a scratch folder.
class JobServerTest : public ::testing::Test {
 protected:
  // The inputs must exist because the server checks each one before it calls the runner. A bare
  // header is enough, since the runner double never opens them. A test that needs a fourth file
  // writes it itself.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const char* n : {"a.pdf", "b.pdf", "c.pdf"}) write_file(file(n), "%PDF-1.4\n");
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Turns bare names into paths in the scratch folder and merges extra over the defaults. The
  // merge replaces whole top-level keys, so passing {"job_id", "first"} overrides the default job
  // id "a".
  json redact(std::vector<std::string> files, json extra = json::object()) const {
    json cmd = {{"cmd", "redact"}, {"job_id", "a"}};
    json urls = json::array();
    for (const auto& f : files) urls.push_back(file(f));
    cmd["urls"] = urls;
    cmd.update(extra);
    return cmd;
  }

  TempDir dir_;
  FakeRunner fake_;
};

// ------------------------------------------------------------------------------------------------
// Cancel and skip

TEST_F(JobServerTest, CancelDuringSecondOfThreeFiles) {
  struct Case {
    const char* cancel;
  };
  for (const Case c : {Case{R"({"cmd":"cancel"})"}, Case{R"({"cmd":"cancel","job_id":"a"})"}}) {
    SCOPED_TRACE(c.cancel);
    FakeRunner fake;
    Gate entered;
    // Opening the gate from inside the run fixes the moment of the cancel: a.pdf is finished,
    // b.pdf is at work and c.pdf has not begun. The run then stays put until the stop reaches it.
    fake.on("b.pdf", [&](const Options& o) {
      entered.open();
      return run_until_stopped(o);
    });
    Server server(fake.runner());
    server.command(redact({"a.pdf", "b.pdf", "c.pdf"}));
    ASSERT_TRUE(entered.wait());
    server.line(std::string(c.cancel));
    EXPECT_EQ(server.finish(), 0);

    const auto ev = server.events();
    // Ten events: one to start the job, three each for a.pdf and b.pdf, two for c.pdf and one to
    // end the job. c.pdf still gets its started and done events, so a client sees a result for
    // every file, but no job-progress, because it never ran.
    EXPECT_EQ(names(ev), (std::vector<std::string>{"job-started", "file-started", "file-done", "job-progress",
                                                   "file-started", "file-done", "job-progress", "file-started",
                                                   "file-done", "job-done"}));
    const auto done = of(ev, "file-done");
    EXPECT_EQ(done[0]["status"], "ok");
    EXPECT_EQ(done[1]["status"], "cancelled");
    // A cancelled file is not a failed one: its message is null and the job's error count stays 0.
    // It does count as processed, which is why the job reports 3 processed but only 1 succeeded.
    EXPECT_EQ(done[1]["error_message"], nullptr);
    EXPECT_EQ(done[2]["status"], "cancelled");
    EXPECT_EQ(fake.calls().size(), 2u) << "the third file must not run";
    const json job = of(ev, "job-done")[0];
    EXPECT_EQ(job["processed"], 3);
    EXPECT_EQ(job["succeeded"], 1);
    EXPECT_EQ(job["errors"], 0);
    EXPECT_EQ(job["cancelled"], true);
  }
}

TEST_F(JobServerTest, SkipDuringSecondFileEndsOnlyThatFile) {
  Gate entered;
  fake_.on("b.pdf", [&](const Options& o) {
    entered.open();
    return run_until_stopped(o);
  });
  Server server(fake_.runner());
  server.command(redact({"a.pdf", "b.pdf", "c.pdf"}));
  ASSERT_TRUE(entered.wait());
  // The file_id matches no file of the job, and the skip works all the same: the job id selects
  // the job, and the file that ends is the one running at that moment.
  server.line(R"({"cmd":"skip-current-file","job_id":"a","file_id":"whatever"})");
  EXPECT_EQ(server.finish(), 0);

  const auto ev = server.events();
  const auto done = of(ev, "file-done");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0]["status"], "ok");
  EXPECT_EQ(done[1]["status"], "cancelled");
  EXPECT_EQ(done[2]["status"], "ok");
  // The skipped file did enter its run, so it reports job progress like the other two. A file
  // cancelled before its run does not.
  EXPECT_EQ(of(ev, "job-progress").size(), 3u);
  const json job = of(ev, "job-done")[0];
  EXPECT_EQ(job["cancelled"], false);
  EXPECT_EQ(job["processed"], 3);
  EXPECT_EQ(job["succeeded"], 2);
}

TEST_F(JobServerTest, CancelNamingAnotherJobHasNoEffect) {
  Gate entered;
  Gate proceed;
  fake_.on("b.pdf", [&](const Options& o) -> run::RunResult {
    entered.open();
    // The run is held until the barrier shows that both foreign commands were read. Only then does
    // it look at its token, so a command wrongly applied to this job would turn b.pdf into
    // "cancelled" rather than slip in too late to be noticed.
    EXPECT_TRUE(proceed.wait());
    if (auto c = o.cancel.check("b.pdf", "after wait"); !c) return std::unexpected(std::move(c).error());
    return outcome(1, 1);
  });
  Server server(fake_.runner());
  server.command(redact({"a.pdf", "b.pdf", "c.pdf"}));
  ASSERT_TRUE(entered.wait());
  server.line(R"({"cmd":"cancel","job_id":"other"})");
  server.line(R"({"cmd":"skip-current-file","job_id":"other"})");
  server.barrier();
  proceed.open();
  EXPECT_EQ(server.finish(), 0);

  const auto done = of(server.events(), "file-done");
  ASSERT_EQ(done.size(), 3u);
  for (const auto& d : done) EXPECT_EQ(d["status"], "ok");
  EXPECT_EQ(of(server.events(), "job-done")[0]["cancelled"], false);
}

TEST_F(JobServerTest, CancelBeforeAnyJobDoesNothing) {
  Server server(fake_.runner());
  server.line(R"({"cmd":"cancel"})");
  server.line(R"({"cmd":"skip-current-file"})");
  server.barrier();
  // The barrier makes this check meaningful: both commands have been read by now, and neither
  // produced an answer. The job sent afterwards then shows that no stop was kept for later.
  EXPECT_TRUE(server.events().empty());
  server.command(redact({"a.pdf"}));
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  EXPECT_EQ(of(ev, "file-done")[0]["status"], "ok");
  EXPECT_EQ(of(ev, "job-done")[0]["cancelled"], false);
}

// A job runs while a second one waits in the queue. A cancel without id, or with the running job's
// id, stops the running job and the queued one then runs; a cancel naming the queued job leaves the
// running one alone and the queued one is reported cancelled without running its file; a skip
// without id ends the running file only.
TEST_F(JobServerTest, CancelWithAJobQueuedReachesTheJobItNames) {
  struct Case {
    const char* command;
    const char* first_status;  // the running job's file
    bool first_cancelled;
    const char* second_status;  // the queued job's file
    bool second_cancelled;
    size_t runs;  // files handed to the runner
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"cancel","job_id":"first"})", "cancelled", true, "ok", false, 2},
      {R"({"cmd":"cancel"})", "cancelled", true, "ok", false, 2},
      {R"({"cmd":"cancel","job_id":"second"})", "ok", false, "cancelled", true, 1},
      {R"({"cmd":"skip-current-file"})", "cancelled", false, "ok", false, 2},
      // A skip that reaches a job before it runs ends its first file at its first checkpoint.
      {R"({"cmd":"skip-current-file","job_id":"second"})", "ok", false, "cancelled", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FakeRunner fake;
    Gate entered;
    // A flag rather than a Gate, because the running double has to keep polling its cancel token
    // while it waits for the release. Blocking in Gate::wait() would hide a stop until the gate
    // opened.
    std::atomic<bool> proceed{false};
    // The running file stays inside its run until a stop reaches it or the test lets it finish; its
    // last check comes after the release, so a stop marked before the release is always seen.
    fake.on("a.pdf", [&](const Options& o) -> run::RunResult {
      entered.open();
      const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
      while (std::chrono::steady_clock::now() < deadline) {
        // The flag is loaded before the token is checked. The other way round, a stop marked
        // between the check and the load would be missed: the check finds nothing, the load sees
        // the release, and the run reports success.
        const bool released = proceed.load();
        if (auto stop = o.cancel.check("a.pdf", "test checkpoint"); !stop) {
          return std::unexpected(std::move(stop).error());
        }
        if (released) return outcome(1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return std::unexpected(EngineError::plain("test double: never released"));
    });
    fake.on("b.pdf", [](const Options& o) -> run::RunResult {
      if (auto stop = o.cancel.check("b.pdf", "first checkpoint"); !stop) {
        return std::unexpected(std::move(stop).error());
      }
      return outcome(1, 1);
    });
    Server server(fake.runner());
    server.command(redact({"a.pdf"}, {{"job_id", "first"}}));
    ASSERT_TRUE(entered.wait());
    // The second job is sent only once the first is inside its run, so it must wait in the queue.
    // The command under test follows it, and the barrier proves both were read before the first
    // run is released.
    server.command(redact({"b.pdf"}, {{"job_id", "second"}}));
    server.line(c.command);
    server.barrier();
    proceed.store(true);
    EXPECT_EQ(server.finish(), 0);

    const auto ev = server.events();
    // The two jobs never interleave: the second job-started comes after the first job-done. The
    // queued job's file gets its started and done events even when its job was cancelled before it
    // ran.
    std::vector<std::string> want = {"job-started", "file-started", "file-done", "job-progress", "job-done",
                                     "job-started", "file-started", "file-done"};
    // The queued job's file has a "job-progress" only when it ran; cancelled while queued, it did not.
    if (c.runs == 2) want.emplace_back("job-progress");
    want.emplace_back("job-done");
    EXPECT_EQ(names(ev), want);
    const auto done = of(ev, "file-done");
    const auto jobs = of(ev, "job-done");
    ASSERT_EQ(done.size(), 2u);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(done[0]["job_id"], "first");
    EXPECT_EQ(done[0]["status"], c.first_status);
    EXPECT_EQ(jobs[0]["job_id"], "first");
    EXPECT_EQ(jobs[0]["cancelled"], c.first_cancelled);
    EXPECT_EQ(done[1]["job_id"], "second");
    EXPECT_EQ(done[1]["status"], c.second_status);
    EXPECT_EQ(jobs[1]["job_id"], "second");
    EXPECT_EQ(jobs[1]["cancelled"], c.second_cancelled);
    EXPECT_EQ(fake.calls().size(), c.runs);
  }
}

TEST_F(JobServerTest, MisshapenCancelAndSkipAreBadCommands) {
  Server server(fake_.runner());
  server.line(R"({"cmd":"cancel","job_id":7})");
  server.line(R"({"cmd":"skip-current-file","file_id":[1]})");
  // A null job_id counts as no id, and unknown keys are ignored whatever their type. With no job
  // running, this cancel is valid and silent, which is why three lines give only two errors.
  server.line(R"({"cmd":"cancel","job_id":null,"extra":{"ignored":true}})");
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["error_type"], "BadCommand");
  EXPECT_EQ(ev[0]["message"],
            "cancel command does not match the expected shape: invalid type: integer `7`, expected a string for "
            "`job_id`");
  EXPECT_FALSE(ev[0].contains("raw"));
  EXPECT_EQ(ev[1]["message"],
            "skip-current-file command does not match the expected shape: invalid type: sequence, expected a "
            "string for `file_id`");
}

// ------------------------------------------------------------------------------------------------
// Requests

TEST_F(JobServerTest, EmptyUrlsStartAndEndTheJob) {
  Server server(fake_.runner());
  server.line(R"({"cmd":"redact","urls":[]})");
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  ASSERT_EQ(names(ev), (std::vector<std::string>{"job-started", "job-done"}));
  EXPECT_EQ(server.sink().lines()[1], R"({"event":"job-started","file_count":0})");
  const json& done = ev[1];
  EXPECT_FALSE(done.contains("job_id"));
  for (const char* k : {"total_files", "processed", "succeeded", "errors", "needs_review", "total_redactions"}) {
    EXPECT_EQ(done[k], 0) << k;
  }
  EXPECT_EQ(done["reveal_path"], nullptr);
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_LT(done["elapsed_seconds"].get<double>(), 60.0);
}

TEST_F(JobServerTest, BadRedactRequests) {
  struct Case {
    std::string command;
    std::string message;
  };
  const std::string shape = "redact command does not match the expected shape: ";
  // The rows fix how a refusal is worded. List positions in messages count from zero, so the bad
  // element of ["a",3] is `urls[1]`. A password key, even one whose value is null, replaces all
  // detail with a fixed text, because the usual message quotes the offending value. The last row
  // has the right shape and is refused for its page number 0.
  const Case cases[] = {
      {R"({"cmd":"redact"})", shape + "missing field `urls`"},
      {R"({"cmd":"redact","password":null})",
       "redact command does not match the expected shape (details withheld: the command carries a password)"},
      {R"({"cmd":"redact","urls":"x","password":"hunter2"})",
       "redact command does not match the expected shape (details withheld: the command carries a password)"},
      {R"({"cmd":"redact","urls":["a",3]})", shape + "invalid type: integer `3`, expected a string for `urls[1]`"},
      {R"({"cmd":"redact","urls":[],"file_ids":null})", shape + "invalid type: null, expected a sequence for `file_ids`"},
      {R"({"cmd":"redact","urls":[],"tokenize":null})", shape + "invalid type: null, expected a boolean for `tokenize`"},
      {R"({"cmd":"redact","urls":[],"flatten_pages":null})",
       shape + "invalid type: null, expected a sequence for `flatten_pages`"},
      {R"({"cmd":"redact","urls":[],"flatten_pages":[1.5]})",
       shape + "invalid type: floating point `1.5`, expected u32 for `flatten_pages[0]`"},
      {R"({"cmd":"redact","urls":[],"flatten_pages":[-2]})",
       shape + "invalid value: integer `-2`, expected u32 for `flatten_pages[0]`"},
      {R"({"cmd":"redact","urls":[],"budget":{"max_pages":-1}})",
       shape + "invalid value: integer `-1`, expected u64 for `max_pages` in `budget`"},
      {R"({"cmd":"redact","urls":[],"budget":[]})", shape + "invalid type: sequence, expected a map for `budget`"},
      {R"({"cmd":"redact","urls":[],"output_paths":"o"})",
       shape + "invalid type: string \"o\", expected a sequence for `output_paths`"},
      {R"({"cmd":"redact","urls":[],"flatten_pages":[0,2]})", "flatten_pages: pages are 1-based"},
  };
  Server server(fake_.runner());
  for (const auto& c : cases) server.line(c.command);
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  // A refused request must be turned down as a whole before job-started goes out. Equal counts
  // also mean that errors line up with cases by index in the loop below.
  ASSERT_EQ(ev.size(), std::size(cases)) << "a refused request sends one error and nothing else";
  for (size_t i = 0; i < ev.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(ev[i]["event"], "error");
    EXPECT_EQ(ev[i]["error_type"], "BadCommand");
    EXPECT_EQ(ev[i]["message"], cases[i].message);
    EXPECT_FALSE(ev[i].contains("raw"));
  }
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(JobServerTest, RequestFieldsReachTheRunOptions) {
  Server server(fake_.runner());
  // The pages are out of order and one is repeated, so the mapping has to sort, drop duplicates
  // and shift to zero-based indexes. The null root must behave like an absent key, and the unknown
  // key must not cause a refusal.
  server.command(redact({"a.pdf", "b.pdf"}, {{"flatten_pages", {3, 1, 3}},
                                          {"password", "pw"},
                                          {"tokenize", true},
                                          {"image_work_root", "/iw"},
                                          {"review_work_root", nullptr},
                                          {"unknown_key", 1}}));
  EXPECT_EQ(server.finish(), 0);
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& o : calls) {
    EXPECT_EQ(o.flatten_pages, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(o.password, "pw");
    EXPECT_TRUE(o.tokenize);
    EXPECT_EQ(o.image_work_root, "/iw");
    EXPECT_EQ(o.review_work_root, std::nullopt);
    EXPECT_EQ(o.dpi, 200u);
    EXPECT_TRUE(o.ocr);
    EXPECT_TRUE(o.verify);
    EXPECT_FALSE(o.detect_only);
    EXPECT_FALSE(o.tier1_detect);
    EXPECT_EQ(o.detect.profile, "standard");
    EXPECT_FALSE(o.detect.entities.has_value());
    EXPECT_TRUE(o.cancel.has_state());
    // The generation belongs to the job, not to the file: both runs of this first request carry 1.
    // It ties a stop to the job it was meant for.
    EXPECT_EQ(o.cancel.generation(), 1u);
    EXPECT_TRUE(o.helper.ends_with("velmora-ocr"));
  }
  EXPECT_EQ(calls[0].input, file("a.pdf"));
  EXPECT_EQ(calls[0].output, file("a-redacted.pdf"));
}

TEST_F(JobServerTest, BudgetMapping) {
  using std::chrono::seconds;
  constexpr uint64_t kMb = 1048576;
  // The point where megabytes no longer fit into a 64-bit byte count: 2^44 times 2^20 is 2^64, one
  // past the largest value. One megabyte less gives 2^64 - 2^20, which fits. The last two cases
  // sit on either side of this edge, and the overflowing one must become unlimited rather than
  // wrap round to 0.
  constexpr uint64_t k2to44 = uint64_t{1} << 44;
  struct Case {
    json budget;  // discarded: no budget key
    uint64_t pages;
    uint64_t decoded;
    std::optional<std::chrono::nanoseconds> wall;
  };
  // A missing, null or empty budget gives the defaults, and each missing or null member falls back
  // to its own default. Zero means no limit: kUnlimited for pages and bytes, and no value at all
  // for the wall clock.
  const Case cases[] = {
      {json(json::value_t::discarded), 2000, 64 * 1024 * kMb, seconds(3600)},
      {nullptr, 2000, 64 * 1024 * kMb, seconds(3600)},
      {json::object(), 2000, 64 * 1024 * kMb, seconds(3600)},
      {{{"max_decoded_mb", 0}}, 2000, BudgetLimits::kUnlimited, seconds(3600)},
      {{{"max_seconds", 0}}, 2000, 64 * 1024 * kMb, std::nullopt},
      {{{"max_pages", 0}, {"max_seconds", nullptr}}, BudgetLimits::kUnlimited, 64 * 1024 * kMb, seconds(3600)},
      {{{"max_pages", 5}, {"max_decoded_mb", 2}, {"max_seconds", 7}, {"other", "x"}}, 5, 2 * kMb, seconds(7)},
      {{{"max_decoded_mb", k2to44 - 1}}, 2000, (k2to44 - 1) * kMb, seconds(3600)},
      {{{"max_decoded_mb", k2to44}}, 2000, BudgetLimits::kUnlimited, seconds(3600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget.is_discarded() ? "no budget" : c.budget.dump());
    FakeRunner fake;
    Server server(fake.runner());
    json extra = json::object();
    // A discarded value stands for leaving the key out, while a null is really sent as
    // "budget":null. The two cases therefore take different paths through the request reader
    // although they expect the same limits.
    if (!c.budget.is_discarded()) extra["budget"] = c.budget;
    server.command(redact({"a.pdf"}, extra));
    EXPECT_EQ(server.finish(), 0);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].budget.pages, c.pages);
    EXPECT_EQ(calls[0].budget.decoded_bytes, c.decoded);
    EXPECT_EQ(calls[0].budget.wall_clock, c.wall);
  }
}

TEST_F(JobServerTest, PerFileListsAreUsedOnlyWhenTheirLengthMatches) {
  Server server(fake_.runner());
  // One id and one output path for two files: the lists are dropped as a whole, not applied to the
  // first file. The second command has lists of the right length, so started[2] and started[3] are
  // its two files.
  server.command(redact({"a.pdf", "b.pdf"}, {{"file_ids", {"only-one"}}, {"output_paths", {dir_.file("o.pdf")}}}));
  server.command(redact({"a.pdf", "b.pdf"}, {{"file_ids", {"fa", "fb"}}}));
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  const auto started = of(ev, "file-started");
  ASSERT_EQ(started.size(), 4u);
  EXPECT_FALSE(started[0].contains("file_id"));
  EXPECT_FALSE(started[1].contains("file_id"));
  EXPECT_EQ(started[2]["file_id"], "fa");
  EXPECT_EQ(started[3]["file_id"], "fb");
  const auto done = of(ev, "file-done");
  EXPECT_FALSE(done[0].contains("file_id"));
  EXPECT_FALSE(done[1].contains("file_id"));
  EXPECT_EQ(done[3]["file_id"], "fb");
  const auto calls = fake_.calls();
  EXPECT_EQ(calls[0].output, file("a-redacted.pdf"));
  EXPECT_EQ(calls[1].output, file("b-redacted.pdf"));
}

TEST_F(JobServerTest, OutputPathElements) {
  const std::string given = dir_.file("given.pdf");
  Server server(fake_.runner());
  // One request of four files: a number, a null, blanks, and a padded path.
  write_file(file("d.pdf"), "%PDF-1.4\n");
  // An element that is not a string, or holds only whitespace, falls back to the default name
  // beside the input. A real path is trimmed on both sides, and the trimming knows Unicode spaces:
  // the three bytes after the path are an em space in UTF-8. The four elements match the four
  // files, without which the whole list would be ignored.
  server.command(redact({"a.pdf", "b.pdf", "c.pdf", "d.pdf"},
                     {{"output_paths", {7, nullptr, "   ", " \t" + given + "\xE2\x80\x83"}}}));
  EXPECT_EQ(server.finish(), 0);
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].output, file("a-redacted.pdf"));
  EXPECT_EQ(calls[1].output, file("b-redacted.pdf"));
  EXPECT_EQ(calls[2].output, file("c-redacted.pdf"));
  EXPECT_EQ(calls[3].output, given);
  EXPECT_EQ(of(server.events(), "file-done")[3]["output_path"], given);
}

TEST_F(JobServerTest, RelativePathsAreReportedAbsolute) {
  EXPECT_EQ(abspath("/x/y.pdf"), "/x/y.pdf");
  const std::string cwd = std::filesystem::current_path().string();
  // The path is joined to the working directory as plain text and not normalised, so ".." stays as
  // the client wrote it and an empty path leaves a trailing slash.
  EXPECT_EQ(abspath("x/../y.pdf"), cwd + "/x/../y.pdf");
  EXPECT_EQ(abspath(""), cwd + "/");
}

// ------------------------------------------------------------------------------------------------
// Per-file outcomes

TEST_F(JobServerTest, SuccessReportsCountsProgressAndUiEvents) {
  fake_.on("a.pdf", [](const Options& o) {
    // The callbacks in the options are how a run reports while it works. The server turns a
    // progress call into file-progress and a voice call into ui-event, adding the ids of the file
    // and job it is working on.
    o.progress(0.25f);
    o.voice(VoiceActivity{"Reading", 12});
    RedactionOutcome out = outcome(4, 3);
    out.effective_ppi = 149.5f;
    out.repairs = {residue::Repair{"stream", 2, "removed_text"}};
    return out;
  });
  Server server(fake_.runner());
  server.command(redact({"a.pdf", "b.pdf"}, {{"file_ids", {"fa", "fb"}}}));
  EXPECT_EQ(server.finish(), 0);
  const auto lines = server.sink().lines();
  const std::string a = file("a.pdf");
  ASSERT_GE(lines.size(), 7u);
  // These comparisons work on the exact text because nlohmann::json keeps object keys sorted.
  // Indexes 0 and 1 are the ready and job-started lines, so the first file's events begin at 2.
  EXPECT_EQ(lines[2], R"({"event":"file-started","file_id":"fa","index":0,"job_id":"a","path":")" + a +
                          R"(","total":2})");
  EXPECT_EQ(lines[3], R"({"event":"file-progress","file_id":"fa","fraction":0.25,"job_id":"a","path":")" + a +
                          R"("})");
  EXPECT_EQ(lines[4],
            R"({"event":"ui-event","file_id":"fa","job_id":"a","kind":"activity","priority":12,"text":"Reading"})");
  // The effective resolution goes out as a whole number: 149.5 becomes 150. Empty lists and null
  // values are written out rather than omitted.
  EXPECT_EQ(lines[5], R"({"effective_ppi":150,"error_message":null,"event":"file-done","file_id":"fa","index":0,)"
                      R"("job_id":"a","output_path":")" +
                          file("a-redacted.pdf") +
                          R"(","pages":3,"path":")" + a +
                          R"(","qa_flags":[],"quality_warning":null,"redactions":4,)"
                          R"("repairs":[{"action":"removed_text","category":"stream","page":2}],"status":"ok",)"
                          R"("verification_failures":[],"verification_leaks":[],"warnings":[]})");
  EXPECT_EQ(lines[6], R"({"event":"job-progress","fraction":0.5,"job_id":"a"})");
  const json job = of(server.events(), "job-done")[0];
  // Four redactions from the behaviour above plus two from the default run of b.pdf.
  EXPECT_EQ(job["total_redactions"], 6);
  EXPECT_EQ(job["succeeded"], 2);
}

TEST_F(JobServerTest, NeedsReviewIsCountedInSucceededAndInNeedsReview) {
  fake_.on("b.pdf", [](const Options&) {
    RedactionOutcome out = outcome(1, 1);
    // The run still returns an outcome, not an error. The finding alone changes the status, so the
    // file counts both as succeeded and as needing review.
    out.qa_flags = {QaFinding{"bar_coverage", "warn", "page nearly blacked out", 1}};
    return out;
  });
  Server server(fake_.runner());
  server.command(redact({"a.pdf", "b.pdf"}));
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  const auto done = of(ev, "file-done");
  EXPECT_EQ(done[0]["status"], "ok");
  EXPECT_EQ(done[1]["status"], "needs_review");
  EXPECT_EQ(done[1]["qa_flags"][0]["check_name"], "bar_coverage");
  const json job = of(ev, "job-done")[0];
  EXPECT_EQ(job["succeeded"], 2);
  EXPECT_EQ(job["needs_review"], 1);
}

TEST_F(JobServerTest, UnreadableInputsAreReportedWithoutARun) {
  // A symbolic-link loop fails with ELOOP even for root, unlike a permission test.
  std::filesystem::create_symlink(file("loop2"), file("loop1"));
  // The two links point at each other, so resolving either one never ends and the system gives up
  // with ELOOP.
  std::filesystem::create_symlink(file("loop1"), file("loop2"));
  Server server(fake_.runner());
  // The second path uses a regular file as if it were a folder. The system reports that
  // differently from a missing name, but the client gets the same "File not found" message.
  // Messages quote the path as sent, while the event's path field is absolute.
  json cmd = {{"cmd", "redact"}, {"urls", {"no/such/file.pdf", file("a.pdf") + "/x.pdf", file("loop1"), file("a.pdf")}}};
  server.command(cmd);
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  const auto done = of(ev, "file-done");
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[0]["error_message"], "File not found: no/such/file.pdf");
  EXPECT_EQ(done[0]["path"], std::filesystem::current_path().string() + "/no/such/file.pdf");
  EXPECT_EQ(done[1]["error_message"], "File not found: " + file("a.pdf") + "/x.pdf");
  EXPECT_EQ(done[2]["error_message"], "Cannot read " + file("loop1") + ": Too many levels of symbolic links");
  EXPECT_EQ(done[3]["status"], "ok");
  EXPECT_EQ(of(ev, "job-progress").size(), 1u) << "only the file that ran reports job progress";
  EXPECT_EQ(of(ev, "job-done")[0]["errors"], 3);
  EXPECT_EQ(fake_.calls().size(), 1u);
}

TEST_F(JobServerTest, FailedRunKeepsWhatItDidNotWrite) {
  const std::string existing = dir_.file("existing.pdf");
  write_file(existing, "keep me");
  const std::string fresh = dir_.file("fresh.pdf");
  fake_.on("a.pdf", [](const Options&) -> run::RunResult { return std::unexpected(EngineError::plain("boom a")); });
  fake_.on("b.pdf", [](const Options& o) -> run::RunResult {
    // The file really is written before the run fails, so the server has something to clean up.
    // fresh.pdf must be gone afterwards, unlike existing.pdf, whose run failed without touching
    // it.
    EXPECT_TRUE(pdf::outwrite::write_output_atomic(o.output, "partial"));
    return std::unexpected(EngineError::plain("boom b"));
  });
  // Another run (another engine process) puts its output at the destination while this one runs.
  const std::string shared = dir_.file("shared.pdf");
  fake_.on("d.pdf", [](const Options& o) -> run::RunResult {
    EXPECT_TRUE(pdf::outwrite::write_output_atomic(o.output, "partial"));
    write_file(o.output + ".theirs", "another run's output");
    // The rename puts a different file at the same path. Cleaning up by path alone would delete
    // the other run's output, so the server must tell the file this run wrote from the one that is
    // there now.
    std::filesystem::rename(o.output + ".theirs", o.output);
    return std::unexpected(EngineError::plain("boom d"));
  });
  write_file(file("d.pdf"), "%PDF-1.4\n");
  Server server(fake_.runner());
  server.command(
      redact({"a.pdf", "b.pdf", "c.pdf", "d.pdf"}, {{"output_paths", {existing, fresh, file("c.pdf"), shared}}}));
  EXPECT_EQ(server.finish(), 0);

  EXPECT_EQ(testing_util::read_file(existing), "keep me") << "a file the run never wrote stays";
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "a file the failed run wrote is removed";
  EXPECT_EQ(testing_util::read_file(shared), "another run's output") << "another run's output stays";
  // The third request names its own input as the output. It is refused before the runner is
  // called, which leaves the input intact and explains why only three of the four files ran.
  EXPECT_EQ(testing_util::read_file(file("c.pdf")), "%PDF-1.4\n") << "the input is never the output";
  const auto done = of(server.events(), "file-done");
  EXPECT_EQ(done[0]["error_message"], "boom a");
  EXPECT_EQ(done[1]["error_message"], "boom b");
  EXPECT_EQ(done[2]["error_message"], destination_is_input_message(file("c.pdf")));
  EXPECT_EQ(done[3]["error_message"], "boom d");
  EXPECT_EQ(fake_.calls().size(), 3u) << "a request to write over its input does not run";
}

TEST_F(JobServerTest, FailureCarriesUnresolvedItemsAndReviewCopy) {
  fake_.on("a.pdf", [](const Options&) -> run::RunResult {
    residue::Unresolved item{3, "hidden_text", std::array<float, 4>{1, 2, 3, 4}, "page", {"strip"}};
    EngineError inner = EngineError::with_unresolved({item}, EngineError::plain("FORENSIC_RESIDUE: left"));
    // The error is built in layers: unresolved items inside, the review copy's path around them, a
    // context on the outside. The event has to draw on every layer, and the context shows up as
    // the "save: " in front of the message.
    return std::unexpected(EngineError::working(std::nullopt, "/rev/review.pdf", std::move(inner)).context("save"));
  });
  Server server(fake_.runner());
  server.command(redact({"a.pdf"}));
  EXPECT_EQ(server.finish(), 0);
  const json done = of(server.events(), "file-done")[0];
  EXPECT_EQ(done["status"], "error");
  EXPECT_EQ(done["error_message"], "save: FORENSIC_RESIDUE: left");
  EXPECT_EQ(done["review_pdf"], "/rev/review.pdf");
  ASSERT_EQ(done["unresolved"].size(), 1u);
  EXPECT_EQ(done["unresolved"][0]["category"], "hidden_text");
  EXPECT_EQ(done["unresolved"][0]["rect"], json({1.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(of(server.events(), "job-progress").size(), 1u);
}

TEST_F(JobServerTest, PanicInsideARunIsContainedToItsFile) {
  ScopedEnv no_debug("REDACT_NER_DEBUG", nullptr);
  // Makes the server itself panic when it reaches c.pdf, before the runner is called. Both
  // variables are set before the server thread starts, and they are destroyed after the server has
  // been joined, so the environment does not change while other threads may read it.
  ScopedEnv inject("REDACT_TEST_PANIC_ON_FILE", "c.pdf");
  fake_.on("a.pdf", [](const Options&) -> run::RunResult { VELMORA_PANIC("secret document text"); });
  Server server(fake_.runner());
  server.command(redact({"a.pdf", "b.pdf", "c.pdf"}));
  EXPECT_EQ(server.finish(), 0);
  const auto done = of(server.events(), "file-done");
  ASSERT_EQ(done.size(), 3u);
  const std::string a = done[0]["error_message"];
  EXPECT_TRUE(a.starts_with("internal error during redaction (panic at ")) << a;
  // The message gives the place of the panic, which is this file because the macro is expanded
  // here. The panic's own text might quote document content and must not appear.
  EXPECT_NE(a.find("jobserver_test.cpp:"), std::string::npos) << a;
  EXPECT_EQ(a.find("secret"), std::string::npos) << "the panic's text stays out of the event";
  EXPECT_EQ(done[1]["status"], "ok");
  EXPECT_TRUE(done[2]["error_message"].get<std::string>().starts_with("internal error during redaction (panic at "));
  EXPECT_EQ(fake_.calls().size(), 2u) << "the injected panic comes before the run";
  EXPECT_EQ(of(server.events(), "job-done")[0]["errors"], 2);
}

// ------------------------------------------------------------------------------------------------
// Lines and commands

TEST_F(JobServerTest, BadJsonRawTextRules) {
  // 2,000 characters that fail to parse, to be cut to 500 in the error's raw field. The wide line
  // below has 2,000 characters in 4,000 bytes, and its 500 characters take 1,000 bytes, so a cut
  // by bytes would show up as a shorter text.
  const std::string long_line = "{" + std::string(1999, 'x');
  std::string wide;  // 2,000 two-byte characters: the raw cut counts characters, not bytes
  for (int i = 0; i < 2000; ++i) wide += "\xC3\xA9";
  Server server(fake_.runner());
  server.line(long_line);
  server.line(wide);
  // This line breaks off inside the password and the next one just lacks its closing brace.
  // Neither parses, so the key has to be found in the text itself. The parser's own message could
  // quote the text it stopped at, so the password must be missing from there as well.
  server.line(R"({"cmd":"redact","urls":["a"],"password":"s3cret)");
  server.line(R"({"cmd":"redact","urls":["a"],"password":"s3cret")");
  server.line("  \t {\"cmd\": } \r");
  server.line("   ");
  server.line("");
  server.line("\xE2\x80\x83\r");
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  // Eight lines went in. The three that hold nothing but whitespace, one of them an em space and a
  // carriage return, are dropped without an error.
  ASSERT_EQ(ev.size(), 5u) << "blank lines get no answer";
  for (const auto& e : ev) {
    EXPECT_EQ(e["error_type"], "BadJSON");
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("Could not parse command: ")) << e["message"];
  }
  EXPECT_EQ(ev[0]["raw"], long_line.substr(0, 500));
  EXPECT_EQ(ev[1]["raw"], wide.substr(0, 1000));
  for (int i : {2, 3}) {
    EXPECT_EQ(ev[i]["raw"], "<redacted: line contains a password key>");
    EXPECT_EQ(ev[i]["message"].get<std::string>().find("s3cret"), std::string::npos) << ev[i]["message"];
    EXPECT_NE(ev[i]["message"].get<std::string>().find(" at line 1 column "), std::string::npos) << ev[i]["message"];
  }
  EXPECT_EQ(ev[4]["raw"], "{\"cmd\": }") << "the raw text is the trimmed line";
}

TEST_F(JobServerTest, UnknownAndMissingCommands) {
  Server server(fake_.runner());
  // Valid JSON that is not an object, an object without "cmd" and a "cmd" that is not a string all
  // get the same answer. Only a string that names no command is quoted back, with its inner quotes
  // escaped.
  for (const char* l : {R"({"cmd":"reset"})", "[1,2]", R"({"job_id":"x"})", R"({"cmd":5})", "42",
                        R"({"cmd":"we\"ird"})"}) {
    server.line(std::string(l));
  }
  EXPECT_EQ(server.finish(), 0);
  const auto lines = server.sink().lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], R"({"error_type":"UnknownCommand","event":"error","message":"Unknown cmd: \"reset\""})");
  for (int i : {2, 3, 4, 5}) {
    EXPECT_EQ(lines[i], R"({"error_type":"UnknownCommand","event":"error","message":"command missing 'cmd' key"})");
  }
  EXPECT_EQ(json::parse(lines[6])["message"], "Unknown cmd: \"we\\\"ird\"");
}

TEST_F(JobServerTest, PingAndWarmAreQueuedBehindARunningJob) {
  Gate entered;
  Gate proceed;
  fake_.on("a.pdf", [&](const Options&) -> run::RunResult {
    entered.open();
    EXPECT_TRUE(proceed.wait());
    return outcome(1, 1);
  });
  Server server(fake_.runner());
  server.command(redact({"a.pdf"}));
  ASSERT_TRUE(entered.wait());
  server.line(R"({"cmd":"ping"})");
  server.line(R"({"cmd":"warm"})");
  // Both commands have been read while the job is still held at its gate. If either were answered
  // by the reader thread, its pong could come before the job's last events. Note that warm is
  // answered with a pong too.
  server.barrier();
  proceed.open();
  EXPECT_EQ(server.finish(), 0);
  const auto n = names(server.events());
  EXPECT_EQ(n, (std::vector<std::string>{"job-started", "file-started", "file-done", "job-progress", "job-done",
                                         "pong", "pong"}));
}

TEST_F(JobServerTest, QuitDropsQueuedCommands) {
  Gate entered;
  Gate proceed;
  fake_.on("a.pdf", [&](const Options&) -> run::RunResult {
    entered.open();
    EXPECT_TRUE(proceed.wait());
    return outcome(1, 1);
  });
  auto sink = std::make_shared<CaptureSink>();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  int rc = -1;
  // Runs serve_on directly instead of through Server, because Server::finish() closes the input
  // before it joins. Here the join must succeed with the write end still open, which shows that
  // quit alone ends the server.
  std::thread job_thread([&, runner = fake_.runner()] { rc = serve_on(fds[0], sink, runner); });
  auto send = [&](const std::string& l) { ASSERT_EQ(::write(fds[1], l.data(), l.size()), ssize_t(l.size())); };
  send(redact({"a.pdf"}).dump() + "\n");
  ASSERT_TRUE(entered.wait());
  // One write carries quit together with the commands behind it, so they are already on their way
  // when the job is released. The ping must not be answered and b.pdf must not run.
  send("{\"cmd\":\"quit\"}\n{\"cmd\":\"ping\"}\n" + redact({"b.pdf"}).dump() + "\n");
  // The queued commands are read while the job runs; wait for them to be taken before it ends.
  send("barrier\n");
  sink->wait_for("error", "BadJSON");
  proceed.open();
  job_thread.join();
  EXPECT_EQ(rc, 0);
  const auto lines = sink->lines();
  for (const auto& l : lines) EXPECT_EQ(l.find("pong"), std::string::npos) << l;
  EXPECT_EQ(fake_.calls().size(), 1u);
  // serve_on returned with its input still open: the reader ends when the input does.
  ::close(fds[1]);
}

TEST_F(JobServerTest, LastLineWithoutLineFeedIsRead) {
  Server server(fake_.runner());
  // Only the first ping ends in a line feed. The second is complete only when finish() closes the
  // pipe, so end of input has to deliver whatever is left in the reader's buffer.
  server.send(R"({"cmd":"ping"})" "\n" R"({"cmd":"ping"})");
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(server.sink().lines(),
            (std::vector<std::string>{
                R"({"backend":"pure","engine_version":"1.0.8","event":"ready","pid":)" + std::to_string(::getpid()) + "}",
                R"({"event":"pong"})", R"({"event":"pong"})"}));
}

// A line that is not UTF-8 is answered like any unreadable line (the bad bytes shown as replacement
// characters, a password never echoed), and the lines after it are still read.
TEST_F(JobServerTest, InvalidUtf8LineIsAnsweredAndReadingGoesOn) {
  struct Case {
    std::string line;
    std::string message;
    std::string raw;
  };
  // Columns count from 1 in the trimmed line. In the first case twenty characters stand before the
  // bad byte, so it is at 21; in the second the leading blanks are gone, so it is at 1. There the
  // first byte announces a two-byte character, but the bracket after it does not belong to one:
  // only the first byte is replaced, and the bracket is kept.
  const std::vector<Case> cases = {
      {"{\"cmd\":\"ping\", \"x\":\"\xFF\"}", "Could not parse command: invalid UTF-8 at line 1 column 21",
       "{\"cmd\":\"ping\", \"x\":\"\xEF\xBF\xBD\"}"},
      {"  \xC3(\r", "Could not parse command: invalid UTF-8 at line 1 column 1", "\xEF\xBF\xBD("},
      {"{\"cmd\":\"redact\",\"password\":\"s\xE9" "cret\"}",
       "Could not parse command: invalid UTF-8 at line 1 column 30",
       "<redacted: line contains a password key>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeRunner fake;
    Server server(fake.runner());
    server.send("{\"cmd\":\"ping\"}\n" + c.line + "\n{\"cmd\":\"ping\"}\n");
    EXPECT_EQ(server.finish(), 0);
    // The reader thread answers the bad line and the job thread the pings: no order between them.
    const auto ev = server.events();
    EXPECT_EQ(of(ev, "pong").size(), 2u);
    const auto errors = of(ev, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error_type"], "BadJSON");
    EXPECT_EQ(errors[0]["message"], c.message);
    EXPECT_EQ(errors[0]["raw"], c.raw);
  }
}

TEST_F(JobServerTest, DeepNestingIsAnsweredNotCrashed) {
  // Gives depth opening brackets followed by as many closing ones: nested(3) is [[[]]]. The value
  // is an array, never a command.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const size_t limit = kMaxCommandDepth;
  const std::string too_deep = "Could not parse command: recursion limit exceeded at line 1 column ";
  Server server(fake_.runner());
  server.line(nested(200000));
  server.line(std::string(200000, '['));
  // Copying the request's elements walked them recursively: this one overflowed the job thread's stack.
  server.line(R"({"cmd":"redact","urls":[],"output_paths":[)" + nested(100000) + "]}");
  server.line(R"({"cmd":"redact","urls":[],"budget":)" + nested(100000) + "}");
  // The deepest value that is read: the command, the list and an element holding the rest.
  write_file(file("d.pdf"), "%PDF-1.4\n");
  // The outermost bracket of the nested value is the output list itself, and the command object
  // adds one level, which makes exactly the limit. The list has one element for one file, so it is
  // used, but an array is no path and the default name applies.
  server.command(redact({"d.pdf"}, {{"output_paths", json::parse(nested(limit - 1))}}));
  // Exactly at the limit, so it parses and fails only for having no command key. The next line is
  // one level deeper and is a parse error.
  server.line(nested(limit));
  server.line(nested(limit + 1));
  server.line(R"({"cmd":"ping","x":"[[[[)" + std::string(limit, '{') + R"("})");  // brackets in a string
  EXPECT_EQ(server.finish(), 0);
  // The reader answers parse failures at once, the job thread the rest in order: compare each stream.
  std::vector<json> parse_errors, jobs;
  for (const auto& e : server.events()) (e.value("error_type", "") == "BadJSON" ? parse_errors : jobs).push_back(e);
  ASSERT_EQ(parse_errors.size(), 5u);
  // Two levels open before the output path element, one before the budget value.
  const size_t paths_at = std::string_view(R"({"cmd":"redact","urls":[],"output_paths":[)").size() + limit - 1;
  const size_t budget_at = std::string_view(R"({"cmd":"redact","urls":[],"budget":)").size() + limit;
  const size_t columns[] = {limit + 1, limit + 1, paths_at, budget_at, limit + 1};
  for (size_t i = 0; i < parse_errors.size(); ++i) {
    EXPECT_EQ(parse_errors[i]["message"], too_deep + std::to_string(columns[i])) << i;
  }
  ASSERT_EQ(names(jobs), (std::vector<std::string>{"job-started", "file-started", "file-done", "job-progress",
                                                   "job-done", "error", "pong"}));
  EXPECT_EQ(jobs[2]["status"], "ok");
  EXPECT_EQ(jobs[2]["output_path"], file("d-redacted.pdf")) << "an element that is no string names no output";
  EXPECT_EQ(jobs[5]["message"], "command missing 'cmd' key");
}

TEST_F(JobServerTest, NulByteIsBadJson) {
  // The parser reads a NUL as the end of the text: what stood before it used to run.
  Server server(fake_.runner());
  // The NUL is appended as a character because a literal converted from a char pointer would end
  // there. The command before it is 14 bytes long, which puts the NUL at column 15; in the third
  // line it follows 10 bytes and is at column 11.
  server.line(std::string(R"({"cmd":"ping"})") + '\0' + "junk");
  server.line(std::string(R"({"cmd":"ping"})") + '\0');
  server.line(std::string(R"({"cmd":"pi)") + '\0' + R"(ng"})");
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  ASSERT_EQ(names(ev), (std::vector<std::string>{"error", "error", "error"}));
  const size_t columns[] = {15, 15, 11};
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i]["error_type"], "BadJSON");
    EXPECT_EQ(ev[i]["message"], "Could not parse command: NUL byte at line 1 column " + std::to_string(columns[i]));
  }
  EXPECT_EQ(ev[0]["raw"], std::string(R"({"cmd":"ping"})") + '\0' + "junk");
}

TEST_F(JobServerTest, EscapedPasswordKeyIsNotEchoed) {
  Server server(fake_.runner());
  // JSON allows any character of a key to be written as an escape, so all but the fourth of these
  // spell "password". The lines are cut off and never parse, which means the check on the raw text
  // has to undo the escapes itself.
  for (const char* key : {R"(p\u0061ssword)", R"(\u0070assword)", R"(passwor\u0064)", R"(p\u0041ssword)",
                          R"(\u0070\u0061\u0073\u0073\u0077\u006f\u0072\u0064)"}) {
    server.line(std::string(R"({"cmd":"redact","urls":["a"],")") + key + R"(":"s3cret)");
  }
  EXPECT_EQ(server.finish(), 0);
  const auto ev = server.events();
  ASSERT_EQ(ev.size(), 5u);
  for (int i : {0, 1, 2, 4}) {
    EXPECT_EQ(ev[i]["raw"], "<redacted: line contains a password key>") << i;
  }
  // "pAssword" is no key the reader knows: the line is echoed.
  EXPECT_NE(ev[3]["raw"].get<std::string>().find("s3cret"), std::string::npos);
}

TEST(JobServerUnits, ChannelDeliversInOrderAndEndsWhenTheSenderLeaves) {
  detail::Channel ch;
  EXPECT_TRUE(ch.send({json(1), 0}));
  EXPECT_TRUE(ch.send({json(2), 5}));
  // Closing the sender does not discard what is queued: both items still come out in order, each
  // with its own generation. Only then does receive() return nothing instead of waiting for more.
  ch.close_sender();
  auto a = ch.receive();
  auto b = ch.receive();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->command, 1);
  EXPECT_EQ(b->command, 2);
  EXPECT_EQ(b->generation, 5u);
  EXPECT_FALSE(ch.receive());

  detail::Channel gone;
  // With the receiver gone nothing will be taken out again, and send() reports that by returning
  // false.
  gone.close_receiver();
  EXPECT_FALSE(gone.send({json(1), 0}));
}

// Feeds `bytes` to a LineReader through a pipe (written from another thread, so the pipe never fills).
class PipeFeed {
 public:
  // The writer thread closes the write end when write_all returns, and that is how the reader sees
  // the end of input. Whatever the function captures by reference must be declared before the
  // feed.
  explicit PipeFeed(std::function<void(int)> write_all) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    writer_ = std::thread([fd = fds[1], write_all = std::move(write_all)] {
      write_all(fd);
      ::close(fd);
    });
  }
  ~PipeFeed() {
    // The join comes first: closing the read end while the writer is still busy would raise
    // SIGPIPE, which by default ends the process. The join returns once all bytes are written, so
    // a test has to read its input to the end.
    writer_.join();
    ::close(read_fd_);
  }
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  std::thread writer_;
};

void write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Runs on the feed's thread and simply stops on an error. Missing bytes then show up as a
    // wrong line in the test's own checks.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

TEST(JobServerUnits, LineOverTheLimitIsSkippedWithoutBeingHeld) {
  constexpr size_t kLimit = 1 << 20;
  constexpr size_t kLong = 48 * kLimit;  // far more than the limit, a little at a time
  PipeFeed feed([&](int fd) {
    // The two sides of the limit: a line of exactly kLimit bytes, not counting its line feed, is
    // returned whole, and one byte more makes it too long.
    write_bytes(fd, std::string(kLimit, 'a') + "\n" + std::string(kLimit + 1, 'b') + "\n");
    const std::string chunk(kLimit / 4, 'x');
    // 192 pieces of 256 KiB make up one line of 48 MiB without a line feed, so the reader has to
    // throw data away long before it sees where the line ends.
    for (size_t sent = 0; sent < kLong; sent += chunk.size()) write_bytes(fd, chunk);
    write_bytes(fd, "\nnext\n");
    write_bytes(fd, std::string(2 * kLimit, 'z'));  // the last line, without a line feed
  });
  detail::LineReader reader(feed.fd(), kLimit);
  const auto expect_line = [&](std::string_view text, bool too_long) {
    auto line = reader.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->too_long, too_long);
    EXPECT_EQ(line->text, text);
  };
  expect_line(std::string(kLimit, 'a'), false);
  expect_line(std::string(detail::LineReader::kKeptBytes, 'b'), true);
  expect_line(std::string(detail::LineReader::kKeptBytes, 'x'), true);
  // The buffer must stay below 2 MiB although 48 MiB have just passed through it. This is checked
  // before the next read, right after the long line.
  EXPECT_LT(reader.buffer_capacity(), 2 * kLimit) << "the reader held the skipped line";
  expect_line("next", false);
  // A last line without a line feed is held to the same limit, and after it next() reports the end
  // of input.
  expect_line(std::string(detail::LineReader::kKeptBytes, 'z'), true);
  EXPECT_FALSE(reader.next());
}

TEST(JobServerUnits, KeptStartOfALongLineEndsAtACharacterBoundary) {
  const std::string wide = "\xC3\xA9";  // two bytes; the kept size is even, so start one byte in
  // The single byte shifts every two-byte character to an odd offset, so an even cut falls inside
  // one. With a kept size of 4, the bytes would be x, one whole character and half of the next;
  // cutting back to the boundary leaves 3, one less than the kept size.
  std::string line = "x";
  while (line.size() < 3 * detail::LineReader::kKeptBytes) line += wide;
  PipeFeed feed([&](int fd) { write_bytes(fd, line + "\n"); });
  // The limit is set to the kept size itself, the smallest at which a full kept part is possible,
  // so the line of three times that length is sure to be over it.
  detail::LineReader reader(feed.fd(), detail::LineReader::kKeptBytes);
  const auto got = reader.next();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->too_long);
  EXPECT_EQ(got->text, line.substr(0, detail::LineReader::kKeptBytes - 1));
  EXPECT_TRUE(types::is_valid_utf8(got->text));
}

TEST(JobServerUnits, FlattenIndexes) {
  // Sorting and removing duplicates turns 3, 1, 3 into 1, 3, and subtracting one from each gives
  // the zero-based 0, 2. Page 0 must be refused before this step, since it has no index.
  EXPECT_EQ(flatten_indexes(std::vector<uint32_t>{3, 1, 3}), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(flatten_indexes(std::vector<uint32_t>{}), std::vector<uint32_t>{});
}

}  // namespace
}  // namespace velmora::engine::json_protocol
