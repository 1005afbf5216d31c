// The OCR helper's process and pipes, the watchdog, the common request cycle and the three image
// requests. The pipes block: a request that hangs is ended by the watchdog's SIGKILL, which makes
// the blocked read see the end of the stream (or the blocked write a broken pipe). The helper is
// started as the leader of its own process group and the whole group is killed, so a helper that
// left a child holding its output cannot keep a read blocked after the kill (helper_process.h says
// how helpers end with the engine).
#include "orchestrator/ocr/vision_helper.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "orchestrator/backend/helper_process.h"
#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/decimal.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/ocr/detail/helper_reply.h"
#include "orchestrator/ocr/ocr_words.h"
#include "types/checked.h"
#include "types/process.h"
#include "types/utf8.h"

extern char** environ;

namespace velmora::engine {

namespace {

constexpr std::string_view kOcrHelperName = "velmora-ocr";
// The recognizer's worker pool is one thread: the engine runs several documents at once and each
// helper serves one page at a time.
constexpr std::string_view kOcrThreadLimitEntry = "OMP_THREAD_LIMIT=1";
// Reply bytes are taken in pieces of at most this size, so memory follows what actually arrives.
constexpr size_t kOcrPayloadChunkBytes = size_t{1} << 20;
// Drop: how long the client looks for the helper's exit after closing its input, and how far apart,
// before it kills it.
constexpr std::chrono::milliseconds kOcrExitGrace{2000};
constexpr std::chrono::milliseconds kOcrExitPollGap{20};
// PNG: the signature, then the header chunk's length and type; width and height follow.
constexpr std::string_view kOcrPngStart{"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16};
constexpr uint64_t kOcrPixelsPerMegapixel = 1'048'576;
// How often a watchdog with a stop flag looks at it.
constexpr std::chrono::milliseconds kOcrStopPoll{20};

// The largest picture the helper's DECODE accepts (160 Mpx), and so the largest PNG it answers
// with: 8-bit RGB, one filter byte a row (at most one a pixel, for a picture one pixel wide), a
// sixteenth more for deflate's stored blocks and zlib framing, and one MiB for the other chunks.
constexpr uint64_t kOcrMaxDecodePixels = uint64_t{160} * 1'048'576;
constexpr uint64_t kOcrMaxDecodeReplyBytes =
    kOcrMaxDecodePixels * 4 + kOcrMaxDecodePixels * 4 / 16 + 1'048'576;
// ENCODE and ENCODEPAGES answer with an image file made from PNG pages. A page's picture is at
// most the largest raster the engine produces (the render helper's 352 Mpx), and never more pixels
// than its PNG can describe: deflate inflates at most 1032-fold and a pixel takes at least one bit,
// so at most 8256 pixels a PNG byte. Each pixel costs at most 6 bytes in any output format (LZW
// worst case on 8-bit RGB is 4.5), and each page one MiB of headers and directories.
constexpr uint64_t kOcrMaxEncodePixels = uint64_t{352} * 1'048'576;
constexpr uint64_t kOcrPixelsPerPngByte = 1032 * 8;
constexpr uint64_t kOcrEncodedBytesPerPixel = 6;
constexpr uint64_t kOcrEncodedPageOverhead = 1'048'576;
// A page's length is framed in four bytes.
constexpr uint64_t kOcrMaxFramedPage = uint64_t{1} << 32;

EngineError ocr_io_error(int err, std::string_view context) {
  return EngineError(IoError::from_errno(err)).context(context);
}

void ocr_close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

uint32_t ocr_be32(std::string_view bytes) {
  uint32_t v = 0;
  for (char c : bytes.substr(0, 4)) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

// The pixels of every raster sent; unknown when one of them is unknown.
std::optional<uint64_t> ocr_total_pixels(const std::vector<std::string>& pngs) {
  uint64_t total = 0;
  for (const std::string& png : pngs) {
    const auto pixels = ocr::png_pixels(png);
    if (!pixels) return std::nullopt;
    const auto sum = types::checked_add<uint64_t>(total, *pixels);
    if (!sum) return std::nullopt;
    total = *sum;
  }
  return total;
}

bool ocr_stop_set(const std::shared_ptr<const std::atomic<bool>>& stop) {
  return stop != nullptr && stop->load();
}

EngineError ocr_stopped_error() {
  return EngineError::plain("the OCR request was stopped by its owner");
}

std::string_view ocr_strip_lf(std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

template <class T>
std::expected<T, EngineError> ocr_parse_number(std::string_view text, std::string context) {
  if (auto v = parse_plus_decimal<T>(text)) return *v;
  return std::unexpected(to_engine_error(TextError{std::string(helper_process::number_error(text))}).context(std::move(context)));
}

// The fields of a header line split at runs of Unicode white space (the line is valid UTF-8).
std::vector<std::string> ocr_split_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string current;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(line.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(line.data(), i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!current.empty()) fields.push_back(std::move(current));
      current.clear();
    } else {
      current.append(line.data() + start, static_cast<size_t>(i - start));
    }
  }
  if (!current.empty()) fields.push_back(std::move(current));
  return fields;
}

std::string ocr_quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(items[i]);
  }
  out += "]";
  return out;
}

// The most an ENCODE or ENCODEPAGES reply can hold for these PNG pages.
uint64_t ocr_encode_reply_bound(const std::vector<std::string_view>& pages) {
  uint64_t total = 0;
  for (std::string_view page : pages) {
    const auto by_bytes = types::checked_mul<uint64_t>(page.size(), kOcrPixelsPerPngByte);
    const uint64_t pixels = by_bytes ? std::min(*by_bytes, kOcrMaxEncodePixels) : kOcrMaxEncodePixels;
    total += pixels * kOcrEncodedBytesPerPixel + kOcrEncodedPageOverhead;  // cannot overflow for < 2^30 pages
  }
  return total;
}

// The engine's environment with the recognizer held to one thread.
std::vector<std::string> ocr_child_environment() {
  std::vector<std::string> env;
  const std::string_view key = kOcrThreadLimitEntry.substr(0, kOcrThreadLimitEntry.find('=') + 1);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(key)) env.emplace_back(*e);
  }
  env.emplace_back(kOcrThreadLimitEntry);
  return env;
}

}  // namespace

