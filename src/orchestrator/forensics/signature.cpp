// The signature pass's anchors and its page loop. An anchor is a word of page text that asks for
// a signature; the ink judge (signature_ink.cpp) decides which ink stands next to one.
#include "orchestrator/forensics/signature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::signature {
namespace {

// Label words that count on their own. "sign" and "signature(s)" have rules of their own below.
constexpr std::array<std::string_view, 18> kSgLabelWords = {
    "firma",      "signed",     "signer",      "signee",       "firmas",       "podpis",
    "signers",    "signees",    "signing",     "firmado",      "firmante",     "signatory",
    "assinatura", "signataire", "signatories", "unterschrift", "handtekening", "unterschriften"};

// A word after "signature" that makes it a brand or product name ("Signature Bank").
constexpr std::array<std::string_view, 30> kSgBrandNext = {
    "bank",     "banking", "healthcare", "health", "hotel",   "hotels",     "group",  "financial",
    "aviation", "flight",  "care",       "homes",  "home",    "collection", "series", "edition",
    "rewards",  "card",    "cards",      "plan",   "plans",   "dental",     "realty", "properties",
    "inc",      "llc",     "ltd",        "corp",   "company", "co"};
// The card-tier word before "signature" ("Visa Signature").
constexpr std::array<std::string_view, 4> kSgBrandPrev = {"visa", "mastercard", "world", "elite"};

// A span of fewer words than this is a caption line.
constexpr size_t kSgShortLineWords = 8;
// Without character entries an X mark is taken as this many span heights wide.
constexpr double kSgXMarkWidthInHeights = 0.8;

[[nodiscard]] bool sg_in(std::span<const std::string_view> table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

[[nodiscard]] bool sg_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

[[nodiscard]] std::string sg_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The smallest left and largest right edge of the span's entries whose characters start in the
// span-relative byte range [lo, hi); nothing when there are none.
[[nodiscard]] std::optional<std::pair<double, double>> sg_entries_extent(const FlatSpan& span,
                                                                         uint64_t lo, uint64_t hi) {
  std::optional<std::pair<double, double>> out;
  for (const pdf::stext::FlatChar& c : span.chars) {
    if (c.byte_offset < span.byte_start) continue;
    const uint64_t rel = c.byte_offset - span.byte_start;
    if (rel < lo || rel >= hi) continue;
    if (!out) {
      out.emplace(c.x0, c.x1);
    } else {
      out->first = std::fmin(out->first, static_cast<double>(c.x0));
      out->second = std::fmax(out->second, static_cast<double>(c.x1));
    }
  }
  return out;
}

[[nodiscard]] size_t sg_word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (char32_t c : types::utf8_scalars(text)) {
    const bool space = types::is_unicode_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// The byte length of the X-like character `t` starts with (X, x, U+00D7, U+2717, U+2718), or 0.
[[nodiscard]] size_t sg_x_char_len(std::string_view t) {
  if (t.starts_with('X') || t.starts_with('x')) return 1;
  for (std::string_view mark : {"\xC3\x97", "\xE2\x9C\x97", "\xE2\x9C\x98"}) {
    if (t.starts_with(mark)) return mark.size();
  }
  return 0;
}

// Whether `rest` (what follows the X) is empty or a line of at least 3 underscores once a run of
// spaces, full stops and colons is skipped.
[[nodiscard]] bool sg_x_rest_ok(std::string_view rest) {
  const size_t skip = rest.find_first_not_of(" .:");
  if (skip == std::string_view::npos) return true;
  rest.remove_prefix(skip);
  return rest.size() >= 3 && rest.find_first_not_of('_') == std::string_view::npos;
}

[[nodiscard]] Box sg_span_box(const FlatSpan& s) {
  return Box{s.bbox.x0, s.bbox.y0, s.bbox.x1, s.bbox.y1};
}

// The letter run that ends just before `end` once spaces and tabs are skipped backwards.
[[nodiscard]] std::string_view sg_word_before(std::string_view text, size_t end) {
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  size_t start = end;
  while (start > 0 && sg_letter(text[start - 1])) --start;
  return text.substr(start, end - start);
}

// The letter run that starts at `start` once spaces and tabs are skipped.
[[nodiscard]] std::string_view sg_word_after(std::string_view text, size_t start) {
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  size_t end = start;
  while (end < text.size() && sg_letter(text[end])) ++end;
  return text.substr(start, end - start);
}

// Whether the letter run [a, b) of the lower-cased trimmed text is a label word.
[[nodiscard]] bool sg_is_label(std::string_view text, size_t a, size_t b) {
  const std::string_view word = text.substr(a, b - a);
  if (word == "sign") {
    const std::string_view after = text.substr(b);
    const std::string_view spaced = types::trim_unicode_space(after);
    return spaced.starts_with("here") || spaced.starts_with("below") || after.starts_with(':') ||
           after.starts_with("\xC3\xA9") || after.starts_with("\xC3\x89") ||
           (a == 0 && b == text.size());
  }
  if (word == "signature" || word == "signatures") {
    return !sg_in(kSgBrandNext, sg_word_after(text, b)) &&
           !sg_in(kSgBrandPrev, sg_word_before(text, a));
  }
  return sg_in(kSgLabelWords, word);
}

// The X mark anchor of a span whose trimmed text (at byte `lead` of the span text) is one.
[[nodiscard]] std::optional<SignatureAnchor> sg_x_mark(const FlatSpan& span, std::string_view t,
                                                       size_t lead) {
  const size_t len = sg_x_char_len(t);
  if (len == 0 || !sg_x_rest_ok(t.substr(len))) return std::nullopt;
  const Box s = sg_span_box(span);
  SignatureAnchor a{s, true, true};
  if (auto ext = sg_entries_extent(span, lead, lead + len)) {
    a.box.x0 = ext->first;
    a.box.x1 = ext->second;
  } else {
    a.box.x1 = std::min(s.x0 + kSgXMarkWidthInHeights * (s.y1 - s.y0), s.x1);
  }
  return a;
}

void sg_label_anchors(const FlatSpan& span, std::string_view t, size_t lead,
                      std::vector<SignatureAnchor>& out) {
  const std::string lower = sg_ascii_lower(t);
  const bool short_line = sg_word_count(span.text) < kSgShortLineWords;
  size_t i = 0;
  while (i < lower.size()) {
    if (!sg_letter(lower[i])) {
      ++i;
      continue;
    }
    const size_t a = i;
    while (i < lower.size() && sg_letter(lower[i])) ++i;
    if (!sg_is_label(lower, a, i)) continue;
    SignatureAnchor anchor{sg_span_box(span), short_line, false};
    if (auto ext = sg_entries_extent(span, lead + a, lead + i)) {
      anchor.box.x0 = ext->first;
      anchor.box.x1 = ext->second;
    }
    out.push_back(anchor);
  }
}

// The page area from its bounds; 0 (no limit) when they cannot be read.
[[nodiscard]] std::pair<double, std::optional<PageBounds>> sg_page_area(PipelineCtx& ctx,
                                                                        uint32_t page) {
  auto bounds = ctx.backend.page_bounds(ctx.doc, page);
  if (!bounds) return {0.0, std::nullopt};
  const double area = (static_cast<double>(bounds->x1) - bounds->x0) *
                      (static_cast<double>(bounds->y1) - bounds->y0);
  return {area, *bounds};
}

// A bar grows this much past its ink on every side.
constexpr double kSgBarMargin = 1.5;

[[nodiscard]] Box sg_bar_of(const Box& ink, const std::optional<PageBounds>& bounds) {
  Box bar{ink.x0 - kSgBarMargin, ink.y0 - kSgBarMargin, ink.x1 + kSgBarMargin,
          ink.y1 + kSgBarMargin};
  if (bounds && bounds->x0 < bounds->x1) {
    bar.x0 = std::max(bar.x0, static_cast<double>(bounds->x0));
    bar.y0 = std::max(bar.y0, static_cast<double>(bounds->y0));
    bar.x1 = std::min(bar.x1, static_cast<double>(bounds->x1));
    bar.y1 = std::min(bar.y1, static_cast<double>(bounds->y1));
  }
  return bar;
}

struct SgPageOutcome {
  std::vector<PaintItem> items;
  uint64_t ink_removed = 0;
};

// Strips the ink under one accepted candidate's bar and returns the bar to paint.
[[nodiscard]] std::expected<Box, EngineError> sg_strip_and_bar(
    PipelineCtx& ctx, uint32_t page, const InkCandidate& cand,
    const std::optional<PageBounds>& bounds, std::span<const FlatSpan> spans,
    uint64_t& ink_removed) {
  const Box bar = sg_bar_of(cand.box, bounds);
  // Stripped even when a form draws part of the ink: the strip takes only what the page's own
  // content draws (and forms that lie wholly under the bar) and reports the rest, so a stroke
  // drawn by a form no longer keeps the page's own strokes of the same signature in the content.
  auto report = ctx.backend.strip_signature_ink(ctx.doc, page, std::span<const Box>(&bar, 1));
  if (!report) return std::unexpected(std::move(report).error());
  if (!report->removed_any()) return bar;
  ink_removed += report->paths_removed + report->images_removed + report->forms_removed;
  ctx.invalidate(page);
  // Ink the strip could not reach (drawn by a form) is still under the bar: only the whole bar
  // hides it, so it is not pulled off neighbouring text.
  if (!report->unremovable.empty()) return bar;
  return trim_bar(bar, spans);
}

[[nodiscard]] std::expected<void, EngineError> sg_page(PipelineCtx& ctx, uint32_t page,
                                                       SgPageOutcome& out) {
  auto scan = ctx.backend.signature_scan(ctx.doc, page);
  if (!scan) {
    fmt::print(stderr, "[signature] page {}: scan failed ({}); skipping page\n", page,
               scan.error().message());
    return {};
  }
  if (scan->paths.empty() && scan->images.empty()) return {};
  auto flat = ctx.extract_page(page);
  if (!flat) return std::unexpected(std::move(flat).error());
  const std::vector<SignatureAnchor> anchors = find_anchors(flat->spans);
  if (anchors.empty()) return {};
  const auto [area, bounds] = sg_page_area(ctx, page);
  std::vector<InkCandidate> candidates = image_candidates(*scan, area);
  if (auto clusters = path_candidates(scan->paths, area)) {
    candidates.insert(candidates.end(), clusters->begin(), clusters->end());
  } else {
    fmt::print(stderr,
               "[signature] page {}: {} path draw(s) are more than the ink clustering reads; "
               "paths not judged\n",
               page, scan->paths.size());
  }
  for (const InkCandidate& cand : accept_candidates(candidates, anchors, flat->spans)) {
    auto bar = sg_strip_and_bar(ctx, page, cand, bounds, flat->spans, out.ink_removed);
    if (!bar) return std::unexpected(std::move(bar).error());
    LineRect rect{static_cast<float>(bar->x0),
                  static_cast<float>(bar->y0),
                  static_cast<float>(bar->x1),
                  static_cast<float>(bar->y1),
                  0,
                  2};
    out.items.push_back(PaintItem{page, rect, std::string(), std::string(kCategory)});
  }
  return {};
}

}  // namespace

std::vector<SignatureAnchor> find_anchors(std::span<const FlatSpan> spans) {
  std::vector<SignatureAnchor> out;
  for (const FlatSpan& span : spans) {
    const std::string_view text = span.text;
    const std::string_view t = types::trim_unicode_space(text);
    if (t.empty()) continue;
    const auto lead = static_cast<size_t>(t.data() - text.data());
    if (auto mark = sg_x_mark(span, t, lead)) {
      out.push_back(*mark);
      continue;
    }
    sg_label_anchors(span, t, lead, out);
  }
  return out;
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  SgPageOutcome outcome;
  // The backend addresses pages by 32-bit index; no document has more.
  const uint64_t pages = std::min<uint64_t>(ctx.page_count, uint64_t{UINT32_MAX} + 1);
  for (uint64_t p = 0; p < pages; ++p) {
    if (ctx.is_ocr_page(p)) continue;
    auto done = sg_page(ctx, static_cast<uint32_t>(p), outcome);
    if (!done) return std::unexpected(std::move(done).error());
  }
  auto painted = ctx.paint_contextual(outcome.items);
  if (!painted) return std::unexpected(std::move(painted).error());
  PassReport report;
  report.name = std::string(kPassName);
  report.summary = fmt::format("{} signature(s); {} ink element(s) removed from content",
                               outcome.items.size(), outcome.ink_removed);
  report.detections_added = outcome.items.size();
  report.painted_added = *painted;
  return report;
}

}  // namespace velmora::engine::signature
