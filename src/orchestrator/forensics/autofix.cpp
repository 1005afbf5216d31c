// A redaction bar here is what the page really draws, not what a pass meant to paint: a dark
// fill found in the page's content that sits inside one of the page's painted records. Pages
// are taken one at a time: a blacked-out page is restored from the input document and leaves
// the pass untouched otherwise; every other page with bars gets its orphan fragments covered
// by one painting call.
#include "orchestrator/forensics/autofix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pdf/text/rectindex.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::autofix {
namespace {

// A fill counts as dark below this in every colour component (0 to 1), and as a fill at all
// only above this extent in points (the painter's own minimum).
constexpr float kAutofixDarkLimit = 0.2F;
constexpr float kAutofixMinFillExtent = 0.01F;

// An orphan is at most this many characters, at most this wide per character and this tall.
constexpr size_t kAutofixOrphanChars = 2;
constexpr float kAutofixMaxWidthPerChar = 40.0F;
constexpr float kAutofixMaxOrphanHeight = 50.0F;

// A bar takes an orphan less than this far from it horizontally that shares at least this
// share of the lower of the two heights (at least this floor) with it.
constexpr float kAutofixMaxGap = 8.0F;
constexpr float kAutofixOverlapShare = 0.5F;
constexpr float kAutofixOverlapFloor = 0.1F;
// A bar up to this many orphan heights tall is simply widened, by this margin past the orphan.
constexpr float kAutofixSameHeight = 1.5F;
constexpr float kAutofixWidenMargin = 1.0F;
// Around an orphan beside a taller bar: pads of this share of its width and height, at least
// the floor; the box is used when it reaches past the bar by more than the reach, or is at
// most the given number of orphan heights tall.
constexpr float kAutofixPadShare = 0.3F;
constexpr float kAutofixPadFloor = 2.0F;
constexpr float kAutofixReach = 0.05F;
constexpr float kAutofixShortBox = 2.0F;
// Page area floor for the ratio, so a page of no size does not divide by zero.
constexpr double kAutofixMinArea = 0.000001;

constexpr std::string_view kAutofixCategory = "ORPHAN_FIX";

// Letters and short words that stand alone in ordinary text: never taken for fragments.
constexpr std::array<std::string_view, 5> kAutofixLoneLetters = {"A", "I", "X", "a", "x"};
constexpr std::array<std::string_view, 24> kAutofixShortWords = {
    "an", "at", "as", "be", "by", "do", "go", "he", "if", "in", "is", "it",
    "me", "my", "no", "of", "on", "or", "so", "to", "up", "us", "we", "am"};

bool af_is_short_word(std::string_view text) {
  for (std::string_view w : kAutofixShortWords) {
    if (text == w) return true;
    if (text.size() == w.size() && text[0] == w[0] - ('a' - 'A') && text.substr(1) == w.substr(1))
      return true;
  }
  return false;
}

bool af_is_lone_mark(char32_t c) {
  return (c >= 0x22 && c <= 0x2A) || (c >= 0x2C && c <= 0x2F) || c == U':' || c == U';' ||
         c == U'@' || c == U'[' || c == U']' || c == 0x2014 || c == 0x2013;
}

// An arrow, a bullet or a geometric shape: the blocks of arrows (U+2190..21FF), geometric shapes
// (U+25A0..25FF) and dingbat arrows (U+2794..27BF), and the bullets U+2022 and U+2023.
bool af_is_pointer_mark(char32_t c) {
  return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x25A0 && c <= 0x25FF) ||
         (c >= 0x2794 && c <= 0x27BF) || c == 0x2022 || c == 0x2023;
}

// The nearest bar of the span's line (smallest horizontal gap, the first on a tie), or null.
const FilledRect* af_bar_for(const SpanBox& s, std::span<const FilledRect> bars) {
  const float sh = s.y1 - s.y0;
  const FilledRect* best = nullptr;
  float best_gap = 0;
  for (const FilledRect& b : bars) {
    if (!(s.y0 < b.y1 && s.y1 > b.y0)) continue;
    const float gap = std::min(std::fabs(s.x0 - b.x1), std::fabs(s.x1 - b.x0));
    if (!(gap < kAutofixMaxGap)) continue;
    const float overlap = std::min(s.y1, b.y1) - std::max(s.y0, b.y0);
    const float need =
        kAutofixOverlapShare * std::max(std::min(sh, b.y1 - b.y0), kAutofixOverlapFloor);
    if (!(overlap >= need)) continue;
    if (best == nullptr || gap < best_gap) {
      best = &b;
      best_gap = gap;
    }
  }
  return best;
}

