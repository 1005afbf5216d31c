// Panics: internal failures (a broken invariant, an escaped library exception) that must not take the
// engine down. Raising records per-thread texts and one "##ENGINE_PANIC##" crash line on standard error;
// catch_panic stops the failure at a document or side-mode boundary and turns it into an EngineError.
// Reporting that error (status JSON, file-done event, failure line) is left to the callers.
#pragma once

#include <concepts>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"

namespace velmora::engine {

// The engine's version text, as the crash record and the job server's ready event carry it.
inline constexpr std::string_view kEngineVersion = "1.0.8";

// The exception that carries a panic from its raise point to the nearest guard. Raise it only through
// VELMORA_PANIC (or raise_panic), which runs the hook before unwinding starts so that the crash record
// shows the stack of the failure point, not of the guard.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::string file, unsigned line, bool hook_ran)
      : message_(std::move(message)), file_(std::move(file)), line_(line), hook_ran_(hook_ran) {}

  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::string& file() const { return file_; }
  [[nodiscard]] unsigned line() const { return line_; }
  // "file:line", the form the slots and the crash record use.
  [[nodiscard]] std::string location() const;
  // False only for a Panic thrown by hand; the guard then runs the hook itself.
  [[nodiscard]] bool hook_ran() const { return hook_ran_; }

 private:
  std::string message_;
  std::string file_;
  unsigned line_ = 0;
  bool hook_ran_ = false;
};

// Runs the hook on the calling thread (slots and crash record), then throws Panic. Never returns.
[[noreturn]] void raise_panic(std::string message, const char* file, unsigned line);

// Raise a panic at this source line.
#define VELMORA_PANIC(msg) ::velmora::engine::raise_panic((msg), __FILE__, __LINE__)

// Element `index` of `items` (a vector, span, array or JSON array) for an index that comes from a
// file or a request. One past the end raises a panic at the caller's line, which the document's guard
// contains; the library's own check would end the whole process without a record.
template <class C>
[[nodiscard]] decltype(auto) checked_at(C& items, size_t index,
                                        std::source_location where = std::source_location::current()) {
  if (index >= items.size()) {
    raise_panic("index " + std::to_string(index) + " out of range for length " + std::to_string(items.size()),
                where.file_name(), where.line());
  }
  return items[index];
}

// Installs the process-wide hook state once (later calls do nothing): verbose when REDACT_NER_DEBUG is set
// (any value, also empty) or when VELMORA_BACKTRACE is set to anything but "" or "0" (this engine's
// backtrace switch); verbose panics also print a readable report with the stack to standard error.
// It also installs a terminate handler so that an exception escaping every guard (a reader thread, the
// server loop) still leaves its crash record before the process ends. Never fails.
void install_panic_hook();

// Raises a panic with "REDACT_TEST_PANIC_ON_FILE fault injection" when that variable is set and equals,
// byte for byte, the last path component of `input` (when it is a normal name). Otherwise does nothing.
void maybe_test_panic(std::string_view input);

// Whether the fault-injection variable `variable` is set (valid UTF-8) and equals, byte for byte,
// the last path component of `input` (when it is a normal name): the test of the REDACT_TEST_*_ON_FILE
// switches. Never fails.
[[nodiscard]] bool test_switch_names(const char* variable, std::string_view input);

namespace panic_detail {

// The per-thread texts the hook writes and the guard takes.
struct Slots {
  std::optional<std::string> plain;
  std::optional<std::string> detailed;
};

// The hook's work for one panic: fills the calling thread's slots and writes the crash record.
// `location` is absent for a failure whose raise point is unknown (an escaped foreign exception):
// the plain slot then stays empty and the guard falls back to its location-free text.
void run_hook(std::string_view message, const std::optional<std::string>& location) noexcept;

// Empties / reads the calling thread's slots.
void clear_slots() noexcept;
[[nodiscard]] Slots current_slots();

// The guard's answer for a caught exception: runs the hook when nothing has for this failure yet,
// then builds Message from the slots (detailed with REDACT_NER_DEBUG, else plain; fallback
// "internal error during redaction (panic)"). Never fails.
[[nodiscard]] EngineError contain(std::exception_ptr failure) noexcept;

// The crash record line: "##ENGINE_PANIC##", the JSON object with keys in byte order, a line feed.
[[nodiscard]] std::string crash_record(std::string_view message, std::string_view location,
                                       const std::vector<std::string>& frames);

// The innermost frames of the calling thread's stack (at most `limit`), innermost first, without the
// panic machinery's own frames. Never fails; unnamed frames read "module+0xoffset".
[[nodiscard]] std::vector<std::string> capture_frames(size_t limit);

template <class R>
struct CatchResultOf {
  using type = std::expected<R, EngineError>;
};
template <class T>
struct CatchResultOf<std::expected<T, EngineError>> {
  using type = std::expected<T, EngineError>;
};

}  // namespace panic_detail

// Most frame names a crash record carries: enough to find the failing function and its callers, small
// enough that the record stays one short line.
inline constexpr size_t kMaxCrashFrames = 24;

// What catch_panic returns for work returning R: R's own std::expected when R already is
// std::expected<T, EngineError>, else std::expected<R, EngineError>.
template <class F>
using CatchResult = typename panic_detail::CatchResultOf<std::invoke_result_t<F&>>::type;

// Runs `work` under the panic guard: empties this thread's slots, runs it, and returns its result; any
// exception it lets escape (Panic, a std::exception, anything else) becomes the Message error described
// at panic_detail::contain. The error shows only the failure's location unless REDACT_NER_DEBUG is set,
// because a panic message can hold document content.
template <class F>
[[nodiscard]] CatchResult<F> catch_panic(F&& work) {
  panic_detail::clear_slots();
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      std::invoke(work);
      return {};
    } else {
      return std::invoke(work);
    }
  } catch (...) {
    return std::unexpected(panic_detail::contain(std::current_exception()));
  }
}

}  // namespace velmora::engine
