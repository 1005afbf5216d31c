// The document password on the first line of standard input ("--password-stdin"), so it never shows
// in the process list. Reads exactly one line and leaves the rest of the input to whoever reads next;
// using the password is left to the run.
#pragma once

#include <expected>
#include <istream>
#include <string>

#include "orchestrator/entry/error.h"

namespace velmora::engine::password_stdin {

// Longest password line accepted. Real PDF passwords are at most 127 bytes; a megabyte bounds the read
// of a stream that never sends a line feed.
inline constexpr size_t kMaxPasswordLine = 1 << 20;

// Reads descriptor 0 byte by byte up to and including the first line feed (or the end of input), so
// nothing past the first line is consumed. Exactly one trailing line feed is removed; carriage
// returns, blanks and everything else stay part of the password. Fails with Context("--password-stdin:
// cannot read stdin", Io) on a read error, invalid UTF-8 ("stream did not contain valid UTF-8") or an
// overlong line, and with Message "--password-stdin: stdin carried no password (closed or empty first
// line)" when the input ended before any byte. A lone line feed gives the empty password.
[[nodiscard]] std::expected<std::string, EngineError> read();

// The same over a given descriptor or stream (tests, other front ends).
[[nodiscard]] std::expected<std::string, EngineError> read_fd(int fd);
[[nodiscard]] std::expected<std::string, EngineError> read_from(std::istream& in);

}  // namespace velmora::engine::password_stdin
