// Fragment repair and the redaction ladder. Each rung works on what the previous one left, and a
// page only counts as repaired by a rung once no violation at all remains on it: a rung that
// fixed one of two bars of a page has not made that page safe.
#include "orchestrator/run/fragrepair.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/forensics/residue_finalize.h"
#include "orchestrator/run/finish.h"
#include "pdf/doc/serialize.h"

namespace velmora::engine::run {
namespace {

using fragcheck::ViolatingRect;
using residue::Repair;
using residue::Unresolved;

constexpr std::string_view kFragWhere = "page";

uint32_t frag_page32(uint64_t page) {
  return page > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(page);
}

void frag_sort_repairs(std::vector<Repair>& repairs) {
  std::stable_sort(repairs.begin(), repairs.end(), [](const Repair& a, const Repair& b) {
    return std::tie(a.category, a.page, a.action) < std::tie(b.category, b.page, b.action);
  });
  repairs.erase(std::unique(repairs.begin(), repairs.end()), repairs.end());
}

void frag_touch_all_pages(PipelineCtx& ctx) {
  for (uint64_t& s : ctx.stale) ++s;
}

std::vector<Unresolved> frag_unresolved(std::span<const ViolatingRect> violations,
                                        const std::vector<std::string>& tried) {
  std::vector<Unresolved> out;
  out.reserve(violations.size());
  for (const ViolatingRect& v : violations)
    out.push_back(Unresolved{v.page + 1, v.category, v.rect, std::string(kFragWhere), tried});
  return out;
}

// The rungs after the re-redaction, on `violations` (replaced by what remains). Repairs go to
// `made`, in rung order.
void frag_climb(PureBackend& backend, PureDoc& doc, std::vector<ViolatingRect>& violations,
                std::span<const PaintedRect> painted, std::span<const uint64_t> skip,
                std::vector<std::string>& tried, const residue::PageRender& render,
                std::vector<Repair>& made) {
  constexpr std::string_view kRungs[] = {residue::action::kRemovedText,
                                         residue::action::kRasterizedRegion};
  for (std::string_view rung : kRungs) {
    if (violations.empty()) return;
    tried.emplace_back(rung);
    for (const ViolatingRect& v : violations) {
      const uint32_t page = frag_page32(v.page);
      // begin_edit drops the cached serialization and advances the edit generation first, so a
      // render or save after the change never sees the old bytes.
      auto edit = pure::begin_edit(doc);
      if (rung == residue::action::kRemovedText) {
        const residue::Rect4 one[] = {v.rect};
        auto removed = residue::remove_text_under(*edit, page, one, std::nullopt);
        if (!removed)
          fmt::print(stderr, "ladder: {} page {}: {}\n", rung, v.page + 1, removed.error());
      } else {
        auto patched = residue::rasterize_region(*edit, page, v.rect, render);
        if (!patched) {
          fmt::print(stderr, "ladder: {} page {}: {}\n", rung, v.page + 1,
                     patched.error().message());
          const std::string reason(residue::region_failure(patched.error()));
          if (std::find(tried.begin(), tried.end(), reason) == tried.end()) tried.push_back(reason);
        }
      }
    }
    std::vector<ViolatingRect> left = fragcheck::violating_rects(backend, doc, painted, skip);
    for (const ViolatingRect& v : violations) {
      const bool page_clean = std::none_of(
          left.begin(), left.end(), [&](const ViolatingRect& l) { return l.page == v.page; });
      if (page_clean) made.push_back(Repair{v.category, v.page + 1, std::string(rung)});
    }
    violations = std::move(left);
  }
}

// The working document's bytes for a review copy, as the redacted output would be saved: the
// garbage-collected save, so that objects the redaction cut loose (an old content stream, a
// dropped annotation's appearance) do not travel into the copy. None when the save fails.
std::optional<std::string> frag_working_bytes(const PureDoc& doc) {
  auto saved = save::save_redacted_bytes(doc);
  if (!saved) return std::nullopt;
  return std::move(saved->bytes);
}

// Places for a check that still fails although the ladder found nothing left: the violating bars
// when the scan now finds some, else one place per page the failure names, with the category of
// the first bar recorded there.
std::vector<Unresolved> frag_unresolved_after(const PipelineCtx& ctx, const EngineError& failure,
                                              const std::vector<std::string>& tried) {
  const std::vector<ViolatingRect> now =
      fragcheck::violating_rects(ctx.backend, ctx.doc, ctx.painted, ctx.reverted_pages);
  if (!now.empty()) return frag_unresolved(now, tried);
  std::vector<Unresolved> out;
  const auto* failed = failure.root_cause().get_if<EngineError::FragcheckFailed>();
  if (failed == nullptr) return out;
  for (uint64_t page : failed->pages) {
    std::string category;
    for (const PaintedRect& p : ctx.painted) {
      if (p.page == page) {
        category = p.category;
        break;
      }
    }
    out.push_back(
        Unresolved{page + 1, std::move(category), std::nullopt, std::string(kFragWhere), tried});
  }
  return out;
}

}  // namespace

residue::PageRender helper_page_render(uint32_t dpi) {
  return [dpi](const pdf::Document& doc, uint32_t page) -> std::expected<std::string, EngineError> {
    auto bytes = pdf::serialize::serialize_document(doc);
    if (!bytes)
      return std::unexpected(
          EngineError(std::move(bytes).error()).context("ladder: serialize doc"));
    auto raster = render_client::rasterize_serialized(*bytes, page, dpi);
    if (!raster) return std::unexpected(std::move(raster).error());
    return std::move(raster->png);
  };
}

std::expected<uint64_t, EngineError> repair_fragcheck(PipelineCtx& ctx, std::string_view label,
                                                      EngineError error,
                                                      std::vector<Repair>& repairs) {
  return repair_fragcheck(ctx, label, std::move(error), repairs, FragRepairTools{});
}

std::expected<uint64_t, EngineError> repair_fragcheck(PipelineCtx& ctx, std::string_view label,
                                                      EngineError error,
                                                      std::vector<Repair>& repairs,
                                                      const FragRepairTools& tools) {
  const FragCheck check = tools.check ? tools.check : FragCheck(fragcheck::check_painted);
  const residue::PageRender render = tools.render ? tools.render : helper_page_render();
  const std::vector<ViolatingRect> first =
      fragcheck::violating_rects(ctx.backend, ctx.doc, ctx.painted, ctx.reverted_pages);
  if (!first.empty()) {
    std::vector<BarRequest> requests;
    requests.reserve(first.size());
    for (const ViolatingRect& v : first) {
      requests.push_back(BarRequest{frag_page32(v.page), v.rect[0] - kReredactGrow,
                                    v.rect[1] - kReredactGrow, v.rect[2] + kReredactGrow,
                                    v.rect[3] + kReredactGrow, 0});
    }
    auto painted = ctx.backend.paint_pages(ctx.doc, requests, 1, false, [](const PaintRect&) {});
    if (painted) {
      frag_touch_all_pages(ctx);
      auto again = check(ctx.backend, ctx.doc, ctx.painted, ctx.reverted_pages);
      if (again) {
        for (const ViolatingRect& v : first)
          repairs.push_back(
              Repair{v.category, v.page + 1, std::string(residue::action::kReredacted)});
        fmt::print(stderr, "[{}] fragcheck: repaired by re-redaction\n", label);
        return *again;
      }
    }
    // A failed repaint or a check that still fails is left to the ladder.
  }

  const std::vector<PaintedRect> bars = ctx.painted;
  std::vector<ViolatingRect> violations =
      fragcheck::violating_rects(ctx.backend, ctx.doc, bars, ctx.reverted_pages);
  std::vector<std::string> tried = {std::string(residue::action::kReredacted)};
  std::vector<Repair> made;
  frag_climb(ctx.backend, ctx.doc, violations, bars, ctx.reverted_pages, tried, render, made);
  frag_touch_all_pages(ctx);
  if (!violations.empty()) {
    EngineError refusal =
        EngineError::with_unresolved(frag_unresolved(violations, tried), std::move(error));
    return std::unexpected(std::move(refusal).with_working(frag_working_bytes(ctx.doc)));
  }
  frag_sort_repairs(made);
  repairs.insert(repairs.end(), made.begin(), made.end());
  fmt::print(stderr, "[{}] fragcheck: repaired by the redaction ladder\n", label);
  auto final_check = check(ctx.backend, ctx.doc, ctx.painted, ctx.reverted_pages);
  if (final_check) return *final_check;
  // The ladder believed every place fixed, yet glyphs survive: the refusal must still name the
  // places and carry the document, or no review copy could be written.
  std::vector<Unresolved> items = frag_unresolved_after(ctx, final_check.error(), tried);
  if (items.empty()) return std::unexpected(std::move(final_check).error());
  EngineError refusal =
      EngineError::with_unresolved(std::move(items), std::move(final_check).error());
  return std::unexpected(std::move(refusal).with_working(frag_working_bytes(ctx.doc)));
}

std::expected<std::vector<Repair>, std::vector<Unresolved>> redaction_ladder_cd(
    PureBackend& backend, PureDoc& doc, std::span<const ViolatingRect> violations,
    std::span<const PaintedRect> painted, std::vector<std::string>& tried,
    const residue::PageRender& render) {
  std::vector<ViolatingRect> left(violations.begin(), violations.end());
  std::vector<Repair> made;
  frag_climb(backend, doc, left, painted, {}, tried, render, made);
  if (!left.empty()) return std::unexpected(frag_unresolved(left, tried));
  frag_sort_repairs(made);
  return made;
}

}  // namespace velmora::engine::run
