// Glyph surgery walks the codes of one show along its baseline, pen position and pending gap in
// hand: a kept code joins the string being built, a removed code adds its advance to the gap,
// and the gap goes back as one TJ adjustment before the next kept code. Gaps beside removed
// codes are rounded to a multiple of 50 thousandths (upwards when positive), so the width of
// what was cut cannot be read back from the adjustment to the exact glyph widths, while the
// glyphs after it move by less than a twentieth of an em.
#include "pdf/surgery/glyph_surgery.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include "types/checked.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::pdf::paint::glyph_surgery {
namespace {

// The environment variable that switches on the diagnostic lines of glyph surgery.
constexpr const char* kGlyphDebugEnvVar = "RDBG";

// A gap beside removed codes is written as a multiple of this many thousandths.
constexpr double kGapQuantum = 50;
// Below this (thousandths) a gap is no gap and nothing is written for it.
constexpr double kGapEpsilon = 1e-9;
// Below this the advance scale cannot place codes along the baseline.
constexpr double kMinAdvanceScale = 1e-9;
// Direction tolerances: a run is horizontal with cosine > kAxisCos and |sine| < kAxisSin, and
// turned by a quarter turn with |cosine| < kAxisSin and |sine| > kAxisCos.
constexpr double kAxisCos = 0.99;
constexpr double kAxisSin = 0.02;
// How much of a glyph box each side gives up before the hit test: a neighbour's rectangle that
// grazes a glyph does not take it.
constexpr double kHitShrink = 0.1;
// Characters of the decoded text a diagnostic line quotes.
constexpr size_t kDebugTextChars = 20;

bool glyph_debug_on() { return std::getenv(kGlyphDebugEnvVar) != nullptr; }

bool glyph_is_horizontal(const GlyphPos& g) {
  return g.dir.x > kAxisCos && std::fabs(g.dir.y) < kAxisSin;
}

bool glyph_is_vertical(const GlyphPos& g) {
  return std::fabs(g.dir.x) < kAxisSin && std::fabs(g.dir.y) > kAxisCos;
}

bool all_codes_one_byte(const TextItem& item) {
  for (const TextSegment& seg : item.segments) {
    if (const auto* s = std::get_if<ShowSegment>(&seg)) {
      for (uint32_t len : s->code_lens) {
        if (len != 1) return false;
      }
    }
  }
  return true;
}

bool run_is_horizontal(const TextItem& item) {
  if (item.glyphs.empty()) return false;
  for (const GlyphPos& g : item.glyphs) {
    if (!glyph_is_horizontal(g)) return false;
  }
  return true;
}

size_t shown_glyph_count(const TextItem& item) {
  size_t n = 0;
  for (const GlyphPos& g : item.glyphs) n += g.continuation ? 0 : 1;
  return n;
}

size_t show_code_count(const TextItem& item) {
  size_t n = 0;
  for (const TextSegment& seg : item.segments) {
    if (const auto* s = std::get_if<ShowSegment>(&seg)) n += s->code_lens.size();
  }
  return n;
}

void debug_unreliable(const TextItem& item, bool rescued) {
  const std::string text = types::to_utf8_lossy(item.text);
  const std::string head(types::utf8_prefix(text, kDebugTextChars));
  const double c = item.glyphs.empty() ? 9.9 : item.glyphs.front().dir.x;
  const double s = item.glyphs.empty() ? 9.9 : item.glyphs.front().dir.y;
  fmt::print(stderr,
             "RDBG paint-op unreliable: text={:?} multibyte={} shown={} ndir=({:.2f},{:.2f}) "
             "rescue={}\n",
             head, item.composite, shown_glyph_count(item), c, s, rescued);
}

// The bounds of four points; NaN in any of them makes that axis NaN, so that a box nobody can
// place is never taken for a small one somewhere.
Rect code_box_bounds(const Point (&pts)[4]) {
  Rect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  bool nan_x = false, nan_y = false;
  for (const Point& p : pts) {
    nan_x = nan_x || std::isnan(p.x);
    nan_y = nan_y || std::isnan(p.y);
    r.x0 = std::min(r.x0, p.x);
    r.x1 = std::max(r.x1, p.x);
    r.y0 = std::min(r.y0, p.y);
    r.y1 = std::max(r.y1, p.y);
  }
  if (nan_x) r.x0 = r.x1 = NAN;
  if (nan_y) r.y0 = r.y1 = NAN;
  return r;
}

Point glyph_edge_point(const Point& a, const Point& b) { return Point{a.x + b.x, a.y + b.y}; }

Rect shrunk_glyph_box(const Rect& b) {
  const double w = b.x1 - b.x0;
  const double h = b.y1 - b.y0;
  return Rect{b.x0 + w * kHitShrink, b.y0 + h * kHitShrink, b.x1 - w * kHitShrink,
              b.y1 - h * kHitShrink};
}

// Shared edges and corners meet. fmax and fmin pass over a NaN operand, so a NaN coordinate
// of the glyph box cannot save it; only a comparison of two NaNs is no hit.
bool shrunk_box_meets(const Rect& g, const Rect& r) {
  return std::fmax(g.x0, r.x0) <= std::fmin(g.x1, r.x1) &&
         std::fmax(g.y0, r.y0) <= std::fmin(g.y1, r.y1);
}

bool glyph_hit_linear(const Rect& box, std::span<const Rect> rects) {
  const Rect g = shrunk_glyph_box(box);
  for (const Rect& r : rects) {
    if (shrunk_box_meets(g, r)) return true;
  }
  return false;
}

bool glyph_hit_indexed(const Rect& box, const rectindex::RectYIndex& index) {
  const Rect g = shrunk_glyph_box(box);
  const std::vector<Rect>& rects = index.rects();
  for (size_t i : index.unindexed()) {
    if (shrunk_box_meets(g, rects[i])) return true;
  }
  if (std::isnan(g.y0) || std::isnan(g.y1)) {
    for (size_t i : index.by_y0()) {
      if (shrunk_box_meets(g, rects[i])) return true;
    }
    return false;
  }
  // The band walk cannot stop early, so a hit only turns the remaining candidates into
  // no-ops; the candidates are the few rectangles of one line band.
  bool hit = false;
  index.for_each_indexed_in_band(std::fmin(g.y0, g.y1), std::fmax(g.y0, g.y1),
                                 [&](size_t i) { hit = hit || shrunk_box_meets(g, rects[i]); });
  return hit;
}

double quantised_gap(double p) {
  return p > 0 ? kGapQuantum * std::ceil(p / kGapQuantum)
               : kGapQuantum * std::round(p / kGapQuantum);
}

// True when some string segment's codes do not add up to its bytes.
bool decoding_inconsistent(const TextItem& item) {
  for (const TextSegment& seg : item.segments) {
    const auto* s = std::get_if<ShowSegment>(&seg);
    if (s == nullptr) continue;
    if (s->code_lens.size() != s->advances.size()) return true;
    uint64_t total = 0;
    for (uint32_t len : s->code_lens) total = types::saturating_add(total, uint64_t{len});
    if (total > s->bytes.size()) return true;
  }
  return false;
}

// The output array of the walk under construction.
class ShowBuilder {
 public:
  void flush() {
    if (pending_.empty()) return;
    out_.emplace_back(String{std::move(pending_), pending_hex_.value_or(false)});
    pending_.clear();
    pending_hex_.reset();
  }
  void flush_if_format_differs(bool hex) {
    if (pending_hex_ && *pending_hex_ != hex) flush();
  }
  void adjust(double u) {
    flush();
    gap_ -= u;
  }
  void remove(double advance) {
    flush();
    gap_ += advance;
    in_removed_run_ = true;
  }
  void keep(std::string_view bytes, bool hex) {
    write_gap();
    if (!pending_hex_) pending_hex_ = hex;
    pending_.append(bytes);
  }
  Array finish() {
    flush();
    write_gap();
    return std::move(out_);
  }