// --- deadlines ------------------------------------------------------------------------------------

std::optional<uint64_t> ocr::png_pixels(std::string_view png) {
  if (png.size() < kOcrPngStart.size() + 8 || !png.starts_with(kOcrPngStart)) return std::nullopt;
  const uint64_t width = ocr_be32(png.substr(16));
  const uint64_t height = ocr_be32(png.substr(20));
  return width * height;  // both below 2^32
}

std::chrono::milliseconds ocr::RequestDeadline::for_pixels(std::optional<uint64_t> pixels) const {
  if (!pixels) return ceiling;
  const double megapixels = static_cast<double>(*pixels) / static_cast<double>(kOcrPixelsPerMegapixel);
  const double ms = static_cast<double>(base.count()) + static_cast<double>(per_megapixel.count()) * megapixels;
  if (!(ms < static_cast<double>(ceiling.count()))) return ceiling;
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(ms)));
}

// --- the helper's path --------------------------------------------------------------------------

std::string ocr::bundle_relative_default(std::string_view name,
                                         const std::optional<std::filesystem::path>& exe) {
  return helper_process::bundle_relative_default(name, exe);
}

std::string ocr::bundle_relative_default(std::string_view name) {
  return bundle_relative_default(name, types::executable_path());
}

std::string ocr::default_helper_path(const std::optional<std::filesystem::path>& exe) {
  if (auto over = env_trust::trusted_override(env_trust::kOcrBinVar, env_trust::app_bundle_root(exe))) {
    return *over;
  }
  return helper_process::program_beside_engine(kOcrHelperName, exe);
}

