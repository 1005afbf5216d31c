// Internals of the job server shared by its source files: the command channel between the reader
// thread and the job thread, the reader thread itself, and the JSON shape descriptions of the readers.
// What each command does is left to the job loop and the redact job.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orchestrator/bin/velmora_engine/json_protocol.h"
#include "orchestrator/entry/cancel.h"

namespace velmora::engine::json_protocol::detail {

// One forwarded command: the parsed value and its job generation (begin_job's for "redact", else 0).
struct Dispatch {
  nlohmann::json command;
  uint64_t generation = 0;
};

// Unbounded first-in first-out channel with one sender (the reader thread) and one receiver (the job
// thread). Thread-safe; never fails.
class Channel {
 public:
  // Queues d; false once the receiver is gone (the value is dropped).
  bool send(Dispatch d);
  // The next value, waiting for one; nullopt when the sender is gone and nothing is left.
  std::optional<Dispatch> receive();
  // The sender leaves: a waiting receive() sees the end once the queue is empty.
  void close_sender();
  // The receiver leaves: queued values are dropped and every later send() fails.
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Dispatch> queue_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

// The reader thread: created joinable; the job loop joins it when input ended, or detaches it on quit.
class ReaderThread {
 public:
  // Starts the thread with a 2 MiB stack (the platform's usual default for new threads, stated here
  // so that a small RLIMIT_STACK cannot shrink it). It owns in_fd and closes it on leaving. A thread
  // that cannot be created raises a panic "failed to spawn thread".
  ReaderThread(int in_fd, std::shared_ptr<Sink> out, std::shared_ptr<Channel> channel,
               std::shared_ptr<JobCancelState> state);
  ~ReaderThread();  // detaches when neither join() nor detach() ran
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  void join();
  void detach();

 private:
  pthread_t thread_{};
  bool attached_ = true;
};

// Stack of the reader thread: the 2 MiB that new threads get by default on the desktop platform.
inline constexpr size_t kReaderStackBytes = 2 * 1024 * 1024;

// One line of input as LineReader splits it.
struct InputLine {
  // The line without its line feed; for a line over the limit, only its first kKeptBytes (cut at a
  // character boundary), which is enough for the error's raw text.
  std::string text;
  bool too_long = false;
};

// Splits a descriptor's bytes into lines of at most `max_line_bytes` bytes (line feed excluded). A
// last line without a line feed is still a line; a read error ends the input (a half-read line is
// dropped, it may be cut anywhere). A longer line is returned as too_long once its end (a line feed
// or the end of input) is reached; its bytes past the limit are read and dropped chunk by chunk, so
// the reader never holds more than the limit and one read.
class LineReader {
 public:
  // Bytes of an over-long line kept for its error: the 500 characters of the raw text at up to four
  // bytes each, with room for a password key that starts just before them.
  static constexpr size_t kKeptBytes = 4096;

  explicit LineReader(int fd, size_t max_line_bytes = kMaxLineBytes) : fd_(fd), max_(max_line_bytes) {}

  // The next line, or nullopt at the end of input.
  [[nodiscard]] std::optional<InputLine> next();
  // Bytes the reader's buffer has allocated (its memory, for tests).
  [[nodiscard]] size_t buffer_capacity() const { return buf_.capacity(); }

 private:
  void fill();
  // Keeps the start of the current line and drops the buffer: the line is too long to hold.
  void start_skipping();

  int fd_;
  size_t max_;
  std::string buf_;
  size_t start_ = 0;  // first byte of the next line
  size_t scan_ = 0;   // bytes before this hold no line feed
  bool done_ = false;
  bool skipping_ = false;  // inside a line over the limit; kept_ holds its start
  std::string kept_;
};

// Handles one line of input as the reader thread does (parse, answer errors, act on cancel and skip,
// forward the rest). Returns false when a forward failed, which ends reading. `line` is the raw line
// without its line feed; a line that is not valid UTF-8 is answered with BadJSON.
bool handle_line(std::string_view line, Sink& out, Channel& channel, JobCancelState& state);

// Answers a line that was longer than the reader's limit (BadJSON, raw from its kept start).
void handle_too_long_line(std::string_view kept, size_t max_line_bytes, Sink& out);

// --- shape descriptions, worded like a JSON deserializer's ---------------------------------------

// "integer `7`", "floating point `1.5`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
[[nodiscard]] std::string describe_value(const nlohmann::json& value);
// "invalid type: {described value}, expected {expected} for `{field}`".
[[nodiscard]] std::string invalid_type(const nlohmann::json& value, std::string_view expected,
                                       std::string_view field);
// A string or null (null and missing both mean none) at `field` of `object`.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string_field(
    const nlohmann::json& object, std::string_view field);

}  // namespace velmora::engine::json_protocol::detail
