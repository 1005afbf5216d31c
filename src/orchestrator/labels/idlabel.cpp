// The identifier pass walks each page in three steps: the captions (spans, label units and
// stacked two-line captions, each given the kind of its first matching caption row), then every
// span as a value candidate whose tokens the first governing label takes (beside it on its row,
// below it in its column, or straddling its right edge), then the column continuation, which
// takes values listed straight under a value already taken through a column. Detections and
// paint items are gathered over the whole document and painted in one call.
#include "orchestrator/labels/idlabel.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/filters/detail/text_scan.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/detail/idlabel_page.h"
#include "orchestrator/labels/labeldebug.h"
#include "orchestrator/labels/labelpaint.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "types/utf8.h"

namespace velmora::engine::idlabel {

namespace {

namespace ts = core::text_scan;
using detail::box_center_y;
using detail::box_height;
using detail::Label;

constexpr std::string_view kIdlabelPassName = "idlabel";
constexpr std::string_view kIdlabelEntity = "LABELED_ID";

// A value candidate span holds at most this many characters (trimmed).
constexpr size_t kIdlabelMaxValueChars = 32;
// Row relation: the value starts at most 2 pt left of the label's right edge and at most 160 pt
// right of it.
constexpr float kRowBackSlack = 2.0F;
constexpr float kRowReach = 160.0F;
// Column relation: the value's top at most 2 pt above the label's bottom, more than 2 pt of
// horizontal overlap, and at most 1.6 heights below.
constexpr float kColumnTopSlack = 2.0F;
constexpr float kColumnMinOverlap = 2.0F;
constexpr float kColumnReach = 1.6F;
// Label and value are on one line when their centres are at most 0.7 heights apart.
constexpr float kAlignShare = 0.7F;
// A Reference caption's regulator look-back: spans on its line ending at most 1 pt right of its
// left edge and starting at most 60 pt left of it.
constexpr float kRegulatorRightSlack = 1.0F;
constexpr float kRegulatorLookBack = 60.0F;
// Spans on the label's line: centres within half the label's height.
constexpr float kSameLineShare = 0.5F;
// A tail-kind label with text just after it on its own line (from 1 pt left of its right edge to
// 1.5 label heights right of it) governs nothing below it: its value is that text.
constexpr float kOwnRowBackSlack = 1.0F;
constexpr float kOwnRowAhead = 1.5F;
// Intervening text: more than 2 pt of horizontal overlap with the gap, more than 1 pt of
// vertical overlap with the band between label and value (whose edges give 0.5 pt each).
constexpr float kInterveneMinOverlap = 2.0F;
constexpr float kInterveneBandEdge = 0.5F;
constexpr float kInterveneMinBand = 1.0F;
constexpr float kInterveneGapEdge = 1.0F;
// Column continuation: the next value's top from 0.3 heights above the previous bottom to one
// height below it, left edges within 3 pt or 60 % of the narrower overlapping.
constexpr float kContinueRise = 0.3F;
constexpr float kContinueLeftSlack = 3.0F;
constexpr float kContinueOverlapShare = 0.6F;

struct IdlabelBox {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

struct IdlabelClaim {
  IdlabelBox box;
  IdKind kind = IdKind::Case;
};

struct IdlabelHit {
  std::string literal;
  uint64_t page = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

// What the pass gathers over the document.
struct IdlabelOut {
  std::vector<IdlabelHit> hits;
  std::vector<PaintItem> items;
};

// One page while it is walked.
struct IdlabelPage {
  uint64_t page = 0;
  std::string_view text;
  std::span<const FlatSpan> spans;
  std::vector<Label> labels;
  std::vector<bool> in_label;  // per span: part of some label
  std::vector<std::pair<uint64_t, uint64_t>> claimed;
  std::vector<IdlabelClaim> column;
  std::optional<PageIndex> index;
  bool debug = false;
};

[[nodiscard]] bool idlabel_is_tail_kind(IdKind k) { return k >= IdKind::AcctTail; }

[[nodiscard]] bool idlabel_overlaps_claimed(const IdlabelPage& pg, uint64_t s, uint64_t e) {
  return std::any_of(pg.claimed.begin(), pg.claimed.end(),
                     [s, e](const auto& c) { return s < c.second && c.first < e; });
}

// The box of bytes [s, e) (page offsets) of span `sp`: from its character boxes, else
// interpolated on its byte range; top and bottom are the span's.
[[nodiscard]] IdlabelBox idlabel_token_box(const FlatSpan& sp, uint64_t s, uint64_t e) {
  float left = INFINITY;
  float right = -INFINITY;
  bool any = false;
  for (size_t k = 0; k < sp.chars.size(); ++k) {
    const CharBox& c = sp.chars[k];
    if (c.byte_offset < s || c.byte_offset >= e) continue;
    any = true;
    left = std::min(left, c.x0);
    // A zero-width glyph box reaches to the next character (or the span's end).
    const float r =
        c.x1 > c.x0 ? c.x1 : (k + 1 < sp.chars.size() ? sp.chars[k + 1].x0 : sp.bbox.x1);
    right = std::max(right, r);
  }
  if (!any || !std::isfinite(left) || !std::isfinite(right) || !(left < right)) {
    const uint64_t b0 = sp.byte_start;
    const float n =
        static_cast<float>(std::max<uint64_t>(sp.byte_end - std::min(b0, sp.byte_end), 1));
    const float w = sp.bbox.x1 - sp.bbox.x0;
    left = sp.bbox.x0 + w * static_cast<float>(s > b0 ? s - b0 : 0) / n;
    right = sp.bbox.x0 + w * static_cast<float>(e > b0 ? e - b0 : 0) / n;
  }
  return IdlabelBox{left, sp.bbox.y0, right, sp.bbox.y1};
}

[[nodiscard]] bool idlabel_in_list(const std::vector<size_t>& list, size_t i) {
  return std::find(list.begin(), list.end(), i) != list.end();
}

// The spans on a Reference caption's line just left of it name a regulator ("SEC" "File No.").
[[nodiscard]] std::expected<bool, types::PatternError> idlabel_regulator_before(
    const IdlabelPage& pg, const SpanBox& lb) {
  const float half = kSameLineShare * std::max(box_height(lb), 1.0F);
  const float lcy = box_center_y(lb);
  std::vector<size_t> picked;
  for (size_t j = 0; j < pg.spans.size(); ++j) {
    const SpanBox& b = pg.spans[j].bbox;
    if (std::fabs(box_center_y(b) - lcy) <= half && b.x1 <= lb.x0 + kRegulatorRightSlack &&
        b.x0 >= lb.x0 - kRegulatorLookBack) {
      picked.push_back(j);
    }
  }
  if (picked.empty()) return false;
  return detail::pass_patterns().regulator.matches(join_by_left_edge(pg.spans, std::move(picked)));
}

// A tail-kind label whose own line goes on right after it: that text is its value.
[[nodiscard]] bool idlabel_text_after_on_row(const IdlabelPage& pg, const Label& l) {
  const SpanBox& lb = l.candidate->unit.bbox;
  const float lh = std::max(box_height(lb), 1.0F);
  const float lcy = box_center_y(lb);
  for (size_t j = 0; j < pg.spans.size(); ++j) {
    if (idlabel_in_list(l.candidate->spans, j)) continue;
    const FlatSpan& s = pg.spans[j];
    if (types::trim_unicode_space(s.text).empty()) continue;
    if (std::fabs(box_center_y(s.bbox) - lcy) <= kSameLineShare * lh &&
        s.bbox.x0 >= lb.x1 - kOwnRowBackSlack && s.bbox.x0 <= lb.x1 + kOwnRowAhead * lh) {
      return true;
    }
  }
  return false;
}

// Text printed between the label and the token (on their row, or in the band between them).
[[nodiscard]] bool idlabel_intervenes(const IdlabelPage& pg, const Label& l, size_t token_span,
                                      const IdlabelBox& t, bool aligned) {
  const SpanBox& lb = l.candidate->unit.bbox;
  const float tcy = (t.y0 + t.y1) / 2;
  const float th = std::max(t.y1 - t.y0, 1.0F);
  const float band_top = lb.y1 + kInterveneBandEdge;
  const float band_bottom = t.y0 - kInterveneBandEdge;
  if (!aligned && !(band_bottom > band_top)) return false;
  for (size_t j = 0; j < pg.spans.size(); ++j) {
    if (j == token_span || idlabel_in_list(l.candidate->spans, j)) continue;
    const FlatSpan& s = pg.spans[j];
    if (detmap::span_is_rotated(s) || types::trim_unicode_space(s.text).empty()) continue;
    const SpanBox& b = s.bbox;
    if (aligned) {
      if (std::fabs(box_center_y(b) - tcy) <= kAlignShare * th &&
          std::min(b.x1, t.x0 - kInterveneGapEdge) - std::max(b.x0, lb.x1 + kInterveneGapEdge) >
              kInterveneMinOverlap) {
        return true;
      }
    } else if (std::min(b.y1, band_bottom) - std::max(b.y0, band_top) > kInterveneMinBand &&
               std::min(b.x1, t.x1) - std::max(b.x0, t.x0) > kInterveneMinOverlap) {
      return true;
    }
  }
  return false;
}

struct IdlabelGovern {
  bool governs = false;
  bool aligned = false;
};

// Whether label `l` governs the token `value` (box t, in span `token_span`).
[[nodiscard]] std::expected<IdlabelGovern, types::PatternError> idlabel_governs(
    const IdlabelPage& pg, const Label& l, std::string_view value, size_t token_span,
    const IdlabelBox& t) {
  const SpanBox& lb = l.candidate->unit.bbox;
  const float h = std::max({t.y1 - t.y0, box_height(lb), 1.0F});
  const float tcy = (t.y0 + t.y1) / 2;
  const bool aligned = std::fabs(box_center_y(lb) - tcy) <= kAlignShare * h;
  const bool row = aligned && t.x0 >= lb.x1 - kRowBackSlack && t.x0 - lb.x1 <= kRowReach;
  const bool column = lb.y1 <= t.y0 + kColumnTopSlack &&
                      std::min(t.x1, lb.x1) - std::max(t.x0, lb.x0) > kColumnMinOverlap &&
                      t.y0 - lb.y1 <= kColumnReach * h;
  const bool straddle = aligned && lb.x0 < t.x0 && t.x0 < lb.x1 && (t.x0 + t.x1) / 2 >= lb.x1;
  const IdlabelGovern no{false, aligned};
  if (!row && !column && !straddle) return no;
  if (idlabel_is_tail_kind(l.kind) && !aligned && idlabel_text_after_on_row(pg, l)) return no;
  auto ok = value_ok(l.kind, value);
  if (!ok) return std::unexpected(std::move(ok).error());
  if (!*ok) return no;
  if (l.kind == IdKind::Reference) {
    auto regulator = idlabel_regulator_before(pg, lb);
    if (!regulator) return std::unexpected(std::move(regulator).error());
    if (*regulator) return no;
  }
  if (idlabel_intervenes(pg, l, token_span, t, aligned)) return no;
  return IdlabelGovern{true, aligned};
}

// Records the hit and the rectangles of every occurrence of its literal on the page. A span the
// page lookup leaves out (its text or character offsets disagree with the page text) yields no
// occurrence of this copy: it is then painted over its own box `box`, never left readable.
void idlabel_take(IdlabelPage& pg, IdlabelOut& out, std::string_view literal, uint64_t s,
                  uint64_t e, const IdlabelBox& box) {
  pg.claimed.emplace_back(s, e);
  if (!pg.index) pg.index.emplace(pg.text, pg.spans);
  const std::vector<LineRect> rects = labelpaint::cover_own_cell(
      pipeline::literal_to_line_rects_in(*pg.index, literal, kIdlabelEntity),
      SpanBox{box.x0, box.y0, box.x1, box.y1});
  for (const LineRect& r : rects) {
    out.items.push_back(PaintItem{pg.page, r, std::string(literal), std::string(kIdlabelEntity)});
  }
  out.hits.push_back(IdlabelHit{std::string(literal), pg.page, s, e});
}

// A token that is the tail of a decimal number ("1.23456") or its head ("23456.7").
[[nodiscard]] bool idlabel_in_decimal(std::string_view text, size_t b, size_t e) {
  const auto sep = [](char c) { return c == '.' || c == ','; };
  if (b >= 2 && ts::is_ascii_digit(text[b - 2]) && sep(text[b - 1])) return true;
  return e + 2 <= text.size() && sep(text[e]) && ts::is_ascii_digit(text[e + 1]);
}

// The tokens of a value candidate: its whole trimmed text when that is one identifier of up to
// three parts, then every identifier token in it (offsets in the span's text).
[[nodiscard]] std::expected<std::vector<std::pair<size_t, size_t>>, types::PatternError>
idlabel_tokens(const FlatSpan& s, std::string_view trimmed) {
  const detail::PassPatterns& p = detail::pass_patterns();
  std::vector<std::pair<size_t, size_t>> out;
  auto whole = p.value_shape.matches(trimmed);
  if (!whole) return std::unexpected(std::move(whole).error());
  if (*whole) {
    const auto lead = static_cast<size_t>(trimmed.data() - s.text.data());
    out.emplace_back(lead, lead + trimmed.size());
  }
  auto found = p.id_token.find_all(s.text);
  if (!found) return std::unexpected(std::move(found).error());
  for (const types::PatternMatch& m : *found) {
    const std::pair<size_t, size_t> r{m.begin, m.end};
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

// The span at index i as a value candidate: each token goes to the first label that governs it.
[[nodiscard]] std::expected<void, types::PatternError> idlabel_value_candidate(IdlabelPage& pg,
                                                                               IdlabelOut& out,
                                                                               size_t i) {
  const FlatSpan& s = pg.spans[i];
  const std::string_view trimmed = types::trim_unicode_space(s.text);
  if (trimmed.empty() || detmap::span_is_rotated(s) ||
      types::utf8_length(trimmed) > kIdlabelMaxValueChars || pg.in_label[i]) {
    return {};
  }
  auto tokens = idlabel_tokens(s, trimmed);
  if (!tokens) return std::unexpected(std::move(tokens).error());
  for (const auto& [b, e] : *tokens) {
    const uint64_t ps = s.byte_start + b;
    const uint64_t pe = s.byte_start + e;
    if (idlabel_overlaps_claimed(pg, ps, pe) || idlabel_in_decimal(s.text, b, e)) continue;
    const std::string_view value = std::string_view(s.text).substr(b, e - b);
    const IdlabelBox box = idlabel_token_box(s, ps, pe);
    for (const Label& l : pg.labels) {
      auto g = idlabel_governs(pg, l, value, i, box);
      if (!g) return std::unexpected(std::move(g).error());
      if (!g->governs) continue;
      if (pg.debug) {
        labeldebug::line("[idlabel-debug] p{} {:?} governed by {:?} ({})", pg.page, value,
                         types::trim_unicode_space(l.candidate->unit.text), kind_name(l.kind));
      }
      if (!g->aligned) pg.column.push_back(IdlabelClaim{box, l.kind});
      idlabel_take(pg, out, value, ps, pe, box);
      break;
    }
  }
  return {};
}

// Whether span s (its value box t) is listed straight under the claim.
[[nodiscard]] bool idlabel_continues_column(const IdlabelClaim& c, const FlatSpan& s,
                                            const IdlabelBox& t) {
  const float hx = std::max({c.box.y1 - c.box.y0, box_height(s.bbox), 1.0F});
  const float drop = s.bbox.y0 - c.box.y1;
  if (!(drop >= -kContinueRise * hx && drop <= hx)) return false;
  const float overlap = std::min(c.box.x1, t.x1) - std::max(c.box.x0, t.x0);
  const float narrower = std::max(std::min(c.box.x1 - c.box.x0, t.x1 - t.x0), 1.0F);
  return std::fabs(c.box.x0 - t.x0) <= kContinueLeftSlack ||
         overlap >= kContinueOverlapShare * narrower;
}

// Values listed under a value taken through a column are taken too, each claim (latest first)
// walking the page's spans; a value taken pushes its own claim.
[[nodiscard]] std::expected<void, types::PatternError> idlabel_column_continuation(
    IdlabelPage& pg, IdlabelOut& out) {
  const detail::PassPatterns& p = detail::pass_patterns();
  while (!pg.column.empty()) {
    const IdlabelClaim claim = pg.column.back();
    pg.column.pop_back();
    for (size_t i = 0; i < pg.spans.size(); ++i) {
      const FlatSpan& s = pg.spans[i];
      const std::string_view value = types::trim_unicode_space(s.text);
      if (detmap::span_is_rotated(s) || value.empty() ||
          types::utf8_length(value) > kIdlabelMaxValueChars || pg.in_label[i]) {
        continue;
      }
      auto shaped = p.value_shape.matches(value);
      if (!shaped) return std::unexpected(std::move(shaped).error());
      if (!*shaped) continue;
      const uint64_t ps = s.byte_start + static_cast<uint64_t>(value.data() - s.text.data());
      const uint64_t pe = ps + value.size();
      if (idlabel_overlaps_claimed(pg, ps, pe)) continue;
      const IdlabelBox box = idlabel_token_box(s, ps, pe);
      if (!idlabel_continues_column(claim, s, box)) continue;
      auto ok = value_ok(claim.kind, value);
      if (!ok) return std::unexpected(std::move(ok).error());
      if (!*ok) continue;
      if (pg.debug) {
        labeldebug::line("[idlabel-debug] p{} {:?} governed by its column ({})", pg.page, value,
                         kind_name(claim.kind));
      }
      pg.column.push_back(IdlabelClaim{box, claim.kind});
      idlabel_take(pg, out, value, ps, pe, box);
    }
  }
  return {};
}

[[nodiscard]] std::expected<void, types::PatternError> idlabel_page(IdlabelPage& pg,
                                                                    IdlabelOut& out) {
  auto candidates = detail::page_candidates(pg.spans);
  if (!candidates) return std::unexpected(std::move(candidates).error());
  auto labels = detail::classify(*candidates);
  if (!labels) return std::unexpected(std::move(labels).error());
  pg.labels = std::move(*labels);
  pg.in_label.assign(pg.spans.size(), false);
  for (const Label& l : pg.labels) {
    for (const size_t i : l.candidate->spans) {
      if (i < pg.in_label.size()) pg.in_label[i] = true;
    }
    if (pg.debug) {
      labeldebug::line("[idlabel-debug] p{} label {:?} {}", pg.page,
                       types::trim_unicode_space(l.candidate->unit.text), kind_name(l.kind));
    }
  }
  for (size_t i = 0; i < pg.spans.size(); ++i) {
    auto done = idlabel_value_candidate(pg, out, i);
    if (!done) return done;
  }
  return idlabel_column_continuation(pg, out);
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const bool debug = labeldebug::enabled();
  IdlabelOut out;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    auto read = ctx.page_text(page);
    if (!read || (*read)->text.empty()) continue;
    IdlabelPage pg;
    pg.page = page;
    pg.text = (*read)->text;
    pg.spans = (*read)->spans;
    pg.debug = debug;
    auto done = idlabel_page(pg, out);
    if (!done) {
      return std::unexpected(detect::pattern_failure(done.error(), static_cast<uint32_t>(page)));
    }
  }
  for (const IdlabelHit& h : out.hits) {
    ctx.detections.push_back(
        PipelineDetection{h.literal, std::string(kIdlabelEntity), h.page, h.start, h.end});
  }
  auto painted = ctx.paint(out.items);
  if (!painted) return std::unexpected(std::move(painted).error());
  PassReport report;
  report.name = std::string(kIdlabelPassName);
  report.summary = out.hits.empty()
                       ? std::string("no label-governed document identifiers")
                       : fmt::format("{} label-governed document identifier(s) painted ({} rects)",
                                     out.hits.size(), *painted);
  report.detections_added = out.hits.size();
  report.painted_added = *painted;
  return report;
}

}  // namespace velmora::engine::idlabel
