#include "orchestrator/entry/side_modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "core/similar/similar_request.h"
#include "core/terms/term_request.h"
#include "core/wirejson/reader.h"
#include "orchestrator/entry/preflight.h"
#include "orchestrator/entry/protocol_out.h"
#include "orchestrator/imagetier/apply_mode.h"
#include "orchestrator/imagetier/imageapply.h"
#include "types/utf8.h"

namespace velmora::engine {

EngineError mode_not_available(std::string_view mode) {
  return EngineError::plain(
      fmt::format("NOT_IMPLEMENTED: {} is not available in this build", mode));
}

namespace {

// The request file as text. A file past the reader's size limit is read only one byte past it, so
// the reader refuses it without the whole file in memory.
std::expected<std::string, IoError> query_read_request(const std::string& path) {
  auto read = preflight::read_at_most(path, core::wirejson::kMaxRequestBytes);
  if (!read) return std::unexpected(std::move(read).error());
  std::string text = std::move(*read);
  if (!types::is_valid_utf8(text)) {
    return std::unexpected(IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                                   "stream did not contain valid UTF-8"));
  }
  return text;
}

void query_err_line(std::FILE* err, const std::string& line) {
  std::fputs(line.c_str(), err);
  std::fputc('\n', err);
  std::fflush(err);
}

using QueryService = std::function<std::expected<std::string, std::string>(std::string_view)>;

int query_run(std::string_view name, const QueryService& service, const std::string& path,
              std::FILE* out, std::FILE* err) {
  auto text = query_read_request(path);
  if (!text) {
    query_err_line(err, fmt::format("failed to read {} spec: {}", name, text.error().text()));
    return 2;
  }
  auto answer = service(*text);
  if (!answer) {
    query_err_line(err, fmt::format("{}: {}", name, answer.error()));
    return 2;
  }
  answer->push_back('\n');
  errno = 0;
  const bool written = std::fwrite(answer->data(), 1, answer->size(), out) == answer->size() &&
                       std::fflush(out) == 0;
  if (!written) {
    const int code = errno != 0 ? errno : EIO;
    query_err_line(err, fmt::format("{}: could not write the answer: {}", name,
                                    IoError::from_errno(code).text()));
    return 1;
  }
  return 0;
}

}  // namespace

namespace similar {
SideModeResult run(const std::string& spec_path, std::FILE* out, std::FILE* err) {
  return query_run("similar", core::similar::run_spec_json, spec_path, out, err);
}
SideModeResult run(const std::string& spec_path) {
  return run(spec_path, protocol_out::stream(), stderr);
}
}  // namespace similar

namespace term_index {
SideModeResult run(const std::string& spec_path, std::FILE* out, std::FILE* err) {
  return query_run("term-index", core::terms::run_spec_json, spec_path, out, err);
}
SideModeResult run(const std::string& spec_path) {
  return run(spec_path, protocol_out::stream(), stderr);
}
}  // namespace term_index

namespace apply_rects {
SideModeResult run(const std::string& edits_path, std::FILE* out, std::FILE* err) {
  return run_mode(edits_path, out, err);
}
SideModeResult run(const std::string& edits_path) {
  return run(edits_path, protocol_out::stream(), stderr);
}
}  // namespace apply_rects

namespace imageapply {
SideModeResult run(const std::string& edits_path, std::FILE* out, std::FILE* err) {
  return run_mode(edits_path, out, err);
}
SideModeResult run(const std::string& edits_path) {
  return run(edits_path, protocol_out::stream(), stderr);
}
}  // namespace imageapply

}  // namespace velmora::engine
