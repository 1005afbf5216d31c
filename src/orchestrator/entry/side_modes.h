// The side modes the engine program can be started in besides redaction and the job server: the
// editor's queries, the edits modes, plain-text redaction and the word dump. Modes whose services
// are not in this build refuse with a coded NOT_IMPLEMENTED error; the others are answered by their
// own modules.
#pragma once

#include <cstdio>
#include <expected>
#include <optional>
#include <string>

#include "orchestrator/entry/error.h"

namespace velmora::engine {

// Each mode returns its own exit code, or an error that the entry reports as "{mode} failed: {}"
// with exit code 1, exactly as it reports a panic of the mode.
using SideModeResult = std::expected<int, EngineError>;

// The two query modes read the request file whole (as UTF-8, before anything else), hand its text
// to their service and write the answer and a line feed to `out` (exit 0), or one line to `err`:
// "failed to read {name} spec: {}" (exit 2), "{name}: {}" with the service's refusal (exit 2), or
// "{name}: could not write the answer: {}" (exit 1). Nothing reaches `out` unless the answer does.
namespace similar {
// "--similar <spec.json>": other places that match a selected text or area.
[[nodiscard]] SideModeResult run(const std::string& spec_path, std::FILE* out,
                                 std::FILE* err = stderr);
[[nodiscard]] SideModeResult run(const std::string& spec_path);
}  // namespace similar

namespace term_index {
// "--term-index <spec.json>": the folded list of redacted terms.
[[nodiscard]] SideModeResult run(const std::string& spec_path, std::FILE* out,
                                 std::FILE* err = stderr);
[[nodiscard]] SideModeResult run(const std::string& spec_path);
}  // namespace term_index

namespace apply_rects {
// "--apply-rects <edits.json>": user-edited rectangles applied to a PDF, with its own exit code
// and lines (apply_mode.h, run_mode).
[[nodiscard]] SideModeResult run(const std::string& edits_path, std::FILE* out,
                                 std::FILE* err = stderr);
[[nodiscard]] SideModeResult run(const std::string& edits_path);
}  // namespace apply_rects

namespace imageapply {
// "--apply-rects-image <edits.json>": user-edited rectangles applied to an image, with its own exit
// code and lines (imageapply.h, run_mode).
[[nodiscard]] SideModeResult run(const std::string& edits_path, std::FILE* out, std::FILE* err = stderr);
[[nodiscard]] SideModeResult run(const std::string& edits_path);
}  // namespace imageapply

// Built in text_cli.cpp.
namespace text_cli {
// "--redact-text": one text from standard input, one JSON line out.
[[nodiscard]] SideModeResult run_once();
// "--text-server": one JSON request per input line.
[[nodiscard]] SideModeResult run_server();
}  // namespace text_cli

namespace dump_words {
// "--dump-words <input.pdf>": every word of the PDF with its box, as one JSON text: one entry per
// page, in page order, in the editor packet's word-list format. With `ocr`, the words OCR reads on
// the scanned pages replace their text-layer words; a page OCR cannot read keeps them, with a
// "dump-words: page {} OCR failed: {}" line on standard error. Errors carry the context of the
// step that failed ("open {input}", "bake_document", "detect_scanned_pages", "spawn velmora-ocr").
// Built in dump_words.cpp.
[[nodiscard]] std::expected<std::string, EngineError> dump_words_json_opts(
    const std::string& input, const std::optional<std::string>& password, bool ocr);
}  // namespace dump_words

// The refusal of a mode that this build does not carry:
// "NOT_IMPLEMENTED: {mode} is not available in this build".
[[nodiscard]] EngineError mode_not_available(std::string_view mode);

}  // namespace velmora::engine
