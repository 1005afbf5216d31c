/*
 * Keeps a child process running that turns PDF pages into PNG bytes, and speaks a line-framed
 * protocol with it over two non-blocking pipes. A request goes out as a text line plus the raw
 * document, and the reply comes back as a header line, a counted payload and a trailer line. Lines
 * and payload are drawn from one shared buffer, so bytes left over from one step feed the next.
 * One deadline, set when a request begins, bounds all its waits. On top sits a per-thread client
 * that starts a helper on demand, reuses it while its stream is in step and tallies the decoded
 * size of each page.
 */
#include "orchestrator/backend/rasterizer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/backend/helper_process.h"
#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/decimal.h"
#include "orchestrator/entry/env_trust.h"
#include "pdf/decoded_bytes.h"
#include "types/checked.h"
#include "types/process.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace {

constexpr std::string_view kRenderHelperName = "velmora-render";
// The code carried by errors about the helper's replies; rasterize_serialized compares against it
// to decide whether the helper can be kept.
constexpr std::string_view kRenderComponent = "velmora-render";

EngineError render_io_error(int err, std::string_view context) {
  return EngineError(IoError::from_errno(err)).context(context);
}

// Resetting to -1 makes a second close harmless, so stop may run after kill_helper without closing
// a number the process has since reused.
void close_render_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// How often a stopping helper is looked at for its exit.
constexpr std::chrono::milliseconds kRenderExitPollGap{5};

}  // namespace

std::string rasterizer::default_velmora_render_path() {
  if (auto over = env_trust::trusted_override("REDACT_VELMORA_RENDER_BIN")) return *over;
  return helper_process::program_beside_engine(kRenderHelperName, types::executable_path());
}

PdfKitRasterizer::PdfKitRasterizer(std::string path, RasterizerConfig config, pid_t pid, int in_fd,
                                   int out_fd)
    : path_(std::move(path)), config_(config), pid_(pid), out_fd_(out_fd), in_fd_(in_fd) {}

std::expected<PdfKitRasterizer, EngineError> PdfKitRasterizer::spawn(std::string path,
                                                                     RasterizerConfig config) {
  // The helper leads its own process group and dies with its starting thread (helper_process.h);
  // it gets SIGPIPE's default, so a helper whose reader is gone ends instead of spinning on EPIPE.
  auto started = helper_process::start_helper(path);
  if (!started) {
    // The path is still intact here because it is moved only into the object built on success.
    return std::unexpected(
        render_io_error(started.error(), fmt::format("spawn velmora-render at {}", path)));
  }
  // Our ends never block, so every wait goes through poll with the request's deadline.
  for (const int fd : {started->stdin_fd, started->stdout_fd}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return PdfKitRasterizer(std::move(path), config, started->pid, started->stdin_fd,
                          started->stdout_fd);
}

std::expected<PdfKitRasterizer, EngineError> PdfKitRasterizer::spawn_default(
    RasterizerConfig config) {
  return spawn(rasterizer::default_velmora_render_path(), config);
}

// The source is left with pid -1 and descriptors -1, so its destructor neither closes nor stops
// what now belongs here. Unread bytes move along with their positions, since they are part of the
// helper's stream.
PdfKitRasterizer::PdfKitRasterizer(PdfKitRasterizer&& other) noexcept
    : path_(std::move(other.path_)),
      config_(other.config_),
      pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      buf_(other.buf_),
      buf_pos_(std::exchange(other.buf_pos_, 0)),
      buf_end_(std::exchange(other.buf_end_, 0)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      deadline_(other.deadline_) {}

PdfKitRasterizer& PdfKitRasterizer::operator=(PdfKitRasterizer&& other) noexcept {
  if (this != &other) {
    // The old helper must go before its pid and descriptors are overwritten, and while config_
    // still holds its own stop grace. The self-assignment check keeps this from ending the helper
    // that is being kept.
    stop();
    path_ = std::move(other.path_);
    config_ = other.config_;
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    buf_ = other.buf_;
    buf_pos_ = std::exchange(other.buf_pos_, 0);
    buf_end_ = std::exchange(other.buf_end_, 0);
    in_fd_ = std::exchange(other.in_fd_, -1);
    deadline_ = other.deadline_;
  }
  return *this;
}

PdfKitRasterizer::~PdfKitRasterizer() { stop(); }

// The helper exits when its input ends. Its output is closed too before the wait, so a helper still
// writing a reply nobody will read gets EPIPE rather than blocking the wait for ever; one that has
// not exited by the end of the grace is killed, and so is anything it left in its group.
void PdfKitRasterizer::stop() {
  close_render_fd(in_fd_);
  close_render_fd(out_fd_);
  // Bytes from this helper must not be taken for the start of a reply from its successor.
  buf_pos_ = buf_end_ = 0;
  if (pid_ <= 0) return;
  helper_process::stop_helper(pid_, config_.stop_grace, kRenderExitPollGap);
  pid_ = -1;
}

// The variant of stop without a grace period, for a helper that has already failed its request.
// path_ and config_ stay, which lets rasterize_pdf_page start a replacement.
void PdfKitRasterizer::kill_helper() {
  close_render_fd(in_fd_);
  close_render_fd(out_fd_);
  buf_pos_ = buf_end_ = 0;
  if (pid_ <= 0) return;
  helper_process::end_group(pid_);
  pid_ = -1;
}

int PdfKitRasterizer::remaining_ms() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  // Less than one whole millisecond truncates to 0, which callers take as expired. A negative
  // value must not get through, because poll would read it as an unlimited wait.
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count(), std::numeric_limits<int>::max()));
}

