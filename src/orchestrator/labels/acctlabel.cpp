// The account label pass over a document. Per page: the captions among the spans and label units,
// then every value token of the spans and digit-run units, each given to the first caption that
// governs it. Hits and bars of all pages are kept to the end, so that the detections land in one
// block and the bars in one painting call.
#include "orchestrator/labels/acctlabel.h"

#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/labeldebug.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/labelpaint.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "types/utf8.h"

namespace velmora::engine::acctlabel {
namespace {

// What the pass gathers over all pages.
struct AcctFindings {
  std::vector<PipelineDetection> hits;
  std::vector<PaintItem> items;
};

void acct_debug_labels(uint64_t page, std::span<const Label> labels) {
  for (const Label& l : labels) {
    const SpanBox& b = l.text->bbox;
    labeldebug::line("[acctlabel-debug] p{} label {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f})", page,
                     types::trim_unicode_space(l.text->text), b.x0, b.y0, b.x1, b.y1);
  }
}

// The candidate line: how every label of the page stands to the token, by geometry alone (the
// routing digit rule and the kind of candidate left aside).
void acct_debug_candidate(uint64_t page, std::string_view token, const FlatSpan& candidate,
                          const SpanBox& tb, std::span<const Label> labels,
                          std::span<const FlatSpan> spans, size_t candidate_index) {
  std::string governs;
  for (const Label& l : labels) {
    const SpanBox& lb = l.text->bbox;
    const Relation rel = relation_of(lb, tb);
    const bool between =
        has_row_gap(lb, tb) && has_intervening(spans, l.span_index, candidate_index, lb, tb);
    if (!governs.empty()) governs += " | ";
    governs += fmt::format("{:?}:{}/row={}/intervening={}", types::trim_unicode_space(l.text->text),
                           rel.row || rel.column, rel.row, between);
  }
  labeldebug::line(
      "[acctlabel-debug] p{} candidate {:?} in span {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f}) "
      "governs={}",
      page, token, types::trim_unicode_space(candidate.text), tb.x0, tb.y0, tb.x1, tb.y1, governs);
}

// The page's label units: plain ones first, then row prefixes.
std::vector<FlatSpan> acct_label_units(std::span<const FlatSpan> spans) {
  std::vector<FlatSpan> units =
      labelgeom::label_units_impl(spans, kUnitMaxWords, kUnitMaxBytes, false);
  std::vector<FlatSpan> prefixes =
      labelgeom::label_units_impl(spans, kUnitMaxWords, kUnitMaxBytes, true);
  units.insert(units.end(), std::make_move_iterator(prefixes.begin()),
               std::make_move_iterator(prefixes.end()));
  return units;
}

// The first label that governs the token, or nullptr.
const Label* acct_governing(std::span<const Label> labels, std::span<const FlatSpan> spans,
                            size_t candidate_index, std::string_view text, const SpanBox& tb) {
  for (const Label& l : labels) {
    if (label_governs(l, spans, candidate_index, text, tb)) return &l;
  }
  return nullptr;
}

// One page being scanned: its text, its spans and, once a page-span value needs mapping, the
// index over them.
struct AcctPage {
  uint64_t page = 0;
  const FlatText& flat;
  std::optional<PageIndex> index;
};

// Records the hit and its bars: a digit run's box as it stands, a page span's value at every
// line rectangle where the page prints it (not only the one beside the caption).
void acct_record(AcctPage& pg, bool digit_run, std::string_view text, std::string_view entity,
                 const SpanBox& tb, uint64_t s, uint64_t e, AcctFindings& out) {
  out.hits.push_back(PipelineDetection{std::string(text), std::string(entity), pg.page, s, e});
  if (digit_run) {
    out.items.push_back(PaintItem{pg.page, LineRect{tb.x0, tb.y0, tb.x1, tb.y1, 0, 0},
                                  std::string(text), std::string(entity)});
    return;
  }
  if (!pg.index) pg.index.emplace(pg.flat.text, pg.flat.spans);
  // Every occurrence on the page, and the governed token itself when the text does not give that
  // copy back (its span disagrees with the text).
  const std::vector<LineRect> rects =
      labelpaint::cover_own_cell(pipeline::literal_to_line_rects_in(*pg.index, text, entity), tb);
  for (const LineRect& r : rects) {
    out.items.push_back(PaintItem{pg.page, r, std::string(text), std::string(entity)});
  }
}

// The tokens of candidate `ci` (page spans first, then digit-run units), each given to the first
// label that governs it. Errors: a pattern past its limits.
std::expected<void, types::PatternError> acct_scan_candidate(AcctPage& pg,
                                                             std::span<const Label> labels,
                                                             std::span<const FlatSpan> runs,
                                                             size_t ci, bool debug,
                                                             AcctFindings& out) {
  const std::span<const FlatSpan> spans = pg.flat.spans;
  const bool digit_run = ci >= spans.size();
  const FlatSpan& cand = digit_run ? runs[ci - spans.size()] : spans[ci];
  if (detmap::span_is_rotated(cand)) return {};
  if (types::utf8_length(types::trim_unicode_space(cand.text)) > kCandidateMaxChars) return {};
  auto tokens = candidate_tokens(cand.text, !digit_run);
  if (!tokens) return std::unexpected(std::move(tokens).error());
  for (const Token& t : *tokens) {
    const std::string_view text = std::string_view(cand.text).substr(t.begin, t.end - t.begin);
    auto ok = value_token_ok(text);
    if (!ok) return std::unexpected(std::move(ok).error());
    if (!*ok) {
      if (debug) {
        labeldebug::line("[acctlabel-debug] p{} token {:?} rejected by value_token_ok", pg.page,
                         text);
      }
      continue;
    }
    // A digit run's text is its members' digits without the separators between them, so an
    // offset into it names no page byte. Its token is always the whole text (all digits, so the
    // value pattern's word boundaries fall only at its ends): the hit takes the run's page range.
    const uint64_t s = digit_run ? cand.byte_start : cand.byte_start + t.begin;
    const uint64_t e = digit_run ? cand.byte_end : cand.byte_start + t.end;
    const SpanBox tb = token_box(cand, digit_run, s, e);
    if (debug) acct_debug_candidate(pg.page, text, cand, tb, labels, spans, ci);
    if (const Label* l = acct_governing(labels, spans, ci, text, tb); l != nullptr) {
      acct_record(pg, digit_run, text, l->entity, tb, s, e, out);
    }
  }
  return {};
}

// One page's hits and bars, appended to `out`. Errors: a pattern past its limits.
std::expected<void, types::PatternError> acct_scan_page(uint64_t page, const FlatText& flat,
                                                        AcctFindings& out) {
  const std::span<const FlatSpan> spans = flat.spans;
  const std::vector<FlatSpan> units = acct_label_units(spans);
  const std::vector<FlatSpan> runs = labelgeom::digit_run_units(spans, kDigitRunGap);
  auto labels = collect_labels(spans, units);
  if (!labels) return std::unexpected(std::move(labels).error());
  const bool debug = labeldebug::enabled();
  if (debug) acct_debug_labels(page, *labels);
  if (labels->empty()) return {};
  AcctPage pg{page, flat, std::nullopt};
  for (size_t ci = 0; ci < spans.size() + runs.size(); ++ci) {
    auto done = acct_scan_candidate(pg, *labels, runs, ci, debug, out);
    if (!done) return done;
  }
  return {};
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  AcctFindings found;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    // A page that cannot be read has nothing this pass could place a bar on.
    auto read = ctx.page_text(page);
    if (!read || (*read)->text.empty()) continue;
    if (auto done = acct_scan_page(page, **read, found); !done) {
      return std::unexpected(detect::pattern_failure(done.error(), static_cast<uint32_t>(page)));
    }
  }
  PassReport report{std::string(kPassName), "", found.hits.size(), 0};
  ctx.detections.insert(ctx.detections.end(), found.hits.begin(), found.hits.end());
  auto painted = ctx.paint(found.items);
  if (!painted) return std::unexpected(std::move(painted).error());
  report.painted_added = *painted;
  report.summary =
      found.hits.empty()
          ? std::string("no label-governed account/policy/routing-number survivors")
          : fmt::format("{} label-governed account/policy/routing number(s) painted ({} rects)",
                        found.hits.size(), *painted);
  return report;
}

}  // namespace velmora::engine::acctlabel