std::string ocr::default_helper_path() { return default_helper_path(types::executable_path()); }

// --- the watchdog -------------------------------------------------------------------------------

struct ocr::Watchdog::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  std::atomic<bool> fired{false};
  std::atomic<bool> stopped{false};
};

ocr::Watchdog::Watchdog(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

ocr::Watchdog ocr::Watchdog::arm(pid_t pid, std::chrono::milliseconds timeout,
                                 std::shared_ptr<const std::atomic<bool>> stop) {
  Watchdog dog(std::make_shared<Shared>());
  dog.thread_ = std::thread([shared = dog.shared_, pid, timeout, stop = std::move(stop)] {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    std::unique_lock lock(shared->mutex);
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    const bool unbounded = timeout < std::chrono::milliseconds::zero() || timeout >= room;
    if (unbounded && stop == nullptr) {
      // A deadline past the clock's range: wait for the request alone.
      shared->wake.wait(lock, [&] { return shared->cancelled; });
      return;
    }
    const auto deadline = unbounded ? Clock::time_point::max() : now + timeout;
    if (stop == nullptr) {
      if (shared->wake.wait_until(lock, deadline, [&] { return shared->cancelled; })) return;
    } else {
      // The flag has no way to wake this thread: it is looked at every few milliseconds.
      for (;;) {
        const auto slice = std::min(deadline, Clock::now() + kOcrStopPoll);
        if (shared->wake.wait_until(lock, slice, [&] { return shared->cancelled; })) return;
        if (stop->load()) {
          shared->stopped.store(true);
          break;
        }
        if (Clock::now() >= deadline) break;
      }
    }
    shared->fired.store(true);
    helper_process::kill_group(pid);
  });
  return dog;
}

bool ocr::Watchdog::disarm() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->cancelled = true;
    }
    shared_->wake.notify_all();
    thread_.join();
    fired_ = shared_->fired.load();
    stopped_ = shared_->stopped.load();
  }
  return fired_;
}

ocr::Watchdog::~Watchdog() { (void)disarm(); }

// --- the process --------------------------------------------------------------------------------

VisionHelper::VisionHelper(std::string path, pid_t pid, int stdin_fd, int stdout_fd)
    : path_(std::move(path)), pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {}

std::expected<VisionHelper, EngineError> VisionHelper::spawn(std::string path) {
  std::vector<std::string> env = ocr_child_environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Its own process group lets the watchdog kill whatever the helper started; SIGPIPE at its
  // default makes a helper whose reader is gone end instead of spinning.
  auto started = helper_process::start_helper(path, envp.data());
  if (!started) {
    return std::unexpected(ocr_io_error(started.error(), fmt::format("spawn velmora-ocr at {}", path)));
  }
  return VisionHelper(std::move(path), started->pid, started->stdin_fd, started->stdout_fd);
}

