// Labels go on last, after every pass, repair, scrub and verification, so they name the bars the
// document really ends with. The step works from the painted records (what each bar hides) and
// never fails the run: a missing label is a cosmetic loss, a failed run would lose the redaction.
#include "orchestrator/run/tokenize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pdf/text/pagectm.h"
#include "types/utf8.h"

namespace velmora::engine::run::tokenize {

namespace {

constexpr std::string_view kTokAddressPrefix = "ADDR";
constexpr std::string_view kTokAddressCategory = "US_ADDRESS";
// Address grouping: the smallest line height taken, the gap a following line may leave below the
// block (a multiple of the first line's height, never under the floor), and the share of the
// narrower line two lines must overlap horizontally to belong to one block.
constexpr float kTokMinLineHeight = 1.0F;
constexpr float kTokGapFactor = 1.6F;
constexpr float kTokGapFloor = 10.0F;
constexpr float kTokMinOverlapShare = 0.3F;
constexpr float kTokMinOverlapWidth = 1.0F;
// Label placement: the left inset of the text and where the baseline sits below the bar's middle
// as a share of the font size.
constexpr float kTokLabelInset = 2.0F;
constexpr float kTokBaselineShare = 0.26F;
// The painting mode that draws bars only: the widened part covers free space, there is nothing
// under it to remove or to assert on.
constexpr uint8_t kTokBarsOnly = 2;
// A record belongs to a widened bar when all four sides match within this.
constexpr float kTokSameSide = 0.01F;

// A total order for the sort keys: a coordinate that is not a number sorts after every number,
// so the comparator stays a strict weak order whatever the records hold.
bool tok_less(float a, float b) {
  const bool an = std::isnan(a);
  const bool bn = std::isnan(b);
  if (an || bn) return !an && bn;
  return a < b;
}

bool tok_finite(const PaintRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

PaintRect tok_bar_of(const PaintedRect& r) {
  return PaintRect{static_cast<uint32_t>(r.page), r.x0, r.y0, r.x1, r.y1, 0};
}

bool tok_is_address(const PaintedRect& r) {
  const auto prefix = tokens::token_prefix(r.category);
  return prefix && *prefix == kTokAddressPrefix;
}

bool tok_same_bar(const PaintedRect& r, const PaintRect& bar) {
  return std::fabs(r.x0 - bar.x0) <= kTokSameSide && std::fabs(r.y0 - bar.y0) <= kTokSameSide &&
         std::fabs(r.x1 - bar.x1) <= kTokSameSide && std::fabs(r.y1 - bar.y1) <= kTokSameSide;
}

void tok_bump(PipelineCtx& ctx, uint64_t page) { ctx.invalidate(page); }

}  // namespace

std::vector<PagePainters> plan_token_painters(std::span<const PaintedRect> painted,
                                              TokenRegistry& registry) {
  // Records on pages past 32 bits cannot be drawn on; they take no label number either.
  std::vector<size_t> order;
  for (size_t i = 0; i < painted.size(); ++i)
    if (painted[i].page <= UINT32_MAX) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const PaintedRect& ra = painted[a];
    const PaintedRect& rb = painted[b];
    if (ra.page != rb.page) return ra.page < rb.page;
    if (tok_less(ra.y0, rb.y0)) return true;
    if (tok_less(rb.y0, ra.y0)) return false;
    return tok_less(ra.x0, rb.x0);
  });

  std::map<uint64_t, std::vector<TokenPainter>> singles;
  std::map<uint64_t, std::vector<TokenPainter>> addresses;
  std::vector<size_t> address_order;
  for (size_t i : order) {
    const PaintedRect& r = painted[i];
    if (tok_is_address(r)) {
      address_order.push_back(i);
      continue;
    }
    if (auto label = registry.token_for(r.category, r.text))
      singles[r.page].push_back(TokenPainter{std::move(*label), tok_bar_of(r), r.page});
  }

  // Address blocks: neighbours in reading order whose lines follow one another closely and
  // overlap horizontally share one label, so a three-line address reads as one value.
  for (size_t k = 0; k < address_order.size();) {
    const PaintedRect& first = painted[address_order[k]];
    float bx0 = first.x0;
    float by1 = first.y1;
    float bx1 = first.x1;
    std::string text = first.text;
    std::vector<PaintRect> members{tok_bar_of(first)};
    const float h = std::max(first.y1 - first.y0, kTokMinLineHeight);
    const float gap = std::max(kTokGapFactor * h, kTokGapFloor);
    size_t next = k + 1;
    for (; next < address_order.size(); ++next) {
      const PaintedRect& r = painted[address_order[next]];
      if (r.page != first.page) break;
      const float dy = r.y0 - by1;
      if (!(dy >= -h && dy <= gap)) break;
      const float overlap = std::max(0.0F, std::min(r.x1, bx1) - std::max(r.x0, bx0));
      const float narrower = std::max(std::min(r.x1 - r.x0, bx1 - bx0), kTokMinOverlapWidth);
      if (!(overlap / narrower > kTokMinOverlapShare)) break;
      text += ' ';
      text += r.text;
      members.push_back(tok_bar_of(r));
      by1 = std::max(by1, r.y1);
      bx0 = std::min(bx0, r.x0);
      bx1 = std::max(bx1, r.x1);
    }
    if (auto label = registry.token_for(kTokAddressCategory, text)) {
      auto& list = addresses[first.page];
      for (const PaintRect& m : members) list.push_back(TokenPainter{*label, m, first.page});
    }
    k = next;
  }

