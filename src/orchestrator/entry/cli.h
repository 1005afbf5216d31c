// The engine program's command line: picks the mode from the arguments, runs the one-shot redaction
// (parse, build the run options, run once under the panic guard, print one status JSON line) and the
// side modes' entries with their failure lines. The job server, the run itself and the side modes'
// services are left to their own modules; main only wires the real ones in.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/entry/output_guard.h"
#include "orchestrator/entry/protocol_out.h"
#include "orchestrator/entry/status.h"
#include "orchestrator/run/run.h"

namespace velmora::engine::cli {

// The program name of usage lines when the system passed none.
inline constexpr std::string_view kProgramName = "velmora-engine";

// The refusal of an argument list that is not UTF-8 throughout.
inline constexpr std::string_view kArgumentsNotUtf8 = "velmora-engine: arguments must be valid UTF-8";

enum class Mode {
  kUsage,            // not even a program name
  kJobServer,        // the program name alone, or "--json-protocol" anywhere after it
  kSimilar,          // "--similar <spec.json>"
  kTermIndex,        // "--term-index <spec.json>"
  kDumpWords,        // "--dump-words <input.pdf> ..."
  kApplyRects,       // "--apply-rects <edits.json>"
  kRedactText,       // "--redact-text"
  kTextServer,       // "--text-server"
  kApplyRectsImage,  // "--apply-rects-image <edits.json>"
  kOneShot,          // everything else
};

// The mode of an argument list whose first element is the program name; the first argument after it
// decides before a "--json-protocol" further on does. Arguments compare as whole byte strings.
[[nodiscard]] Mode choose_mode(const std::vector<std::string>& args);

// Where the command line reads and writes. The defaults are the process's own streams, the answer
// channel (protocol_out) standing for standard output.
struct Io {
  std::FILE* out = protocol_out::stream();
  std::FILE* err = stderr;
  // Reads the "--password-stdin" password; empty means password_stdin::read on descriptor 0.
  std::function<std::expected<std::string, EngineError>()> read_password;
};

// The usage text, every line ending in a line feed.
[[nodiscard]] std::string usage_text(std::string_view program);
void usage(std::string_view program, std::FILE* err);

// The top-level string "output_pdf" (or another key) of an edits file; none when the file cannot be
// read, is not a JSON object (or nests deeper than any edits file does), lacks the key or holds
// another type there. Never fails.
[[nodiscard]] std::optional<std::string> edits_output_string(const std::string& edits_path, std::string_view key);
[[nodiscard]] std::optional<std::string> apply_rects_output_path(const std::string& edits_path);

// Writes the success status line to `out` and flushes. Returns whether the write succeeded.
bool print_status_ok(const RedactionOutcome& outcome, std::string_view output_path, std::FILE* out);

// The path of the OCR helper when "--helper" is not given: a trusted REDACT_VELMORA_OCR_BIN, else
// "_internal/velmora-ocr" or "velmora-ocr" beside the engine (the first that is a regular file),
// else the "_internal" candidate even though it does not exist. Never fails.
[[nodiscard]] std::string default_helper_path();

// One document's run as every front end starts it: the test-panic hook with the input, then `runner`,
// both under the panic guard, so a panic becomes a Message error of this document only.
[[nodiscard]] run::RunResult run_guarded(const run::Runner& runner, const Options& opts);

// A parsed one-shot command line.
struct OneShot {
  Options options;
  bool password_stdin = false;
};

// "unknown option --no-orc (did you mean --no-ocr?)": the refusal of a word of two hyphens that is
// none of the one-shot options, with the nearest option when it is a likely slip.
[[nodiscard]] std::string unknown_option_message(std::string_view arg);

// The one-shot parse (steps up to the destination choice). A refusal carries the line for standard
// error (without its line feed), or asks for the usage text; every refusal exits 2.
struct Refusal {
  std::string text;
  bool usage = false;
};
[[nodiscard]] std::expected<OneShot, Refusal> parse_one_shot(const std::vector<std::string>& args);

// The one-shot redaction: parse, refuse a destination that is the input itself, read the password,
// run `runner` under the panic guard and print the status (or the detect-only report). A failed run
// removes the destination only when the run created or replaced it. Returns the exit code (0, 1, 2).
[[nodiscard]] int run_one_shot(const std::vector<std::string>& args, const run::Runner& runner, const Io& io);

// The side modes with their usage lines and failure lines ("{mode} failed: {}", exit 1).
[[nodiscard]] int run_side_mode(Mode mode, const std::vector<std::string>& args, const Io& io);

// What the program's entry wires in.
struct Entry {
  run::Runner runner;          // run::run_redaction in the program
  std::function<int()> serve;  // the JSON-lines job server
  Io io;
};

// The whole command line after process setup: refuses arguments that are not UTF-8 (exit 2), then
// runs the chosen mode and returns its exit code.
[[nodiscard]] int run_engine(const std::vector<std::string>& args, const Entry& entry);

}  // namespace velmora::engine::cli
