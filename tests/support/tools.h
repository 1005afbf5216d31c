// Running the outside oracles (pdftotext, pdftoppm, qpdf) from tests: a
// command with a time limit, its standard output and exit status, and the
// rasters pdftoppm draws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

struct ToolRun {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  std::string output;
  [[nodiscard]] bool ok() const { return status == 0; }
};

// The shell command under `timeout` with standard error discarded. A tool
// that runs out of time or crashes gives status -1 (no verdict).
[[nodiscard]] ToolRun run_tool(const std::string& command, int timeout_seconds = 120);

// A page as pdftoppm renders it: `channels` samples per pixel (1 grey, 3 RGB),
// row by row from the top.
struct Raster {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::string samples;
  [[nodiscard]] int at(int x, int y, int channel = 0) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                         static_cast<size_t>(channels) +
                     static_cast<size_t>(channel);
    return static_cast<unsigned char>(samples.at(i));
  }
};

// pdftoppm's binary PGM (P5) or PPM (P6) with maxval 255; nullopt for any
// other form or when the samples are short.
[[nodiscard]] std::optional<Raster> parse_netpbm(std::string_view bytes);

// `pdftoppm <options> -singlefile <pdf>`, read from its standard output;
// nullopt when pdftoppm fails or its output does not parse.
[[nodiscard]] std::optional<Raster> render_pdftoppm(const std::string& pdf, std::string_view options);

// `s` as one single-quoted shell word.
[[nodiscard]] std::string shell_quote(std::string_view s);

}  // namespace velmora::testing