 private:
  void write_gap() {
    if (in_removed_run_) gap_ = quantised_gap(gap_);
    if (std::fabs(gap_) >= kGapEpsilon) out_.emplace_back(static_cast<float>(-gap_));
    gap_ = 0;
    in_removed_run_ = false;
  }

  Array out_;
  std::string pending_;
  std::optional<bool> pending_hex_;
  double gap_ = 0;
  bool in_removed_run_ = false;
};

std::vector<ContentOp> replacement_ops(const ContentOp& op, Array shown) {
  std::vector<ContentOp> out;
  if (op.op == "\"" && op.operands.size() > 1) {
    out.push_back(ContentOp{"Tw", {op.operands[0]}});
    out.push_back(ContentOp{"Tc", {op.operands[1]}});
  }
  if (op.op == "\"" || op.op == "'") out.push_back(ContentOp{"T*", {}});
  out.push_back(ContentOp{"TJ", {Object{std::move(shown)}}});
  return out;
}

}  // namespace

GlyphOutcome rewrite_text_op_per_glyph_ex(const ContentOp& op, const TextItem& item,
                                          std::span<const Rect> rects,
                                          const rectindex::RectYIndex* index) {
  std::optional<std::vector<Rect>> boxes;
  bool asked = false;
  if (!item.vertical && !(all_codes_one_byte(item) && item.composite) && run_is_horizontal(item)) {
    // Baseline mode: boxes come from the advances.
  } else {
    asked = true;
    boxes = rotated_per_code_boxes(item);
    if (glyph_debug_on()) debug_unreliable(item, boxes.has_value());
  }
  const bool strip_all = asked && !boxes;
  const std::optional<std::span<const Rect>> per_code =
      boxes ? std::optional<std::span<const Rect>>(*boxes) : std::nullopt;
  StripOutcome r =
      index != nullptr
          ? rewrite_text_op_strip_where(
                op, item, strip_all,
                [index](const Rect& b) { return glyph_hit_indexed(b, *index); }, per_code)
          : rewrite_text_op_strip_where(
                op, item, strip_all, [rects](const Rect& b) { return glyph_hit_linear(b, rects); },
                per_code);
  return GlyphOutcome{std::move(r.ops), r.removed > 0};
}