VisionHelper::VisionHelper(VisionHelper&& other) noexcept
    : path_(std::move(other.path_)),
      pid_(std::exchange(other.pid_, -1)),
      deadline_(other.deadline_),
      page_timeouts_(std::move(other.page_timeouts_)),
      retry_waits_(other.retry_waits_),
      stop_(std::move(other.stop_)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      buf_(other.buf_),
      buf_pos_(std::exchange(other.buf_pos_, 0)),
      buf_end_(std::exchange(other.buf_end_, 0)),
      needs_respawn_(other.needs_respawn_),
      in_sync_(other.in_sync_),
      killed_(other.killed_) {}

VisionHelper& VisionHelper::operator=(VisionHelper&& other) noexcept {
  if (this != &other) {
    close_and_reap();
    path_ = std::move(other.path_);
    pid_ = std::exchange(other.pid_, -1);
    deadline_ = other.deadline_;
    page_timeouts_ = std::move(other.page_timeouts_);
    retry_waits_ = other.retry_waits_;
    stop_ = std::move(other.stop_);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    buf_ = other.buf_;
    buf_pos_ = std::exchange(other.buf_pos_, 0);
    buf_end_ = std::exchange(other.buf_end_, 0);
    needs_respawn_ = other.needs_respawn_;
    in_sync_ = other.in_sync_;
    killed_ = other.killed_;
  }
  return *this;
}

VisionHelper::~VisionHelper() { close_and_reap(); }

// The helper exits when its input ends. Its output is closed as well: nobody will read it, and a
// helper blocked writing a reply then gets a broken pipe instead of lingering until the kill.
// One that lingers is killed, and whatever it started in its group goes with it either way.
void VisionHelper::close_and_reap() {
  ocr_close_fd(stdin_fd_);
  ocr_close_fd(stdout_fd_);
  buf_pos_ = buf_end_ = 0;
  if (pid_ <= 0) return;
  helper_process::stop_helper(pid_, kOcrExitGrace, kOcrExitPollGap);
  pid_ = -1;
}

void VisionHelper::adopt(VisionHelper&& fresh) {
  close_and_reap();
  pid_ = std::exchange(fresh.pid_, -1);
  stdin_fd_ = std::exchange(fresh.stdin_fd_, -1);
  stdout_fd_ = std::exchange(fresh.stdout_fd_, -1);
  buf_pos_ = buf_end_ = 0;
  needs_respawn_ = false;
  in_sync_ = false;
  killed_ = false;
}

// --- reading and writing ------------------------------------------------------------------------

std::expected<void, EngineError> VisionHelper::write_all(std::string_view bytes) {
  if (stdin_fd_ < 0) return std::unexpected(EngineError::plain("helper stdin closed"));
  helper_process::ScopedSigpipeBlock no_sigpipe;
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      return std::unexpected(
          EngineError(IoError(std::make_error_code(std::errc::io_error), "failed to write whole buffer"))
              .context("helper write"));
    }
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == EPIPE) no_sigpipe.note_epipe();
    return std::unexpected(ocr_io_error(err, "helper write"));
  }
  return {};
}

std::expected<std::string, EngineError> VisionHelper::read_raw_line() {
  std::string line;
  if (stdout_fd_ < 0) return line;
  for (;;) {
    if (buf_pos_ == buf_end_) {
      const ssize_t n = ::read(stdout_fd_, buf_.data(), buf_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ocr_io_error(errno, "helper read"));
      }
      if (n == 0) break;  // a last line without its line feed is still the line
      buf_pos_ = 0;
      buf_end_ = static_cast<size_t>(n);
    }
    const char* begin = buf_.data() + buf_pos_;
    const char* end = buf_.data() + buf_end_;
    const char* nl = std::find(begin, end, '\n');
    const size_t take = static_cast<size_t>((nl == end ? end : nl + 1) - begin);
    if (line.size() + take > ocr::kMaxReplyLineBytes) {
      return std::unexpected(
          EngineError(IoError(std::make_error_code(std::errc::message_size),
                              fmt::format("reply line longer than {} bytes", ocr::kMaxReplyLineBytes)))
              .context("helper read"));
    }
    line.append(begin, take);
    buf_pos_ += take;
    if (nl != end) break;
  }
  if (!types::is_valid_utf8(line)) {
    return std::unexpected(
        EngineError(IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                            "stream did not contain valid UTF-8"))
            .context("helper read"));
  }
  return line;
}

std::expected<std::string, EngineError> VisionHelper::read_reply_line() {
  auto line = read_raw_line();
  if (!line) return std::unexpected(std::move(line).error());
  if (line->empty()) return std::unexpected(EngineError::plain("helper closed stdout early"));
  line->resize(ocr_strip_lf(*line).size());
  return line;
}

