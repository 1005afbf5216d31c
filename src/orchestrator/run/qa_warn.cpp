#include "orchestrator/run/qa_warn.h"

#include <cmath>
#include <string>
#include <utility>

#include "orchestrator/forensics/autofix.h"

namespace velmora::engine::qa_warn {
namespace {

QaFinding qw_finding(std::string_view name, std::string_view severity, std::string_view message,
                     uint64_t page_num) {
  return QaFinding{std::string(name), std::string(severity), std::string(message), page_num};
}

// A stray candidate overlapping the bar's rows and within kOrphanGap of one of its sides.
bool qw_beside(const FlatSpan& span, const FilledRect& bar) {
  if (!(span.bbox.y0 < bar.y1 && span.bbox.y1 > bar.y0)) return false;
  const float gap = std::fmin(std::fabs(span.bbox.x0 - bar.x1), std::fabs(span.bbox.x1 - bar.x0));
  return gap < kOrphanGap;
}

}  // namespace

bool is_dark(const FilledRect& fill) {
  // fmax skips a NaN operand, so a NaN component neither darkens nor brightens the fill; all
  // three NaN leave NaN, which is not below the limit.
  const float top = std::fmax(std::fmax(fill.r, fill.g), fill.b);
  return top < kDarkLimit && fill.x1 - fill.x0 > kMinFillExtent &&
         fill.y1 - fill.y0 > kMinFillExtent;
}

QaFinding catastrophic_revert(uint64_t page_num) {
  return qw_finding(check::kCatastrophicRevert, "leak",
                    "Redaction destroyed this page, so it was restored to the original. Redact it "
                    "manually.",
                    page_num);
}

std::expected<std::vector<QaFinding>, EngineError> run(PipelineCtx& ctx) {
  std::vector<QaFinding> findings;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    auto fills = ctx.backend.enumerate_filled_rects(ctx.doc, static_cast<uint32_t>(page));
    if (!fills) return std::unexpected(std::move(fills).error());
    std::vector<FilledRect> dark;
    for (const FilledRect& f : *fills) {
      if (is_dark(f)) dark.push_back(f);
    }
    if (dark.empty()) continue;
    std::vector<PaintedRect> painted;
    for (const PaintedRect& p : ctx.painted) {
      if (p.page == page) painted.push_back(p);
    }
    const std::vector<FilledRect> bars = autofix::redaction_bars(dark, painted);
    if (bars.empty()) continue;

    const uint64_t page_num = page + 1;
    // A page that cannot be measured is not judged covered; its orphans are still looked at.
    if (auto dims = autofix::page_dims(ctx.backend, ctx.doc, page)) {
      if (autofix::black_ratio(bars, dims->first, dims->second) >= kCoveredShare) {
        findings.push_back(
            qw_finding(check::kAreaRatio, "flag", "Most of this page is covered.", page_num));
      }
    }

    auto flat = ctx.extract_page(page);
    if (!flat) return std::unexpected(std::move(flat).error());
    bool orphan = false;
    for (const FlatSpan& span : flat->spans) {
      if (!autofix::is_orphan_candidate(span)) continue;
      for (const FilledRect& bar : bars) {
        if (qw_beside(span, bar)) {
          orphan = true;
          break;
        }
      }
      if (orphan) break;
    }
    if (orphan) {
      findings.push_back(qw_finding(check::kOrphanedText, "warn",
                                    "A few stray letters were left next to a bar.", page_num));
    }
  }
  return findings;
}

}  // namespace velmora::engine::qa_warn
