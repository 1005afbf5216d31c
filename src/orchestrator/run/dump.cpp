// The dump files are read by people chasing a missed or surplus bar, so they show the values
// themselves; that is why they are created private and never through a planted link.
#include "orchestrator/run/dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/json_float.h"
#include "orchestrator/ocr/verify_ocr.h"

namespace velmora::engine::run::dump {

namespace {

using DumpJson = nlohmann::ordered_json;

constexpr int kDumpIndent = 2;
// Used twice: open gives it to a new file, where the umask can only clear bits, and the mode found
// afterwards is compared with it, so a file that already existed as 0644 is brought to 0600 too.
constexpr mode_t kDumpMode = 0600;

std::expected<std::string, EngineError> dump_pretty(const DumpJson& j, std::string_view what) {
  // The JSON writer reports failure by throwing, while both serializers return std::expected, so
  // the exception is turned into an error value here.
  try {
    return j.dump(kDumpIndent, ' ', false, DumpJson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(EngineError::message(e.what()).context(std::string(what)));
  }
}

// Closes on every way out, so an error path never leaks the descriptor.
struct DumpFd {
  // -1 means no descriptor is held; the destructor relies on it after a failed open and after the
  // explicit close in write_private_file.
  int fd = -1;
  DumpFd() = default;
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in the meantime.
  DumpFd(const DumpFd&) = delete;
  DumpFd& operator=(const DumpFd&) = delete;
  ~DumpFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

DumpFile dump_file_of(std::string_view label, const PipelineCtx& ctx) {
  DumpFile file;
  file.doc = std::string(label);
  file.detections.reserve(ctx.detections.size());
  // Page numbers are copied as the context holds them, counted from 0, so a detection on the first
  // page shows as page 0.
  for (const PipelineDetection& d : ctx.detections)
    file.detections.push_back(DumpDetection{d.page, d.text, d.category, d.byte_start, d.byte_end});
  file.painted_rects.reserve(ctx.painted.size());
  for (const PaintedRect& r : ctx.painted)
    file.painted_rects.push_back(
        DumpPaintedRect{r.page, r.x0, r.y0, r.x1, r.y1, r.text, r.category});
  return file;
}

VerifyDump verify_dump_of(const verify_ocr::VerifyReport& report) {
  VerifyDump dump;
  dump.scanned_pages = report.scanned_pages;
  // Both totals are taken from the report, not recounted from the results copied below.
  dump.total = report.total;
  dump.byte_absent = report.byte_absent;
  dump.results.reserve(report.results.size());
  for (const verify_ocr::VerifyResult& r : report.results)
    dump.results.push_back(
        VerifyDumpResult{r.page, r.literal, r.category, r.byte_absent_after_redaction});
  return dump;
}

std::expected<std::string, EngineError> serialize_dump(const DumpFile& file) {
  // Starting from an explicit array makes a run without detections print [] rather than null.
  DumpJson detections = DumpJson::array();
  for (const DumpDetection& d : file.detections) {
    DumpJson j = DumpJson::object();
    j["page"] = d.page;
    j["text"] = d.text;
    j["category"] = d.category;
    j["byte_start"] = d.byte_start;
    j["byte_end"] = d.byte_end;
    detections.push_back(std::move(j));
  }
  DumpJson rects = DumpJson::array();
  for (const DumpPaintedRect& r : file.painted_rects) {
    DumpJson j = DumpJson::object();
    j["page"] = r.page;
    // A float assigned directly would be widened to double, and 0.1F would then print as
    // 0.10000000149011612.
    j["x0"] = json_float::value(r.x0);
    j["y0"] = json_float::value(r.y0);
    j["x1"] = json_float::value(r.x1);
    j["y1"] = json_float::value(r.y1);
    j["text"] = r.text;
    j["category"] = r.category;
    rects.push_back(std::move(j));
  }
  DumpJson root = DumpJson::object();
  // The ordered JSON type keeps insertion order, so moving one of these assignments changes the
  // layout of the file.
  root["doc"] = file.doc;
  root["detections"] = std::move(detections);
  root["painted_rects"] = std::move(rects);
  return dump_pretty(root, "serialize dump");
}

std::expected<std::string, EngineError> serialize_verify(const VerifyDump& dump) {
  DumpJson results = DumpJson::array();
  for (const VerifyDumpResult& r : dump.results) {
    DumpJson j = DumpJson::object();
    j["page"] = r.page;
    j["literal"] = r.literal;
    j["category"] = r.category;
    j["byte_absent_after_redaction"] = r.byte_absent_after_redaction;
    results.push_back(std::move(j));
  }
  DumpJson root = DumpJson::object();
  root["scanned_pages"] = dump.scanned_pages;
  root["total"] = dump.total;
  root["byte_absent"] = dump.byte_absent;
  root["results"] = std::move(results);
  return dump_pretty(root, "serialize verify");
}

std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  // O_NONBLOCK keeps a FIFO planted at the path from hanging the run; the regular-file test
  // below refuses it (and a device) before anything is written.
  DumpFd out;
  out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  kDumpMode);
  if (out.fd < 0) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  // The checks go through the open descriptor rather than the path, so the file tested is the one
  // written even if the path is replaced meanwhile. The error is built from errno before the
  // destructor's close can overwrite it.
  if (::fstat(out.fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        IoError(std::make_error_code(std::errc::invalid_argument), "not a regular file"));
  // An existing file keeps its old mode through O_TRUNC; the values must not stay readable.
  if ((st.st_mode & 07777) != kDumpMode && ::fchmod(out.fd, kDumpMode) != 0)
    return std::unexpected(IoError::from_errno(errno));
  // One write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts at
  // offset 4096 with 5904 left. Empty input skips the loop and leaves an empty file.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted call wrote nothing, so done is unchanged and the same range is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    done += static_cast<size_t>(n);
  }
  // Closing by hand lets a write error that only surfaces at close reach the caller. The member is
  // reset first so that the destructor does not close the number again.
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, EngineError> write_dump(const std::filesystem::path& path,
                                            std::string_view label, const PipelineCtx& ctx) {
  // Serializing comes before opening, because the open truncates: a serialization error leaves an
  // earlier dump at this path intact.
  auto text = serialize_dump(dump_file_of(label, ctx));
  if (!text) return std::unexpected(std::move(text).error());
  auto written = write_private_file(path, *text);
  if (!written)
    return std::unexpected(EngineError(std::move(written).error())
                               .context(fmt::format("write dump {}", path.string())));
  return {};
}

std::expected<void, EngineError> write_verify_dump(const std::filesystem::path& path,
                                                   const VerifyDump& dump) {
  auto text = serialize_verify(dump);
  if (!text) return std::unexpected(std::move(text).error());
  auto written = write_private_file(path, *text);
  if (!written)
    return std::unexpected(EngineError(std::move(written).error())
                               .context(fmt::format("write verify dump {}", path.string())));
  return {};
}

std::expected<void, EngineError> write_verify_dump(const std::filesystem::path& path,
                                                   const verify_ocr::VerifyReport& report) {
  // The converted argument selects the VerifyDump overload above, so this is not a recursive call.
  return write_verify_dump(path, verify_dump_of(report));
}

void log_dump_failure(std::string_view label, const EngineError& error) {
  fmt::print(stderr, "[{}] warning: {}\n", label, error.message());
}

}  // namespace velmora::engine::run::dump