std::expected<std::string, EngineError> VisionHelper::read_exact(uint64_t count) {
  const auto context = [&] { return fmt::format("helper payload read ({} bytes)", count); };
  std::string out;
  // Grown as bytes arrive, so a helper that announces much and sends little costs what it sent.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(count, kOcrPayloadChunkBytes)));
  while (out.size() < count) {
    if (buf_pos_ == buf_end_) {
      const ssize_t n = stdout_fd_ < 0 ? 0 : ::read(stdout_fd_, buf_.data(), buf_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ocr_io_error(errno, context()));
      }
      if (n == 0) {
        return std::unexpected(
            EngineError(IoError(std::make_error_code(std::errc::io_error), "failed to fill whole buffer"))
                .context(context()));
      }
      buf_pos_ = 0;
      buf_end_ = static_cast<size_t>(n);
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(buf_end_ - buf_pos_, count - out.size()));
    out.append(buf_.data() + buf_pos_, take);
    buf_pos_ += take;
  }
  return out;
}

bool VisionHelper::drain_error_trailer() {
  for (;;) {
    auto line = read_raw_line();
    if (!line || line->empty()) return false;
    if (ocr_strip_lf(*line) == "END") return true;
  }
}

std::expected<VisionHelper::BinaryReply, EngineError> VisionHelper::read_binary_reply(std::string_view tag,
                                                                                      uint64_t max_bytes) {
  auto header = read_reply_line();
  if (!header) return std::unexpected(std::move(header).error());
  if (header->starts_with("ERROR ")) {
    in_sync_ = drain_error_trailer();
    return std::unexpected(EngineError::plain(fmt::format("helper error: {}", header->substr(6))));
  }
  std::vector<std::string> fields = ocr_split_fields(*header);
  if (fields.size() < 2 || fields[0] != tag) {
    return std::unexpected(
        EngineError::plain(fmt::format("helper: expected `{} <n> ..`, got {}", tag, debug_quote(*header))));
  }
  auto count = ocr_parse_number<uint64_t>(fields[1], fmt::format("bad byte count in {}", debug_quote(*header)));
  if (!count) return std::unexpected(std::move(count).error());
  // The helper's word only: nothing is reserved past what this request's reply can hold, and the
  // bytes that would follow are left unread, so the helper is replaced before the next request.
  if (*count > max_bytes) {
    return std::unexpected(EngineError::plain(fmt::format(
        "helper: {} reply announces {} bytes, more than the {} this request can produce", tag, *count, max_bytes)));
  }
  auto bytes = read_exact(*count);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto trailer = read_raw_line();
  if (!trailer) return std::unexpected(std::move(trailer).error());
  if (ocr_strip_lf(*trailer) != "END") {
    return std::unexpected(
        EngineError::plain(fmt::format("helper: expected END trailer, got {}", debug_quote(*trailer))));
  }
  in_sync_ = true;
  fields.erase(fields.begin(), fields.begin() + 2);
  return BinaryReply{std::move(*bytes), std::move(fields)};
}

// --- the request cycle --------------------------------------------------------------------------

std::optional<EngineError> VisionHelper::hung_page_refusal(std::optional<uint32_t> page) const {
  if (!page) return std::nullopt;
  const auto it = page_timeouts_.find(*page);
  if (it == page_timeouts_.end() || it->second < ocr::kTimeoutsPerPage) return std::nullopt;
  return EngineError::OcrUnreadable{fmt::format(
      "the OCR helper was stopped {} times on page {} for not answering in time; no further helper is started "
      "for it",
      it->second, *page)};
}

