#include "orchestrator/entry/password_stdin.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "types/utf8.h"

namespace velmora::engine::password_stdin {

namespace {

constexpr std::string_view kReadContext = "--password-stdin: cannot read stdin";

EngineError read_failure(IoError io) { return EngineError(std::move(io)).context(kReadContext); }

// Reads one line with `next` (a byte, std::nullopt at the end, or an error), then applies the rules.
template <class NextByte>
std::expected<std::string, EngineError> read_line(NextByte next) {
  std::string line;
  while (true) {
    auto byte = next();
    if (!byte) return std::unexpected(read_failure(std::move(byte).error()));
    if (!*byte) break;
    if (line.size() >= kMaxPasswordLine) {
      return std::unexpected(read_failure(IoError(std::make_error_code(std::errc::value_too_large),
                                                  "password line longer than 1048576 bytes")));
    }
    line.push_back(**byte);
    if (**byte == '\n') break;
  }
  if (!types::is_valid_utf8(line)) {
    return std::unexpected(
        read_failure(IoError(std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8")));
  }
  // A line feed alone is the empty password (the one that opens a file that only restricts
  // permissions); only an input that ends before any byte carries none.
  if (line.empty()) {
    return std::unexpected(
        EngineError::plain("--password-stdin: stdin closed before a first line (an empty line is the empty password)"));
  }
  if (line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

std::expected<std::string, EngineError> read_fd(int fd) {
  return read_line([fd]() -> std::expected<std::optional<char>, IoError> {
    char c = 0;
    while (true) {
      const ssize_t n = ::read(fd, &c, 1);
      if (n == 1) return c;
      if (n == 0) return std::nullopt;
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
  });
}

std::expected<std::string, EngineError> read() { return read_fd(STDIN_FILENO); }

std::expected<std::string, EngineError> read_from(std::istream& in) {
  return read_line([&in]() -> std::expected<std::optional<char>, IoError> {
    const int c = in.get();
    if (c != std::char_traits<char>::eof()) return static_cast<char>(c);
    if (in.bad()) return std::unexpected(IoError(std::make_error_code(std::errc::io_error)));
    return std::nullopt;
  });
}

}  // namespace velmora::engine::password_stdin
