// The pass table and the pass loop. The table is the one place the running order lives; the loop
// adds nothing to what a pass finds, it only guards, logs and reports progress around each one.
#include "orchestrator/run/pass_table.h"

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/entry/docbudget.h"
#include "orchestrator/forensics/annotsweep.h"
#include "orchestrator/forensics/autofix.h"
#include "orchestrator/forensics/leaksweep.h"
#include "orchestrator/forensics/signature.h"
#include "orchestrator/forensics/tagsweep.h"
#include "orchestrator/forensics/zipcont.h"
#include "orchestrator/labels/acctlabel.h"
#include "orchestrator/labels/addrbox.h"
#include "orchestrator/labels/doblabel.h"
#include "orchestrator/labels/fieldid.h"
#include "orchestrator/labels/idlabel.h"
#include "orchestrator/labels/namelabel.h"
#include "orchestrator/labels/ssnlabel.h"
#include "orchestrator/ocr/blindrescan.h"
#include "orchestrator/passes/bridge.h"
#include "orchestrator/passes/crossref.h"
#include "orchestrator/passes/nameblock.h"
#include "types/utf8.h"

namespace velmora::engine::run {
namespace {

constexpr PassTable kPassTableRows = {{
    {"zipcont", &zipcont::run},
    {"crossref", &crossref::run},
    {"leaksweep", &leaksweep::run},
    {"acctlabel", &acctlabel::run},
    {"idlabel", &idlabel::run},
    {"doblabel", &doblabel::run},
    {"ssnlabel", &ssnlabel::run},
    {"fieldid", &fieldid::run},
    {"namelabel", &namelabel::run},
    {"annotsweep", &annotsweep::run},
    {"tagsweep", &tagsweep::run},
    {"blindrescan", &blindrescan::run},
    // The label passes and the rescan found more; a second cross-reference spreads those too.
    {"crossref2", &crossref::run},
    {"nameblock", &nameblock::run},
    {"addrbox", &addrbox::run},
    {"bridge", &bridge::run},
    {"autofix", &autofix::run},
    {"signature", &signature::run},
}};

// The debug switches count as on when present, whatever their value.
bool passloop_env_present(const char* name) { return std::getenv(name) != nullptr; }

// One row: checkpoints, the pass, its line. The pass's error carries the row's name, so a
// failure in the second cross-reference says crossref2.
std::expected<PassReport, EngineError> passloop_run_row(PipelineCtx& ctx, const PassRow& row) {
  if (auto stop = ctx.check_cancelled(fmt::format("before pass {}", row.name)); !stop) {
    return std::unexpected(std::move(stop).error());
  }
  if (auto spent = docbudget::check(fmt::format("pass:{}", row.name)); !spent) {
    return std::unexpected(std::move(spent).error());
  }
  const std::string context = fmt::format("pass {}", row.name);
  if (row.run == nullptr) {
    // A table built without its function must not pass for a pass that found nothing.
    return std::unexpected(EngineError::plain(fmt::format("{}: no pass function", context)));
  }
  auto report = row.run(ctx);
  if (!report) return std::unexpected(std::move(report).error().context(context));
  return report;
}

void passloop_log_parity(const PipelineCtx& ctx, std::string_view doc, std::FILE* log) {
  const std::vector<const PaintedRect*> unbacked = ctx.unbacked_painted();
  if (unbacked.empty()) return;
  std::map<std::string, size_t> per_category;  // byte order of the category text
  for (const PaintedRect* rect : unbacked) ++per_category[rect->category];
  std::string list;
  for (const auto& [category, count] : per_category) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{}\u00D7{}", category, count);
  }
  fmt::print(log,
             "[{}] paint-record parity: {} painted rect(s) carry a literal no detection records "
             "(forensic/verify/gate cannot assert it): {}\n",
             doc, unbacked.size(), list);
}

void passloop_log_memo(const PipelineCtx& ctx, std::string_view doc, std::FILE* log) {
  const uint64_t elided = ctx.memo_calls > ctx.memo_misses ? ctx.memo_calls - ctx.memo_misses : 0;
  fmt::print(log, "[{}] detect_memo: {} detect_page calls, {} detector invocations, {} elided\n",
             doc, ctx.memo_calls, ctx.memo_misses, elided);
}

// The record's geometry and size only: debug output may be pasted into a bug report, and the
// text is the very value that was redacted.
void passloop_log_painted(const PipelineCtx& ctx, std::FILE* log) {
  for (const PaintedRect& rect : ctx.painted) {
    const size_t chars = types::is_valid_utf8(rect.text)
                             ? types::utf8_length(rect.text)
                             : types::utf8_length(types::to_utf8_lossy(rect.text));
    fmt::print(log, "paint(debug): p{} [{:.2f},{:.2f},{:.2f},{:.2f}] [{}] ({} chars)\n", rect.page,
               rect.x0, rect.y0, rect.x1, rect.y1, rect.category, chars);
  }
}

}  // namespace

const PassTable& pass_table() { return kPassTableRows; }

std::expected<void, EngineError> run_pass_loop(PipelineCtx& ctx, std::string_view doc,
                                               ProgressSender& progress,
                                               std::span<const PassRow> table, std::FILE* log) {
  for (size_t row = 0; row < table.size(); ++row) {
    auto report = passloop_run_row(ctx, table[row]);
    if (!report) return std::unexpected(std::move(report).error());
    fmt::print(log, "[{}] pass {}: +{} detections, +{} painted ({})\n", doc, table[row].name,
               report->detections_added, report->painted_added, report->summary);
    progress.send(progress_step(pass_progress_step(row)));
  }
  log_pass_diagnostics(ctx, doc, log);
  return {};
}

std::expected<void, EngineError> run_pass_loop(PipelineCtx& ctx, std::string_view doc,
                                               ProgressSender& progress) {
  return run_pass_loop(ctx, doc, progress, pass_table(), stderr);
}

void log_pass_diagnostics(const PipelineCtx& ctx, std::string_view doc, std::FILE* log) {
  passloop_log_parity(ctx, doc, log);
  if (passloop_env_present("REDACT_DETECT_MEMO_DEBUG")) passloop_log_memo(ctx, doc, log);
  if (passloop_env_present("REDACT_PAINT_DEBUG")) passloop_log_painted(ctx, log);
}

}  // namespace velmora::engine::run
