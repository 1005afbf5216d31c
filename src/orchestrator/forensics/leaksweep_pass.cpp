// The leak sweep pass: every page is swept on its text as it stood before the pass (an OCR page
// also on its text layer), each hit recorded and its occurrences on the page gathered for one
// painting call at the end. A hit that gets no new bar is counted and reported by reason, so a
// summary never calls a page clean while a value found on it stays readable.
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/forensics/leaksweep.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/run/pipeline.h"
#include "types/utf8.h"

namespace velmora::engine::leaksweep {

namespace {

// What the sweep of all pages gathered before painting.
struct LkStaged {
  std::vector<PipelineDetection> detections;
  std::vector<PaintItem> items;
  std::vector<std::optional<uint32_t>> groups;
  // Per detection: how many rectangles its text was located at (0: not found on the page).
  std::vector<size_t> located;
};

// The texts of one page: its text (OCR text on an OCR page), then, on an OCR page, the text layer
// when it reads and is not blank. Unreadable texts are left out without a message.
std::vector<std::shared_ptr<const FlatText>> lk_page_texts(PipelineCtx& ctx, uint64_t page) {
  std::vector<std::shared_ptr<const FlatText>> texts;
  if (auto flat = ctx.held_page_text(page)) texts.push_back(std::move(*flat));
  if (ctx.is_ocr_page(page)) {
    auto layer = ctx.backend.extract_page_flat(ctx.doc, page);
    if (layer && !types::trim_unicode_space(layer->text).empty()) {
      texts.push_back(std::make_shared<const FlatText>(std::move(*layer)));
    }
  }
  return texts;
}

// Sweeps one text of `page` and stages its hits, those of values cut by a line break too.
std::expected<void, EngineError> lk_stage_text(const LeakPatterns& pats, const FlatText& flat,
                                               uint64_t page, uint32_t& next_group,
                                               LkStaged& staged) {
  auto hits = sweep_with(pats, flat.text);
  if (!hits) return std::unexpected(std::move(hits).error().context(fmt::format("page {}", page)));
  auto joined = sweep_line_joins(pats, flat.text);
  if (!joined)
    return std::unexpected(std::move(joined).error().context(fmt::format("page {}", page)));
  hits->insert(hits->end(), std::make_move_iterator(joined->begin()),
               std::make_move_iterator(joined->end()));
  PageIndex index(flat.text, flat.spans);
  for (LeakHit& hit : *hits) {
    const std::vector<LineRect> rects =
        pipeline::literal_to_line_rects_in(index, hit.text, hit.category);
    std::vector<std::optional<uint32_t>> groups =
        pipeline::allocate_occurrence_groups(rects, next_group);
    for (size_t i = 0; i < rects.size(); ++i) {
      staged.items.push_back(PaintItem{page, rects[i], hit.text, hit.category});
      staged.groups.push_back(groups[i]);
    }
    staged.located.push_back(rects.size());
    staged.detections.push_back(
        PipelineDetection{std::move(hit.text), std::move(hit.category), page, hit.start, hit.end});
  }
  return {};
}


// The (page, literal) of every bar recorded from `first_new` on.
std::set<std::pair<uint64_t, std::string_view>> lk_new_bars(const PipelineCtx& ctx,
                                                            size_t first_new) {
  std::set<std::pair<uint64_t, std::string_view>> out;
  for (size_t i = first_new; i < ctx.painted.size(); ++i) {
    out.emplace(ctx.painted[i].page, ctx.painted[i].text);
  }
  return out;
}

std::string lk_summary(const PipelineCtx& ctx, size_t first_new, const LkStaged& staged,
                       uint64_t painted) {
  const auto bars = lk_new_bars(ctx, first_new);
  uint64_t unlocated = 0;
  uint64_t covered = 0;
  for (size_t i = 0; i < staged.detections.size(); ++i) {
    const PipelineDetection& d = staged.detections[i];
    if (staged.located[i] == 0) {
      ++unlocated;
    } else if (!bars.contains({d.page, d.text})) {
      ++covered;
    }
  }
  const uint64_t hits = staged.detections.size();
  if (hits == 0)
    return "clean — no structured-PII survivors (expected once detection+crossref correct)";
  std::string summary =
      fmt::format("RESIDUAL LEAK: {} rect(s) painted for {} survivor hit(s)", painted, hits);
  if (unlocated + covered > 0) {
    summary += fmt::format(
        "; {} hit(s) left unpainted ({} not located on the page, {} already under a bar)",
        unlocated + covered, unlocated, covered);
  }
  return summary;
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  auto pats = LeakPatterns::compile();
  if (!pats) return std::unexpected(std::move(pats).error());
  uint32_t next_group = ctx.next_group;
  LkStaged staged;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    for (const std::shared_ptr<const FlatText>& flat : lk_page_texts(ctx, page)) {
      if (flat->text.empty()) continue;
      if (auto done = lk_stage_text(*pats, *flat, page, next_group, staged); !done) {
        return std::unexpected(std::move(done).error());
      }
    }
  }
  ctx.detections.insert(ctx.detections.end(), staged.detections.begin(), staged.detections.end());
  ctx.next_group = next_group;
  const size_t first_new = ctx.painted.size();
  auto painted = ctx.paint_inner(staged.items, staged.groups, false);
  if (!painted) return std::unexpected(std::move(painted).error());
  PassReport report;
  report.name = "leaksweep";
  report.summary = lk_summary(ctx, first_new, staged, *painted);
  report.detections_added = staged.detections.size();
  report.painted_added = *painted;
  return report;
}

}  // namespace velmora::engine::leaksweep