// Does more than build the error: it kills the helper first, so alive() is false by the time the
// caller sees the result.
EngineError PdfKitRasterizer::deadline_passed() {
  kill_helper();
  return EngineError::component(fmt::format("no complete reply within {} ms; helper killed",
                                            config_.request_deadline.count()),
                                kRenderComponent);
}

// Overwrites buf_ from its start, so call it only when buf_pos_ equals buf_end_. It reads before
// looking at the clock, so data already in the pipe is accepted even at the deadline. err is set
// for kError alone.
PdfKitRasterizer::Fill PdfKitRasterizer::fill(int& err) {
  for (;;) {
    const ssize_t n = ::read(out_fd_, buf_.data(), buf_.size());
    if (n > 0) {
      buf_pos_ = 0;
      buf_end_ = static_cast<size_t>(n);
      return Fill::kData;
    }
    if (n == 0) return Fill::kEof;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      err = errno;
      return Fill::kError;
    }
    // Worked out anew on each round, so interrupted or fruitless waits cannot stretch the request
    // past its deadline.
    const int wait_ms = remaining_ms();
    if (wait_ms == 0) return Fill::kTimeout;
    pollfd p{out_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready == 0) return Fill::kTimeout;
    if (ready < 0 && errno != EINTR) {
      err = errno;
      return Fill::kError;
    }
  }
}