template <class T, class Write, class Read>
std::expected<T, EngineError> VisionHelper::request_cycle(std::string_view request, RequestSubject subject,
                                                          Write&& write, Read&& read) {
  if (auto refused = hung_page_refusal(subject.page)) return std::unexpected(std::move(*refused));
  if (needs_respawn_) {
    auto fresh = spawn(path_);
    if (!fresh) return std::unexpected(std::move(fresh).error());
    adopt(std::move(*fresh));
  }
  in_sync_ = false;
  killed_ = false;
  if (ocr_stop_set(stop_)) return std::unexpected(ocr_stopped_error());
  const std::chrono::milliseconds deadline = deadline_.for_pixels(subject.pixels);
  ocr::Watchdog dog = ocr::Watchdog::arm(pid_, deadline, stop_);
  std::expected<T, EngineError> result = [&]() -> std::expected<T, EngineError> {
    if (auto w = write(); !w) return std::unexpected(std::move(w).error());
    return read();
  }();
  if (dog.disarm()) {
    needs_respawn_ = true;
    killed_ = true;
    // Stopped by its owner: no time-out to count or report.
    if (dog.stopped()) return std::unexpected(ocr_stopped_error());
    const double seconds = static_cast<double>(deadline.count()) / 1000.0;
    const std::string what = fmt::format("the OCR helper did not answer a {} request within {} s", request, seconds);
    if (subject.page) {
      const int count = ++page_timeouts_[*subject.page];
      fmt::print(stderr, "[ocr] page {}: {} and was killed (time-out {} of {} for the page)\n", *subject.page, what,
                 count, ocr::kTimeoutsPerPage);
    } else {
      fmt::print(stderr, "[ocr] {} and was killed\n", what);
    }
    std::fflush(stderr);
    return std::unexpected(EngineError::OcrUnreadable{what + " and was stopped"});
  }
  needs_respawn_ = !in_sync_;
  return result;
}

std::expected<VisionHelper::DecodedPng, EngineError> VisionHelper::decode_image(std::string_view bytes) {
  // The picture's size is known only once it is decoded: the request gets the ceiling.
  return request_cycle<DecodedPng>(
      "DECODE", RequestSubject{},
      [&]() -> std::expected<void, EngineError> {
        if (auto w = write_all(fmt::format("DECODE {}\n", bytes.size())); !w) return w;
        return write_all(bytes);
      },
      [&]() -> std::expected<DecodedPng, EngineError> {
        auto reply = read_binary_reply("PNG", kOcrMaxDecodeReplyBytes);
        if (!reply) return std::unexpected(std::move(reply).error());
        if (reply->fields.size() < 2) {
          return std::unexpected(
              EngineError::plain(fmt::format("DECODE reply missing dims: {}", ocr_quoted_list(reply->fields))));
        }
        auto width = ocr_parse_number<uint32_t>(reply->fields[0], "bad width");
        if (!width) return std::unexpected(std::move(width).error());
        auto height = ocr_parse_number<uint32_t>(reply->fields[1], "bad height");
        if (!height) return std::unexpected(std::move(height).error());
        return DecodedPng{std::move(reply->bytes), *width, *height};
      });
}

std::expected<std::string, EngineError> VisionHelper::encode_png(std::string_view png, std::string_view format) {
  return request_cycle<std::string>(
      "ENCODE", RequestSubject{std::nullopt, ocr::png_pixels(png)},
      [&]() -> std::expected<void, EngineError> {
        if (auto w = write_all(fmt::format("ENCODE {} {}\n", format, png.size())); !w) return w;
        return write_all(png);
      },
      [&]() -> std::expected<std::string, EngineError> {
        auto reply = read_binary_reply("DATA", ocr_encode_reply_bound({png}));
        if (!reply) return std::unexpected(std::move(reply).error());
        return std::move(reply->bytes);
      });
}

