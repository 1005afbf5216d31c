// The job server as the desktop application meets it: the real velmora-engine program with commands
// on its standard input and nothing but event lines on its standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/bin/velmora_engine/json_protocol.h"
#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"

extern char** environ;

namespace velmora::engine {
namespace {

using nlohmann::json;
using testing_util::TempDir;

const std::string kEngine = VELMORA_BIN_DIR "/velmora-engine";

// Waits for the child, killing it if it hangs (a guard against a broken build, not a timing check).
// The wait status, or -1 for a child that had to be killed.
int wait_status(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

int wait_exit(pid_t pid) {
  const int status = wait_status(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct EngineRun {
  int exit_code = -1;
  int signal = 0;  // the signal that ended the engine, if one did
  pid_t pid = 0;
  std::vector<std::string> lines;  // standard output, split at line feeds
  std::string err;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "every output line ends with a line feed";
  return out;
}

// Runs the engine without arguments with `input` as its whole standard input.
EngineRun run_engine(const std::string& input) {
  TempDir dir;
  const std::string in = dir.file("in"), out = dir.file("out"), err = dir.file("err");
  testing_util::write_file(in, input);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(kEngine.c_str()), nullptr};
  EngineRun run;
  const int rc = posix_spawn(&run.pid, kEngine.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << "cannot start " << kEngine;
  if (rc != 0) return run;
  const int status = wait_status(run.pid);
  run.exit_code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.lines = split_lines(testing_util::read_file(out));
  run.err = testing_util::read_file(err);
  return run;
}

TEST(JobServerProcess, PingThenEndOfInput) {
  const EngineRun run = run_engine("{\"cmd\":\"ping\"}\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 2u) << run.err;
  EXPECT_EQ(run.lines[0], R"({"backend":"pure","engine_version":"1.0.8","event":"ready","pid":)" +
                              std::to_string(run.pid) + "}");
  EXPECT_EQ(run.lines[1], R"({"event":"pong"})");
}

TEST(JobServerProcess, KeepsServingAfterABadLine) {
  const EngineRun run = run_engine("{\"cmd\":\n{\"cmd\":\"warm\"}\n{\"cmd\":\"ping\"}\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 4u) << run.err;
  const json bad = json::parse(run.lines[1]);
  EXPECT_EQ(bad["error_type"], "BadJSON");
  EXPECT_EQ(bad["raw"], "{\"cmd\":");
  EXPECT_EQ(run.lines[2], R"({"event":"pong"})")
      << "a failed model load on warm still answers pong";
  EXPECT_EQ(run.lines[3], R"({"event":"pong"})");
}

TEST(JobServerProcess, WarmLoadsTheBundledModelAndTheLibraryKeepsNothingInHome) {
  // The model beside the program loads; onnxruntime's usage reporting, which
  // would keep a device identifier under the home folder, stays off.
  TempDir home;
  const EngineRun run = [&] {
    testing_util::ScopedEnv home_env("HOME", home.path().c_str());
    testing_util::ScopedEnv reporting("ORT_DISABLE_TELEMETRY", nullptr);
    return run_engine("{\"cmd\":\"warm\"}\n{\"cmd\":\"ping\"}\n");
  }();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  EXPECT_EQ(run.lines[1], R"({"event":"pong"})");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.cache"))
      << "the model library wrote under HOME";
}

// The engine as a live job server: commands written while it runs, events read as they come.
class LiveServer : public testkit::LiveEngine {
 public:
  LiveServer() : LiveEngine({}) {}
  void send(const json& command) { send_raw(command.dump() + "\n"); }
  // The next event, or null when the engine closed its output or went quiet for two minutes.
  json next() {
    const std::optional<std::string> line = next_line();
    return line ? json::parse(*line) : json(nullptr);
  }
};

TEST(JobServerProcess, ThreeFileJobWithSkipAndCancelReportsEveryEventInOrder) {
  // Three copies of the bundled statement: the first is skipped once it reports progress, the
  // second runs to the end, the job is cancelled as the third starts. The first and the third
  // share a name that the engine's test switch holds after its first progress report until the
  // file is stopped, so the commands reach them however fast a file would end.
  TempDir dir;
  const std::string sample =
      testing_util::read_file(VELMORA_SOURCE_DIR "/samples/sample-statement.pdf");
  ASSERT_FALSE(sample.empty());
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  for (const char* stem : {"a", "b", "c"}) {
    const std::string folder = dir.file(stem);
    std::filesystem::create_directory(folder);
    inputs.push_back(folder + (std::string_view(stem) == "b" ? "/b.pdf" : "/held.pdf"));
    outputs.push_back(dir.file(std::string(stem) + "-redacted.pdf"));
    testing_util::write_file(inputs.back(), sample);
  }
  std::optional<LiveServer> live;
  {
    testing_util::ScopedEnv hold("REDACT_TEST_HOLD_ON_FILE", "held.pdf");
    live.emplace();
  }
  LiveServer& server = *live;
  ASSERT_EQ(server.next()["event"], "ready");
  server.send({{"cmd", "redact"}, {"job_id", "j3"}, {"urls", inputs}, {"output_paths", outputs}});

  std::vector<json> events;
  std::vector<std::vector<double>> progress(3);
  std::vector<size_t> ui_events(3);
  bool skipped = false;
  bool cancelled = false;
  size_t current = 0;  // the index of the file last started
  for (json ev = server.next(); !ev.is_null(); ev = server.next()) {
    events.push_back(ev);
    const std::string name = ev["event"];
    if (name == "file-started") current = ev["index"];
    if (name == "ui-event") ++ui_events.at(current);
    if (name == "file-progress") {
      const size_t i = current;
      EXPECT_EQ(ev["path"], inputs.at(i));
      progress.at(i).push_back(ev["fraction"]);
      if (i == 0 && !skipped) {
        server.send({{"cmd", "skip-current-file"}, {"job_id", "j3"}});
        skipped = true;
      }
    }
    if (name == "file-started" && ev["index"] == 2 && !cancelled) {
      server.send({{"cmd", "cancel"}, {"job_id", "j3"}});
      cancelled = true;
    }
    if (name == "job-done") break;
  }
  EXPECT_EQ(server.finish(), 0);
  ASSERT_FALSE(events.empty());

  // The order: job-started; per file file-started, its progress and UI events, file-done and
  // job-progress; job-done last.
  std::vector<std::string> skeleton;
  for (const json& ev : events) {
    const std::string name = ev["event"];
    if (name == "file-progress" || name == "ui-event") continue;
    skeleton.push_back(name +
                       (ev.contains("index") ? ":" + std::to_string(ev["index"].get<int>()) : ""));
  }
  const std::vector<std::string> want = {"job-started",  "file-started:0", "file-done:0",
                                         "job-progress", "file-started:1", "file-done:1",
                                         "job-progress", "file-started:2", "file-done:2",
                                         "job-progress", "job-done"};
  EXPECT_EQ(skeleton, want);
  std::vector<json> done;
  for (const json& ev : events) {
    if (ev["event"] == "file-done") done.push_back(ev);
  }
  ASSERT_EQ(done.size(), 3U);
  EXPECT_EQ(done[0]["status"], "cancelled");
  EXPECT_EQ(done[1]["status"], "ok") << done[1];
  EXPECT_EQ(done[1]["output_path"], outputs[1]);
  EXPECT_GE(done[1]["redactions"].get<int>(), 5);
  EXPECT_EQ(done[2]["status"], "cancelled");
  EXPECT_FALSE(std::filesystem::exists(outputs[0]));
  EXPECT_TRUE(std::filesystem::exists(outputs[1]));
  EXPECT_FALSE(std::filesystem::exists(outputs[2]));
  EXPECT_EQ(events.back()["event"], "job-done");
  EXPECT_EQ(events.back()["succeeded"], 1);
  EXPECT_EQ(events.back()["cancelled"], true);

  // Real progress on the file that ran: rising in steps of at least 0.01, never past 0.98 (the
  // job server may add its own last value).
  ASSERT_GE(progress[1].size(), 5U);
  for (size_t i = 1; i < progress[1].size(); ++i) {
    EXPECT_GE(progress[1][i] - progress[1][i - 1], 0.0099) << i;
  }
  EXPECT_LE(progress[1].back(), 1.0);
  EXPECT_GT(ui_events[1], 0U) << "the file that ran sent no UI event";
}

// The events of one redact job of the real program: `command` is its whole standard input.
std::vector<json> job_events(const TempDir& dir, const json& command,
                             const std::vector<std::string>& env = {}) {
  const testkit::EngineChild child =
      testkit::run_engine_with_input(dir.path(), {"--json-protocol"}, command.dump() + "\n", env);
  EXPECT_EQ(child.exit, 0) << child.err;
  std::vector<json> events;
  for (const std::string& line : split_lines(child.out)) events.push_back(json::parse(line));
  return events;
}

std::vector<json> events_named(const std::vector<json>& events, const std::string& name) {
  std::vector<json> out;
  for (const json& ev : events) {
    if (ev["event"] == name) out.push_back(ev);
  }
  return out;
}

// The cross-check lines announce how many names the run looks for across the document, not the
// names: the application's protocol log must not hold them. Only the developer switch shows them.
TEST(JobServerProcess, CrosscheckEventsCarryNoNameUnlessTheDeveloperSwitchIsOn) {
  TempDir dir;
  const std::string sample = testing_util::read_file(VELMORA_SOURCE_DIR "/samples/sample-statement.pdf");
  ASSERT_FALSE(sample.empty());
  testing_util::write_file(dir.file("statement.pdf"), sample);
  const json command = {{"cmd", "redact"},
                        {"urls", {dir.file("statement.pdf")}},
                        {"output_paths", {dir.file("out.pdf")}}};
  struct Case {
    std::vector<std::string> env;
    bool names;
  };
  for (const Case& c : {Case{{}, false}, Case{{"REDACT_CROSSCHECK_DEBUG=1"}, true}}) {
    SCOPED_TRACE(c.names ? "with the switch" : "without the switch");
    const std::vector<json> events = job_events(dir, command, c.env);
    const auto done = events_named(events, "file-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["status"], "ok") << done[0];
    std::vector<std::string> spoken;
    bool name_anywhere = false;
    for (const json& ev : events) {
      if (ev["event"] == "ui-event" && ev["kind"] == "crosscheck") spoken.push_back(ev["name"]);
      name_anywhere = name_anywhere || ev.dump().find("Jane") != std::string::npos;
    }
    ASSERT_FALSE(spoken.empty()) << "the statement's holder is a person the run cross-checks";
    if (c.names) {
      EXPECT_NE(std::find(spoken.begin(), spoken.end(), "Jane Sample"), spoken.end());
    } else {
      EXPECT_FALSE(name_anywhere) << "a found name reached the event stream";
      EXPECT_EQ(spoken.front(), "[NAME_1]");
    }
  }
}

// A file whose user password is empty (it only restricts permissions) is redacted without one.
TEST(JobServerProcess, EmptyUserPasswordFileIsRedactedWithoutAPassword) {
  TempDir dir;
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (SSN: 231-54-7698) Tj ET "
      "BT /F1 12 Tf 72 680 Td (Thank you for banking with us.) Tj ET");
  b.encrypt(4, 4, 128, "", "owner-pw");
  testing_util::write_file(dir.file("locked.pdf"), b.build());
  const std::vector<json> events =
      job_events(dir, {{"cmd", "redact"},
                       {"urls", {dir.file("locked.pdf")}},
                       {"output_paths", {dir.file("out.pdf")}}});
  const auto done = events_named(events, "file-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["status"], "ok") << done[0];
  EXPECT_GE(done[0]["redactions"].get<int>(), 1) << done[0];
  EXPECT_TRUE(std::filesystem::exists(dir.file("out.pdf")));
}

TEST(JobServerProcess, WarmHoldsTheRequestedThreadsToTheProcessors) {
  // Twenty thousand threads asked for: the model library's pool never finished starting.
  const EngineRun run = [&] {
    testing_util::ScopedEnv threads("REDACT_NER_THREADS", "20000");
    return run_engine("{\"cmd\":\"warm\"}\n{\"cmd\":\"ping\"}\n");
  }();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  EXPECT_EQ(run.lines[1], R"({"event":"pong"})");
  EXPECT_EQ(run.lines[2], R"({"event":"pong"})");
}

TEST(JobServerProcess, LineOverTheLimitIsRefusedAndTheNextOneRuns) {
  const EngineRun run =
      run_engine(std::string(json_protocol::kMaxLineBytes + 1, 'x') + "\n{\"cmd\":\"ping\"}\n");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  const json bad = json::parse(run.lines[1]);
  EXPECT_EQ(bad["error_type"], "BadJSON");
  EXPECT_EQ(bad["message"], "Could not parse command: line longer than 67108864 bytes");
  EXPECT_EQ(bad["raw"], std::string(500, 'x'));
  EXPECT_EQ(run.lines[2], R"({"event":"pong"})");
}

TEST(JobServerProcess, FatalSignalDuringAFileLeavesOneCrashRecord) {
  TempDir dir;
  const std::string input = dir.file("crash.pdf");
  testing_util::write_file(input, "%PDF-1.4\n");
  json cmd = {{"cmd", "redact"}, {"urls", {input}}, {"output_paths", {dir.file("out.pdf")}}};
  const EngineRun run = [&] {
    testing_util::ScopedEnv inject("REDACT_TEST_SIGNAL_ON_FILE", "crash.pdf");
    return run_engine(cmd.dump() + "\n");
  }();
  EXPECT_EQ(run.signal, SIGSEGV) << run.err;
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  EXPECT_EQ(json::parse(run.lines[2])["event"], "file-started");
  const size_t at = run.err.find("##ENGINE_PANIC##");
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("##ENGINE_PANIC##", at + 1), std::string::npos) << run.err;
  EXPECT_EQ(
      run.err.substr(at, run.err.find('\n', at) - at),
      R"(##ENGINE_PANIC##{"engine_version":"1.0.8","frames":[],"kind":"engine_panic","location":"unknown",)"
      R"("message":"fatal signal SIGSEGV"})");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

TEST(JobServerProcess, QuitExitsWhileInputStaysOpen) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  TempDir dir;
  const std::string out = dir.file("out");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(kEngine.c_str()), const_cast<char*>("--json-protocol"),
                          nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kEngine.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[0]);
  ASSERT_EQ(rc, 0);
  const std::string commands = "{\"cmd\":\"quit\"}\n{\"cmd\":\"ping\"}\n";
  EXPECT_EQ(::write(fds[1], commands.data(), commands.size()),
            static_cast<ssize_t>(commands.size()));
  EXPECT_EQ(wait_exit(pid), 0) << "quit must not wait for the input to end";
  ::close(fds[1]);
  const auto lines = split_lines(testing_util::read_file(out));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"backend":"pure")"));
}

}  // namespace
}  // namespace velmora::engine