// Takes bytes only up to the first line feed and leaves the rest in buf_ for the next reader. With
// "PNG 5 10 20\nabc" buffered, take is 12, the header is returned and "abc" stays for the payload
// loop.
std::expected<std::string, EngineError> PdfKitRasterizer::read_line() {
  if (out_fd_ < 0) return std::unexpected(EngineError::plain("helper closed stdout early"));
  std::string line;
  for (;;) {
    if (buf_pos_ == buf_end_) {
      int err = 0;
      switch (fill(err)) {
        case Fill::kData:
          break;
        case Fill::kEof:
          if (line.empty())
            return std::unexpected(EngineError::plain("helper closed stdout early"));
          // A last line without its line feed still counts as the line.
          if (!types::is_valid_utf8(line))
            return std::unexpected(render_io_error(EILSEQ, "helper read"));
          return line;
        case Fill::kTimeout:
          return std::unexpected(deadline_passed());
        case Fill::kError:
          return std::unexpected(render_io_error(err, "helper read"));
      }
    }
    const char* begin = buf_.data() + buf_pos_;
    const char* end = buf_.data() + buf_end_;
    const char* nl = std::find(begin, end, '\n');
    const size_t take = static_cast<size_t>((nl == end ? end : nl + 1) - begin);
    // Checked before appending, so the line cannot outgrow the cap however long the helper goes on
    // without a line feed. The line feed counts too: 65535 bytes of text plus one is the longest
    // line accepted.
    if (line.size() + take > rasterizer::kMaxReplyLineBytes) {
      return std::unexpected(EngineError(IoError(std::make_error_code(std::errc::message_size),
                                                 fmt::format("reply line longer than {} bytes",
                                                             rasterizer::kMaxReplyLineBytes)))
                                 .context("helper read"));
    }
    line.append(begin, take);
    buf_pos_ += take;
    if (nl != end) break;
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (!types::is_valid_utf8(line)) return std::unexpected(render_io_error(EILSEQ, "helper read"));
  return line;
}

// Loops because a pipe may accept only part of the bytes; the view shrinks by what was taken. The
// SIGPIPE guard lasts for the whole call, so a dead helper shows up as EPIPE and not as a signal
// that ends the engine.
std::expected<void, EngineError> PdfKitRasterizer::write_all(std::string_view bytes) {
  helper_process::ScopedSigpipeBlock no_sigpipe;
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      return std::unexpected(EngineError(IoError(std::make_error_code(std::errc::io_error),
                                                 "failed to write whole buffer"))
                                 .context("helper write"));
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int wait_ms = remaining_ms();
      if (wait_ms == 0) return std::unexpected(deadline_passed());
      pollfd p{in_fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, wait_ms);
      if (ready == 0) return std::unexpected(deadline_passed());
      if (ready < 0 && errno != EINTR)
        return std::unexpected(render_io_error(errno, "helper write"));
      continue;
    }
    // Saved at once, since the calls below may change errno.
    const int err = errno;
    if (err == EPIPE) no_sigpipe.note_epipe();
    return std::unexpected(render_io_error(err, "helper write"));
  }
  return {};
}