std::optional<OrphanExtension> af_extension(uint64_t page, const SpanBox& s, const FilledRect& b) {
  const float u = std::max(s.y1 - s.y0, 1.0F);
  if (b.y1 - b.y0 <= kAutofixSameHeight * u) {
    return OrphanExtension{page, std::min(b.x0, s.x0) - kAutofixWidenMargin, b.y0,
                           std::max(b.x1, s.x1) + kAutofixWidenMargin, b.y1};
  }
  const float hpad = std::max(kAutofixPadShare * (s.x1 - s.x0), kAutofixPadFloor);
  const float vpad = std::max(kAutofixPadShare * u, kAutofixPadFloor);
  const OrphanExtension box{page, s.x0 - hpad, s.y0 - vpad, s.x1 + hpad, s.y1 + vpad};
  const bool reaches = box.x0 < b.x0 - kAutofixReach || box.x1 > b.x1 + kAutofixReach;
  if (reaches || box.y1 - box.y0 <= kAutofixShortBox * u) return box;
  return std::nullopt;
}

double af_clipped_extent(float lo, float hi, float limit) {
  const double d =
      std::min(static_cast<double>(hi), static_cast<double>(limit)) - std::max<double>(lo, 0.0);
  return d > 0 ? d : 0.0;  // also 0 for NaN
}

// The pages' painted records, copied once: the pass changes only the page it is working on.
std::map<uint64_t, std::vector<PaintedRect>> af_painted_by_page(
    std::span<const PaintedRect> painted) {
  std::map<uint64_t, std::vector<PaintedRect>> out;
  for (const PaintedRect& p : painted) out[p.page].push_back(p);
  return out;
}

struct AfCounters {
  uint64_t extensions = 0;
  uint64_t candidates = 0;
  uint64_t restored = 0;
};

// Restores a blacked-out page. True when restored, false when no input is known to restore it
// from (the case is then only reported).
std::expected<bool, EngineError> af_restore(PipelineCtx& ctx, uint64_t page, double ratio) {
  const std::array<uint32_t, 1> pages{static_cast<uint32_t>(page)};
  BackendResult<size_t> reverted = size_t{0};
  if (ctx.source_path) {
    reverted = ctx.backend.revert_pages_to_original(ctx.doc, *ctx.source_path, pages);
  } else if (ctx.source_bytes) {
    reverted = ctx.backend.revert_pages_to_original_bytes(ctx.doc, *ctx.source_bytes, pages);
  } else {
    fmt::print(stderr,
               "[autofix] page {}: CATASTROPHIC-REVERT candidate (black-area ratio {:.3f} >= {}) "
               "\u2014 no input path or original bytes threaded; cannot revert\n",
               page, ratio, kCatastrophicRatio);
    return false;
  }
  // Whatever the restore did to the page, its cached text is no longer the page's.
  ctx.invalidate(page);
  if (!reverted) {
    return std::unexpected(
        std::move(reverted).error().context(fmt::format("catastrophic revert page {}", page)));
  }
  if (*reverted != 1) {
    return std::unexpected(EngineError::plain(fmt::format(
        "catastrophic revert page {}: original has no such page (reverted {})", page, *reverted)));
  }
  std::erase_if(ctx.painted, [page](const PaintedRect& p) { return p.page == page; });
  ctx.reverted_pages.push_back(page);
  fmt::print(stderr,
             "[autofix] page {}: CATASTROPHIC-REVERT applied (black-area ratio {:.3f} >= {}) "
             "\u2014 page restored to original; MANUAL REVIEW REQUIRED\n",
             page, ratio, kCatastrophicRatio);
  return true;
}

std::expected<uint64_t, EngineError> af_orphan_fix(PipelineCtx& ctx, uint64_t page,
                                                   std::span<const FilledRect> bars) {
  auto flat = ctx.extract_page(page);
  if (!flat) return std::unexpected(std::move(flat).error());
  std::vector<PaintItem> items;
  for (const OrphanExtension& e : plan_orphan_extensions(page, flat->spans, bars)) {
    items.push_back(PaintItem{page, LineRect{e.x0, e.y0, e.x1, e.y1, 0, 0}, std::string(),
                              std::string(kAutofixCategory)});
  }
  return ctx.paint(items);
}

std::expected<void, EngineError> af_page(PipelineCtx& ctx, uint64_t page,
                                         std::span<const PaintedRect> painted, AfCounters& n) {
  if (auto stop = ctx.check_cancelled("autofix page"); !stop) return stop;
  // Pages past the backend's numbering cannot carry fills it reports.
  if (page > UINT32_MAX) return {};
  auto fills = ctx.backend.enumerate_filled_rects(ctx.doc, static_cast<uint32_t>(page));
  if (!fills) return std::unexpected(std::move(fills).error());
  std::vector<FilledRect> dark;
  for (const FilledRect& f : *fills) {
    if (is_dark_fill(f)) dark.push_back(f);
  }
  const std::vector<FilledRect> bars = redaction_bars(dark, painted);
  if (bars.empty()) return {};
  // A page that cannot be measured is not judged blacked out; it still gets the orphan fix.
  if (auto dims = page_dims(ctx.backend, ctx.doc, page)) {
    const double ratio = black_ratio(bars, dims->first, dims->second);
    if (ratio >= kCatastrophicRatio) {
      ++n.candidates;
      auto restored = af_restore(ctx, page, ratio);
      if (!restored) return std::unexpected(std::move(restored).error());
      if (*restored) ++n.restored;
      // An unrestored candidate stays as painted: extending bars over a blacked-out page
      // changes nothing a reviewer needs.
      return {};
    }
  }
  auto painted_now = af_orphan_fix(ctx, page, bars);
  if (!painted_now) return std::unexpected(std::move(painted_now).error());
  n.extensions += *painted_now;
  return {};
}

}  // namespace

