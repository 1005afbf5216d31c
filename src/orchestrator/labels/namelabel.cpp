// The pass reads every page and every OCR-read region before it paints anything: painting drops
// the context's cached extraction of a page, and the values of one page must not depend on the
// bars another page got. Captions are gathered once per page or region and reused for every cell;
// a cell is then taken as a name when a caption governs it, or, for a lone given name, when a
// first-name caption does. A region's name that the page's text layer already carries is left to
// the passes that read the text layer.
#include "orchestrator/labels/namelabel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/detail/namelabel_regex.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/labelpaint.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/run/spine_text.h"
#include "types/utf8.h"

namespace velmora::engine::namelabel {
namespace {

constexpr std::string_view kNamelabelPassName = "namelabel";
constexpr std::string_view kNamelabelEntity = "PERSON";
// A region's name key shorter than this is too common to prove the text layer holds the name.
constexpr size_t kNamelabelMinRegionKey = 3;

// One page or region: the text, its spans, and for a region the page's text-layer key.
struct NamelabelEntry {
  uint64_t page = 0;
  std::string_view text;
  std::span<const FlatSpan> spans;
  const std::string* page_key = nullptr;  // regions only
};

// What the entries found: paint requests and accepted values, in acceptance order.
struct NamelabelFound {
  std::vector<PaintItem> items;
  std::vector<PipelineDetection> values;
};

template <typename... Args>
void namelabel_debug(bool on, fmt::format_string<Args...> format, Args&&... args) {
  if (on) fmt::print(stderr, format, std::forward<Args>(args)...);
}

// The debug listing of an entry: its labels, then every name-like cell with whether a near rule
// governs it (the column rule is not tried for the listing).
std::expected<void, types::PatternError> namelabel_debug_entry(const NamelabelEntry& e,
                                                               std::span<const FlatSpan> labels) {
  namelabel_debug(true, "[namelabel-debug] page {}: {} label(s)\n", e.page, labels.size());
  for (const FlatSpan& l : labels) {
    namelabel_debug(true, "  LABEL {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f})\n",
                    types::trim_unicode_space(l.text), l.bbox.x0, l.bbox.y0, l.bbox.x1, l.bbox.y1);
  }
  for (const FlatSpan& s : e.spans) {
    if (detmap::span_is_rotated(s)) continue;
    auto ok = person_value_ok(s.text);
    if (!ok) return std::unexpected(std::move(ok).error());
    if (!*ok) continue;
    bool governed = false;
    for (const FlatSpan& l : labels) governed = governed || governs_near(l.bbox, s.bbox);
    namelabel_debug(true, "  CAND {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f}) governed={}\n",
                    types::trim_unicode_space(s.text), s.bbox.x0, s.bbox.y0, s.bbox.x1, s.bbox.y1,
                    governed);
  }
  return {};
}

// A piece of a row that is itself a caption row: an identifier, date or person caption.
std::expected<bool, types::PatternError> namelabel_row_is_caption(std::string_view row) {
  for (const types::Pattern* re :
       {&detail::row_id_caption_re(), &detail::value_is_label_re(), &detail::person_caption_re()}) {
    auto hit = re->matches(row);
    if (!hit || *hit) return hit;
  }
  return false;
}

// Whether some label governs the name-like cell spans[i], the labels tried in order.
std::expected<bool, types::PatternError> namelabel_governed(std::span<const FlatSpan> labels,
                                                            std::span<const FlatSpan> spans,
                                                            size_t i) {
  for (const FlatSpan& l : labels) {
    if (governs_near(l.bbox, spans[i].bbox)) return true;
    auto column = governs_column(l.bbox, spans, i);
    if (!column || *column) return column;
  }
  return false;
}

// The boxes of the entry's first-name captions: spans, then the units of every run.
std::expected<std::vector<SpanBox>, types::PatternError> namelabel_field_captions(
    std::span<const FlatSpan> spans, std::span<const FlatSpan> all_runs) {
  std::vector<SpanBox> out;
  for (std::span<const FlatSpan> list : {spans, all_runs}) {
    for (const FlatSpan& c : list) {
      auto ok = name_field_caption_text(c);
      if (!ok) return std::unexpected(std::move(ok).error());
      if (*ok) out.push_back(c.bbox);
    }
  }
  return out;
}

// Scans one cell that is no name by the value test: a lone given name under a first-name caption.
class NamelabelFieldRoute {
 public:
  NamelabelFieldRoute(std::span<const FlatSpan> spans, std::span<const FlatSpan> all_runs)
      : spans_(spans), all_runs_(all_runs) {}

