// The helpers' request framing over real pipes: header lines and payloads
// from one read-ahead buffer, the ends of input, the error reply, and the
// header field rules.
#include "common/framing.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::helper {
namespace {

// A pipe whose write end is fed `input` from a thread and then closed, so
// inputs larger than the pipe buffer work too.
class FedPipe {
 public:
  explicit FedPipe(std::string input) {
    // The reader may stop before the writer is done (a line over the
    // limit): the writer then sees EPIPE instead of ending the program.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_fd_ = fds[0];
    writer_ = std::thread([fd = fds[1], data = std::move(input)] {
      size_t off = 0;
      while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  ~FedPipe() {
    ::close(read_fd_);
    writer_.join();
  }
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  std::thread writer_;
};

// Everything written to a writer on a pipe, read back after the writer is done.
std::string written_by(auto&& write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  FrameWriter writer(fds[1]);
  write(writer);
  ::close(fds[1]);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

TEST(HelperFraming, HeaderAndPayloadFromOneBuffer) {
  // The payload arrives in the same read as its header; the empty line and
  // the CR are the caller's to judge, not the reader's to strip.
  FedPipe in(std::string("RENDER 4 0 72\n%PDF\nnext\r\n\n", 26) + "tail");
  FrameReader reader(in.fd());
  EXPECT_EQ(reader.read_header_line(), "RENDER 4 0 72");
  EXPECT_EQ(reader.read_exact(4), "%PDF");
  EXPECT_EQ(reader.read_header_line(), "");  // the LF right after the payload
  EXPECT_EQ(reader.read_header_line(), "next\r");
  EXPECT_EQ(reader.read_header_line(), "");
  // An unfinished last line is no line.
  EXPECT_EQ(reader.read_header_line(), std::nullopt);
  EXPECT_EQ(reader.read_header_line(), std::nullopt);
}

TEST(HelperFraming, EndsOfInput) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"empty input", ""},
      {"partial line", "RENDER 4 0 72"},
      {"invalid UTF-8", "RENDER \xC3\x28 0 72\nRENDER 4 0 72\n"},
      {"overlong UTF-8", "\xC0\xAF\n"},
      {"encoded surrogate", "\xED\xA0\x80\n"},
      {"line over the limit", std::string(kMaxHeaderLineBytes + 1, 'A') + "\n"},
      {"no LF for ever", std::string(4 * kMaxHeaderLineBytes, 'A')},
  };
  for (const Case& c : cases) {
    FedPipe in(c.input);
    FrameReader reader(in.fd());
    EXPECT_EQ(reader.read_header_line(), std::nullopt) << c.name;
  }
  FedPipe ok(std::string(kMaxHeaderLineBytes, 'A') + "\n" + "caf\xC3\xA9\n");
  FrameReader reader(ok.fd());
  EXPECT_EQ(reader.read_header_line()->size(), kMaxHeaderLineBytes);
  EXPECT_EQ(reader.read_header_line(), "caf\xC3\xA9");
}

TEST(HelperFraming, PayloadReads) {
  // A payload larger than one read, then a short one that the input cuts off.
  std::string big(3 * kReadChunkBytes + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  FedPipe in(big + "abcd");
  FrameReader reader(in.fd());
  EXPECT_EQ(reader.read_exact(big.size()), big);
  EXPECT_FALSE(reader.ensure_bytes(10));
  EXPECT_EQ(reader.read_exact(10), std::nullopt);

  // A declared size far beyond what arrives fails at the end of input
  // instead of allocating the declared size first.
  FedPipe short_in("abcd");
  FrameReader short_reader(short_in.fd());
  EXPECT_EQ(short_reader.read_exact(size_t{1} << 60), std::nullopt);

  // A payload that is the whole rest of the input, then the end.
  FedPipe rest_in("RENDER 3 0 72\nxyz");
  FrameReader rest(rest_in.fd());
  EXPECT_EQ(rest.read_header_line(), "RENDER 3 0 72");
  EXPECT_EQ(rest.read_exact(3), "xyz");
  EXPECT_EQ(rest.read_exact(0), "");
  EXPECT_EQ(rest.read_header_line(), std::nullopt);

  FedPipe skip_in("0123456789\nafter\n");
  FrameReader skipper(skip_in.fd());
  EXPECT_TRUE(skipper.skip_exact(11));
  EXPECT_EQ(skipper.read_header_line(), "after");
  EXPECT_FALSE(skipper.skip_exact(1));
}

TEST(HelperFraming, Replies) {
  EXPECT_EQ(written_by([](FrameWriter& w) { EXPECT_TRUE(w.emit_error("first\nsecond\r\nthird")); }),
            "ERROR first second\r third\nEND\n");
  EXPECT_EQ(written_by([](FrameWriter& w) {
              EXPECT_TRUE(w.emit_line("PNG 3 1 1"));
              EXPECT_TRUE(w.emit_block(std::string("\n\0\n", 3)));
              EXPECT_TRUE(w.emit_line("END"));
            }),
            std::string("PNG 3 1 1\n\n\0\nEND\n", 17));

  // A reader that went away is an error value, not a SIGPIPE.
  std::fflush(stdout);
  const std::optional<int> frames = reserve_stdout_for_frames();
  ASSERT_TRUE(frames.has_value());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  FrameWriter orphan(fds[1]);
  EXPECT_FALSE(orphan.emit_line("END"));
  ::close(fds[1]);
  // Give the test program its standard output back.
  ::dup2(*frames, STDOUT_FILENO);
  ::close(*frames);
}

TEST(HelperFraming, DecimalIntegers) {
  struct Case {
    std::string_view field;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"+17", 17},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"12\r", std::nullopt},
      {" 12", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.field), c.value) << c.field;
}

TEST(HelperFraming, FieldsAtSingleSpaces) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(split_fields("RENDER 4 0 72"), (Fields{"RENDER", "4", "0", "72"}));
  EXPECT_EQ(split_fields("  RENDER   4 0\t 72 "), (Fields{"RENDER", "4", "0\t", "72"}));
  EXPECT_EQ(split_fields(""), Fields{});
  EXPECT_EQ(split_fields("   "), Fields{});
}

}  // namespace
}  // namespace velmora::helper
