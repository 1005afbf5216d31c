// Driving the real velmora-ocr program from tests: the input written to its standard input, its
// exit status, its replies split into lines and its standard error.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::testkit::ocr_run {

struct OcrRun {
  int status = -1;
  std::string out;  // standard output: reply frames only
  std::string err;  // standard error
};

// The engine starts the helper with OpenMP held to one thread, or Tesseract would spread each
// page over every core of the machine; the tests do the same.
inline OcrRun run_ocr_helper(const std::string& input, int timeout_seconds = 300) {
  const std::filesystem::path in = write_temp_file(input, ".in");
  const std::filesystem::path err = write_temp_file("", ".err");
  const std::string inner = "OMP_THREAD_LIMIT=1 " +
                            shell_quote(std::string(VELMORA_BIN_DIR) + "/velmora-ocr") + " < " +
                            shell_quote(in.string()) + " 2> " + shell_quote(err.string());
  const ToolRun run = run_tool("sh -c " + shell_quote(inner), timeout_seconds);
  std::ifstream f(err, std::ios::binary);
  OcrRun r{run.status,
           run.output,
           {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()}};
  std::filesystem::remove(in);
  std::filesystem::remove(err);
  return r;
}

// The replies on standard output, each as its lines before "END" (a "PNG"/"DATA" line's block
// is skipped); nullopt when the output breaks the framing.
inline std::optional<std::vector<std::vector<std::string>>> ocr_replies(std::string_view out) {
  std::vector<std::vector<std::string>> replies;
  std::vector<std::string> current;
  while (!out.empty()) {
    const size_t lf = out.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    std::string line(out.substr(0, lf));
    out.remove_prefix(lf + 1);
    if (line == "END") {
      replies.push_back(std::move(current));
      current.clear();
      continue;
    }
    for (const std::string_view block : {"PNG ", "DATA "}) {
      if (!line.starts_with(block)) continue;
      const size_t len = std::stoull(line.substr(block.size()));
      if (out.size() < len) return std::nullopt;
      out.remove_prefix(len);
    }
    current.push_back(std::move(line));
  }
  if (!current.empty()) return std::nullopt;
  return replies;
}

}  // namespace velmora::testkit::ocr_run