std::expected<RasterPage, EngineError> PdfKitRasterizer::rasterize_pdf_page(std::string_view pdf,
                                                                            int32_t page,
                                                                            uint32_t dpi) {
  // Refused before the helper is touched, so a bad index costs neither a start nor a broken
  // stream.
  if (page < 0)
    return std::unexpected(EngineError::plain(fmt::format("negative page index {}", page)));
  if (pid_ <= 0) {
    // Killed by an earlier request's deadline or payload refusal: serve this one with a new helper.
    auto fresh = spawn(path_, config_);
    // path_ was passed by copy, so after a failed start this object still knows its path and the
    // next request can try again.
    if (!fresh) return std::unexpected(std::move(fresh).error());
    *this = std::move(*fresh);
  }
  if (in_fd_ < 0) return std::unexpected(EngineError::plain("helper stdin closed"));
  // Set after any restart, so starting the helper does not use up the request's time. The writes,
  // the header, the payload and the trailer all share this one limit.
  deadline_ = std::chrono::steady_clock::now() + config_.request_deadline;

  // The byte count tells the helper where the document ends, as nothing follows it to mark the
  // end. A 1000-byte document, page 0 at 150 dpi gives "RENDER 1000 0 150".
  const std::string request =
      fmt::format("RENDER {} {} {}\n", static_cast<uint64_t>(pdf.size()), page, dpi);
  if (auto w = write_all(request); !w) return std::unexpected(std::move(w).error());
  if (auto w = write_all(pdf); !w) return std::unexpected(std::move(w).error());

  auto header = read_line();
  if (!header) return std::unexpected(std::move(header).error());
  if (header->size() >= 6 && header->starts_with("ERROR ")) {
    // A refusal is followed by one more line. It is consumed so that the next request's read_line
    // begins at a header; its content does not matter.
    auto discarded = read_line();
    (void)discarded;
    return std::unexpected(EngineError::component(header->substr(6), kRenderComponent));
  }

  // These views point into *header, which must stay unchanged while they are in use.
  std::vector<std::string_view> pieces;
  {
    const std::string& h = *header;
    size_t i = 0;
    // The helper writes ASCII; the Unicode spaces above ASCII never occur in a well-formed header,
    // and a header holding one is refused as malformed either way.
    auto is_space = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < h.size()) {
      while (i < h.size() && is_space(h[i])) ++i;
      const size_t start = i;
      while (i < h.size() && !is_space(h[i])) ++i;
      // Trailing white space leaves i equal to start, so no empty piece is added to upset the
      // count of four.
      if (i > start) pieces.emplace_back(h.data() + start, i - start);
    }
  }
  const std::string quoted = debug_quote(*header);
  if (pieces.size() != 4 || pieces[0] != "PNG") {
    return std::unexpected(
        EngineError::component(fmt::format("bad response header {}", quoted), kRenderComponent));
  }
  const auto len = parse_plus_decimal<uint64_t>(pieces[1]);
  if (!len) {
    return std::unexpected(EngineError::plain(
        fmt::format("bad len in {}: {}", quoted, helper_process::number_error(pieces[1]))));
  }
  const auto width = parse_plus_decimal<uint32_t>(pieces[2]);
  if (!width) {
    return std::unexpected(EngineError::plain(
        fmt::format("bad width in {}: {}", quoted, helper_process::number_error(pieces[2]))));
  }
  const auto height = parse_plus_decimal<uint32_t>(pieces[3]);
  if (!height) {
    return std::unexpected(EngineError::plain(
        fmt::format("bad height in {}: {}", quoted, helper_process::number_error(pieces[3]))));
  }
  // The announced count is the helper's word only; nothing is reserved beyond what the largest page
  // raster can need, and the bytes that would follow are never read, so the helper goes.
  if (*len > rasterizer::kMaxPngPayloadBytes) {
    // The ceiling works out to 1056 + 66 + 1 = 1123 MiB. Killing also spares the next request from
    // finding unread payload where its header should be.
    kill_helper();
    return std::unexpected(EngineError::component(
        fmt::format("announced payload of {} bytes exceeds the {}-byte ceiling; helper killed",
                    *len, rasterizer::kMaxPngPayloadBytes),
        kRenderComponent));
  }

  RasterPage out;
  out.width = *width;
  out.height = *height;
  // The ceiling check above bounds the value, so the cast loses nothing even where size_t has 32
  // bits.
  const size_t want = static_cast<size_t>(*len);
  // Grown as bytes arrive, so a helper that announces much and sends little costs only what it
  // sent.
  out.png.reserve(std::min(want, rasterizer::kPayloadChunkBytes));
  while (out.png.size() < want) {
    // The first payload bytes often arrive in the same read as the header, so the buffer is
    // drained before it is refilled.
    if (buf_pos_ == buf_end_) {
      int err = 0;
      const Fill f = fill(err);
      if (f == Fill::kTimeout) return std::unexpected(deadline_passed());
      if (f == Fill::kEof) {
        return std::unexpected(EngineError(IoError(std::make_error_code(std::errc::io_error),
                                                   "failed to fill whole buffer"))
                                   .context(fmt::format("helper payload read ({} bytes)", *len)));
      }
      if (f == Fill::kError) {
        return std::unexpected(
            render_io_error(err, fmt::format("helper payload read ({} bytes)", *len)));
      }
    }
    // The limit by what is still wanted keeps the trailer out of the image. With want 5 and
    // "abcdeEND\n" buffered, 5 bytes are taken and "END\n" is left for read_line.
    const size_t take =
        std::min({buf_end_ - buf_pos_, want - out.png.size(), rasterizer::kPayloadChunkBytes});
    out.png.insert(out.png.end(), buf_.data() + buf_pos_, buf_.data() + buf_pos_ + take);
    buf_pos_ += take;
  }

  // The trailer confirms that the announced length matched what was sent. With a length of 0 the
  // loop above does not run and this is read straight after the header.
  auto trailer = read_line();
  if (!trailer) return std::unexpected(std::move(trailer).error());
  if (*trailer != "END") {
    return std::unexpected(EngineError::component(
        fmt::format("expected END trailer, got {}", debug_quote(*trailer)), kRenderComponent));
  }
  return out;
}

