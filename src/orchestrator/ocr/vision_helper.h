// The engine's client of the OCR helper (velmora-ocr): it starts the helper as a child process,
// sends one request at a time over its standard input, reads the reply from its standard output
// under a watchdog that kills a helper that hangs, and replaces a helper whose byte stream is out
// of step before the next request.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine {

namespace ocr {

// The per-request time-out of a helper.
inline constexpr std::chrono::seconds kHelperTimeout{900};

// REDACT_VELMORA_OCR_BIN when trusted; else velmora-ocr in "_internal" beside the engine, then
// beside the engine itself; else the "_internal" candidate whether or not it exists.
[[nodiscard]] std::string default_helper_path();

// The engine's directory joined with "_internal" and the name, or "_internal/{name}" when the
// engine's directory is unknown. The path need not exist.
[[nodiscard]] std::string bundle_relative_default(std::string_view name);

}  // namespace ocr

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
  [[nodiscard]] std::expected<std::vector<OcrWord>, EngineError> recognize(std::string_view png,
                                                                           uint32_t dpi);
  // How the raster must be turned; an upside-down answer without a decisive margin is (0, false).
  [[nodiscard]] std::expected<OrientAnswer, EngineError> orient(std::string_view png, uint32_t dpi);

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

  // Tests shorten these; the defaults are the production values.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  void set_retry_waits(std::array<std::chrono::milliseconds, 2> waits) { retry_waits_ = waits; }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] bool needs_respawn() const { return needs_respawn_; }

 private:
  VisionHelper(std::string path, pid_t pid, int stdin_fd, int stdout_fd);
  // Implementation-private state and steps; see vision_helper.cpp.
  void close_and_reap();

  std::string path_;
  pid_t pid_ = -1;
  std::chrono::milliseconds timeout_ = ocr::kHelperTimeout;
  std::array<std::chrono::milliseconds, 2> retry_waits_{std::chrono::seconds(2),
                                                        std::chrono::seconds(6)};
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
