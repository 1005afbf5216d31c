#include "orchestrator/ocr/blindrescan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/filters/name_context.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/passes/pageindex.h"
#include "types/utf8.h"

namespace velmora::engine::blindrescan {
namespace {

bool br_same_rect(const PaintedRect& bar, const LineRect& r) {
  return std::fabs(bar.x0 - r.x0) < kDuplicateTolerance &&
         std::fabs(bar.y0 - r.y0) < kDuplicateTolerance &&
         std::fabs(bar.x1 - r.x1) < kDuplicateTolerance &&
         std::fabs(bar.y1 - r.y1) < kDuplicateTolerance;
}

bool br_is_address(std::string_view category) {
  return category == "ADDRESS" || category == "US_ADDRESS";
}

// The findings queued on one page before they are painted together.
struct BrPageQueue {
  std::vector<PaintItem> items;
  std::vector<std::optional<uint32_t>> groups;
  std::vector<PipelineDetection> detections;
  // Values whose byte range no span carries: recorded without a bar (see below).
  std::vector<PaintedRect> unplaced;
};

bool br_known(const PipelineCtx& ctx, const BrPageQueue& queue, const PipelineDetection& d) {
  auto same = [&](const PipelineDetection& k) {
    return k.page == d.page && k.byte_start == d.byte_start && k.byte_end == d.byte_end &&
           k.text == d.text;
  };
  return std::any_of(ctx.detections.begin(), ctx.detections.end(), same) ||
         std::any_of(queue.detections.begin(), queue.detections.end(), same);
}

// One chunk (text and spans) of page `page`: its new findings into `queue`.
std::expected<void, EngineError> br_scan_chunk(PipelineCtx& ctx, uint64_t page,
                                               const FlatText& chunk, uint32_t& next_group,
                                               BrPageQueue& queue) {
  auto found = ctx.detect_page(chunk.text, page);
  if (!found) return std::unexpected(std::move(found).error());
  PageIndex index(chunk.text, chunk.spans);
  for (const detect::DetectionTuple& d : *found) {
    const std::string_view trimmed = types::trim_unicode_space(d.text);
    if (trimmed.empty()) continue;
    if (br_is_address(d.entity_type)) {
      auto institutional = ctx.inst_addr.is_institutional(trimmed);
      if (!institutional) return std::unexpected(std::move(institutional).error());
      if (*institutional) continue;
    }
    if (d.entity_type == "PERSON") {
      // The first detection already weighed the model's scores; a name this pass adds must stand
      // on the name lists, its shape or its context.
      auto named = core::name_context::names_without_score(chunk.text, d.start, d.text);
      if (!named) return std::unexpected(
            detect::pattern_failure(named.error(), static_cast<uint32_t>(std::min<uint64_t>(page, UINT32_MAX))));
      if (!*named) continue;
    }
    const PipelineDetection det{d.text, d.entity_type, page, d.start, d.end};
    // A known finding was placed (or deliberately left) by the pass that found it; this test
    // comes before the placement so that a known value the spans do not carry is not recorded
    // again on every rescan.
    if (br_known(ctx, queue, det)) continue;
    auto [rects, via] =
        detmap::line_rects_for_detection_in(index, DetSpan{d.text, d.entity_type, d.start, d.end});
    if (rects.empty() && via == MapVia::Unmapped) {
      // No span under the value's bytes carries its text, so there is nowhere to draw a bar. The
      // value is still recorded with its text and type (a zero rectangle, nothing drawn), so
      // that the checks of the output look for it; it is not added as a detection. The painter
      // would refuse such a rectangle outright, so the record is kept here.
      queue.unplaced.push_back(
          PaintedRect{d.text, d.entity_type, std::nullopt, page, 0, 0, 0, 0, false, 0});
      continue;
    }
    std::vector<LineRect> fresh = filter_new_rects(ctx.painted, page, rects);
    if (fresh.empty()) continue;
    std::vector<std::optional<uint32_t>> groups =
        pipeline::allocate_occurrence_groups(fresh, next_group);
    for (size_t i = 0; i < fresh.size(); ++i) {
      queue.items.push_back(PaintItem{page, fresh[i], d.text, d.entity_type});
      queue.groups.push_back(groups[i]);
    }
    queue.detections.push_back(det);
  }
  return {};
}

// Records the unplaced values not yet recorded on their page; one record per value, so that every
// such value is looked for.
void br_record_unplaced(PipelineCtx& ctx, std::vector<PaintedRect>& unplaced) {
  for (PaintedRect& bar : unplaced) {
    const LineRect zero{};
    const bool held = std::any_of(ctx.painted.begin(), ctx.painted.end(), [&](const PaintedRect& p) {
      return p.page == bar.page && p.text == bar.text && br_same_rect(p, zero);
    });
    if (!held) ctx.painted.push_back(std::move(bar));
  }
}

// The scanned pages a round reads by OCR again, ascending: those it looks at (every page with
// `all`, else each page whose counter moved since the round that last looked at it) whose cached
// text is gone or older than the page's last change. Painting in a round changes only the page
// it paints, which the round has already read, so the list holds for the whole round.
std::vector<uint32_t> br_round_rereads(const PipelineCtx& ctx, const OcrFeed& feed,
                                       const std::map<uint64_t, uint64_t>& seen, bool all) {
  std::vector<uint32_t> pages;
  for (uint64_t p = 0; p < ctx.page_count && p <= UINT32_MAX; ++p) {
    if (!feed.is_scanned(p) || !ctx.is_ocr_page(p)) continue;
    const uint64_t counter = p < ctx.stale.size() ? ctx.stale[p] : 0;
    if (!all) {
      const auto was = seen.find(p);
      if (was != seen.end() && was->second == counter) continue;
    }
    const auto cached = ctx.page_cache.find(p);
    if (cached != ctx.page_cache.end() && cached->second.snapshot == counter) continue;
    pages.push_back(static_cast<uint32_t>(p));
  }
  return pages;
}

// The count of changes made to page `page` since the context was made.
uint64_t br_changes(const PipelineCtx& ctx, uint64_t page) {
  return page < ctx.stale.size() ? ctx.stale[page] : 0;
}

// Whether this round reads page `page` (it changed since the round that last read it).
bool br_round_reads(const PipelineCtx& ctx, const std::map<uint64_t, uint64_t>& seen, bool all,
                    uint64_t page) {
  if (all) return true;
  const auto was = seen.find(page);
  return was == seen.end() || was->second != br_changes(ctx, page);
}

// Hands the model's reader the texts the next pages of the round will most likely be read with:
// the texts the context holds of them, current now. A bar that changes one before its turn only
// costs the reading of windows nobody asks for; the page is then read with its new text.
void br_hand_next_texts(PipelineCtx& ctx, const std::map<uint64_t, uint64_t>& seen, bool all,
                        uint64_t page) {
  if (!ctx.model_ahead) return;
  for (uint64_t next = page + 1; next <= page + kBrTextLookahead && next < ctx.page_count; ++next) {
    if (!br_round_reads(ctx, seen, all, next)) continue;
    const auto cached = ctx.page_cache.find(next);
    if (cached == ctx.page_cache.end() || cached->second.snapshot != br_changes(ctx, next))
      continue;
    ctx.hand_to_model(next, cached->second.flat->text);
  }
}

}  // namespace

std::vector<LineRect> filter_new_rects(std::span<const PaintedRect> bars, uint64_t page,
                                       std::span<const LineRect> candidates) {
  std::vector<LineRect> out;
  for (const LineRect& c : candidates) {
    const bool painted = std::any_of(bars.begin(), bars.end(), [&](const PaintedRect& b) {
      return b.page == page && br_same_rect(b, c);
    });
    if (!painted) out.push_back(c);
  }
  return out;
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  auto done = run_with(ctx, false);
  if (!done) return std::unexpected(std::move(done).error());
  return std::move(done->first);
}

std::expected<std::pair<PassReport, std::vector<PageLog>>, EngineError> run_with(PipelineCtx& ctx,
                                                                                 bool all) {
  std::map<uint64_t, uint64_t> seen;
  std::vector<PageLog> log;
  uint64_t re_extracts = 0;
  uint64_t added = 0;
  uint64_t painted_total = 0;
  uint32_t rounds = 0;
  bool converged = false;
  OcrFeed* feed = ctx.ocr ? ctx.ocr->ocr_feed() : nullptr;

  for (uint32_t round = 1; round <= kMaxRounds; ++round) {
    rounds = round;
    if (auto ok = docbudget::check(fmt::format("blindrescan round {}", round)); !ok)
      return std::unexpected(std::move(ok).error());
    if (all) {
      for (uint64_t p = 0; p < ctx.page_count; ++p) ctx.invalidate(p);
    }
    if (ctx.page_count == 0) {
      converged = true;
      break;
    }
    uint64_t round_painted = 0;
    // The pages this round reads by OCR again are read ahead on a pool of helpers, ended however
    // the round ends.
    const OcrFeed::AheadScope ahead_end(feed);
    if (feed != nullptr)
      feed->read_ahead(ctx.backend, ctx.doc, br_round_rereads(ctx, *feed, seen, all));
    for (uint64_t p = 0; p < ctx.page_count; ++p) {
      if (auto ok = ctx.check_cancelled("blindrescan page"); !ok)
        return std::unexpected(std::move(ok).error());
      const uint64_t counter = p < ctx.stale.size() ? ctx.stale[p] : 0;
      if (!all) {
        const auto was = seen.find(p);
        if (was != seen.end() && was->second == counter) continue;
      }
      seen[p] = counter;
      const auto cached = ctx.page_cache.find(p);
      if (cached == ctx.page_cache.end() || cached->second.snapshot != counter) ++re_extracts;

      ctx.refresh_if_stale(p);
      std::vector<FlatText> chunks;
      auto text = ctx.extract_page(p);
      if (!text) return std::unexpected(std::move(text).error());
      chunks.push_back(std::move(*text));
      // The model reads this page's windows, and the next pages', while this one is detected.
      ctx.hand_to_model(p, chunks.front().text);
      br_hand_next_texts(ctx, seen, all, p);
      // OCR may misread a value that the page's own text layer still holds: read both.
      const bool scanned = feed != nullptr ? feed->is_scanned(p) : ctx.is_ocr_page(p);
      if (scanned && p <= UINT32_MAX) {
        auto layer = ctx.backend.extract_page_flat(ctx.doc, static_cast<uint32_t>(p));
        if (layer && !types::trim_unicode_space(layer->text).empty()) {
          chunks.push_back(std::move(*layer));
          ctx.hand_text_to_model(p, chunks.back().text);
        }
      }

      BrPageQueue queue;
      uint32_t next_group = ctx.next_group;
      for (const FlatText& chunk : chunks) {
        if (auto ok = br_scan_chunk(ctx, p, chunk, next_group, queue); !ok)
          return std::unexpected(std::move(ok).error());
      }
      br_record_unplaced(ctx, queue.unplaced);
      PageLog entry{round, p, queue.detections.size(), 0};
      if (!queue.items.empty()) {
        added += queue.detections.size();
        for (PipelineDetection& d : queue.detections) ctx.detections.push_back(std::move(d));
        ctx.next_group = next_group;
        auto n = ctx.paint_inner(queue.items, queue.groups, false);
        if (!n) return std::unexpected(std::move(n).error());
        entry.painted = *n;
        round_painted += *n;
      }
      log.push_back(entry);
    }
    painted_total += round_painted;
    if (round_painted == 0) {
      converged = true;
      break;
    }
  }

  const uint64_t scans = ctx.page_count * rounds;
  std::string summary =
      converged ? fmt::format("converged after round {} (n_new_painted={}); {}/{} page re-extracts",
                              rounds, painted_total, re_extracts, scans)
                : fmt::format(
                      "did NOT converge in {} rounds (n_new_painted={}) \u2014 upstream detection "
                      "gap worth investigating; {}/{} page re-extracts",
                      kMaxRounds, painted_total, re_extracts, scans);
  PassReport report{"blindrescan", std::move(summary), added, painted_total};
  return std::pair{std::move(report), std::move(log)};
}

}  // namespace velmora::engine::blindrescan