std::expected<std::string, EngineError> VisionHelper::encode_pages(const std::vector<std::string>& pages,
                                                                   std::string_view format) {
  uint64_t total = 0;
  for (const auto& page : pages) total += page.size() + 4;
  return request_cycle<std::string>(
      "ENCODEPAGES", RequestSubject{std::nullopt, ocr_total_pixels(pages)},
      [&]() -> std::expected<void, EngineError> {
        if (auto w = write_all(fmt::format("ENCODEPAGES {} {}\n", format, total)); !w) return w;
        for (const auto& page : pages) {
          if (page.size() >= kOcrMaxFramedPage) {
            return std::unexpected(EngineError::plain("ENCODEPAGES: a page is too large to frame"));
          }
          const auto len = static_cast<uint32_t>(page.size());
          const char frame[4] = {static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                                 static_cast<char>(len >> 8), static_cast<char>(len)};
          if (auto w = write_all(std::string_view(frame, 4)); !w) return w;
          if (auto w = write_all(page); !w) return w;
        }
        return {};
      },
      [&]() -> std::expected<std::string, EngineError> {
        std::vector<std::string_view> views(pages.begin(), pages.end());
        auto reply = read_binary_reply("DATA", ocr_encode_reply_bound(views));
        if (!reply) return std::unexpected(std::move(reply).error());
        uint64_t written = 0;
        if (!reply->fields.empty()) written = parse_plus_decimal<uint64_t>(reply->fields[0]).value_or(0);
        if (written != pages.size()) {
          return std::unexpected(EngineError::plain(
              fmt::format("ENCODEPAGES wrote {} page(s) for the {} sent", written, pages.size())));
        }
        return std::move(reply->bytes);
      });
}

// --- page reading -------------------------------------------------------------------------------

void ocr_log_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

namespace {

// recognize: one attempt and two retries on a fresh helper.
constexpr int kOcrAttempts = 3;
constexpr int kOcrRetries = kOcrAttempts - 1;
constexpr double kOcrPointsPerInch = 72.0;
constexpr std::string_view kOcrFailedPrefix = "OCR_FAILED: ";

// The error of an "ERROR {message}" reply line; the recognizer's own failures are OCR_UNREADABLE so
// that recognize retries them.
EngineError ocr_error_reply(std::string_view message) {
  if (message.starts_with(kOcrFailedPrefix)) {
    return EngineError::OcrUnreadable{std::string(message.substr(kOcrFailedPrefix.size()))};
  }
  return EngineError::plain(fmt::format("helper error: {}", message));
}

OcrWord ocr_word_in_points(ocr::detail::HelperWord word, uint32_t dpi) {
  const double s = kOcrPointsPerInch / static_cast<double>(dpi);
  OcrWord out;
  out.text = std::move(word.text);
  out.left = static_cast<float>(word.x * s);
  out.top = static_cast<float>(word.y * s);
  out.right = static_cast<float>((word.x + word.w) * s);
  out.bottom = static_cast<float>((word.y + word.h) * s);
  out.confidence = word.conf;
  return out;
}

}  // namespace

std::expected<std::vector<OcrWord>, EngineError> VisionHelper::recognize_once(std::string_view png, uint32_t dpi,
                                                                              std::optional<uint32_t> page) {
  return request_cycle<std::vector<OcrWord>>(
      "IMAGE", RequestSubject{page, ocr::png_pixels(png)},
      [&]() -> std::expected<void, EngineError> {
        if (auto w = write_all(fmt::format("IMAGE {} {}\n", png.size(), dpi)); !w) return w;
        return write_all(png);
      },
      [&]() -> std::expected<std::vector<OcrWord>, EngineError> {
        std::vector<OcrWord> words;
        for (;;) {
          auto line = read_reply_line();
          if (!line) return std::unexpected(std::move(line).error());
          if (line->empty()) continue;
          if (*line == "END") {
            in_sync_ = true;
            return ocr::split_fused_initials(std::move(words));
          }
          if (line->starts_with("ERROR ")) {
            in_sync_ = drain_error_trailer();
            return std::unexpected(ocr_error_reply(std::string_view(*line).substr(6)));
          }
          auto word = ocr::detail::parse_helper_word(*line);
          if (!word) return std::unexpected(std::move(word).error().context(fmt::format("parse {}", debug_quote(*line))));
          words.push_back(ocr_word_in_points(std::move(*word), dpi));
        }
      });
}

