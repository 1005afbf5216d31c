// The form-field identifier pass. Each page source is read in three steps: comb runs (each value
// its own bar, the run's box), then single cells of 6 to 24 characters (painted wherever the text
// occurs on the page), then the caption-free shapes (receipt numbers, and A-numbers on immigration
// pages). A value claims its byte range, so a later step never takes the same characters again.
// Findings are gathered over the whole document and painted in one call at the end.
#include "orchestrator/labels/fieldid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/combfield.h"
#include "orchestrator/labels/fieldid_patterns.h"
#include "orchestrator/labels/labeldebug.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/passes/tokens.h"
#include "types/utf8.h"

namespace velmora::engine::fieldid {
namespace {

// Cells shorter than this are words, longer ones sentences.
constexpr size_t kFieldidCellMinChars = 6;
constexpr size_t kFieldidCellMaxChars = 24;
// Column walk: candidates above a cell overlap it by more than this ...
constexpr float kFieldidColumnMinOverlap = 2.0F;
// ... end at most this far below its top ...
constexpr float kFieldidColumnEdgeSlack = 2.0F;
// ... and at most this far above it (a header over a column of about 20 rows) ...
constexpr float kFieldidColumnMaxReach = 260.0F;
// ... and the walk looks at this many of them, nearest first.
constexpr size_t kFieldidColumnMaxWalk = 13;

constexpr std::string_view kFieldidShapeType = "LABELED_ID";
constexpr std::string_view kFieldidCombVin = "US_VEHICLE_VIN";

const types::Pattern& fieldid_context_re() {
  static const types::Pattern p(kUscisContextSpec);
  return p;
}
const types::Pattern& fieldid_receipt_re() {
  static const types::Pattern p(kReceiptNumberSpec);
  return p;
}
const types::Pattern& fieldid_a_number_re() {
  static const types::Pattern p(kANumberSpec);
  return p;
}

// What one page source has handed out so far.
struct FieldidSource {
  uint64_t page = 0;
  std::string_view text;
  std::span<const FlatSpan> spans;
  bool debug = false;
  PageIndex index;
  std::vector<uint8_t> consumed;                       // per span: part of a comb run
  std::vector<std::pair<uint64_t, uint64_t>> claimed;  // byte ranges of emitted values
  std::set<std::string, std::less<>> shape_painted;    // shape texts already looked up
  std::vector<PaintItem>& bars;
  std::vector<FieldRecord>& records;

  FieldidSource(uint64_t p, std::string_view t, std::span<const FlatSpan> s, bool d,
                std::vector<PaintItem>& b, std::vector<FieldRecord>& r)
      : page(p),
        text(t),
        spans(s),
        debug(d),
        index(t, s),
        consumed(s.size(), 0),
        bars(b),
        records(r) {}

