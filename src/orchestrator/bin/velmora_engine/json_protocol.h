// The JSON-lines job server: a reader thread takes commands from standard input, the job thread runs
// redact jobs one at a time, and both write events through one locked emitter. Redacting a file is left
// to the run driver; the wire form of each event is left to wire::to_line.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orchestrator/entry/cancel.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/entry/wire.h"
#include "orchestrator/run/run.h"

namespace velmora::engine::json_protocol {

// --- writing events ------------------------------------------------------------------------------

// Where event lines go. write_line receives one whole line with its line feed and must have handed
// it to the destination when it returns; a failure is the sink's to swallow.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write_line(std::string_view line) = 0;
};

// A sink over a descriptor it does not own. Writes with write(2) (no user-space buffer, so nothing
// waits for a flush), retrying interrupted and partial writes; any other failure drops the line.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write_line(std::string_view line) override;

 private:
  int fd_;
};

// Standard output as a sink: the answer channel of protocol_out (descriptor 1 until main sets it
// aside, so stray writes to descriptor 1 cannot fall between event lines); lives for the whole process (never destroyed, so a reader thread
// still running while the process exits cannot write through a dead object).
[[nodiscard]] Sink& stdout_sink();

// Builds the event's line and writes it with a line feed while holding the one process-wide lock of
// event output, so lines of the two threads never interleave. Never fails: a lost line is ignored.
void emit(Sink& out, const wire::Event& event);
// The same on standard output.
void emit(const wire::Event& event);

// --- the server ----------------------------------------------------------------------------------

// The job server of the real process: commands on descriptor 0, events on standard output, files
// redacted by run::run_redaction. Returns the exit status (0) when input ends or "quit" is run.
[[nodiscard]] int serve();

// serve() over a given input descriptor, sink and runner (tests inject them; a separate name keeps
// &serve unambiguous). The server takes
// ownership of in_fd: the reader thread closes it when it stops reading. On "quit" the function
// returns at once and the reader thread goes on until its input ends or a command cannot be
// forwarded; it keeps the sink alive through its own reference.
[[nodiscard]] int serve_on(int in_fd, std::shared_ptr<Sink> out, run::Runner runner);

// --- reading one line ----------------------------------------------------------------------------

// Deepest nesting of arrays and objects a command line may have. A command needs three levels (the
// budget map, the output_paths list and its elements); 128 is the recursion limit common JSON readers
// apply. Copying, comparing or writing a value walks it recursively, so a deeper one could exhaust a
// thread's stack; it is refused while parsing, before it is built.
inline constexpr int kMaxCommandDepth = 128;

// Longest command line the reader holds. A job names its files by path, so real commands are a few
// kilobytes even for thousands of files; a longer line is refused and skipped to its end without
// being held, so input without line feeds cannot grow the reader's memory without end.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;

// Parses one trimmed command line as a JSON value. A NUL byte anywhere (the parser would take it for
// the end of the text and run what stands before it), a value nested deeper than kMaxCommandDepth,
// or a parse failure gives the description that follows "Could not parse command: " in the BadJSON
// answer. Never throws.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_command(std::string_view line);

// The error text of a JSON parse failure: the reader's description with its position, without the
// library's id prefix and without the text it last read (that can be part of a password).
[[nodiscard]] std::string parse_error_description(const std::exception& e);

// The "raw" of a BadJSON error: a fixed notice when the line contains "password" anywhere, also when
// it is spelt with JSON escapes (a key with an escaped letter is still the password key), otherwise
// its first 500 Unicode scalar values. `line` is valid UTF-8 (the reader
// echoes other lines with replacement characters).
[[nodiscard]] std::string raw_for_bad_line(std::string_view line);

// --- commands read by the reader thread ----------------------------------------------------------

// "cancel": the job it addresses (none: whatever job is current).
struct CancelRequest {
  std::optional<std::string> job_id;
};

// "skip-current-file": file_id is accepted and plays no part in what the command does.
struct SkipCurrentFileRequest {
  std::optional<std::string> job_id;
  std::optional<std::string> file_id;
};

// Read a command object; the error is the reader's description of the first mismatch.
[[nodiscard]] std::expected<CancelRequest, std::string> read_cancel_request(const nlohmann::json& command);
[[nodiscard]] std::expected<SkipCurrentFileRequest, std::string> read_skip_request(const nlohmann::json& command);

// --- the redact job ------------------------------------------------------------------------------

// Per-file limits of a job; absent fields keep the defaults, 0 lifts a limit.
struct BudgetRequest {
  std::optional<uint64_t> max_pages;
  std::optional<uint64_t> max_decoded_mb;
  std::optional<uint64_t> max_seconds;
};

// The request of a "redact" command.
struct RedactRequest {
  std::vector<std::string> urls;
  std::optional<std::string> job_id;
  std::vector<std::string> file_ids;
  bool tokenize = false;
  std::optional<std::string> password;
  std::optional<std::string> image_work_root;
  // One entry per element, which may be of any JSON kind: its text when it is a string, else none.
  // Only non-blank strings name an output.
  std::optional<std::vector<std::optional<std::string>>> output_paths;
  std::optional<BudgetRequest> budget;
  std::vector<uint32_t> flatten_pages;  // as given, counted from 1
  std::optional<std::string> review_work_root;
};

// Reads the command object; a wrong JSON type anywhere, or a missing "urls", fails with the reader's
// description ("missing field `urls`", "invalid type: null, expected a sequence for `file_ids`").
[[nodiscard]] std::expected<RedactRequest, std::string> read_redact_request(const nlohmann::json& command);

// The document budget of every file of a job.
[[nodiscard]] BudgetLimits budget_limits(const std::optional<BudgetRequest>& budget);

// Pages counted from 1 to page indexes from 0, ascending, without duplicates. Pages must not hold 0.
[[nodiscard]] std::vector<uint32_t> flatten_indexes(std::span<const uint32_t> pages);

// Runs one redact job on the calling thread and reports it through events on `out`; every outcome is
// an event. `generation` is the one begin_job gave the command when it was read.
void handle_redact(const nlohmann::json& command, const std::shared_ptr<JobCancelState>& state,
                   uint64_t generation, Sink& out, const run::Runner& runner);

// A "file-done" with status "error" and the message; counts 0, no output, empty lists.
[[nodiscard]] wire::FileDone file_done_error(std::optional<std::string> job_id, std::optional<std::string> file_id,
                                             uint64_t index, std::string path, std::string message);
// The same with status "cancelled" and no message.
[[nodiscard]] wire::FileDone file_done_cancelled(std::optional<std::string> job_id,
                                                 std::optional<std::string> file_id, uint64_t index,
                                                 std::string path);

// `path` unchanged when it begins with "/", otherwise the working directory joined with it (no
// normalisation), invalid UTF-8 replaced; unchanged when the working directory cannot be read.
[[nodiscard]] std::string abspath(std::string_view path);

}  // namespace velmora::engine::json_protocol
