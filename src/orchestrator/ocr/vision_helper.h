// The engine's client of the OCR helper (velmora-ocr): it starts the helper as a child process,
// sends one request at a time over its standard input, reads the reply from its standard output
// under a watchdog that kills a helper that hangs (after a deadline that grows with the raster's
// size), replaces a helper whose byte stream is out of step before the next request, and stops
// starting helpers for a page that has hung them twice.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine {

namespace ocr {

// How long one request may take before the helper is killed: a base plus an allowance per
// megapixel (2^20 pixels) of the raster sent, never more than the ceiling. Reading a page is the
// slow request: Tesseract takes 15-20 s on a 300 dpi letter page (8 Mpx) on a loaded 2-core
// machine, and gets 30 + 10 x 8 = 110 s. The ceiling is what the largest raster the feed asks for
// (288 Mpx) and a request whose raster size is unknown (DECODE of an image file) can cost.
inline constexpr std::chrono::seconds kDeadlineBase{30};
inline constexpr std::chrono::seconds kDeadlinePerMegapixel{10};
inline constexpr std::chrono::seconds kDeadlineCeiling{300};
// Time-outs on one page after which no further helper is started for it: its OCR is refused.
inline constexpr int kTimeoutsPerPage = 2;

struct RequestDeadline {
  std::chrono::milliseconds base = kDeadlineBase;
  std::chrono::milliseconds per_megapixel = kDeadlinePerMegapixel;
  std::chrono::milliseconds ceiling = kDeadlineCeiling;

  // The deadline for a raster of `pixels`; the ceiling when the size is unknown. Never fails.
  [[nodiscard]] std::chrono::milliseconds for_pixels(std::optional<uint64_t> pixels) const;
  // The same deadline whatever the raster.
  [[nodiscard]] static RequestDeadline fixed(std::chrono::milliseconds deadline) {
    return RequestDeadline{deadline, std::chrono::milliseconds{0}, deadline};
  }
};

// Width x height from a PNG's header chunk; nullopt when the bytes do not begin as a PNG does.
[[nodiscard]] std::optional<uint64_t> png_pixels(std::string_view png);

// REDACT_VELMORA_OCR_BIN when trusted; else velmora-ocr in "_internal" beside the engine, then
// beside the engine itself; else the "_internal" candidate whether or not it exists.
[[nodiscard]] std::string default_helper_path();

// The engine's directory joined with "_internal" and the name, or "_internal/{name}" when the
// engine's directory is unknown. The path need not exist.
[[nodiscard]] std::string bundle_relative_default(std::string_view name);

// The same two answers for a given engine path (nullopt: unknown), so that a caller can ask about
// an engine other than the running one; the trust policy is judged for that engine too.
[[nodiscard]] std::string default_helper_path(const std::optional<std::filesystem::path>& exe);
[[nodiscard]] std::string bundle_relative_default(std::string_view name,
                                                  const std::optional<std::filesystem::path>& exe);

// The longest reply line accepted (a word line is a few hundred bytes); a longer one is a helper
// writing garbage, and reading it whole would let it take any amount of memory.
inline constexpr size_t kMaxReplyLineBytes = size_t{1} << 20;

// One request's deadline: a thread that sends SIGKILL to the helper (and its process group) when
// the deadline on the monotonic clock passes before the request disarms it.
class Watchdog {
 public:
  // Starts the thread; a thread that cannot be started ends the engine (std::system_error). With
  // a stop flag, the thread also kills the helper soon after the flag is set.
  [[nodiscard]] static Watchdog arm(pid_t pid, std::chrono::milliseconds timeout,
                                    std::shared_ptr<const std::atomic<bool>> stop = nullptr);
  Watchdog(Watchdog&&) noexcept = default;
  Watchdog& operator=(Watchdog&&) = delete;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Disarms a watchdog that is still armed.
  ~Watchdog();
  // Wakes and joins the thread; whether it fired. Later calls give the same answer.
  bool disarm();
  // Whether it fired for the stop flag rather than the deadline (after disarm).
  [[nodiscard]] bool stopped() const { return stopped_; }

  struct Shared;

 private:
  explicit Watchdog(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  bool fired_ = false;
  bool stopped_ = false;
};

}  // namespace ocr

// One line to standard error, flushed: the OCR helpers' notes and retries.
void ocr_log_line(const std::string& line);

// The orientation a page raster must be turned by to read upright.
struct OrientAnswer {
  int32_t rot = 0;
  bool mirror = false;
  friend bool operator==(const OrientAnswer&, const OrientAnswer&) = default;
};

class VisionHelper {
 public:
  // Starts the program at `path` with piped standard input and output (close-on-exec) and the
  // engine's standard error. Error: the context "spawn velmora-ocr at {path}" around the OS error.
  [[nodiscard]] static std::expected<VisionHelper, EngineError> spawn(std::string path);

  VisionHelper(VisionHelper&& other) noexcept;
  VisionHelper& operator=(VisionHelper&& other) noexcept;
  VisionHelper(const VisionHelper&) = delete;
  VisionHelper& operator=(const VisionHelper&) = delete;
  // Closes the helper's input, polls for its exit, kills it when it lingers.
  ~VisionHelper();

