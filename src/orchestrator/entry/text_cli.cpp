#include "orchestrator/entry/text_cli.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orchestrator/entry/json_depth.h"
#include "orchestrator/entry/protocol_out.h"
#include "orchestrator/entry/side_modes.h"
#include "orchestrator/entry/text_redact.h"
#include "types/utf8.h"

namespace velmora::engine::text_cli {
namespace {

using json = nlohmann::json;
using text_redact::TextCtx;

constexpr std::string_view kTextEngineVersion = "1.0.8";

// A request is a flat object; nesting this deep is no request, and building it would only cost
// memory and recursion in every later copy of the value (the job protocol's limit).
constexpr int kTextRequestMaxDepth = 128;

using TextClock = std::chrono::steady_clock;

// Milliseconds since `since`, never negative; a value that is not finite becomes null.
json text_cli_ms_since(TextClock::time_point since) {
  const double ms = std::chrono::duration<double, std::milli>(TextClock::now() - since).count();
  if (!std::isfinite(ms)) return nullptr;
  return ms < 0 ? 0.0 : ms;
}

void text_cli_err(std::FILE* err, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), err);
  std::fputc('\n', err);
  std::fflush(err);
}

// The answer fields of one redaction: tokenized, map, counts_by_category and engine_ms.
json text_cli_answer(const text_redact::TextRedaction& r, json engine_ms) {
  json map = json::array();
  for (const auto& e : r.map)
    map.push_back({{"category", e.category}, {"original", e.original}, {"token", e.token}});
  json counts = json::object();
  for (const auto& [type, n] : r.counts_by_category) counts[type] = n;
  return {{"tokenized", r.tokenized},
          {"map", std::move(map)},
          {"counts_by_category", std::move(counts)},
          {"engine_ms", std::move(engine_ms)}};
}

json text_cli_error(std::string text, json id) {
  return {{"error", std::move(text)}, {"id", std::move(id)}};
}

// All of `in`, or the read error's text.
std::expected<std::string, std::string> text_cli_read_all(std::FILE* in) {
  std::string data;
  char chunk[1 << 16];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, in);
    data.append(chunk, n);
    if (n == sizeof chunk) continue;
    if (std::ferror(in))
      return std::unexpected(IoError::from_errno(errno != 0 ? errno : EIO).text());
    return data;
  }
}

// One request line parsed, or the reader's description of what is wrong with it.
std::expected<json, std::string> text_cli_parse(std::string_view line) {
  try {
    return json::parse(line.begin(), line.end(), json_depth_limit(kTextRequestMaxDepth));
  } catch (const JsonTooDeep&) {
    return std::unexpected(fmt::format("nesting deeper than {} levels", kTextRequestMaxDepth));
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The state of one server: the current context and the streams.
class TextServer {
 public:
  TextServer(TextCtx ctx, std::FILE* out, std::FILE* err)
      : ctx_(std::move(ctx)), out_(out), err_(err) {}

  // Handles one line; false when the server must end with status 1 (a failed reset or a lost
  // answer: a client waiting for that answer would otherwise take the silence for success).
  bool handle(std::string_view line) {
    if (!types::is_valid_utf8(line))
      return answer(text_cli_error("bad json: line is not valid UTF-8", nullptr));
    if (types::trim_unicode_space(line).empty()) return true;
    auto request = text_cli_parse(line);
    if (!request)
      return answer(text_cli_error(fmt::format("bad json: {}", request.error()), nullptr));
    const json& req = *request;
    json id = nullptr;
    if (req.is_object()) {
      if (const auto it = req.find("id"); it != req.end()) id = *it;
      if (const auto it = req.find("reset");
          it != req.end() && it->is_boolean() && it->get<bool>()) {
        auto fresh = TextCtx::create();
        if (!fresh) {
          text_cli_err(err_, fmt::format("text-server: reset failed: {}", fresh.error().message()));
          (void)answer(text_cli_error(fresh.error().message(), std::move(id)));
          return false;
        }
        ctx_ = std::move(*fresh);
      }
    }
    const auto text = req.is_object() ? req.find("text") : req.end();
    if (!req.is_object() || text == req.end() || !text->is_string()) {
      return answer(text_cli_error("missing \"text\" string", std::move(id)));
    }
    const auto start = TextClock::now();
    auto result = text_redact::redact_text(text->get_ref<const std::string&>(), ctx_);
    if (!result) return answer(text_cli_error(result.error().message(), std::move(id)));
    json reply = text_cli_answer(*result, text_cli_ms_since(start));
    reply["id"] = std::move(id);
    return answer(reply);
  }

 private:
  // Writes one answer line; a failure is told on standard error and ends the server.
  bool answer(const json& value) {
    errno = 0;
    if (write_line(out_, value)) return true;
    text_cli_err(err_, fmt::format("text-server: write stdout: {}",
                                   IoError::from_errno(errno != 0 ? errno : EIO).text()));
    return false;
  }

  TextCtx ctx_;
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace

bool write_line(std::FILE* out, const json& value) {
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
         std::fputc('\n', out) != EOF && std::fflush(out) == 0;
}

int run_once_on(std::FILE* in, std::FILE* out, std::FILE* err) {
  auto input = text_cli_read_all(in);
  if (input && !types::is_valid_utf8(*input))
    input = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!input) {
    text_cli_err(err, fmt::format("redact-text: stdin is not UTF-8 text: {}", input.error()));
    return 2;
  }
  auto ctx = TextCtx::create();
  if (!ctx) {
    text_cli_err(err, fmt::format("redact-text: {}", ctx.error().message()));
    return 1;
  }
  const auto start = TextClock::now();
  auto result = text_redact::redact_text(*input, *ctx);
  if (!result) {
    text_cli_err(err, fmt::format("redact-text: {}", result.error().message()));
    return 1;
  }
  json answer = text_cli_answer(*result, text_cli_ms_since(start));
  answer["engine_version"] = kTextEngineVersion;
  return write_line(out, answer) ? 0 : 1;
}

int run_server_on(std::FILE* in, std::FILE* out, std::FILE* err) {
  const auto start = TextClock::now();
  auto ctx = TextCtx::create();
  if (!ctx) {
    (void)write_line(out, {{"error", ctx.error().message()}, {"ready", false}});
    text_cli_err(err, fmt::format("text-server: {}", ctx.error().message()));
    return 1;
  }
  if (!write_line(out, {{"engine_version", kTextEngineVersion},
                        {"load_ms", text_cli_ms_since(start)},
                        {"ready", true}})) {
    return 1;
  }
  TextServer server(std::move(*ctx), out, err);
  std::unique_ptr<char, decltype(&std::free)> buf(nullptr, &std::free);
  size_t cap = 0;
  for (;;) {
    char* raw = buf.release();
    errno = 0;
    const ssize_t n = ::getline(&raw, &cap, in);
    buf.reset(raw);
    if (n < 0) {
      if (!std::ferror(in)) return 0;
      text_cli_err(err, fmt::format("text-server: read stdin: {}",
                                    IoError::from_errno(errno != 0 ? errno : EIO).text()));
      return 1;
    }
    std::string_view line(buf.get(), static_cast<size_t>(n));
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (!server.handle(line)) return 1;
  }
}

}  // namespace velmora::engine::text_cli

namespace velmora::engine {
namespace text_cli {
SideModeResult run_once() { return run_once_on(stdin, protocol_out::stream(), stderr); }
SideModeResult run_server() { return run_server_on(stdin, protocol_out::stream(), stderr); }
}  // namespace text_cli
}  // namespace velmora::engine
