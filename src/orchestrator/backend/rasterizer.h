// The engine's client of the page render helper (velmora-render): it starts the helper as a child
// process, sends one document and page per request and reads back one PNG page. Every request has a
// deadline: a helper that does not answer in time is killed with its process group and reaped, and
// the next request starts a fresh one. Serializing the document and charging the pixels to a run's
// budget are left to the callers (see render_client below).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"

namespace velmora::engine {

// One rendered page as the helper sent it; the PNG itself is not checked here.
struct RasterPage {
  std::string png;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Anything that turns (PDF bytes, page, dpi) into a PNG page.
template <class R>
concept Rasterizer = requires(R& r, std::string_view pdf, int32_t page, uint32_t dpi) {
  { r.rasterize_pdf_page(pdf, page, dpi) } -> std::same_as<std::expected<RasterPage, EngineError>>;
};

namespace rasterizer {

// The largest raster area the helper may produce (352 Mpx); it refuses anything larger itself.
inline constexpr uint64_t kMaxRasterPixels = 352ULL * 1'048'576ULL;
// The largest payload the client accepts: three bytes per pixel of the largest raster, plus one
// sixteenth for PNG's own framing (row filter bytes, stored-deflate block headers, chunk headers)
// and one MiB for the chunks around the image data. A larger announcement is not a page raster.
inline constexpr uint64_t kMaxPngPayloadBytes =
    kMaxRasterPixels * 3 + kMaxRasterPixels * 3 / 16 + 1'048'576ULL;
// A reply line is a short header or trailer; a longer one is a helper writing garbage.
inline constexpr size_t kMaxReplyLineBytes = 64 * 1024;
// How long one request (writing the document, reading the whole reply) may take by default.
inline constexpr std::chrono::milliseconds kDefaultRequestDeadline = std::chrono::seconds(120);
// How long a stopping helper is given to exit after its input ends before it is killed.
inline constexpr std::chrono::milliseconds kDefaultStopGrace = std::chrono::seconds(5);
// Reply bytes are read in pieces of at most this size, so memory follows what actually arrives.
inline constexpr size_t kPayloadChunkBytes = 1 << 20;

// REDACT_VELMORA_RENDER_BIN when trusted; else velmora-render in "_internal" beside the engine,
// then beside the engine itself; else the "_internal" candidate whether or not it exists.
// Never fails.
[[nodiscard]] std::string default_velmora_render_path();

}  // namespace rasterizer

struct RasterizerConfig {
  // Deadline of one whole request; must be positive.
  std::chrono::milliseconds request_deadline = rasterizer::kDefaultRequestDeadline;
  std::chrono::milliseconds stop_grace = rasterizer::kDefaultStopGrace;
};

// One helper process and its two pipes. One request at a time; move-only.
class PdfKitRasterizer {
 public:
  [[nodiscard]] static std::expected<PdfKitRasterizer, EngineError> spawn(
      std::string path, RasterizerConfig config = {});
  [[nodiscard]] static std::expected<PdfKitRasterizer, EngineError> spawn_default(
      RasterizerConfig config = {});

  PdfKitRasterizer(PdfKitRasterizer&& other) noexcept;
  PdfKitRasterizer& operator=(PdfKitRasterizer&& other) noexcept;
  PdfKitRasterizer(const PdfKitRasterizer&) = delete;
  PdfKitRasterizer& operator=(const PdfKitRasterizer&) = delete;
  // Closes the helper's input and waits for it to exit, killing it after the stop grace; whatever
  // the helper started in its process group is killed either way.
  ~PdfKitRasterizer();

  // Errors: "negative page index {}"; "helper stdin closed"; "helper write: ..." (also a helper
  // that died: never a SIGPIPE); the reply errors of read_line; code velmora-render with the
  // helper's refusal, "bad response header {}", "expected END trailer, got {}", "no complete reply
  // within {} ms; helper killed" or "announced payload of {} bytes exceeds the {}-byte ceiling;
  // helper killed"; "bad len in {}: {}" / "bad width in {}: {}" / "bad height in {}: {}"; "helper
  // payload read ({} bytes): ...". A request after the helper was killed starts a new helper first.
  [[nodiscard]] std::expected<RasterPage, EngineError> rasterize_pdf_page(std::string_view pdf,
                                                                          int32_t page,
                                                                          uint32_t dpi);

  // One reply line without its trailing line feeds, within the current request's deadline.
  // Errors: "helper read: ..." (also not UTF-8, over kMaxReplyLineBytes), "helper closed stdout
  // early", the deadline error.
  [[nodiscard]] std::expected<std::string, EngineError> read_line();

  // False once the helper was killed (deadline, oversized payload) or stopped.
  [[nodiscard]] bool alive() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  PdfKitRasterizer(std::string path, RasterizerConfig config, pid_t pid, int in_fd, int out_fd);

  enum class Fill : uint8_t { kData, kEof, kTimeout, kError };
  [[nodiscard]] Fill fill(int& err);
  [[nodiscard]] std::expected<void, EngineError> write_all(std::string_view bytes);
  [[nodiscard]] EngineError deadline_passed();
  [[nodiscard]] int remaining_ms() const;
  void kill_helper();
  void stop();

  std::string path_;
  RasterizerConfig config_;
  pid_t pid_ = -1;
  int out_fd_ = -1;  // the helper's standard output
  std::array<char, 8192> buf_{};
  size_t buf_pos_ = 0;
  size_t buf_end_ = 0;
  int in_fd_ = -1;  // the helper's standard input
  std::chrono::steady_clock::time_point deadline_{};
};

namespace render_client {

// The setting that overrides the per-request deadline of the per-thread client, in whole seconds.
inline constexpr std::string_view kDeadlineVariable = "REDACT_VELMORA_RENDER_DEADLINE_SECS";

// Renders page `page` of the serialized document `pdf` through this thread's helper, started on
// first use (and again after a failure that left its stream in doubt), and adds width × height × 4
// to the thread's decoded-bytes tally. The document backend's rasterize_page_png serializes and
// then calls this. Errors: "velmora-render helper unavailable (...): {}" when the helper cannot be
// started, and every error of PdfKitRasterizer::rasterize_pdf_page.
[[nodiscard]] std::expected<RasterPage, EngineError> rasterize_serialized(std::string_view pdf,
                                                                          uint32_t page,
                                                                          uint32_t dpi);

// Replaces the configuration used when this thread's client next starts a helper (tests; nullopt:
// the default with kDeadlineVariable applied) and drops the current helper.
void reset_thread_client(std::optional<RasterizerConfig> config = std::nullopt,
                         std::optional<std::string> path = std::nullopt);

// What reset_thread_client last set on this thread (both nullopt: the defaults), so that a thread
// doing rendering work for this one can start its own client the same way.
struct ThreadClientSettings {
  std::optional<RasterizerConfig> config;
  std::optional<std::string> path;
};
[[nodiscard]] ThreadClientSettings thread_client_settings();

}  // namespace render_client

}  // namespace velmora::engine