StripOutcome rewrite_text_op_strip_where(const ContentOp& op, const TextItem& item, bool strip_all,
                                         GlyphTest test,
                                         std::optional<std::span<const Rect>> per_code_boxes) {
  // A refusal of the canonical form (several different text operands) is the walker's to make;
  // here the operation is cut as it stands.
  std::optional<ContentOp> canonical;
  if (auto c = canonical_show(op); c && *c) canonical = std::move(**c);
  const ContentOp& work = canonical ? *canonical : op;

  if (!per_code_boxes && !strip_all && std::fabs(item.advance_scale) < kMinAdvanceScale) {
    return StripOutcome{{empty_carryover_then_tj(work)}, 1};
  }
  if (decoding_inconsistent(item)) return StripOutcome{{empty_carryover_then_tj(work)}, 1};

  ShowBuilder out;
  double pen = item.origin_x;
  size_t code_index = 0;
  uint64_t removed = 0;
  for (const TextSegment& seg : item.segments) {
    if (const auto* adj = std::get_if<AdjustSegment>(&seg)) {
      out.adjust(adj->value);
      pen += item.advance_scale * (-adj->value / 1000);
      continue;
    }
    const ShowSegment& s = std::get<ShowSegment>(seg);
    out.flush_if_format_differs(s.hex);
    size_t offset = 0;
    for (size_t k = 0; k < s.code_lens.size(); ++k) {
      const double advance = s.advances[k];
      const double g = pen + item.advance_scale * advance / 1000;
      bool gone = strip_all;
      if (!gone && per_code_boxes) {
        gone = code_index >= per_code_boxes->size() || test((*per_code_boxes)[code_index]);
      } else if (!gone) {
        gone = test(Rect{std::fmin(pen, g), item.y0, std::fmax(pen, g), item.y1});
      }
      ++code_index;
      const std::string_view bytes = std::string_view(s.bytes).substr(offset, s.code_lens[k]);
      offset += s.code_lens[k];
      if (gone) {
        out.remove(advance);
        ++removed;
      } else {
        out.keep(bytes, s.hex);
      }
      pen = g;
    }
  }
  Array shown = out.finish();
  if (removed == 0) return StripOutcome{{work}, 0};
  return StripOutcome{replacement_ops(work, std::move(shown)), removed};
}

std::optional<std::vector<Rect>> rotated_per_code_boxes(const TextItem& item) {
  // A composite font's codes are trusted to their glyphs only in a column, where each code
  // gets its own box from the walk; otherwise its runs are cut along the baseline or not at all.
  if (item.composite && !item.vertical) return std::nullopt;
  const bool debug = glyph_debug_on();
  const size_t shown = shown_glyph_count(item);
  if (shown == 0) {
    if (debug) fmt::print(stderr, "RDBG rotboxes: shown empty\n");
    return std::nullopt;
  }
  const size_t codes = show_code_count(item);
  if (shown != codes) {
    if (debug)
      fmt::print(stderr, "RDBG rotboxes: count mismatch shown={} codes={}\n", shown, codes);
    return std::nullopt;
  }
  std::vector<Rect> boxes;
  boxes.reserve(codes);
  for (const GlyphPos& g : item.glyphs) {
    if (g.continuation) continue;
    const Point pts[4] = {glyph_edge_point(g.origin, g.descent),
                          glyph_edge_point(g.origin, g.ascent), glyph_edge_point(g.end, g.descent),
                          glyph_edge_point(g.end, g.ascent)};
    if (glyph_is_vertical(g) || (std::fabs(g.dir.x) > kAxisCos && std::fabs(g.dir.y) < kAxisSin)) {
      boxes.push_back(code_box_bounds(pts));
      continue;
    }
    // NaN stays NaN, and a NaN box is taken by every rectangle.
    const double cx = (pts[0].x + pts[1].x + pts[2].x + pts[3].x) / 4;
    const double cy = (pts[0].y + pts[1].y + pts[2].y + pts[3].y) / 4;
    boxes.push_back(Rect{cx, cy, cx, cy});
  }
  return boxes;
}

ContentOp empty_carryover_then_tj(const ContentOp& op) {
  ContentOp out;
  if (op.op == "TJ") {
    out.op = "TJ";
    out.operands.emplace_back(Array{});
    return out;
  }
  if (op.op == "\"") {
    out.op = "\"";
    // Only numbers carry over: a string in a spacing place of an operation that was not made
    // canonical could be read as text by some viewer.
    for (size_t k = 0; k < 2; ++k) {
      const bool number = k < op.operands.size() && op.operands[k].is_number();
      out.operands.push_back(number ? op.operands[k] : Object{int64_t{0}});
    }
    out.operands.emplace_back(String{});
    return out;
  }
  out.op = op.op == "'" ? "'" : "Tj";
  out.operands.emplace_back(String{});
  return out;
}

}  // namespace velmora::pdf::paint::glyph_surgery
