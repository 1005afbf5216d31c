// The two debug files a run can be asked for: what it detected and painted ("--dump-rects") and
// the per-value result of the output verification ("--dump-verify"). Both hold the found values
// themselves, so they are private to the user (mode 0600) and never written through a symbolic
// link. When to write them, and that a failed dump must not undo a saved output, is left to the
// run driver: every function here returns its error instead of acting on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine {

namespace verify_ocr {
struct VerifyReport;
}

namespace run::dump {

struct DumpDetection {
  uint64_t page = 0;
  std::string text;
  std::string category;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
};

struct DumpPaintedRect {
  uint64_t page = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  std::string text;
  std::string category;
};

// Field order is the file's key order.
struct DumpFile {
  std::string doc;
  std::vector<DumpDetection> detections;
  std::vector<DumpPaintedRect> painted_rects;
};

struct VerifyDumpResult {
  uint64_t page = 0;
  std::string literal;
  std::string category;
  bool byte_absent_after_redaction = false;
};

// The fields of a verification report the file shows, in key order; a verification step with a
// report of its own fills this directly.
struct VerifyDump {
  std::vector<uint64_t> scanned_pages;
  uint64_t total = 0;
  uint64_t byte_absent = 0;
  std::vector<VerifyDumpResult> results;
};

// Copies of the context's detections and painted records, in their order.
[[nodiscard]] DumpFile dump_file_of(std::string_view label, const PipelineCtx& ctx);
[[nodiscard]] VerifyDump verify_dump_of(const verify_ocr::VerifyReport& report);

// Pretty JSON, two spaces per level, no line feed after the closing brace; floats in their shortest
// 32-bit form, null when not finite; bytes that are not UTF-8 replaced. Errors: the context
// "serialize dump" / "serialize verify" around the writer's message.
[[nodiscard]] std::expected<std::string, EngineError> serialize_dump(const DumpFile& file);
[[nodiscard]] std::expected<std::string, EngineError> serialize_verify(const VerifyDump& dump);

// Creates or truncates `path` as a regular file of mode 0600, refusing a symbolic link in the last
// component, and writes `bytes`. No temporary file, no sync: these are debug files.
[[nodiscard]] std::expected<void, IoError> write_private_file(const std::filesystem::path& path,
                                                              std::string_view bytes);

// The rectangle dump of the context. Errors: "serialize dump", or the context "write dump {path}"
// around the I/O error.
[[nodiscard]] std::expected<void, EngineError> write_dump(const std::filesystem::path& path,
                                                          std::string_view label,
                                                          const PipelineCtx& ctx);

// The verification dump. Errors: "serialize verify", or the context "write verify dump {path}"
// around the I/O error.
[[nodiscard]] std::expected<void, EngineError> write_verify_dump(const std::filesystem::path& path,
                                                                 const VerifyDump& dump);
[[nodiscard]] std::expected<void, EngineError> write_verify_dump(
    const std::filesystem::path& path, const verify_ocr::VerifyReport& report);

// The line a run writes instead of failing when a dump after the save could not be written:
// "[{label}] warning: {error}" on standard error. The saved output stays as it is.
void log_dump_failure(std::string_view label, const EngineError& error);

}  // namespace run::dump
}  // namespace velmora::engine
