#include "orchestrator/entry/panic.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/fatal_signal.h"
#include "orchestrator/entry/pathparts.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace {

constexpr std::string_view kPlainFallback = "internal error during redaction (panic)";
constexpr std::string_view kNonStringPayload = "<non-string panic payload>";
constexpr std::string_view kTestPanicMessage = "REDACT_TEST_PANIC_ON_FILE fault injection";

// backtrace() depth: the crash record's frames plus the machinery above them, with room to spare.
constexpr int kCaptureDepth = 64;

thread_local panic_detail::Slots t_slots;

std::atomic<bool> g_verbose{false};
std::once_flag g_install_once;
std::terminate_handler g_previous_terminate = nullptr;

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

// The source file as the project names it ("src/..." or "tests/..."), so records do not carry the
// build machine's checkout path.
std::string project_relative(const char* file) {
  std::string_view f = file ? file : "?";
  for (std::string_view root : {"/src/", "/tests/"}) {
    const size_t at = f.rfind(root);
    if (at != std::string_view::npos) return std::string(f.substr(at + 1));
  }
  return std::string(f);
}

std::string hex(uintptr_t v) { return fmt::format("0x{:x}", v); }

std::string frame_name(void* addr) {
  Dl_info info{};
  if (::dladdr(addr, &info) == 0) return hex(reinterpret_cast<uintptr_t>(addr));
  if (info.dli_sname != nullptr) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(info.dli_sname);
  }
  // A symbol the dynamic table does not export: the module and offset still let addr2line find it.
  const std::string module = info.dli_fname ? std::string(pathparts::file_name(info.dli_fname).value_or("?")) : "?";
  const auto offset = reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  return module + "+" + hex(offset);
}

std::vector<std::string> names_of(void* const* addrs, int n, int first, size_t limit) {
  std::vector<std::string> out;
  for (int i = first; i < n && out.size() < limit; ++i) out.push_back(frame_name(addrs[i]));
  return out;
}

// `skip` counts the frames between the caller of interest and this function.
[[gnu::noinline]] std::vector<std::string> frames_skipping(size_t limit, int skip) {
  void* addrs[kCaptureDepth];
  const int n = ::backtrace(addrs, kCaptureDepth);
  return names_of(addrs, n, 1 + skip, limit);
}

void write_stderr(std::string_view text) {
  ssize_t r = 0;
  do {
    r = ::write(STDERR_FILENO, text.data(), text.size());
  } while (r < 0 && errno == EINTR);
}

// The readable report of a verbose hook, in place of a platform crash report.
void write_verbose_report(std::string_view message, std::string_view location,
                          const std::vector<std::string>& frames) {
  std::string out = fmt::format("velmora-engine: panicked at {}:\n{}\nstack backtrace:\n", location, message);
  for (size_t i = 0; i < frames.size(); ++i) out += fmt::format("{:>4}: {}\n", i, frames[i]);
  write_stderr(out);
}

// The hook proper; `skip` counts frames between the failure point and this function.
[[gnu::noinline]] void hook(std::string_view message, const std::optional<std::string>& location,
                            int skip) noexcept {
  try {
    const std::string where = location.value_or("unknown");
    if (location) {
      t_slots.plain = fmt::format("internal error during redaction (panic at {})", *location);
      t_slots.detailed = fmt::format("{} (at {})", message, *location);
    } else {
      t_slots.plain.reset();
      t_slots.detailed = std::string(message);
    }
    const auto frames = frames_skipping(kMaxCrashFrames, skip + 1);
    write_stderr(panic_detail::crash_record(message, where, frames));
    if (g_verbose.load()) write_verbose_report(message, where, frames);
  } catch (...) {
    // The hook never fails: a record that cannot be built or written is dropped.
  }
}

// Runs the hook for a failure that escaped without one (a foreign exception, a Panic thrown by hand).
void hook_for(const std::exception_ptr& failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    if (!p.hook_ran()) {
      hook(p.message(), p.location(), 1);
    } else if (!t_slots.plain && !t_slots.detailed) {
      // Raised on another thread and carried here: the record is written, only the slots are missing.
      t_slots.plain = fmt::format("internal error during redaction (panic at {})", p.location());
      t_slots.detailed = fmt::format("{} (at {})", p.message(), p.location());
    }
  } catch (const std::exception& e) {
    hook(e.what(), std::nullopt, 1);
  } catch (...) {
    hook(kNonStringPayload, std::nullopt, 1);
  }
}

[[noreturn]] void on_terminate() {
  if (auto failure = std::current_exception()) {
    hook_for(failure);
    // The abort below reaches the fatal-signal handler, which would write a second record.
    fatal_signal::note_record_written();
  }
  if (g_verbose.load() && g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string Panic::location() const { return fmt::format("{}:{}", file_, line_); }

void raise_panic(std::string message, const char* file, unsigned line) {
  Panic p(std::move(message), project_relative(file), line, true);
  hook(p.message(), p.location(), 1);
  throw p;
}

void install_panic_hook() {
  std::call_once(g_install_once, [] {
    const char* bt = std::getenv("VELMORA_BACKTRACE");
    const bool backtrace_switch = bt != nullptr && std::string_view(bt) != "" && std::string_view(bt) != "0";
    g_verbose.store(env_present("REDACT_NER_DEBUG") || backtrace_switch);
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

bool test_switch_names(const char* variable, std::string_view input) {
  const char* target = std::getenv(variable);
  if (target == nullptr || !types::is_valid_utf8(target)) return false;
  const auto name = pathparts::file_name(input);
  return name && *name == target;
}

void maybe_test_panic(std::string_view input) {
  if (test_switch_names("REDACT_TEST_PANIC_ON_FILE", input)) VELMORA_PANIC(std::string(kTestPanicMessage));
}

namespace panic_detail {

void run_hook(std::string_view message, const std::optional<std::string>& location) noexcept {
  hook(message, location, 1);
}

void clear_slots() noexcept {
  t_slots.plain.reset();
  t_slots.detailed.reset();
}

Slots current_slots() { return t_slots; }

EngineError contain(std::exception_ptr failure) noexcept {
  hook_for(failure);
  std::optional<std::string> taken =
      env_present("REDACT_NER_DEBUG") ? std::move(t_slots.detailed) : std::move(t_slots.plain);
  clear_slots();
  return EngineError::plain(taken.value_or(std::string(kPlainFallback)));
}

std::string crash_record(std::string_view message, std::string_view location,
                         const std::vector<std::string>& frames) {
  // nlohmann::json keeps object keys sorted, which is the byte order the record promises.
  nlohmann::json record;
  record["engine_version"] = kEngineVersion;
  record["frames"] = frames;
  record["kind"] = "engine_panic";
  record["location"] = location;
  record["message"] = message;
  return "##ENGINE_PANIC##" + record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

[[gnu::noinline]] std::vector<std::string> capture_frames(size_t limit) {
  void* addrs[kCaptureDepth];
  const int n = ::backtrace(addrs, kCaptureDepth);
  return names_of(addrs, n, 1, limit);
}

}  // namespace panic_detail

}  // namespace velmora::engine
