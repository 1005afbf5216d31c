// Save to bytes, scan and repair the bytes, prove one revision, write once. Every check works on
// the bytes in memory, so nothing reaches the output path before the last check has passed, and the
// atomic writer either puts the whole verified file there or leaves the old one.
#include "orchestrator/run/finish.h"

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/forensics/forensic_revision.h"
#include "orchestrator/forensics/residue_finalize.h"
#include "orchestrator/passes/pageindex.h"
#include "pdf/doc/gc.h"
#include "pdf/doc/outwrite.h"
#include "pdf/objmodel/loader.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace save {

std::expected<SavedBytes, EngineError> save_redacted_bytes(const PureDoc& doc) {
  auto read = doc.doc.read();
  auto out = pdf::gc::save_gc_bytes(*read);
  if (!out) return std::unexpected(EngineError(std::move(out).error()));
  if (out->report.warning) {
    fmt::print(stderr, "[save] WARN: output saved without encryption: {}\n", *out->report.warning);
  }
  return SavedBytes{std::move(out->bytes), SaveOutcome{std::move(out->report.plain_bytes)}};
}

}  // namespace save

namespace run::finish {

namespace {

// Renders a page of a copy of the document through the render helper, for the rasterizing rung.
std::expected<std::string, EngineError> finish_render_copy(const pdf::Document& doc,
                                                           uint32_t page) {
  PureDoc copy;
  copy.doc = BorrowCell<pdf::Document>(doc);
  auto raster = PureBackend().rasterize_page_png(copy, page, kRepairRenderDpi);
  if (!raster) return std::unexpected(std::move(raster).error());
  return std::move(raster->png);
}

// The working bytes of the first working-bytes wrapper on the chain that holds some.
std::optional<std::string> finish_working_bytes(const EngineError& error) {
  for (const EngineError* e = &error; e != nullptr; e = e->inner()) {
    const auto* working = e->get_if<EngineError::WithWorking>();
    if (working != nullptr && working->working) return *working->working;
  }
  return std::nullopt;
}

// A refusal of the scan, named for the document; the unresolved items and the working bytes
// travel on so that a review copy can be written.
EngineError finish_scan_refusal(EngineError error, std::string_view label) {
  const std::span<const residue::Unresolved> found = error.unresolved_items();
  std::vector<residue::Unresolved> items(found.begin(), found.end());
  std::optional<std::string> working = finish_working_bytes(error);
  EngineError named = EngineError::plain(fmt::format("[{}] {}", label, error.message()));
  if (items.empty()) return named;
  return EngineError::with_unresolved(std::move(items), std::move(named))
      .with_working(std::move(working));
}

EngineError finish_locked(std::string_view label, std::string_view why) {
  return EngineError::plain(fmt::format(
      "[{}] {}: the saved PDF keeps an older revision that Velmora can only remove by rewriting "
      "the file, and the rewrite failed: {} — nothing was written",
      label, kLockedCode, why));
}

EngineError finish_locked_encrypted(std::string_view label) {
  return EngineError::plain(fmt::format(
      "[{}] {}: this PDF is locked against changes (it is encrypted), and it keeps an older "
      "revision that Velmora can only remove by rewriting the file — nothing was written",
      label, kLockedCode));
}

std::string finish_revision_texts(std::string_view bytes) {
  std::vector<std::string> texts;
  for (const forensic::RevisionFinding& f : forensic::analyze_revisions(bytes))
    texts.push_back(f.text());
  return fmt::format("{}", fmt::join(texts, "; "));
}

// What the pages restored by the autofix pass still hold of the run's values.
struct FinishRestored {
  std::vector<residue::Unresolved> items;
  std::vector<uint64_t> pages;  // the restored pages that hold a value, from 1, ascending
  uint64_t values = 0;          // distinct values, counted once per page
};

// A restored page holds a value when a detection of the value lies on it or when its text shows
// the value where the painting would have placed it. Each such value gives one item per place
// found, or one without a rectangle when it is only detected there.
std::expected<FinishRestored, EngineError> finish_restored_values(PipelineCtx& ctx) {
  FinishRestored out;
  const std::set<uint64_t> pages(ctx.reverted_pages.begin(), ctx.reverted_pages.end());
  const std::vector<std::string> tried{std::string(kCatastrophicRevertStep)};
  for (uint64_t page : pages) {
    auto flat = ctx.extract_page(page);
    if (!flat) {
      return std::unexpected(
          std::move(flat).error().context(fmt::format("restored page {}", page + 1)));
    }
    PageIndex index(flat->text, flat->spans);
    std::set<std::string_view> taken;
    std::set<std::string_view> not_shown;
    const uint64_t before = out.values;
    for (const PipelineDetection& d : ctx.detections) {
      const std::string_view text = types::trim_unicode_space(d.text);
      if (text.empty() || taken.contains(text)) continue;
      std::vector<LineRect> rects;
      if (!not_shown.contains(text)) {
        rects = pipeline::literal_to_line_rects_in(index, text, d.category);
        if (rects.empty()) not_shown.insert(text);
      }
      if (rects.empty() && d.page != page) continue;
      taken.insert(text);
      ++out.values;
      if (rects.empty()) {
        out.items.push_back({page + 1, d.category, std::nullopt, "page", tried});
        continue;
      }
      for (const LineRect& r : rects) {
        out.items.push_back(
            {page + 1, d.category, std::array<float, 4>{r.x0, r.y0, r.x1, r.y1}, "page", tried});
      }
    }
    if (out.values > before) out.pages.push_back(page + 1);
  }
  return out;
}

// The refusal of a document whose restored pages still show values: those pages would go out
// unredacted. The saved bytes travel on so that a review copy can be written.
EngineError finish_restored_refusal(FinishRestored found, std::string working,
                                    std::string_view label) {
  const bool one = found.pages.size() == 1;
  EngineError named = EngineError::plain(fmt::format(
      "[{}] {}: redaction blacked out {} {} almost entirely, so {} restored to the original; the "
      "{} detected value(s) there could not be removed safely — nothing was written. Redact "
      "{} manually.",
      label, kCatastrophicRevertCode, one ? "page" : "pages", fmt::join(found.pages, ", "),
      one ? "it was" : "they were", found.values, one ? "that page" : "those pages"));
  return EngineError::with_unresolved(std::move(found.items), std::move(named))
      .with_working(std::move(working));
}

void finish_log_repairs(std::span<const residue::Repair> repairs, std::string_view label) {
  for (const residue::Repair& r : repairs) {
    const std::string page = r.page ? fmt::format("Some({})", *r.page) : std::string("None");
    fmt::print(stderr, "[{}] repair: [{}] page {}: {}\n", label, r.category, page, r.action);
  }
}

}  // namespace

std::vector<forensic::RedactedLiteral> collect_needles(
    std::span<const PipelineDetection> detections) {
  std::vector<forensic::RedactedLiteral> out;
  std::set<std::string_view> taken;
  for (const PipelineDetection& d : detections) {
    if (d.text.empty() || !taken.insert(d.text).second) continue;
    out.push_back({d.text, d.category});
  }
  return out;
}

std::vector<residue::PaintedBar> collect_painted(std::span<const PaintedRect> painted) {
  std::vector<residue::PaintedBar> out;
  out.reserve(painted.size());
  for (const PaintedRect& r : painted) {
    if (r.page > UINT32_MAX) continue;
    out.push_back({static_cast<uint32_t>(r.page), {r.x0, r.y0, r.x1, r.y1}});
  }
  return out;
}

std::set<uint32_t> restored_page_set(std::span<const uint64_t> pages) {
  std::set<uint32_t> out;
  for (uint64_t p : pages) {
    if (p <= UINT32_MAX) out.insert(static_cast<uint32_t>(p));
  }
  return out;
}

std::expected<std::string, EngineError> single_revision_bytes(std::string bytes,
                                                              std::string_view label) {
  if (forensic::analyze_revisions(bytes).empty()) return bytes;
  pdf::LoadOptions options;
  options.section_decompress_cap = forensic::kDecodeLimit;
  auto parsed = pdf::load_from_memory(bytes, options);
  if (!parsed) {
    if (parsed.error().kind == pdf::ObjErrorKind::kPassword)
      return std::unexpected(finish_locked_encrypted(label));
    return std::unexpected(
        finish_locked(label, "the saved bytes do not parse: " + parsed.error().text()));
  }
  if (parsed->trailer.contains("Encrypt")) return std::unexpected(finish_locked_encrypted(label));
  auto rewritten = pdf::gc::save_gc_bytes(std::move(*parsed));
  if (!rewritten) {
    return std::unexpected(
        finish_locked(label, "the single-revision save failed: " + rewritten.error().text()));
  }
  if (!forensic::analyze_revisions(rewritten->bytes).empty()) {
    return std::unexpected(finish_locked(
        label, "the rewritten file still keeps " + finish_revision_texts(rewritten->bytes)));
  }
  return std::move(rewritten->bytes);
}

std::expected<std::vector<residue::Repair>, EngineError> save_and_assert(PipelineCtx& ctx,
                                                                         std::string_view output,
                                                                         std::string_view label) {
  auto saved = save::save_redacted_bytes(ctx.doc);
  if (!saved)
    return std::unexpected(std::move(saved).error().context(fmt::format("save {}", output)));
  // A restored page shows what the redaction would have hidden: no scan can make it safe.
  auto restored = finish_restored_values(ctx);
  if (!restored) return std::unexpected(std::move(restored).error());
  if (!restored->items.empty()) {
    return std::unexpected(
        finish_restored_refusal(std::move(*restored), std::move(saved->bytes), label));
  }
  // An encrypted output is scanned through its plain twin and can never be rewritten by a repair:
  // finalize then refuses residue instead of repairing it, so it never hands back bytes.
  const bool encrypted = saved->outcome.saved_bytes.has_value();
  const std::string_view scanned = encrypted ? *saved->outcome.saved_bytes : saved->bytes;
  const std::vector<forensic::RedactedLiteral> needles = collect_needles(ctx.detections);
  const std::vector<residue::PaintedBar> painted = collect_painted(ctx.painted);
  const residue::PageRender render = finish_render_copy;
  // A plain output is handed over: a repair then drops the first bytes before saving new ones.
  auto finalized = encrypted
                       ? residue::finalize_impl(scanned, needles, painted, false, render,
                                                restored_page_set(ctx.reverted_pages))
                       : residue::finalize_handed(saved->bytes, needles, painted, true, render,
                                                  restored_page_set(ctx.reverted_pages));
  if (!finalized) return std::unexpected(finish_scan_refusal(std::move(finalized).error(), label));
  const bool repaired = finalized->bytes.has_value();
  std::string final_bytes = repaired ? std::move(*finalized->bytes) : std::move(saved->bytes);
  auto single = single_revision_bytes(std::move(final_bytes), label);
  if (!single) return std::unexpected(std::move(single).error());
  auto written = pdf::outwrite::write_output_atomic(output, *single);
  if (!written) {
    if (repaired) {
      return std::unexpected(EngineError::plain(
          fmt::format("[{}] write repaired output: {}", label, written.error().text())));
    }
    return std::unexpected(
        EngineError(std::move(written).error()).context(fmt::format("save {}", output)));
  }
  finish_log_repairs(finalized->repairs, label);
  return std::move(finalized->repairs);
}

}  // namespace run::finish

}  // namespace velmora::engine