  [[nodiscard]] bool overlaps_claim(uint64_t s, uint64_t e) const {
    return std::any_of(claimed.begin(), claimed.end(),
                       [&](const auto& c) { return s < c.second && e > c.first; });
  }
  void record(std::string_view value, uint64_t s, uint64_t e, std::string_view type) {
    claimed.emplace_back(s, e);
    records.push_back(FieldRecord{std::string(value), page, s, e, std::string(type)});
  }
  void bar(const LineRect& r, std::string_view value, std::string_view type) {
    bars.push_back(PaintItem{page, r, std::string(value), std::string(type)});
  }
};

EngineError fieldid_fail(const types::PatternError& e, uint64_t page) {
  return detect::pattern_failure(e, static_cast<uint32_t>(std::min<uint64_t>(page, UINT32_MAX)));
}

std::string fieldid_answer_text(std::optional<std::string_view> answer) {
  return answer ? fmt::format("Some({:?})", *answer) : std::string("None");
}

std::expected<void, types::PatternError> fieldid_comb(FieldidSource& src,
                                                      const combfield::CombRun& run) {
  for (const size_t i : run.spans) src.consumed[i] = 1;
  std::string upper = run.text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const SpanBox box{run.x0, run.y0, run.x1, run.y1};
  auto kinds = governing_kinds(src.spans, run.spans, box);
  if (!kinds) return std::unexpected(std::move(kinds).error());
  std::optional<std::string_view> type;
  for (const FieldIdKind k : *kinds) {
    if ((type = comb_value(k, upper))) break;
  }
  // Seventeen boxes whose check digit holds are a VIN whatever the caption says.
  if (!type && vin_shaped(upper) && tokens::vin_check_digit_valid(upper)) type = kFieldidCombVin;
  if (src.debug) {
    labeldebug::line("[fieldid-debug] p{} comb {:?} kinds={} -> {}", src.page, upper,
                     kinds_text(*kinds), fieldid_answer_text(type));
  }
  if (!type) return {};
  src.bar(LineRect{run.x0, run.y0, run.x1, run.y1, 0, 0}, upper, *type);
  src.record(upper, run.byte_start, run.byte_end, *type);
  return {};
}

// The box of a span's trimmed bytes [a, b): its characters' edges, or the span's width shared by
// bytes when they give none.
SpanBox fieldid_cell_box(const FlatSpan& span, uint64_t a, uint64_t b) {
  float x0 = INFINITY;
  float x1 = -INFINITY;
  for (size_t k = 0; k < span.chars.size(); ++k) {
    const CharBox& c = span.chars[k];
    if (c.byte_offset < a || c.byte_offset >= b) continue;
    // A character drawn without width reaches to where the next one starts.
    float right = c.x1;
    if (!(c.x0 < c.x1)) right = k + 1 < span.chars.size() ? span.chars[k + 1].x0 : span.bbox.x1;
    if (std::isfinite(c.x0)) x0 = std::min(x0, c.x0);
    if (std::isfinite(right)) x1 = std::max(x1, right);
  }
  if (!(std::isfinite(x0) && std::isfinite(x1) && x0 < x1)) {
    const float width = span.bbox.x1 - span.bbox.x0;
    const float len = static_cast<float>(std::max<uint64_t>(span.byte_end - span.byte_start, 1));
    x0 = span.bbox.x0 + width * static_cast<float>(a - span.byte_start) / len;
    x1 = span.bbox.x0 + width * static_cast<float>(b - span.byte_start) / len;
  }
  return SpanBox{x0, span.bbox.y0, x1, span.bbox.y1};
}

// The first answer of cell_value over `kinds`.
std::expected<std::optional<std::string_view>, types::PatternError> fieldid_first_cell_value(
    std::span<const FieldIdKind> kinds, std::string_view text) {
  for (const FieldIdKind k : kinds) {
    auto v = cell_value(k, text);
    if (!v || *v) return v;
  }
  return std::nullopt;
}

struct FieldidCellAnswer {
  std::vector<FieldIdKind> kinds;
  std::optional<std::string_view> type;
};

// A column header above the cell governs it when every row between them is a value of the same
// kind.
std::expected<FieldidCellAnswer, types::PatternError> fieldid_column_walk(const FieldidSource& src,
                                                                          size_t self,
                                                                          const SpanBox& cell,
                                                                          std::string_view text) {
  std::vector<size_t> cands;
  for (size_t i = 0; i < src.spans.size(); ++i) {
    const FlatSpan& s = src.spans[i];
    if (i == self || detmap::span_is_rotated(s) || types::trim_unicode_space(s.text).empty()) {
      continue;
    }
    const float dx = labelgeom::overlap(s.bbox.x0, s.bbox.x1, cell.x0, cell.x1);
    if (dx > kFieldidColumnMinOverlap && s.bbox.y1 <= cell.y0 + kFieldidColumnEdgeSlack &&
        cell.y0 - s.bbox.y1 <= kFieldidColumnMaxReach) {
      cands.push_back(i);
    }
  }
  std::stable_sort(cands.begin(), cands.end(), [&](size_t a, size_t b) {
    return column_caption_less(src.spans[a].bbox, src.spans[b].bbox);
  });
  std::vector<std::string_view> between;
  for (size_t k = 0; k < cands.size() && k < kFieldidColumnMaxWalk; ++k) {
    const std::string_view t = types::trim_unicode_space(src.spans[cands[k]].text);
    auto kinds = caption_kinds(t);
    if (!kinds) return std::unexpected(std::move(kinds).error());
    if (kinds->empty()) {
      between.push_back(t);
      continue;
    }
    FieldidCellAnswer out;
    for (const FieldIdKind kind : *kinds) {
      bool all = true;
      for (const std::string_view row : between) {
        auto v = cell_value(kind, row);
        if (!v) return std::unexpected(std::move(v).error());
        if (!*v) {
          all = false;
          break;
        }
      }
      if (all) out.kinds.push_back(kind);
    }
    auto type = fieldid_first_cell_value(out.kinds, text);
    if (!type) return std::unexpected(std::move(type).error());
    out.type = *type;
    return out;
  }
  return FieldidCellAnswer{};
}

std::expected<void, types::PatternError> fieldid_cell(FieldidSource& src, size_t i) {
  const FlatSpan& span = src.spans[i];
  const std::string_view trimmed = types::trim_unicode_space(span.text);
  const size_t chars = types::utf8_length(trimmed);
  if (chars < kFieldidCellMinChars || chars > kFieldidCellMaxChars) return {};
  const uint64_t a =
      span.byte_start + static_cast<uint64_t>(trimmed.data() - std::string_view(span.text).data());
  const uint64_t b = a + trimmed.size();
  const SpanBox cell = fieldid_cell_box(span, a, b);

  const size_t self[] = {i};
  auto governing = governing_kinds(src.spans, self, cell);
  if (!governing) return std::unexpected(std::move(governing).error());
  auto first = fieldid_first_cell_value(*governing, trimmed);
  if (!first) return std::unexpected(std::move(first).error());
  FieldidCellAnswer answer{std::move(*governing), *first};
  if (!answer.type) {
    auto walked = fieldid_column_walk(src, i, cell, trimmed);
    if (!walked) return std::unexpected(std::move(walked).error());
    answer = std::move(*walked);
  }
  if (!answer.type) return {};
  const std::string_view type = *answer.type;
  if (src.debug) {
    labeldebug::line("[fieldid-debug] p{} cell {:?} kinds={} -> {}", src.page, trimmed,
                     kinds_text(answer.kinds), type);
  }
  // A birth date is a common text (a form's own dates): only its copies in this cell are hers.
  const bool in_cell_only = type == "DATE_OF_BIRTH";
  bool cell_covered = false;
  for (const LineRect& r : pipeline::literal_to_line_rects_in(src.index, trimmed, type)) {
    const bool meets = labelgeom::overlap(r.x0, r.x1, cell.x0, cell.x1) > 0 &&
                       labelgeom::overlap(r.y0, r.y1, cell.y0, cell.y1) > 0;
    if (!in_cell_only || meets) src.bar(r, trimmed, type);
    cell_covered = cell_covered || meets;
  }
  // A span that disagrees with the page text (its bytes or character offsets) is left out of the
  // index, so no lookup places the cell itself: it is painted over its own box, as a comb value
  // is, and a recorded value never stays readable.
  if (!cell_covered && box_is_finite(cell) && cell.x0 < cell.x1 && cell.y0 < cell.y1) {
    src.bar(LineRect{cell.x0, cell.y0, cell.x1, cell.y1, 0, 0}, trimmed, type);
  }
  src.record(trimmed, a, b, type);
  return {};
}

std::expected<void, types::PatternError> fieldid_shapes(FieldidSource& src) {
  auto context = fieldid_context_re().matches(src.text);
  if (!context) return std::unexpected(std::move(context).error());
  auto receipts = fieldid_receipt_re().find_all(src.text);
  if (!receipts) return std::unexpected(std::move(receipts).error());
  std::vector<types::PatternMatch> matches = std::move(*receipts);
  if (*context) {
    auto numbers = fieldid_a_number_re().find_all(src.text);
    if (!numbers) return std::unexpected(std::move(numbers).error());
    matches.insert(matches.end(), numbers->begin(), numbers->end());
  }
  for (const types::PatternMatch& m : matches) {
    if (src.overlaps_claim(m.begin, m.end)) continue;
    const std::string_view value = src.text.substr(m.begin, m.end - m.begin);
    if (src.debug) labeldebug::line("[fieldid-debug] p{} shape {:?}", src.page, value);
    // The first lookup of a text already maps every occurrence of it on the page.
    if (src.shape_painted.insert(std::string(value)).second) {
      for (const LineRect& r :
           pipeline::literal_to_line_rects_in(src.index, value, kFieldidShapeType)) {
        src.bar(r, value, kFieldidShapeType);
      }
    }
    src.record(value, m.begin, m.end, kFieldidShapeType);
  }
  return {};
}

std::expected<void, types::PatternError> fieldid_scan(FieldidSource& src) {
  auto runs = combfield::comb_runs(src.spans);
  if (!runs) return std::unexpected(std::move(runs).error());
  for (const combfield::CombRun& run : *runs) {
    auto done = fieldid_comb(src, run);
    if (!done) return done;
  }
  for (size_t i = 0; i < src.spans.size(); ++i) {
    if (src.consumed[i] != 0 || detmap::span_is_rotated(src.spans[i])) continue;
    auto done = fieldid_cell(src, i);
    if (!done) return done;
  }
  return fieldid_shapes(src);
}

}  // namespace

std::expected<void, EngineError> scan_source(uint64_t page, std::string_view text,
                                             std::span<const FlatSpan> spans, bool debug,
                                             std::vector<PaintItem>& bars,
                                             std::vector<FieldRecord>& records) {
  FieldidSource src(page, text, spans, debug, bars, records);
  auto done = fieldid_scan(src);
  if (!done) return std::unexpected(fieldid_fail(done.error(), page));
  return {};
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const bool debug = labeldebug::enabled();
  std::vector<PaintItem> bars;
  std::vector<FieldRecord> records;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    auto own = ctx.extract_page(page);
    if (!own) continue;
    std::vector<FlatText> sources;
    sources.push_back(std::move(*own));
    // The text layer under an OCR page may hold the form's typed values that OCR misread.
    if (ctx.is_ocr_page(page) && page <= UINT32_MAX) {
      auto layer = ctx.backend.extract_page_flat(ctx.doc, static_cast<uint32_t>(page));
      if (layer && !types::trim_unicode_space(layer->text).empty()) {
        sources.push_back(std::move(*layer));
      }
    }
    for (const FlatText& source : sources) {
      if (source.text.empty()) continue;
      auto done = scan_source(page, source.text, source.spans, debug, bars, records);
      if (!done) return std::unexpected(std::move(done).error());
    }
  }
  for (const FieldRecord& r : records) {
    ctx.detections.push_back(
        PipelineDetection{r.text, r.entity_type, r.page, r.byte_start, r.byte_end});
  }
  auto painted = ctx.paint(bars);
  if (!painted) return std::unexpected(std::move(painted).error());
  return PassReport{
      .name = "fieldid",
      .summary = records.empty() ? std::string("no caption-governed form-field identifiers")
                                 : fmt::format("{} form-field identifier(s) painted ({} rects)",
                                               records.size(), *painted),
      .detections_added = records.size(),
      .painted_added = *painted,
  };
}

}  // namespace velmora::engine::fieldid
