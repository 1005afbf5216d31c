#include "orchestrator/run/verify.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/forensics/residue_ladder.h"
#include "pdf/doc/gc.h"
#include "types/utf8.h"

namespace velmora::engine::run::verify {
namespace {

namespace vf_action {
constexpr std::string_view kReredacted = "reredacted";
constexpr std::string_view kRasterizedRegion = "rasterized_region";
}  // namespace vf_action

// One place to repair: a rectangle a leak was read in.
struct VfEntry {
  std::string category;
  uint64_t page = 0;
  OcrRect rect;
};

using VfTried = std::map<uint64_t, std::vector<std::string>>;

// Where a leak was read. The report keeps the copies touching a bar and those away from every
// bar apart; both are places where the value can be read, so both are repaired.
std::vector<OcrRect> vf_own_rects(const verify_ocr::VerifyResult& leak) {
  std::vector<OcrRect> out = leak.under_bar;
  out.insert(out.end(), leak.survivors.begin(), leak.survivors.end());
  return out;
}

std::vector<VfEntry> vf_entries(const std::vector<verify_ocr::VerifyResult>& leaks) {
  std::vector<VfEntry> out;
  for (const verify_ocr::VerifyResult& leak : leaks) {
    for (const OcrRect& r : vf_own_rects(leak)) out.push_back({leak.category, leak.page, r});
  }
  return out;
}

residue::Repair vf_repair(const VfEntry& e, std::string_view act) {
  return residue::Repair{e.category, e.page + 1, std::string(act)};
}

void vf_all_pages_changed(PipelineCtx& ctx) {
  for (uint64_t page = 0; page < ctx.page_count; ++page) ctx.invalidate(page);
}

// Attempt 0: bars over every place, content under them removed, no line shrink. A failed
// painting is dropped: the next attempt works on the same report.
bool vf_repaint(PipelineCtx& ctx, const std::vector<VfEntry>& entries, VfTried& tried,
                std::vector<residue::Repair>& repairs) {
  std::vector<BarRequest> requests;
  requests.reserve(entries.size());
  for (const VfEntry& e : entries) {
    tried[e.page].emplace_back(vf_action::kReredacted);
    requests.push_back(BarRequest{.page = static_cast<uint32_t>(e.page),
                                  .x0 = e.rect[0],
                                  .y0 = e.rect[1],
                                  .x1 = e.rect[2],
                                  .y1 = e.rect[3],
                                  .shrink = 0});
  }
  constexpr uint8_t kRepaintMode = 1;
  const PaintCallback unchanged = [](const PaintRect&) {};
  if (!ctx.backend.paint_pages(ctx.doc, requests, kRepaintMode, false, unchanged)) return false;
  for (const VfEntry& e : entries) repairs.push_back(vf_repair(e, vf_action::kReredacted));
  vf_all_pages_changed(ctx);
  return true;
}

// Attempts 1 to 3: each place replaced by a rendered picture of it with the bar area black.
void vf_rasterize(PipelineCtx& ctx, std::string_view label, const std::vector<VfEntry>& entries,
                  VfTried& tried, std::vector<residue::Repair>& repairs) {
  const PureBackend& backend = ctx.backend;
  const std::optional<std::string> password = ctx.doc.password;
  // The page is rendered from a copy in a document of its own, so that the render never sees the
  // region half rewritten.
  const residue::PageRender render =
      [&backend, &password](const pdf::Document& doc,
                            uint32_t page) -> std::expected<std::string, EngineError> {
    PureDoc copy;
    copy.password = password;
    copy.doc = BorrowCell<pdf::Document>(pdf::Document(doc));
    auto png = backend.rasterize_page_png(copy, page, kRegionRenderDpi);
    if (!png) return std::unexpected(std::move(png).error());
    return std::move(png->png);
  };
  for (const VfEntry& e : entries) {
    tried[e.page].emplace_back(vf_action::kRasterizedRegion);
    std::expected<void, EngineError> done;
    {
      // begin_edit drops the cached serialization before the document changes.
      auto write = pure::begin_edit(ctx.doc);
      done = residue::rasterize_region(*write, static_cast<uint32_t>(e.page),
                                       e.rect,
                                       render);
    }
    if (done) {
      repairs.push_back(vf_repair(e, vf_action::kRasterizedRegion));
      continue;
    }
    fmt::print(stderr, "[{}] verify: rasterize region page {} failed: {}\n", label, e.page + 1,
               done.error().message());
    tried[e.page].emplace_back(residue::region_failure(done.error()));
  }
  vf_all_pages_changed(ctx);
}

bool vf_all_absent(const verify_ocr::VerifyReport& report) {
  return report.total == report.byte_absent;
}

std::string vf_describe(const verify_ocr::VerifyResult& leak, bool debug) {
  if (debug) return fmt::format("p{} {} [{}]", leak.page, debug_quote(leak.literal), leak.category);
  const size_t chars = types::utf8_length(types::to_utf8_lossy(leak.literal));
  return fmt::format("p{} [{}] ({} chars; set REDACT_NER_DEBUG=1 for the literal)", leak.page,
                     leak.category, chars);
}

std::vector<std::string> vf_tried_of(const VfTried& tried, uint64_t page) {
  const auto it = tried.find(page);
  std::vector<std::string> out = it == tried.end() ? std::vector<std::string>{} : it->second;
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<residue::Unresolved> vf_unresolved(const std::vector<verify_ocr::VerifyResult>& leaks,
                                               const VfTried& tried) {
  std::vector<residue::Unresolved> out;
  for (const verify_ocr::VerifyResult& leak : leaks) {
    const std::vector<std::string> steps = vf_tried_of(tried, leak.page);
    const std::vector<OcrRect> rects = vf_own_rects(leak);
    if (rects.empty()) {
      out.push_back(residue::Unresolved{leak.page + 1, leak.category, std::nullopt, "page", steps});
      continue;
    }
    for (const OcrRect& r : rects) {
      out.push_back(residue::Unresolved{leak.page + 1, leak.category,
                                        r, "page",
                                        steps});
    }
  }
  return out;
}

std::optional<std::string> vf_working_bytes(PipelineCtx& ctx, const WorkingSave& save) {
  if (save) {
    auto bytes = save(ctx.backend, ctx.doc);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  auto read = ctx.doc.doc.read();
  auto saved = pdf::gc::save_gc_bytes(*read);
  if (!saved) return std::nullopt;
  return std::move(saved->bytes);
}

EngineError vf_refusal(PipelineCtx& ctx, const verify_ocr::VerifyReport& report,
                       const VfTried& tried, const WorkingSave& save) {
  const std::vector<verify_ocr::VerifyResult> leaks = report.leaks();
  const bool debug = std::getenv("REDACT_NER_DEBUG") != nullptr;
  std::vector<std::string> described;
  described.reserve(leaks.size());
  for (const verify_ocr::VerifyResult& leak : leaks) described.push_back(vf_describe(leak, debug));
  EngineError refusal = EngineError::with_unresolved(
      vf_unresolved(leaks, tried),
      EngineError::plain(fmt::format(
          "verify-rasterizer FAILED — {} literal(s) still readable after redaction (LEAK): {}",
          leaks.size(), fmt::join(described, ", "))));
  return std::move(refusal).with_working(vf_working_bytes(ctx, save));
}

// The undetected values of the report that no repair covered: a repair bar (or a region made a
// picture) hides what lies under it as a painted bar does, though it is no painted record.
std::vector<verify_ocr::VerifyResult> vf_undetected(const verify_ocr::VerifyReport& report,
                                                    const std::vector<VfEntry>& repaired) {
  std::vector<verify_ocr::VerifyResult> out;
  for (const verify_ocr::VerifyResult& r : report.undetected) {
    const auto under_a_repair = [&](const OcrRect& box) {
      return std::any_of(repaired.begin(), repaired.end(), [&](const VfEntry& e) {
        return e.page == r.page && verify_ocr::touches_bar(box, e.rect);
      });
    };
    const bool covered = std::any_of(r.survivors.begin(), r.survivors.end(), under_a_repair);
    if (!covered) out.push_back(r);
  }
  return out;
}

// The refusal of a document whose re-read pages show values the run never found: they were not
// removed, and the run has no record to repair them from.
EngineError vf_undetected_refusal(PipelineCtx& ctx,
                                  const std::vector<verify_ocr::VerifyResult>& missed,
                                  const WorkingSave& save) {
  const bool debug = std::getenv("REDACT_NER_DEBUG") != nullptr;
  std::vector<std::string> described;
  std::vector<uint64_t> pages;
  described.reserve(missed.size());
  for (const verify_ocr::VerifyResult& r : missed) {
    described.push_back(vf_describe(r, debug));
    if (std::find(pages.begin(), pages.end(), r.page + 1) == pages.end())
      pages.push_back(r.page + 1);
  }
  EngineError refusal = EngineError::with_unresolved(
      vf_unresolved(missed, {}),
      EngineError::plain(fmt::format(
          "OCR_VERIFY_UNDETECTED: {} value(s) that the run did not detect can still be read on "
          "page(s) {} of the redacted output: {}; no output written",
          missed.size(), fmt::join(pages, ", "), fmt::join(described, ", "))));
  return std::move(refusal).with_working(vf_working_bytes(ctx, save));
}

}  // namespace

std::expected<std::optional<verify_ocr::VerifyReport>, EngineError> run_verify_rasterizer(
    PipelineCtx& ctx, bool verify, std::string_view doc_label) {
  return run_verify_rasterizer(ctx, verify, doc_label, WorkingSave{});
}

std::expected<std::optional<verify_ocr::VerifyReport>, EngineError> run_verify_rasterizer(
    PipelineCtx& ctx, bool verify, std::string_view doc_label, const WorkingSave& save) {
  if (!verify) return std::optional<verify_ocr::VerifyReport>{};
  auto report = verify_ocr::run(ctx);
  if (!report) return std::unexpected(std::move(report).error());

  VfTried tried;
  std::vector<residue::Repair> repairs;
  std::vector<VfEntry> repaired;
  for (int attempt = 0; attempt < kRepairAttempts; ++attempt) {
    if (vf_all_absent(*report)) break;
    const std::vector<VfEntry> entries = vf_entries(report->leaks());
    if (entries.empty()) break;
    repaired.insert(repaired.end(), entries.begin(), entries.end());
    if (attempt == 0) {
      if (!vf_repaint(ctx, entries, tried, repairs)) continue;
    } else {
      vf_rasterize(ctx, doc_label, entries, tried, repairs);
    }
    auto again = verify_ocr::run(ctx);
    if (!again) return std::unexpected(std::move(again).error());
    report = std::move(again);
  }

  const bool clean = vf_all_absent(*report);
  if (clean) {
    sort_repairs(repairs);
    report->repairs = std::move(repairs);
  }
  if (!report->scanned_pages.empty()) {
    fmt::print(stderr, "[{}] verify-rasterizer: {}/{} literals byte-absent on scanned page(s) [{}]\n",
               doc_label, report->byte_absent, report->total,
               fmt::join(report->scanned_pages, ", "));
  }
  if (!clean) return std::unexpected(vf_refusal(ctx, *report, tried, save));
  const std::vector<verify_ocr::VerifyResult> missed = vf_undetected(*report, repaired);
  if (!missed.empty()) {
    fmt::print(stderr,
               "[{}] verify-rasterizer: {} value(s) the run did not detect still readable\n",
               doc_label, missed.size());
    return std::unexpected(vf_undetected_refusal(ctx, missed, save));
  }
  report->undetected.clear();
  return std::optional<verify_ocr::VerifyReport>(std::move(*report));
}

bool qa_warn_switch(const char* value) {
  if (value == nullptr) return false;
  const std::string_view raw(value);
  if (!types::is_valid_utf8(raw)) return false;
  std::string word(types::trim_unicode_space(raw));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(word.empty() || word == "0" || word == "no" || word == "off" || word == "false");
}

std::expected<std::vector<QaFinding>, EngineError> collect_qa_flags(PipelineCtx& ctx,
                                                                     std::string_view doc_label) {
  std::vector<QaFinding> findings;
  if (qa_warn_switch(std::getenv("REDACT_QA_WARN"))) {
    auto warned = qa_warn::run(ctx);
    if (!warned) return std::unexpected(std::move(warned).error());
    if (!warned->empty()) {
      fmt::print(stderr, "[{}] qa-warn: {} read-only warning(s) emitted\n", doc_label,
                 warned->size());
    }
    findings = std::move(*warned);
  }
  for (uint64_t page : ctx.reverted_pages) findings.push_back(qa_warn::catastrophic_revert(page + 1));
  if (!ctx.reverted_pages.empty()) {
    fmt::print(stderr, "[{}] catastrophic-revert: {} page(s) restored to original — needs_review\n",
               doc_label, ctx.reverted_pages.size());
  }
  return findings;
}

void sort_repairs(std::vector<residue::Repair>& repairs) {
  std::stable_sort(repairs.begin(), repairs.end(),
                   [](const residue::Repair& a, const residue::Repair& b) {
                     return std::tie(a.category, a.page, a.action) <
                            std::tie(b.category, b.page, b.action);
                   });
  repairs.erase(std::unique(repairs.begin(), repairs.end()), repairs.end());
}

}  // namespace velmora::engine::run::verify