  // The words of a PNG page raster rendered at `dpi` (positive), in points; retried twice on a
  // fresh helper when the recognizer failed or read nothing on a page that shows lines of ink.
  // `page` (from 0), when the raster is a page of a document, names the page in the time-out's
  // log line and counts the time-out against it: a page that hung the helper kTimeoutsPerPage
  // times is refused (OCR_UNREADABLE) without starting another helper.
  [[nodiscard]] std::expected<std::vector<OcrWord>, EngineError> recognize(
      std::string_view png, uint32_t dpi, std::optional<uint32_t> page = std::nullopt);
  // How the raster must be turned; an upside-down answer without a decisive margin is (0, false).
  // `page` as for recognize. The line that says a half turn was not kept goes to standard error,
  // or into `notes` when given (for a caller that writes it later, in its own order).
  [[nodiscard]] std::expected<OrientAnswer, EngineError> orient(
      std::string_view png, uint32_t dpi, std::optional<uint32_t> page = std::nullopt,
      std::vector<std::string>* notes = nullptr);

  struct DecodedPng {
    std::string png;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  [[nodiscard]] std::expected<DecodedPng, EngineError> decode_image(std::string_view bytes);
  [[nodiscard]] std::expected<std::string, EngineError> encode_png(std::string_view png,
                                                                   std::string_view format);
  [[nodiscard]] std::expected<std::string, EngineError> encode_pages(
      const std::vector<std::string>& pages, std::string_view format);

  // The steps of a reply, for use inside a request only. read_binary_reply reads "{tag} {n} ..",
  // n bytes and "END"; an announced n above max_bytes is refused before anything is reserved.
  // Returns the bytes and the header fields after n.
  struct BinaryReply {
    std::string bytes;
    std::vector<std::string> fields;
  };
  [[nodiscard]] std::expected<BinaryReply, EngineError> read_binary_reply(std::string_view tag,
                                                                          uint64_t max_bytes);
  // Reads lines up to "END"; false at the end of the stream or on a read error.
  bool drain_error_trailer();

  // Tests shorten these; the defaults are the production values. set_timeout gives every request
  // the same deadline.
  void set_deadline(ocr::RequestDeadline deadline) { deadline_ = deadline; }
  void set_timeout(std::chrono::milliseconds timeout) {
    deadline_ = ocr::RequestDeadline::fixed(timeout);
  }
  void set_retry_waits(std::array<std::chrono::milliseconds, 2> waits) { retry_waits_ = waits; }
  [[nodiscard]] const ocr::RequestDeadline& deadline() const { return deadline_; }
  [[nodiscard]] const std::array<std::chrono::milliseconds, 2>& retry_waits() const {
    return retry_waits_;
  }
  // Once `stop` is set, a request in flight is ended (its helper killed) and no further attempt
  // is made: recognize and the other requests fail at once. For a helper whose answers are only
  // wanted while its owner still waits for them.
  void set_stop(std::shared_ptr<const std::atomic<bool>> stop) { stop_ = std::move(stop); }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] bool needs_respawn() const { return needs_respawn_; }

 private:
  VisionHelper(std::string path, pid_t pid, int stdin_fd, int stdout_fd);
  // Implementation-private state and steps; see vision_helper.cpp.
  void close_and_reap();
  // Ends the current helper and takes over the fresh one's process and pipes; the settings stay.
  void adopt(VisionHelper&& fresh);
  // What a request is about: the page it reads (for the log line and the page's time-out count)
  // and the pixels of its raster(s), which set its deadline.
  struct RequestSubject {
    std::optional<uint32_t> page;
    std::optional<uint64_t> pixels;
  };
  // The request cycle: refuses a page that hung the helper too often, replaces an out-of-step
  // helper, arms the watchdog, writes, reads.
  template <class T, class Write, class Read>
  std::expected<T, EngineError> request_cycle(std::string_view request, RequestSubject subject,
                                              Write&& write, Read&& read);
  // The refusal of a page that reached kTimeoutsPerPage time-outs; nullopt for any other.
  [[nodiscard]] std::optional<EngineError> hung_page_refusal(std::optional<uint32_t> page) const;
  [[nodiscard]] std::expected<void, EngineError> write_all(std::string_view bytes);
  // One line as read, line feed included; empty at the end of the stream.
  [[nodiscard]] std::expected<std::string, EngineError> read_raw_line();
  [[nodiscard]] std::expected<std::string, EngineError> read_exact(uint64_t count);
  // One line of a word or orientation reply without its line feeds; errors as read_binary_reply's.
  [[nodiscard]] std::expected<std::string, EngineError> read_reply_line();
  [[nodiscard]] std::expected<std::vector<OcrWord>, EngineError> recognize_once(
      std::string_view png, uint32_t dpi, std::optional<uint32_t> page);

  std::string path_;
  pid_t pid_ = -1;
  ocr::RequestDeadline deadline_{};
  std::map<uint32_t, int> page_timeouts_;
  std::array<std::chrono::milliseconds, 2> retry_waits_{std::chrono::seconds(2),
                                                        std::chrono::seconds(6)};
  std::shared_ptr<const std::atomic<bool>> stop_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::array<char, 8192> buf_{};
  size_t buf_pos_ = 0;
  size_t buf_end_ = 0;
  bool needs_respawn_ = false;
  bool in_sync_ = false;
  bool killed_ = false;
};

}  // namespace velmora::engine
