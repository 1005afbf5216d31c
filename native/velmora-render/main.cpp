// velmora-render: serves "RENDER {count} {page} {dpi}" requests on standard
// input, each followed by a whole PDF document, and answers each with one
// page as a PNG raster (or an error reply) on standard output.
#include <cstdint>
#include <optional>
#include <string>

#include "common/framing.h"
#include "page_render.h"

namespace {

// The largest document a request may carry. Poppler takes a document's
// length as an int; a larger declared count is refused before any of it is
// read into memory.
inline constexpr int64_t kMaxPdfPayloadBytes = int64_t{1} << 30;

}  // namespace

int main() {
  using namespace velmora;
  const std::optional<int> frames_fd = helper::reserve_stdout_for_frames();
  if (!frames_fd) {
    helper::log_err("velmora-render: cannot set up standard output");
    return 1;
  }
  helper::FrameReader in(0);
  helper::FrameWriter out(*frames_fd);
  render::PageRenderer renderer;

  helper::log_err("velmora-render: ready");
  while (std::optional<std::string> line = in.read_header_line()) {
    if (line->empty()) continue;
    const auto fields = helper::split_fields(*line);
    if (fields.size() != 4 || fields[0] != "RENDER") {
      if (!out.emit_error("bad header: " + *line)) break;
      continue;
    }
    const std::optional<int64_t> count = helper::parse_decimal(fields[1]);
    const std::optional<int64_t> page = helper::parse_decimal(fields[2]);
    const std::optional<int64_t> dpi = helper::parse_decimal(fields[3]);
    if (!count || *count < 1 || !page || !dpi) {
      if (!out.emit_error("bad numbers in header: " + *line)) break;
      continue;
    }
    if (*count > kMaxPdfPayloadBytes) {
      // The sender is still writing the payload: answer, then drop it
      // unread so the next header is found where it starts.
      if (!out.emit_error("payload too large: " + std::to_string(*count) + " bytes exceeds the " +
                          std::to_string(kMaxPdfPayloadBytes) + " byte ceiling") ||
          !in.skip_exact(static_cast<uint64_t>(*count))) {
        break;
      }
      continue;
    }
    std::optional<std::string> payload = in.read_exact(static_cast<size_t>(*count));
    if (!payload) {
      (void)out.emit_error("stdin closed mid-payload (wanted " + std::to_string(*count) +
                           " bytes)");
      break;
    }
    if (!renderer.render_page(std::move(*payload), *page, *dpi, out)) break;
  }
  helper::log_err("velmora-render: exiting");
  return 0;
}
