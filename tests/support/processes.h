// Processes seen from outside, through /proc: a process's state, parent and process group, the
// live members of a group, and waiting (with a generous bound, never a timing check) until a
// condition holds. For the tests of how helper programs end with the engine.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"

namespace velmora::testkit::procs {

struct ProcStat {
  pid_t pid = 0;
  std::string comm;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// /proc/{pid}/stat read; nullopt when the process is gone (or was reaped). A process can end
// between the open and the read, which then fails with ESRCH; plain read() reports that as an
// error (a stream would throw), and it counts as gone.
[[nodiscard]] inline std::optional<ProcStat> stat_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, so it ends at the last
  // ")".
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size())
    return std::nullopt;
  ProcStat out;
  out.pid = pid;
  out.comm = text.substr(open + 1, close - open - 1);
  const char* rest = text.c_str() + close + 2;
  out.state = *rest;
  char* end = nullptr;
  out.ppid = static_cast<pid_t>(std::strtol(rest + 1, &end, 10));
  out.pgrp = static_cast<pid_t>(std::strtol(end, nullptr, 10));
  return out;
}

// Running or sleeping: not gone, and not a zombie waiting for a parent to reap it.
[[nodiscard]] inline bool alive(pid_t pid) {
  const auto st = stat_of(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

// Every process in /proc, as far as it can be read.
[[nodiscard]] inline std::vector<ProcStat> all() {
  std::vector<ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto st = stat_of(static_cast<pid_t>(pid))) out.push_back(std::move(*st));
  }
  ::closedir(dir);
  return out;
}

// The live (not zombie) processes whose process group is `pgid`.
[[nodiscard]] inline std::vector<ProcStat> live_members(pid_t pgid) {
  std::vector<ProcStat> out;
  for (ProcStat& st : all()) {
    if (st.pgrp == pgid && st.state != 'Z' && st.state != 'X') out.push_back(std::move(st));
  }
  return out;
}

// The processes whose parent is `parent`.
[[nodiscard]] inline std::vector<ProcStat> children_of(pid_t parent) {
  std::vector<ProcStat> out;
  for (ProcStat& st : all()) {
    if (st.ppid == parent) out.push_back(std::move(st));
  }
  return out;
}

// Polls `holds` every 10 ms until it is true or `bound` has passed; whether it held. The bound
// only keeps a broken test from hanging: callers give tens of seconds.
[[nodiscard]] inline bool eventually(const std::function<bool()>& holds,
                                     std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmora::testkit::procs