std::expected<std::vector<OcrWord>, EngineError> VisionHelper::recognize(std::string_view png, uint32_t dpi,
                                                                         std::optional<uint32_t> page) {
  // Pixels become points by 72 / dpi; a raster without a resolution has no page geometry.
  if (dpi == 0) return std::unexpected(EngineError::plain("IMAGE request needs a positive dpi"));
  // Refused before the retry road, which would take the refusal for a failed reading.
  if (auto refused = hung_page_refusal(page)) return std::unexpected(std::move(*refused));
  std::string reason;
  std::optional<std::optional<uint64_t>> ink_lines;  // measured on the first empty reading only
  for (int attempt = 1; attempt <= kOcrAttempts; ++attempt) {
    if (attempt >= 2) {
      if (ocr_stop_set(stop_)) return std::unexpected(ocr_stopped_error());
      const auto wait = retry_waits_[static_cast<size_t>(attempt - 2)];
      ocr_log_line(fmt::format("[ocr] {} — retry {}/{} on a fresh helper in {}s", reason, attempt - 1, kOcrRetries,
                               std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
      if (stop_ == nullptr) {
        std::this_thread::sleep_for(wait);  // resumes after a signal
      } else {
        // A helper with an owner that may stop waiting pauses in slices, looking at the flag.
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!stop_->load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
              kOcrStopPoll, until - std::chrono::steady_clock::now()));
        if (stop_->load()) return std::unexpected(ocr_stopped_error());
      }
      auto fresh = spawn(path_);
      if (!fresh) return std::unexpected(std::move(fresh).error());
      adopt(std::move(*fresh));
    }
    auto got = recognize_once(png, dpi, page);
    if (!got && killed_) return got;  // a helper that hangs is not asked again
    if (got) {
      if (!got->empty()) return got;
      if (!ink_lines) ink_lines = ocr::measure_png(png, dpi);
      if (!*ink_lines) {
        reason = "Vision read no words and the page raster could not be decoded to check it";
      } else if (**ink_lines == 0) {
        return got;  // a blank page
      } else {
        reason = fmt::format("Vision read no words on a page showing {} line(s) of text", **ink_lines);
      }
      continue;
    }
    const auto* unreadable = got.error().root_cause().get_if<EngineError::OcrUnreadable>();
    if (unreadable == nullptr) return got;
    reason = unreadable->detail;
  }
  return std::unexpected(EngineError::OcrUnreadable{fmt::format("{}, after {} retries", reason, kOcrRetries)});
}

std::expected<OrientAnswer, EngineError> VisionHelper::orient(std::string_view png, uint32_t dpi,
                                                              std::optional<uint32_t> page,
                                                              std::vector<std::string>* notes) {
  return request_cycle<OrientAnswer>(
      "ORIENT", RequestSubject{page, ocr::png_pixels(png)},
      [&]() -> std::expected<void, EngineError> {
        if (auto w = write_all(fmt::format("ORIENT {} {}\n", png.size(), dpi)); !w) return w;
        return write_all(png);
      },
      [&]() -> std::expected<OrientAnswer, EngineError> {
        OrientAnswer result;
        for (;;) {
          auto line = read_reply_line();
          if (!line) return std::unexpected(std::move(line).error());
          if (line->empty()) continue;
          if (*line == "END") {
            in_sync_ = true;
            return result;
          }
          if (line->starts_with("ERROR ")) {
            in_sync_ = drain_error_trailer();
            return std::unexpected(ocr_error_reply(std::string_view(*line).substr(6)));
          }
          auto probe = ocr::detail::parse_helper_orient(*line);
          if (!probe) {
            return std::unexpected(std::move(probe).error().context(fmt::format("parse orient {}", debug_quote(*line))));
          }
          std::string note;
          result = ocr::detail::decide_orientation(*probe, note);
          if (note.empty()) continue;
          if (notes != nullptr) {
            notes->push_back(std::move(note));
          } else {
            ocr_log_line(note);
          }
        }
      });
}

}  // namespace velmora::engine