bool is_dark_fill(const FilledRect& f) {
  const float top = std::max({f.r, f.g, f.b});
  return top < kAutofixDarkLimit && f.x1 - f.x0 > kAutofixMinFillExtent &&
         f.y1 - f.y0 > kAutofixMinFillExtent;
}

std::vector<FilledRect> redaction_bars(std::span<const FilledRect> fills,
                                       std::span<const PaintedRect> painted) {
  std::vector<pdf::rectindex::Rect> rects;
  rects.reserve(painted.size());
  for (const PaintedRect& p : painted) rects.push_back({p.x0, p.y0, p.x1, p.y1});
  const pdf::rectindex::RectYIndex index(rects);
  std::vector<FilledRect> out;
  for (const FilledRect& f : fills) {
    if (pdf::rectindex::box_under_bar(index, {f.x0, f.y0, f.x1, f.y1})) out.push_back(f);
  }
  return out;
}

bool is_orphan_candidate(const FlatSpan& span) {
  const std::string_view text = types::trim_unicode_space(span.text);
  const std::vector<char32_t> chars = types::utf8_scalars(text);
  if (chars.empty() || chars.size() > kAutofixOrphanChars) return false;
  for (std::string_view letter : kAutofixLoneLetters) {
    if (text == letter) return false;
  }
  if (af_is_short_word(text)) return false;
  if (chars.size() == 1 && af_is_lone_mark(chars[0])) return false;
  // Arrows, bullets and shapes alone ("▶", "••") point at a field; they are no piece of a value.
  if (std::ranges::all_of(chars, af_is_pointer_mark)) return false;
  const float width = span.bbox.x1 - span.bbox.x0;
  const float height = span.bbox.y1 - span.bbox.y0;
  if (width > kAutofixMaxWidthPerChar * static_cast<float>(chars.size())) return false;
  return height <= kAutofixMaxOrphanHeight;
}

std::vector<OrphanExtension> plan_orphan_extensions(uint64_t page, std::span<const FlatSpan> spans,
                                                    std::span<const FilledRect> bars) {
  std::vector<OrphanExtension> out;
  for (const FlatSpan& span : spans) {
    if (!is_orphan_candidate(span)) continue;
    const FilledRect* bar = af_bar_for(span.bbox, bars);
    if (bar == nullptr) continue;
    if (auto e = af_extension(page, span.bbox, *bar)) out.push_back(*e);
  }
  return out;
}

std::expected<std::pair<float, float>, EngineError> page_dims(const PureBackend& backend,
                                                              const PureDoc& doc, uint64_t page) {
  if (page > UINT32_MAX) {
    return std::unexpected(
        EngineError::plain(fmt::format("autofix page_dims page index {} out of range", page)));
  }
  auto bounds = backend.page_bounds(doc, static_cast<uint32_t>(page));
  if (!bounds) {
    return std::unexpected(
        EngineError::plain(fmt::format("autofix page_dims {}", bounds.error().message())));
  }
  return std::pair{std::fabs(bounds->x1 - bounds->x0), std::fabs(bounds->y1 - bounds->y0)};
}

double black_ratio(std::span<const FilledRect> bars, float width, float height) {
  double covered = 0;
  for (const FilledRect& b : bars) {
    covered += af_clipped_extent(b.x0, b.x1, width) * af_clipped_extent(b.y0, b.y1, height);
  }
  const double area = static_cast<double>(width) * static_cast<double>(height);
  // NaN fails the comparison and takes the floor too.
  const double denominator = area > kAutofixMinArea ? area : kAutofixMinArea;
  return std::min(covered / denominator, 1.0);
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const auto by_page = af_painted_by_page(ctx.painted);
  AfCounters n;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    const auto it = by_page.find(page);
    std::span<const PaintedRect> painted;
    if (it != by_page.end()) painted = it->second;
    auto done = af_page(ctx, page, painted, n);
    if (!done) return std::unexpected(std::move(done).error());
  }
  PassReport report;
  report.name = "autofix";
  report.painted_added = n.extensions;
  report.summary =
      n.candidates > 0
          ? fmt::format(
                "orphan-fix +{} extension(s); {} catastrophic candidate(s), {} reverted "
                "to original",
                n.extensions, n.candidates, n.restored)
          : fmt::format("orphan-fix +{} extension(s); 0 catastrophic candidates", n.extensions);
  return report;
}

}  // namespace velmora::engine::autofix
