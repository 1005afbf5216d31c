// Hostile PDFs built in code: small files that unfold into far more work or memory than their size
// (content past the operator budget, inflation bombs, deep nesting, page floods, a huge declared
// image, self-drawing forms, a bomb inside an object stream, a long cross-reference chain). Each is
// a few hundred kilobytes at most; what the engine must do with them (refuse with a code, or
// redact) is for the tests and the kit's table to judge.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::testkit {

struct HostileFile {
  std::string name;   // file name, e.g. "over_budget_flate.pdf"
  std::string guard;  // which limit the file tests, in a few words
  std::string bytes;
};

// Every file of the kit, in a fixed order. Building them all takes about a second (most of it
// deflating the bombs). Never fails.
[[nodiscard]] std::vector<HostileFile> hostile_kit();
// The names of the kit's files in the same order, without making any: a test program that lists
// its cases by them starts in no time (making the bombs takes seconds, in every test process).
[[nodiscard]] std::vector<std::string> hostile_kit_names();
// The kit's file at `index` (in hostile_kit() order), made alone.
[[nodiscard]] HostileFile hostile_kit_file(size_t index);

// The code of a refusal's message: the first ": "-separated part (less a leading "[label] ") that
// is an upper-case code word ("OPEN_FAILED", "open x.pdf: DECOMPRESSION_LIMIT: ..."), or the
// fragment check's lead "fragcheck FAILED"; empty when the message carries no code.
[[nodiscard]] std::string refusal_code(std::string_view message);

// One run of the real engine on a file of the kit.
struct KitRun {
  std::string outcome;  // "ok", the refusal's code, or what went wrong ("uncoded", "exit 134")
  bool sound = false;   // ok, or a coded refusal with exit code 1 and no panic record
  std::string error;    // the status line's error, if any
  double seconds = 0;   // for the kit's table only; no test judges it
  long peak_rss_kib = 0;
};

// Writes `file` into the folder `dir` and runs the engine on it, OCR on or off (--no-ocr), with
// `env` (NAME=value entries) added to its environment.
[[nodiscard]] KitRun run_kit_file(const std::string& dir, const HostileFile& file, bool ocr,
                                  const std::vector<std::string>& env = {});

// Decoded size of the inflation bombs: twice the per-stream decode limit.
inline constexpr unsigned long long kHostileBombBytes = 256ULL << 20;

}  // namespace velmora::testkit
