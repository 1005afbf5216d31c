// Fuzz harness of the job server's command reader: the input is written to
// the server's standard input as it stands (line feeds split it into
// commands), and the server runs with a runner that succeeds at once.
// Every event line must be one JSON object ending in a line feed, and a
// password given as "password":"..." must never come back in an answer.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/bin/velmora_engine/json_protocol.h"

namespace {

using namespace velmora::engine;

// Below a pipe's capacity, so the whole input is written before the server
// starts and nothing can wait on a reader that stopped early.
constexpr size_t kMaxJobInput = 60000;
constexpr std::string_view kSecret = "s3cr3t-pw";
constexpr std::string_view kSecretField = "\"password\":\"s3cr3t-pw";

class CollectSink final : public json_protocol::Sink {
 public:
  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

size_t count_of(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

run::RunResult instant_run(const Options& opts) {
  RedactionOutcome outcome;
  outcome.n_pages = 1;
  outcome.doc = opts.input;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxJobInput) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fds[1], data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  auto sink = std::make_shared<CollectSink>();
  (void)json_protocol::serve_on(fds[0], sink, instant_run);

  // The password is only checked where every copy of it stands as that field's value.
  const bool secret_is_password = count_of(input, kSecret) == count_of(input, kSecretField);
  for (const std::string& line : sink->lines()) {
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) std::abort();
    if (secret_is_password && line.find(kSecret) != std::string::npos) std::abort();
  }
  return 0;
}