  std::vector<PagePainters> out;
  std::vector<uint64_t> pages;
  for (const auto& [page, _] : singles) pages.push_back(page);
  for (const auto& [page, _] : addresses) pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  for (uint64_t page : pages) {
    PagePainters entry{page, {}};
    if (auto it = singles.find(page); it != singles.end())
      entry.painters = tokens::dedup_token_overlays(page, std::move(it->second));
    if (auto it = addresses.find(page); it != addresses.end())
      for (TokenPainter& p : it->second) entry.painters.push_back(std::move(p));
    if (!entry.painters.empty()) out.push_back(std::move(entry));
  }
  return out;
}

std::optional<DrawToken> label_entry(const TokenPainter& painter) {
  const PaintRect& r = painter.rect;
  if (painter.text.empty() || !tok_finite(r)) return std::nullopt;
  const float w = std::max(r.x1 - r.x0, 0.0F);
  const float h = std::max(r.y1 - r.y0, 0.0F);
  if (!(w * h > 0)) return std::nullopt;
  bool fits = false;
  const float size = tokens::token_font_size(h, types::utf8_length(painter.text), w, &fits);
  if (!fits) return std::nullopt;
  return DrawToken{painter.text, r.x0 + kTokLabelInset, r.y0 + h * 0.5F + size * kTokBaselineShare,
                   size};
}

void render_detected_tokens(PipelineCtx& ctx) {
  TokenRegistry registry;  // label numbers run per document
  std::vector<PagePainters> plan = plan_token_painters(ctx.painted, registry);
  for (PagePainters& entry : plan) {
    const uint64_t page = entry.page;
    const auto page32 = static_cast<uint32_t>(page);
    std::vector<TokenPainter>& painters = entry.painters;

    // The bars may widen up to the page's right edge as displayed: the crop box, turned and
    // scaled by /UserUnit, which is what the bars' own frame measures.
    std::optional<pdf::pagectm::PageFrame> frame;
    {
      auto read = ctx.doc.doc.read();
      if (auto got = pdf::pagectm::page_frame(*read, page32)) frame = *got;
    }
    if (!frame) continue;
    const auto displayed_width = static_cast<float>(frame->x1);

    std::vector<pdf::stext::SpanBox> obstacles;
    if (auto flat = ctx.backend.extract_page_flat(ctx.doc, page32)) {
      obstacles.reserve(flat->spans.size());
      for (const auto& span : flat->spans) obstacles.push_back(span.bbox);
    }

    auto widened = tokens::grow_token_covers(displayed_width, painters, obstacles);
    if (!widened.empty()) {
      std::vector<BarRequest> bars;
      bars.reserve(widened.size());
      for (const auto& [before, after] : widened) bars.push_back(after);
      auto painted =
          ctx.backend.paint_pages(ctx.doc, bars, kTokBarsOnly, false, [](const PaintRect&) {});
      if (!painted) {
        fmt::print(stderr, "tokenize: token-cover backing p{} failed: {}\n", page,
                   painted.error().text());
        // An unpainted widening is no bar: the labels are fitted to the bars as painted, and the
        // records keep their size.
        for (TokenPainter& p : painters) {
          for (const auto& [before, after] : widened) {
            if (p.rect == after) {
              p.rect = before;
              break;
            }
          }
        }
      } else {
        tok_bump(ctx, page);
        // Later consumers (the editor packet, the save's checks) must see the full bar.
        for (PaintedRect& r : ctx.painted) {
          if (r.page != page) continue;
          for (const auto& [before, after] : widened) {
            if (tok_same_bar(r, before)) {
              r.x1 = after.x1;
              break;
            }
          }
        }
        for (auto& pair : widened) ctx.token_overlays.push_back(pair);
      }
    }

    std::vector<DrawToken> entries;
    std::vector<std::string> entry_labels;
    for (const TokenPainter& p : painters) {
      if (auto e = label_entry(p)) {
        entry_labels.push_back(e->text);
        entries.push_back(std::move(*e));
      }
    }
    auto drawn = ctx.backend.draw_tokens_on_page(
        ctx.doc, page32, static_cast<int32_t>(frame->rotation), kLabelColour, displayed_width,
        static_cast<float>(frame->y1), entries);
    if (!drawn) {
      fmt::print(stderr, "tokenize: load_pdf_page {} failed: {}\n", page, drawn.error().message());
      continue;
    }
    tok_bump(ctx, page);
    for (size_t i = 0; i < drawn->size() && i < entry_labels.size(); ++i) {
      if ((*drawn)[i].error) {
        fmt::print(stderr, "tokenize: draw '{}' p{} failed: {}\n", entry_labels[i], page,
                   (*drawn)[i].error->message());
      }
    }
  }
}

}  // namespace velmora::engine::run::tokenize
