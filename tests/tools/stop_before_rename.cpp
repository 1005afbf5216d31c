// Preloaded into the engine by the output-file process tests: renaming one of the engine's
// temporaries first stops the whole process (SIGSTOP), so that a test meets the run with its
// temporary on disk and its output not yet in place, at the same point on every run however busy
// the machine is. Everything else goes to the C library's rename unchanged.
#include <dlfcn.h>

#include <csignal>
#include <cstring>

namespace {

using RenameFn = int (*)(const char*, const char*);

RenameFn next_rename() {
  static const auto next = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
  return next;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (from != nullptr && std::strstr(from, ".velmora-tmp-") != nullptr) (void)std::raise(SIGSTOP);
  return next_rename()(from, to);
}
