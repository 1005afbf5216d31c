#include "support/tools.h"

#include <sys/wait.h>

#include <cstdio>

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

}  // namespace velmora::testing
