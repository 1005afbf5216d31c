// The one entry for redacting a file: run options in, an outcome or an
// engine error out. The command line and the job server call
// run::run_redaction; what happens inside (the PDF road, the image tier)
// belongs to the run driver's own modules.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/backend/query_types.h"
#include "orchestrator/detect/detect_config.h"
#include "orchestrator/entry/cancel.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/entry/voice_event.h"
#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine {

// A read-only quality finding of the run; any one marks the file as
// needing review.
struct QaFinding {
  std::string check_name;
  std::string severity;
  std::string message;
  uint64_t page_num = 0;  // counted from 1
  friend bool operator==(const QaFinding&, const QaFinding&) = default;
};

// Set by the image tier for low-resolution pictures; the PDF road never does.
struct QualityWarning {
  std::string kind;
  std::string message;
  uint32_t effective_dpi = 0;
};

// Run options of one file. Owned by the caller, read by the run.
struct Options {
  std::string input;
  std::string output;
  std::string helper;
  detect::DetectConfig detect;
  std::vector<uint32_t> flatten_pages;  // page indexes from 0
  std::optional<std::string> dump_rects;
  std::optional<std::string> dump_verify;
  std::optional<std::string> password;
  std::optional<std::string> image_work_root;
  std::optional<std::string> review_work_root;
  BudgetLimits budget;
  std::function<void(float)> progress;           // empty when absent
  std::function<void(const VoiceEvent&)> voice;  // empty when absent
  CancelToken cancel;
  uint32_t dpi = 200;
  bool ocr = true;
  bool verify = true;
  bool tokenize = false;
  bool detect_only = false;
  bool tier1_detect = false;
  // Keeps the person model's spare sessions once the run is done with the model. A server that
  // runs file after file sets it, so that the next file's read-ahead finds them built; a
  // one-shot run lets them go before the save, which holds the most of its own.
  bool keep_model_spares = false;
};

// The result of a successful run.
struct RedactionOutcome {
  std::optional<uint64_t> verify_total;
  std::optional<uint64_t> verify_byte_absent;
  std::string doc;
  std::vector<uint32_t> scanned_pages;
  std::vector<QaFinding> qa_flags;
  std::vector<residue::Repair> repairs;
  std::optional<QualityWarning> quality_warning;
  std::optional<std::string> detect_only_report;
  std::optional<float> effective_ppi;
  uint64_t n_pages = 0;
  uint64_t n_detections = 0;
  uint64_t n_painted = 0;
  std::map<uint32_t, uint64_t> ocr_page_words;
};

namespace run {

using RunResult = std::expected<RedactionOutcome, EngineError>;
// The shape of run_redaction, so that callers can be handed another runner
// (tests inject a double through it).
using Runner = std::function<RunResult(const Options&)>;

// Redacts one file on the calling thread: refuses at once an input or a
// destination the run could not use (preflight), arms the thread's document
// budget (disarmed on every way out), routes images to the image tier and PDFs to
// the PDF road, then settles the review copy. Panics propagate to the
// caller's guard.
[[nodiscard]] RunResult run_redaction(const Options& opts);

// The PDF road for one document: open, detect, paint, run the document passes, scrub, verify,
// save to bytes, prove the bytes clean and only then write `output` atomically. `dump_rects`
// names the rectangle dump; `literal_sink`, when given, receives every distinct detected value
// (trimmed) in detection order: the image tier uses it to check the picture it rebuilds.
[[nodiscard]] RunResult run_pdf_redaction(const Options& opts, const std::string& input,
                                          const std::string& output,
                                          const std::optional<std::string>& dump_rects,
                                          std::vector<std::string>* literal_sink);

// Image regions of text pages that OCR reads: none of a scanned page, none weighing below
// kMinRegionWeight, per page the kMaxRegionsPerPage heaviest (equal weights keep their order),
// then every run of outlined text of the page, whatever its weight.
inline constexpr float kMinRegionWeight = 0.05F;
inline constexpr size_t kMaxRegionsPerPage = 6;
using RegionTargets = std::map<uint32_t, std::vector<OcrRect>>;
[[nodiscard]] RegionTargets image_region_map(std::span<const ImageRegion> regions,
                                             const std::set<uint32_t>& scanned);

// The spine's progress measure: a page weighs 1, a page read by OCR (scanned, or with image
// regions) 4.
[[nodiscard]] float total_page_weight(uint64_t page_count, const std::set<uint32_t>& scanned,
                                      const RegionTargets& regions);

// The document label: the input's last path component when it is an
// ordinary name (invalid UTF-8 replaced), otherwise the whole input text.
[[nodiscard]] std::string document_label(const std::string& input);

}  // namespace run
}  // namespace velmora::engine
