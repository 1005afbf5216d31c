#include "orchestrator/bin/velmora_engine/json_protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/bin/velmora_engine/detail/json_protocol_channel.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/entry/fatal_signal.h"
#include "orchestrator/entry/json_depth.h"
#include "orchestrator/entry/panic.h"
#include "types/utf8.h"

// The reader thread of the job server: it owns the command input, answers malformed lines itself,
// marks cancel and skip requests at once (they must act while a job runs) and forwards every other
// command to the job thread through the channel.
namespace velmora::engine::json_protocol {

namespace {

// How much of a bad line its error echoes: enough to recognise the command in the application's
// log, short enough that a runaway line does not flood it.
constexpr size_t kRawChars = 500;

// Read size of the command input; lines may be longer and are assembled across reads.
constexpr size_t kReadChunk = 64 * 1024;

struct ReaderArgs {
  int fd;
  std::shared_ptr<Sink> out;
  std::shared_ptr<detail::Channel> channel;
  std::shared_ptr<JobCancelState> state;
};

// noexcept: an exception escaping the reader is not contained (there is no document to blame); the
// terminate handler then writes the crash record from the failure point.
void* reader_main(void* raw) noexcept {
  std::unique_ptr<ReaderArgs> args(static_cast<ReaderArgs*>(raw));
  {
    // A fatal signal on this thread still reaches the crash handler, even on an exhausted stack.
    const fatal_signal::ThreadStack signal_stack;
    detail::LineReader lines(args->fd);
    while (auto line = lines.next()) {
      if (line->too_long) {
        detail::handle_too_long_line(line->text, kMaxLineBytes, *args->out);
        continue;
      }
      if (!detail::handle_line(line->text, *args->out, *args->channel, *args->state)) break;
    }
  }
  ::close(args->fd);
  args->channel->close_sender();
  return nullptr;
}

// The 1-based byte column of the bracket that opens level kMaxCommandDepth + 1 of `line`, or 0 when
// none does. Brackets inside strings do not count. Only called once the parser has reached that
// bracket, so everything before it is well-formed JSON and the string tracking is exact.
size_t too_deep_column(std::string_view line) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxCommandDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with JSON's backslash escapes read the way the parser reads them inside strings, so that a
// search sees what a key says, not how it is spelt. The text may be broken JSON: an escape that is
// not well-formed stays as it is. A character outside ASCII becomes '?', which no ASCII word contains.
std::string without_escapes(std::string_view text) {
  static constexpr std::string_view kEscaped = "\"\\/bfnrt";
  static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char e = text[i + 1];
    if (e == 'u' && i + 6 <= text.size()) {
      int code = 0;
      bool ok = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        const int d = hex_digit(text[k]);
        ok = ok && d >= 0;
        code = code * 16 + std::max(d, 0);
      }
      if (ok) {
        out.push_back(code < 0x80 ? static_cast<char>(code) : '?');
        i += 5;
        continue;
      }
    }
    if (const size_t at = kEscaped.find(e); at != std::string_view::npos) {
      out.push_back(kMeant[at]);
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

void emit_bad_json(Sink& out, const std::string& description, std::string_view line) {
  emit(out, wire::Error{"BadJSON", "Could not parse command: " + description, raw_for_bad_line(line)});
}

void emit_bad_command(Sink& out, std::string_view command, const std::string& description) {
  emit(out, wire::Error{"BadCommand", fmt::format("{} command does not match the expected shape: {}", command,
                                                  description),
                        std::nullopt});
}

}  // namespace

std::string parse_error_description(const std::exception& e) {
  JsonError err = JsonError::from_exception(e);
  std::string& text = err.text;
  // nlohmann's "[json.exception.parse_error.101] " id and the "parse error: " lead say nothing the
  // message's own lead does not.
  if (text.starts_with("[json.exception.")) {
    if (const size_t close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  if (text.starts_with("parse error: ")) text.erase(0, std::string_view("parse error: ").size());
  // "; last read: '...'" quotes the input, which may be a password; the position is enough.
  if (const size_t quote = text.find("; last read: "); quote != std::string::npos) text.erase(quote);
  return to_engine_error(std::move(err)).message();
}

std::string raw_for_bad_line(std::string_view line) {
  constexpr std::string_view kKey = "password";
  if (line.find(kKey) != std::string_view::npos || without_escapes(line).find(kKey) != std::string::npos) {
    return "<redacted: line contains a password key>";
  }
  return std::string(types::utf8_prefix(line, kRawChars));
}

std::expected<nlohmann::json, std::string> parse_command(std::string_view line) {
  if (const size_t nul = line.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("NUL byte at line 1 column {}", nul + 1));
  }
  try {
    return nlohmann::json::parse(line.begin(), line.end(), json_depth_limit(kMaxCommandDepth));
  } catch (const JsonTooDeep&) {
    return std::unexpected(fmt::format("recursion limit exceeded at line 1 column {}", too_deep_column(line)));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(parse_error_description(e));
  }
}

namespace detail {

bool Channel::send(Dispatch d) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_open_) return false;
    queue_.push_back(std::move(d));
  }
  ready_.notify_one();
  return true;
}

std::optional<Dispatch> Channel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || !sender_open_; });
  if (queue_.empty()) return std::nullopt;
  Dispatch d = std::move(queue_.front());
  queue_.pop_front();
  return d;
}

void Channel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_open_ = false;
  }
  ready_.notify_all();
}

void Channel::close_receiver() {
  std::deque<Dispatch> dropped;
  std::lock_guard lock(mutex_);
  receiver_open_ = false;
  dropped.swap(queue_);
}

