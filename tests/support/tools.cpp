#include "support/tools.h"

#include <sys/wait.h>

#include <cstdio>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

namespace velmora::testing {

ToolRun run_tool(const std::string& command, int timeout_seconds) {
  ToolRun r;
  FILE* pipe = ::popen(fmt::format("timeout {} {} 2>/dev/null", timeout_seconds, command).c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<Raster> parse_netpbm(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  std::string magic;
  Raster r;
  int maxval = 0;
  if (!(in >> magic >> r.width >> r.height >> maxval) || maxval != 255 || r.width <= 0 || r.height <= 0) {
    return std::nullopt;
  }
  if (magic == "P5") {
    r.channels = 1;
  } else if (magic == "P6") {
    r.channels = 3;
  } else {
    return std::nullopt;
  }
  in.get();  // the one white-space byte before the samples
  const size_t want = static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * static_cast<size_t>(r.channels);
  r.samples.assign(std::istreambuf_iterator<char>(in), {});
  if (r.samples.size() != want) return std::nullopt;
  return r;
}

std::optional<Raster> render_pdftoppm(const std::string& pdf, std::string_view options) {
  const ToolRun run = run_tool(fmt::format("pdftoppm {} -singlefile {}", options, shell_quote(pdf)));
  if (!run.ok()) return std::nullopt;
  return parse_netpbm(run.output);
}

}  // namespace velmora::testing
