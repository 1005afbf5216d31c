// Request framing shared by the helper programs: a request is one header
// line (ended by LF) and a payload of exactly the byte count the header
// declares; a reply is text lines, binary blocks announced by a line, and a
// final "END" line. Standard output carries nothing but reply frames; every
// diagnostic goes to standard error, one line per write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::helper {

// A header line longer than this is no request this protocol can carry (the
// longest real header is well under 100 bytes); reading stops there as at
// the end of input, so a sender that never writes an LF cannot make the
// read-ahead buffer grow without bound.
inline constexpr size_t kMaxHeaderLineBytes = 64 * 1024;

// Size of one read(2) from the request stream.
inline constexpr size_t kReadChunkBytes = 64 * 1024;

// Reads requests from a file descriptor through one read-ahead buffer, so a
// payload that arrived in the same read as its header line is never lost.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}

  // The next header line without its LF (a CR before the LF stays), or
  // nothing at the end of input, on a line that is not valid UTF-8, and on
  // a line longer than kMaxHeaderLineBytes. Bytes of an unfinished last
  // line are dropped.
  [[nodiscard]] std::optional<std::string> read_header_line();

  // Whether the buffer holds at least n bytes, reading more as needed; false
  // when the input ends first. The buffer grows only as bytes arrive, so a
  // large n costs nothing until the sender actually writes that much.
  [[nodiscard]] bool ensure_bytes(size_t n);

  // Exactly n bytes taken from the front of the buffer, or nothing when the
  // input ends first.
  [[nodiscard]] std::optional<std::string> read_exact(size_t n);

  // Reads and drops n bytes without keeping them (at most one chunk is held
  // at a time); false when the input ends first.
  [[nodiscard]] bool skip_exact(uint64_t n);

 private:
  // One read into the buffer; false at the end of input or on a read error.
  [[nodiscard]] bool fill();
  [[nodiscard]] size_t buffered() const { return buf_.size() - start_; }
  void consume(size_t n);

  int fd_;
  std::string buf_;
  size_t start_ = 0;  // bytes before start_ are consumed
};

// Writes reply frames to a file descriptor. Every call writes its whole
// frame or reports failure (a reader that went away): the caller then stops
// serving.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) {}

  // text + LF in one write.
  [[nodiscard]] bool emit_line(std::string_view text);
  // A binary block, after its announcing line was written with emit_line.
  [[nodiscard]] bool emit_block(std::string_view bytes);
  // "ERROR " + message with every LF replaced by a space (CR is kept), then
  // "END".
  [[nodiscard]] bool emit_error(std::string_view message);

 private:
  int fd_;
};

// text + LF to standard error in one write.
void log_err(std::string_view text);

// Moves the process's standard output aside so that only reply frames ever
// reach it: returns a private descriptor on the original standard output
// (close-on-exec) and points descriptor 1 at standard error, so a library
// that prints to stdout cannot corrupt a frame. Also ignores SIGPIPE, so a
// write to a reader that went away is an error value. Nothing on failure.
[[nodiscard]] std::optional<int> reserve_stdout_for_frames();

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// A decimal integer: an optional "+" or "-", one or more ASCII digits and
// nothing else, within the signed 64-bit range. Anything else (spaces, a
// trailing CR, an empty field, overflow) is no number.
[[nodiscard]] std::optional<int64_t> parse_decimal(std::string_view field);

// The line split at single U+0020 spaces with empty fields dropped.
[[nodiscard]] std::vector<std::string_view> split_fields(std::string_view line);

}  // namespace velmora::helper
