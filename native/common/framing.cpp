#include "common/framing.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace velmora::helper {

namespace {

// Writes all of `bytes`, riding out short writes and EINTR.
[[nodiscard]] bool write_all_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool FrameReader::fill() {
  // Drop the consumed front once it outweighs what is still buffered, so
  // taking lines and payloads from the front stays linear.
  if (start_ > 0 && start_ >= buffered()) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + kReadChunkBytes);
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data() + old, kReadChunkBytes);
    if (n < 0 && errno == EINTR) continue;
    buf_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
  }
}

void FrameReader::consume(size_t n) {
  start_ += n;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
}

std::optional<std::string> FrameReader::read_header_line() {
  size_t searched = 0;  // bytes after start_ already known to hold no LF
  for (;;) {
    const std::string_view pending(buf_.data() + start_, buffered());
    const size_t lf = pending.find('\n', searched);
    if (lf != std::string_view::npos) {
      if (lf > kMaxHeaderLineBytes) return std::nullopt;
      std::string line(pending.substr(0, lf));
      consume(lf + 1);
      if (!is_valid_utf8(line)) return std::nullopt;
      return line;
    }
    searched = pending.size();
    if (searched > kMaxHeaderLineBytes) return std::nullopt;
    if (!fill()) return std::nullopt;
  }
}

bool FrameReader::ensure_bytes(size_t n) {
  while (buffered() < n) {
    if (!fill()) return false;
  }
  return true;
}

std::optional<std::string> FrameReader::read_exact(size_t n) {
  if (!ensure_bytes(n)) return std::nullopt;
  if (buffered() == n) {
    // The payload is the rest of the buffer (the sender waits for the
    // reply): hand the buffer itself over rather than hold a payload twice.
    buf_.erase(0, start_);
    start_ = 0;
    std::string out = std::move(buf_);
    buf_ = std::string();
    return out;
  }
  std::string out(buf_.data() + start_, n);
  consume(n);
  return out;
}

bool FrameReader::skip_exact(uint64_t n) {
  while (n > 0) {
    if (buffered() == 0 && !fill()) return false;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, buffered()));
    consume(take);
    n -= take;
  }
  return true;
}

bool FrameWriter::emit_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return write_all_to_fd(fd_, line);
}

bool FrameWriter::emit_block(std::string_view bytes) { return write_all_to_fd(fd_, bytes); }

bool FrameWriter::emit_error(std::string_view message) {
  std::string line = "ERROR ";
  line.append(message);
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return emit_line(line) && emit_line("END");
}

void log_err(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // A diagnostic that cannot be written is dropped: nothing depends on it.
  (void)write_all_to_fd(STDERR_FILENO, line);
}

std::optional<int> reserve_stdout_for_frames() {
  ::signal(SIGPIPE, SIG_IGN);
  const int frames = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (frames < 0) return std::nullopt;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(frames);
    return std::nullopt;
  }
  return frames;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (bytes.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<int64_t> parse_decimal(std::string_view field) {
  std::string_view digits = field;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading '-' but not '+': hand it the sign it knows.
  const std::string_view parsed = field.front() == '+' ? digits : field;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (ec != std::errc{} || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t space = line.find(' ', pos);
    if (space == std::string_view::npos) space = line.size();
    if (space > pos) fields.push_back(line.substr(pos, space - pos));
    pos = space + 1;
  }
  return fields;
}

}  // namespace velmora::helper
