// The social-security label pass. Per page: find the captions (spans and label units whose text
// an SSN, EIN or routing caption pattern matches), read the digit runs, paint the short bordered
// combs a caption governs out to nine cells, then judge every nine-digit word of the spans and
// every nine-digit run. Comb captions (EIN before routing) win over SSN captions for runs; span
// values need an SSN caption and the SSN or ITIN value shape. Everything is painted in one call
// after the last page.
#include "orchestrator/labels/ssnlabel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/patterns/digits.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/detail/ssnlabel_geom.h"
#include "orchestrator/labels/labeldebug.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/labelpaint.h"
#include "orchestrator/labels/ssnlabel_patterns.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "types/pattern.h"
#include "types/utf8.h"

namespace velmora::engine::ssnlabel {
namespace {

// Captions are read from units of up to 8 spans and 48 bytes, and no caption text is longer.
constexpr size_t kSsnUnitMaxWords = 8;
constexpr size_t kSsnUnitMaxChars = 48;
constexpr size_t kSsnCaptionMaxBytes = 48;
// Comb cells stand apart by up to three heights; a digit run still joins them.
constexpr float kSsnRunGapFactor = 3.0F;
// A bordered comb with this many readable digits is a nine-cell value with cells left unread.
constexpr size_t kSsnShortCombMinDigits = 6;
constexpr size_t kSsnShortCombMaxDigits = 8;

constexpr std::string_view kSsnPassName = "ssnlabel";
constexpr std::string_view kSsnType = "US_SSN";
constexpr std::string_view kItinType = "US_ITIN";

const types::Pattern& ssn_label_re() {
  static const types::Pattern p(SSN_LABEL_RE);
  return p;
}
const types::Pattern& ssn_ein_label_re() {
  static const types::Pattern p(EIN_LABEL_RE);
  return p;
}
const types::Pattern& ssn_routing_label_re() {
  static const types::Pattern p(ROUTING_LABEL_RE);
  return p;
}
const types::Pattern& ssn_nine_digits_re() {
  static const types::Pattern p(NINE_DIGITS_RE);
  return p;
}

// The comb captions, in the order that decides which one wins when several govern one value.
struct SsnCombRow {
  const types::Pattern& (*pattern)();
  std::string_view type;
};
constexpr SsnCombRow kSsnCombRows[] = {{ssn_ein_label_re, "EIN"},
                                       {ssn_routing_label_re, "ROUTING_NUMBER"}};

struct SsnCombCaption {
  const FlatSpan* caption = nullptr;
  std::string_view type;
};

// One page while it is scanned; the spans and units it points into outlive it.
struct SsnPage {
  uint64_t page = 0;
  std::string_view text;
  std::span<const FlatSpan> spans;
  std::vector<const FlatSpan*> ssn_captions;
  std::vector<SsnCombCaption> comb_captions;
  std::optional<PageIndex> index;  // built for the first span value that is recorded
  bool debug = false;
};

struct SsnFound {
  std::vector<PaintItem> items;
  std::vector<PipelineDetection> detections;
};

std::string_view ssn_trimmed(const FlatSpan& s) { return types::trim_unicode_space(s.text); }

// Rotation and length come first, so long texts never reach the pattern engine.
std::expected<bool, types::PatternError> ssn_is_caption(const FlatSpan& s,
                                                        const types::Pattern& pattern) {
  if (detmap::span_is_rotated(s) || ssn_trimmed(s).size() > kSsnCaptionMaxBytes) return false;
  return pattern.matches(s.text);
}

// The spans, then the units, that are captions for `pattern`, appended to `out`.
template <class Push>
std::expected<void, types::PatternError> ssn_collect(std::span<const FlatSpan> spans,
                                                     std::span<const FlatSpan> units,
                                                     const types::Pattern& pattern, Push push) {
  for (std::span<const FlatSpan> list : {spans, units}) {
    for (const FlatSpan& s : list) {
      auto hit = ssn_is_caption(s, pattern);
      if (!hit) return std::unexpected(std::move(hit).error());
      if (*hit) push(&s);
    }
  }
  return {};
}

std::expected<void, types::PatternError> ssn_gather_captions(SsnPage& page,
                                                             std::span<const FlatSpan> units) {
  auto ssn = ssn_collect(page.spans, units, ssn_label_re(),
                         [&](const FlatSpan* s) { page.ssn_captions.push_back(s); });
  if (!ssn) return ssn;
  for (const SsnCombRow& row : kSsnCombRows) {
    auto comb = ssn_collect(page.spans, units, row.pattern(), [&](const FlatSpan* s) {
      page.comb_captions.push_back(SsnCombCaption{s, row.type});
    });
    if (!comb) return comb;
  }
  return {};
}

void ssn_debug_page(const SsnPage& page, std::span<const labelgeom::DigitRun> runs) {
  for (const FlatSpan* c : page.ssn_captions) {
    const SpanBox& b = c->bbox;
    labeldebug::line("[ssnlabel-debug] p{} label {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f})",
                     page.page, ssn_trimmed(*c), b.x0, b.y0, b.x1, b.y1);
  }
  for (const SsnCombCaption& c : page.comb_captions) {
    const SpanBox& b = c.caption->bbox;
    labeldebug::line(
        "[ssnlabel-debug] p{} comb-caption[{}] {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f})", page.page,
        c.type, ssn_trimmed(*c.caption), b.x0, b.y0, b.x1, b.y1);
  }
  for (const labelgeom::DigitRun& r : runs) {
    const SpanBox& b = r.span.bbox;
    labeldebug::line(
        "[ssnlabel-debug] p{} comb-unit {:?} words={} bordered={} "
        "bbox=({:.1f},{:.1f},{:.1f},{:.1f})",
        page.page, r.span.text, r.words, r.bordered, b.x0, b.y0, b.x1, b.y1);
  }
}

// The entity type of the first comb caption that governs `v`, or nothing.
std::optional<std::string_view> ssn_comb_type(const SsnPage& page, const SpanBox& v) {
  for (const SsnCombCaption& c : page.comb_captions) {
    if (detail::governs(*c.caption, v, page.spans)) return c.type;
  }
  return std::nullopt;
}

bool ssn_any_governs(const SsnPage& page, const SpanBox& v) {
  for (const FlatSpan* c : page.ssn_captions) {
    if (detail::governs(*c, v, page.spans)) return true;
  }
  return false;
}

// "caption":near/column for each SSN caption, for the candidate's debug line.
std::string ssn_governs_text(const SsnPage& page, const SpanBox& v) {
  std::string out;
  for (const FlatSpan* c : page.ssn_captions) {
    if (!out.empty()) out += " | ";
    out += fmt::format("{:?}:{}/{}", ssn_trimmed(*c), detail::governs_near(c->bbox, v),
                       column_header_governs_value(*c, v, page.spans));
  }
  return out;
}

void ssn_record(SsnFound& found, const SsnPage& page, std::string_view value, std::string_view type,
                const LineRect& rect, uint64_t start, uint64_t end) {
  found.items.push_back(PaintItem{page.page, rect, std::string(value), std::string(type)});
  found.detections.push_back(
      PipelineDetection{std::string(value), std::string(type), page.page, start, end});
}

// A run's bar: its own box, lifted clear of the text below it.
LineRect ssn_run_rect(const SsnPage& page, const SpanBox& b) {
  return LineRect{b.x0, b.y0, b.x1, detail::clear_below(b, b.x0, b.x1, page.spans), 0, 0};
}

void ssn_short_combs(const SsnPage& page, std::span<const labelgeom::DigitRun> runs,
                     SsnFound& found) {
  for (const labelgeom::DigitRun& r : runs) {
    const std::string& digits = r.span.text;
    if (digits.size() < kSsnShortCombMinDigits || digits.size() > kSsnShortCombMaxDigits) continue;
    if (!r.bordered || core::digits::digits_are_placeholder(digits) ||
        detmap::span_is_rotated(r.span))
      continue;
    const SpanBox& v = r.span.bbox;
    std::optional<std::string_view> type = ssn_comb_type(page, v);
    if (!type && ssn_any_governs(page, v)) type = kSsnType;
    if (!type) continue;
    LineRect rect{v.x0, v.y0, detail::comb_x1(v, digits.size(), page.spans), v.y1, 0, 0};
    rect.y1 = detail::clear_below(v, rect.x0, rect.x1, page.spans);
    if (page.debug) {
      labeldebug::line(
          "[ssnlabel-debug] p{} short comb {} ({} of {} cells, bordered) governed as {}; "
          "paint ({:.1f},{:.1f},{:.1f},{:.1f})",
          page.page, digits, digits.size(), detail::kCombCells, *type, rect.x0, rect.y0, rect.x1,
          rect.y1);
    }
    ssn_record(found, page, digits, *type, rect, r.span.byte_start, r.span.byte_end);
  }
}

// One nine-digit word `value` at bytes [s, e) of candidate `c`.
void ssn_judge_match(SsnPage& page, const FlatSpan& c, bool is_run, std::string_view value,
                     size_t s, size_t e, SsnFound& found) {
  const bool placeholder = core::digits::digits_are_placeholder(value);
  if (is_run && !placeholder && !page.comb_captions.empty()) {
    if (const auto type = ssn_comb_type(page, c.bbox)) {
      ssn_record(found, page, value, *type, ssn_run_rect(page, c.bbox), c.byte_start, c.byte_end);
      return;
    }
  }
  if (page.ssn_captions.empty()) return;
  const SpanBox v = is_run ? c.bbox : detail::match_box(c, s, e);
  const bool ssn = detail::ssn_shaped(value);
  const bool itin = core::digits::is_itin_shaped(value);
  if (page.debug) {
    labeldebug::line(
        "[ssnlabel-debug] p{} candidate {} in span {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f}) "
        "ssn={} itin={} placeholder={} governs={}",
        page.page, value, ssn_trimmed(c), v.x0, v.y0, v.x1, v.y1, ssn, itin, placeholder,
        ssn_governs_text(page, v));
  }
  if (!ssn && !itin) return;
  const std::string_view type = ssn ? kSsnType : kItinType;
  if (placeholder || !ssn_any_governs(page, v)) return;
  if (is_run) {
    ssn_record(found, page, value, type, ssn_run_rect(page, c.bbox), c.byte_start, c.byte_end);
    return;
  }
  // Every occurrence of the value on the page gets its bars; the detection is this one. A span
  // the page lookup leaves out (its text or character offsets disagree with the page text) yields
  // no occurrence of this copy: it is then painted over its own box, never left readable beside
  // its detection.
  if (!page.index) page.index.emplace(page.text, page.spans);
  const std::vector<LineRect> rects =
      labelpaint::cover_own_cell(pipeline::literal_to_line_rects_in(*page.index, value, type), v);
  for (const LineRect& r : rects)
    found.items.push_back(PaintItem{page.page, r, std::string(value), std::string(type)});
  found.detections.push_back(PipelineDetection{std::string(value), std::string(type), page.page,
                                               c.byte_start + s, c.byte_start + e});
}

// The page's spans, then the runs: every nine-digit word of each upright one.
std::expected<void, types::PatternError> ssn_candidates(SsnPage& page,
                                                        std::span<const labelgeom::DigitRun> runs,
                                                        SsnFound& found) {
  std::vector<std::pair<const FlatSpan*, bool>> candidates;
  candidates.reserve(page.spans.size() + runs.size());
  for (const FlatSpan& s : page.spans) candidates.emplace_back(&s, false);
  for (const labelgeom::DigitRun& r : runs) candidates.emplace_back(&r.span, true);
  for (const auto& [c, is_run] : candidates) {
    if (detmap::span_is_rotated(*c)) continue;
    auto matches = ssn_nine_digits_re().find_all(c->text);
    if (!matches) return std::unexpected(std::move(matches).error());
    for (const types::PatternMatch& m : *matches) {
      const std::string_view value = std::string_view(c->text).substr(m.begin, m.end - m.begin);
      ssn_judge_match(page, *c, is_run, value, m.begin, m.end, found);
    }
  }
  return {};
}

std::expected<void, types::PatternError> ssn_scan_page(uint64_t p, const FlatText& flat,
                                                       SsnFound& found) {
  SsnPage page;
  page.page = p;
  page.text = flat.text;
  page.spans = flat.spans;
  std::vector<FlatSpan> units =
      labelgeom::label_units_impl(page.spans, kSsnUnitMaxWords, kSsnUnitMaxChars, false);
  for (FlatSpan& u :
       labelgeom::label_units_impl(page.spans, kSsnUnitMaxWords, kSsnUnitMaxChars, true))
    units.push_back(std::move(u));
  auto captions = ssn_gather_captions(page, units);
  if (!captions) return captions;
  const std::vector<labelgeom::DigitRun> runs = labelgeom::digit_runs(page.spans, kSsnRunGapFactor);
  page.debug = labeldebug::enabled();
  if (page.debug) ssn_debug_page(page, runs);
  if (page.ssn_captions.empty() && page.comb_captions.empty()) return {};
  ssn_short_combs(page, runs, found);
  return ssn_candidates(page, runs, found);
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  SsnFound found;
  for (uint64_t p = 0; p < ctx.page_count; ++p) {
    auto read = ctx.page_text(p);
    if (!read || (*read)->text.empty()) continue;
    auto scanned = ssn_scan_page(p, **read, found);
    if (!scanned)
      return std::unexpected(detect::pattern_failure(scanned.error(), static_cast<uint32_t>(p)));
  }
  const uint64_t added = found.detections.size();
  for (PipelineDetection& d : found.detections) ctx.detections.push_back(std::move(d));
  auto painted = ctx.paint(found.items);
  if (!painted) return std::unexpected(std::move(painted).error());
  PassReport report;
  report.name = std::string(kSsnPassName);
  report.summary = added == 0
                       ? std::string("no label-governed undashed SSN/ITIN survivors")
                       : fmt::format(
                             "{} label-governed undashed SSN/ITIN/EIN/routing value(s) painted "
                             "({} rects)",
                             added, *painted);
  report.detections_added = added;
  report.painted_added = *painted;
  return report;
}

}  // namespace velmora::engine::ssnlabel