  std::expected<bool, types::PatternError> accepts(std::string_view v, const SpanBox& b) {
    auto value = name_field_value_ok(v);
    if (!value || !*value) return value;
    if (!captions_built_) {
      auto found = namelabel_field_captions(spans_, all_runs_);
      if (!found) return std::unexpected(std::move(found).error());
      captions_ = std::move(*found);
      captions_built_ = true;
    }
    for (const SpanBox& c : captions_) {
      if (governs_near(c, b)) return true;
    }
    return false;
  }

 private:
  std::span<const FlatSpan> spans_;
  std::span<const FlatSpan> all_runs_;
  // Built for the first value that needs them. A flag beside a plain vector rather than an
  // optional vector: g++ 12 reports the optional's vector as maybe-uninitialized in some unity
  // batches, which -Werror turns into a broken build.
  std::vector<SpanBox> captions_;
  bool captions_built_ = false;
};

// Whether cell i (trimmed text v) is a governed name of the entry.
std::expected<bool, types::PatternError> namelabel_accepts(const NamelabelEntry& e,
                                                           std::span<const FlatSpan> labels,
                                                           std::string_view row, size_t i,
                                                           std::string_view v,
                                                           NamelabelFieldRoute& field, bool debug) {
  const FlatSpan& s = e.spans[i];
  if (v.size() < row.size()) {
    auto piece = namelabel_row_is_caption(row);
    if (!piece) return piece;
    if (*piece) return false;  // a piece of a caption row
  }
  auto name = person_value_ok(v);
  if (!name) return name;
  if (*name) return namelabel_governed(labels, e.spans, i);
  auto lone = field.accepts(v, s.bbox);
  if (!lone || !*lone) return lone;
  namelabel_debug(debug,
                  "  FIELD {:?} bbox=({:.1f},{:.1f},{:.1f},{:.1f}) accepted by a name-field "
                  "caption\n",
                  v, s.bbox.x0, s.bbox.y0, s.bbox.x1, s.bbox.y1);
  return true;
}

// A region's name already present in its page's text layer.
bool namelabel_in_text_layer(const NamelabelEntry& e, std::string_view v) {
  if (e.page_key == nullptr) return false;
  const std::string key = spine::alnum_lower(v);
  return key.size() >= kNamelabelMinRegionKey && e.page_key->find(key) != std::string::npos;
}

// Records value `v` (a piece of span `s`) and paints its occurrences on the page; the value's own
// place is painted over its piece of the span when no occurrence maps (a recorded name must never
// stay readable).
void namelabel_take(const NamelabelEntry& e, const FlatSpan& s, std::string_view v,
                    std::optional<PageIndex>& index, NamelabelFound& found) {
  if (!index) index.emplace(e.text, e.spans);
  const auto lead = static_cast<uint64_t>(v.data() - s.text.data());
  const uint64_t start = s.byte_start + lead;
  const uint64_t end = start + v.size();
  std::vector<LineRect> rects = pipeline::literal_to_line_rects_in(*index, v, kNamelabelEntity);
  if (rects.empty()) {
    const SpanBox b = detmap::clip_span(s, start, end);
    LineRect own;
    own.x0 = b.x0;
    own.y0 = b.y0;
    own.x1 = b.x1;
    own.y1 = b.y1;
    rects.push_back(own);
  }
  for (const LineRect& r : rects)
    found.items.push_back(PaintItem{e.page, r, std::string(v), std::string(kNamelabelEntity)});
  found.values.push_back(
      PipelineDetection{std::string(v), std::string(kNamelabelEntity), e.page, start, end});
}

// Names printed in the caption's own cell, after its colon ("Applicant name: Will Grant"): the
// text before the first colon, with it, must be a person caption as a caption cell of its own
// would be, and the rest a name by the same value test.
std::expected<void, types::PatternError> namelabel_scan_inline(const NamelabelEntry& e,
                                                               std::optional<PageIndex>& index,
                                                               NamelabelFound& found) {
  for (const FlatSpan& s : e.spans) {
    if (detmap::span_is_rotated(s)) continue;
    const size_t colon = s.text.find(':');
    if (colon == std::string::npos || colon + 1 >= s.text.size()) continue;
    const std::string_view rest = std::string_view(s.text).substr(colon + 1);
    const std::string_view v = types::trim_unicode_space(rest);
    if (v.empty()) continue;
    FlatSpan caption;
    caption.text = s.text.substr(0, colon + 1);
    caption.bbox = s.bbox;
    auto is_caption = is_person_label(caption);
    if (!is_caption) return std::unexpected(std::move(is_caption).error());
    if (!*is_caption) continue;
    auto name = person_value_ok(v);
    if (!name) return std::unexpected(std::move(name).error());
    if (!*name || namelabel_in_text_layer(e, v)) continue;
    namelabel_take(e, s, v, index, found);
  }
  return {};
}

// Whether one of the mapped rectangles lies on the cell: its centre inside the cell's box widened
// by kNamelabelCellSlack.
constexpr float kNamelabelCellSlack = 1.0F;
std::expected<void, types::PatternError> namelabel_scan_entry(const NamelabelEntry& e, bool debug,
                                                              NamelabelFound& found) {
  if (e.text.empty()) return {};
  const std::vector<FlatSpan> all_runs =
      labelgeom::label_units_impl(e.spans, kLabelMaxSpans, kLabelMaxBytes, false);
  const std::vector<FlatSpan> prefixes =
      labelgeom::label_units_impl(e.spans, kLabelMaxSpans, kLabelMaxBytes, true);
  auto labels = collect_labels(e.spans, all_runs, prefixes);
  if (!labels) return std::unexpected(std::move(labels).error());
  if (debug) {
    auto listed = namelabel_debug_entry(e, *labels);
    if (!listed) return listed;
  }
  std::optional<PageIndex> index;
  if (auto inline_names = namelabel_scan_inline(e, index, found); !inline_names)
    return inline_names;
  if (labels->empty()) return {};
  const std::vector<std::string> rows = row_texts(e.spans);
  NamelabelFieldRoute field(e.spans, all_runs);
  for (size_t i = 0; i < e.spans.size(); ++i) {
    const FlatSpan& s = e.spans[i];
    if (detmap::span_is_rotated(s)) continue;
    const std::string_view v = types::trim_unicode_space(s.text);
    auto accepted = namelabel_accepts(e, *labels, rows[i], i, v, field, debug);
    if (!accepted) return std::unexpected(std::move(accepted).error());
    if (!*accepted || namelabel_in_text_layer(e, v)) continue;
    if (!index) index.emplace(e.text, e.spans);
    // Every word-bounded occurrence of the name on the page is painted. The governed cell itself
    // has none when the text runs it into a neighbouring word (spans that follow each other
    // without a space); it is then painted over its own box: a recorded name must never stay
    // readable.
    const std::vector<LineRect> rects = labelpaint::cover_own_cell(
        pipeline::literal_to_line_rects_in(*index, v, kNamelabelEntity), s.bbox);
    for (const LineRect& r : rects)
      found.items.push_back(PaintItem{e.page, r, std::string(v), std::string(kNamelabelEntity)});
    // The span's byte range narrowed by the blanks trimming removed. A range shorter than the
    // span's text (offsets that do not add up) is clamped so that it never wraps below 0 and
    // never ends before it starts.
    const auto lead = static_cast<uint64_t>(v.data() - s.text.data());
    const uint64_t trail = s.text.size() - lead - v.size();
    const uint64_t end = s.byte_end - std::min(trail, s.byte_end);
    const uint64_t start = std::min(s.byte_start + lead, end);
    found.values.push_back(
        PipelineDetection{std::string(v), std::string(kNamelabelEntity), e.page, start, end});
  }
  return {};
}

std::string namelabel_summary(size_t values, uint64_t rects) {
  if (values == 0) return "no label-governed person-name survivors";
  return fmt::format("{} label-governed person name(s) painted ({} rects)", values, rects);
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const bool debug = std::getenv("REDACT_NAMELABEL_DEBUG") != nullptr;
  NamelabelFound found;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    auto read = ctx.page_text(page);
    if (!read) continue;  // a page that cannot be read adds nothing here
    const NamelabelEntry entry{page, (*read)->text, (*read)->spans, nullptr};
    auto scanned = namelabel_scan_entry(entry, debug, found);
    if (!scanned)
      return std::unexpected(detect::pattern_failure(scanned.error(), static_cast<uint32_t>(page)));
  }
  for (const RegionExtract& region : ctx.regions) {
    const NamelabelEntry entry{region.page, region.text, region.spans, &region.page_key};
    auto scanned = namelabel_scan_entry(entry, debug, found);
    if (!scanned)
      return std::unexpected(
          detect::pattern_failure(scanned.error(), static_cast<uint32_t>(region.page)));
  }
  const size_t values = found.values.size();
  for (PipelineDetection& d : found.values) ctx.detections.push_back(std::move(d));
  auto painted = ctx.paint(found.items);
  if (!painted) return std::unexpected(std::move(painted).error());
  return PassReport{std::string(kNamelabelPassName), namelabel_summary(values, *painted), values,
                    *painted};
}

}  // namespace velmora::engine::namelabel