namespace render_client {
namespace {

// config and path outlive the client, so a helper started after a failure gets the same settings
// as the one before it.
struct RenderThreadSlot {
  std::optional<PdfKitRasterizer> client;
  std::optional<RasterizerConfig> config;
  std::optional<std::string> path;
};

// One slot per thread means requests from different threads use separate helpers and need no lock.
// The helper is stopped when the thread's slot is destroyed.
thread_local RenderThreadSlot render_thread_slot;

RasterizerConfig render_default_config() {
  RasterizerConfig config;
  if (auto text = types::env_utf8(kDeadlineVariable)) {
    // Values outside 1 to 86400 seconds, and text that does not parse, leave the default of 120
    // seconds: "0" and "86401" are ignored, "30" gives 30 seconds.
    if (auto secs = types::parse_plain_unsigned(*text); secs && *secs > 0 && *secs <= 24 * 3600) {
      config.request_deadline = std::chrono::seconds(*secs);
    }
  }
  return config;
}

}  // namespace

void reset_thread_client(std::optional<RasterizerConfig> config, std::optional<std::string> path) {
  // Stops the running helper, which can take up to its stop grace. Nothing is started here; the
  // new settings apply at the next rasterize_serialized.
  render_thread_slot.client.reset();
  render_thread_slot.config = config;
  render_thread_slot.path = std::move(path);
}

// Returns the settings as given, not as resolved: an unset config stays nullopt, so the receiving
// thread applies the environment setting itself.
ThreadClientSettings thread_client_settings() {
  return ThreadClientSettings{render_thread_slot.config, render_thread_slot.path};
}

std::expected<RasterPage, EngineError> rasterize_serialized(std::string_view pdf, uint32_t page,
                                                            uint32_t dpi) {
  RenderThreadSlot& slot = render_thread_slot;
  // A helper killed during a request is dropped further down, so its replacement is started here,
  // with the settings read afresh, and not by the client's own restart.
  if (!slot.client) {
    const RasterizerConfig config = slot.config ? *slot.config : render_default_config();
    auto started = PdfKitRasterizer::spawn(
        slot.path ? *slot.path : rasterizer::default_velmora_render_path(), config);
    if (!started) {
      return std::unexpected(
          EngineError::plain(fmt::format("velmora-render helper unavailable (build via "
                                         "scripts/build velmora-render, or stage "
                                         "_internal/velmora-render beside the engine binary): {}",
                                         started.error().message())));
    }
    slot.client.emplace(std::move(*started));
  }
  // A page above the int32_t range turns negative in the cast and is refused there as a negative
  // index; 4294967295 becomes -1.
  auto result = slot.client->rasterize_pdf_page(pdf, static_cast<int32_t>(page), dpi);
  if (!result) {
    // The root cause is examined because context may have been wrapped around it. The code alone
    // does not settle the matter, as the deadline error carries it too, hence the alive() test.
    const auto* coded = result.error().root_cause().get_if<EngineError::Component>();
    // A reply the helper framed itself leaves its stream in step; anything else (and a helper the
    // client had to kill) does not.
    const bool in_step = coded && coded->component == kRenderComponent && slot.client->alive();
    if (!in_step) slot.client.reset();
    return std::unexpected(std::move(result).error());
  }
  // Four bytes per pixel, so 1000 by 2000 counts as 8,000,000 bytes whatever the size of the PNG.
  // Two 32-bit sides fit in 64 bits when multiplied, but the factor 4 can overflow.
  const auto pixels = types::checked_mul<uint64_t>(result->width, result->height);
  const auto bytes = pixels ? types::checked_mul<uint64_t>(*pixels, 4) : std::nullopt;
  // An overflowing size is charged as the largest value; a wrapped product could look small and
  // slip under a budget. Only pages that were delivered reach this line.
  pdf::add_decoded_bytes(bytes ? *bytes : std::numeric_limits<uint64_t>::max());
  return result;
}

}  // namespace render_client

}  // namespace velmora::engine
