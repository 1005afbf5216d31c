// Running the outside oracles (pdftotext, pdftoppm, qpdf) from tests: a
// command with a time limit, its standard output and exit status.
#pragma once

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

// `s` as one single-quoted shell word.
[[nodiscard]] std::string shell_quote(std::string_view s);

}  // namespace velmora::testing