ReaderThread::ReaderThread(int in_fd, std::shared_ptr<Sink> out, std::shared_ptr<Channel> channel,
                           std::shared_ptr<JobCancelState> state) {
  auto args = std::make_unique<ReaderArgs>(ReaderArgs{in_fd, std::move(out), std::move(channel), std::move(state)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kReaderStackBytes);
  const int rc = pthread_create(&thread_, &attr, reader_main, args.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) VELMORA_PANIC("failed to spawn thread");
  (void)args.release();  // the thread owns it now
}

ReaderThread::~ReaderThread() { detach(); }

void ReaderThread::join() {
  if (!attached_) return;
  attached_ = false;
  pthread_join(thread_, nullptr);
}

void ReaderThread::detach() {
  if (!attached_) return;
  attached_ = false;
  pthread_detach(thread_);
}

bool handle_line(std::string_view raw_line, Sink& out, Channel& channel, JobCancelState& state) {
  std::string_view line = raw_line;
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (const size_t valid = types::valid_utf8_prefix(line); valid != line.size()) {
    // Not a command the application can have sent: answered like any other unreadable line, and the
    // lines after it are still read. The echo shows the bad bytes as replacement characters; the
    // bytes before the first bad one are the same in both, so the column counts in either.
    const std::string readable = types::to_utf8_lossy(line);
    const std::string_view trimmed = types::trim_unicode_space(readable);
    const size_t lead = static_cast<size_t>(trimmed.data() - readable.data());
    emit_bad_json(out, fmt::format("invalid UTF-8 at line 1 column {}", valid - lead + 1), trimmed);
    return true;
  }
  line = types::trim_unicode_space(line);
  if (line.empty()) return true;

  auto parsed = parse_command(line);
  if (!parsed) {
    emit_bad_json(out, parsed.error(), line);
    return true;
  }
  nlohmann::json value = std::move(*parsed);
  if (!value.is_object()) return channel.send(Dispatch{std::move(value), 0});

  std::optional<std::string> job_id;
  if (const auto it = value.find("job_id"); it != value.end() && it->is_string()) job_id = it->get<std::string>();
  const auto cmd = value.find("cmd");
  const std::string name = cmd != value.end() && cmd->is_string() ? cmd->get<std::string>() : std::string();
  const bool has_name = cmd != value.end() && cmd->is_string();

  if (has_name && name == "redact") {
    const uint64_t generation = state.begin_job(std::move(job_id));
    return channel.send(Dispatch{std::move(value), generation});
  }
  if (has_name && name == "cancel") {
    if (auto req = read_cancel_request(value); !req) {
      emit_bad_command(out, "cancel", req.error());
    } else {
      (void)state.request_cancel(req->job_id);
    }
    return true;
  }
  if (has_name && name == "skip-current-file") {
    if (auto req = read_skip_request(value); !req) {
      emit_bad_command(out, "skip-current-file", req.error());
    } else {
      (void)state.request_skip(req->job_id);
    }
    return true;
  }
  return channel.send(Dispatch{std::move(value), 0});
}

void handle_too_long_line(std::string_view kept, size_t max_line_bytes, Sink& out) {
  // The kept start may hold bytes that are not UTF-8; the echo shows them as replacement characters.
  const std::string readable = types::to_utf8_lossy(kept);
  emit_bad_json(out, fmt::format("line longer than {} bytes", max_line_bytes),
                types::trim_unicode_space(readable));
}

std::optional<InputLine> LineReader::next() {
  for (;;) {
    const size_t nl = buf_.find('\n', scan_);
    if (nl != std::string::npos) {
      if (skipping_) {
        buf_.erase(0, nl + 1);
        start_ = scan_ = 0;
        skipping_ = false;
        return InputLine{std::move(kept_), true};
      }
      if (nl - start_ > max_) {
        start_skipping();
        continue;
      }
      std::string line = buf_.substr(start_, nl - start_);
      start_ = scan_ = nl + 1;
      return InputLine{std::move(line), false};
    }
    scan_ = buf_.size();
    if (skipping_) {
      buf_.clear();
      start_ = scan_ = 0;
    } else if (buf_.size() - start_ > max_) {
      start_skipping();
    }
    if (done_) {
      if (skipping_) {
        skipping_ = false;
        return InputLine{std::move(kept_), true};
      }
      if (start_ == buf_.size()) return std::nullopt;
      std::string line = buf_.substr(start_);
      start_ = scan_ = buf_.size();
      return InputLine{std::move(line), false};
    }
    fill();
  }
}

void LineReader::start_skipping() {
  const std::string_view line = std::string_view(buf_).substr(start_);
  size_t keep = std::min(line.size(), kKeptBytes);
  while (!types::is_char_boundary(line, keep)) --keep;
  kept_.assign(line.substr(0, keep));
  // The rest of the line is dropped wherever it already is; a line feed in the buffer stays, and
  // next() ends the skip there.
  if (const size_t nl = buf_.find('\n', start_); nl != std::string::npos) {
    buf_.erase(0, nl);
  } else {
    buf_.clear();
  }
  buf_.shrink_to_fit();
  start_ = scan_ = 0;
  skipping_ = true;
}

void LineReader::fill() {
  // Drop consumed lines before growing, so the buffer holds at most one partial line and a chunk.
  buf_.erase(0, start_);
  scan_ -= start_;
  start_ = 0;
  const size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  ssize_t n = 0;
  do {
    n = ::read(fd_, buf_.data() + old, kReadChunk);
  } while (n < 0 && errno == EINTR);
  buf_.resize(old + static_cast<size_t>(n > 0 ? n : 0));
  if (n == 0) done_ = true;
  if (n < 0) {
    done_ = true;
    buf_.clear();
    start_ = scan_ = 0;
    skipping_ = false;
    kept_.clear();
  }
}

}  // namespace detail
}  // namespace velmora::engine::json_protocol
