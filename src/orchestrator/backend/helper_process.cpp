#include "orchestrator/backend/helper_process.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "types/utf8.h"

namespace velmora::engine::helper_process {

std::string bundle_relative_default(std::string_view name,
                                    const std::optional<std::filesystem::path>& exe) {
  if (exe && exe->has_parent_path()) {
    return types::to_utf8_lossy((exe->parent_path() / "_internal" / std::string(name)).string());
  }
  return fmt::format("_internal/{}", name);
}

std::string program_beside_engine(std::string_view name,
                                  const std::optional<std::filesystem::path>& exe) {
  if (exe && exe->has_parent_path()) {
    const auto dir = exe->parent_path();
    for (const auto& candidate : {dir / "_internal" / std::string(name), dir / std::string(name)}) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        return types::to_utf8_lossy(candidate.string());
      }
    }
  }
  return bundle_relative_default(name, exe);
}

std::string_view number_error(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "cannot parse integer from empty string";
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
  }
  return "number too large to fit in target type";
}

ScopedSigpipeBlock::ScopedSigpipeBlock() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_) == 0;
}

ScopedSigpipeBlock::~ScopedSigpipeBlock() {
  if (!blocked_) return;
  if (raised_ && !was_pending_) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace velmora::engine::helper_process
