// The address-box page walk. A page first gets its zones (bands around the US_ADDRESS bars
// already painted on it, and below each caption that names a person's address); only then are
// cell captions looked for, and only those whose centre lies in a zone count. A caption stays when
// another cell caption of a fitting kind stands on its row (a lone "City" is no address box).
// Every other span is then tried as a value against the kept captions in order; the first that
// takes it decides, and its bars go on one list painted after the last page.
#include "orchestrator/labels/addrbox.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/detail/addrbox_cells.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/labelorder.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "types/utf8.h"

namespace velmora::engine::addrbox {
namespace {

using detail::CaptionCell;

constexpr std::string_view kAddressCategory = "US_ADDRESS";
// A painted address bar opens a zone this far above and below itself.
constexpr float kPaintedZoneMargin = 24;
// Person-address captions: at most 70 characters of trimmed text.
constexpr size_t kPersonCaptionMaxChars = 70;
// A caption's zone reaches at most this far below its bottom, and stops this far above the next
// caption's top; captions whose tops are closer than kSameCaptionTop are one caption.
constexpr float kCaptionZoneDepth = 160;
constexpr float kNextCaptionGap = 1;
constexpr float kSameCaptionTop = 2;
// Label units of at most 8 spans and 48 bytes.
constexpr size_t kUnitMaxSpans = 8;
constexpr size_t kUnitMaxBytes = 48;
// Cell captions: at most 48 bytes of trimmed text.
constexpr size_t kCellCaptionMaxBytes = 48;
// Row partners: centres within 0.6 of the caption's height, left edges within 480 points.
constexpr float kPartnerCentreFactor = 0.6F;
constexpr float kPartnerMaxShift = 480;
// A mapped rectangle belongs to the value when its centre lies in the value's box widened so.
constexpr float kRectSlack = 1;

const types::Pattern& addrbox_personal_address_caption_re() {
  static const types::Pattern pattern(kPersonalAddressCaptionSpec);
  return pattern;
}
const types::Pattern& addrbox_other_party_re() {
  static const types::Pattern pattern(kOtherPartySpec);
  return pattern;
}

float addrbox_box_mid(const SpanBox& b) { return (b.y0 + b.y1) / 2; }

std::vector<Zone> addrbox_painted_zones(std::span<const PaintedRect> painted, uint64_t page) {
  std::vector<Zone> zones;
  for (const PaintedRect& r : painted) {
    if (r.page != page || r.category != kAddressCategory) continue;
    zones.push_back(Zone{r.y0 - kPaintedZoneMargin, r.y1 + kPaintedZoneMargin});
  }
  return zones;
}

// The (top, bottom) of every span and unit that names a person's address and no other party's.
std::expected<std::vector<Zone>, types::PatternError> addrbox_person_captions(
    std::span<const FlatSpan> spans, std::span<const FlatSpan> units) {
  std::vector<Zone> out;
  const auto consider = [&](const FlatSpan& s) -> std::expected<void, types::PatternError> {
    if (detmap::span_is_rotated(s)) return {};
    const std::string_view t = types::trim_unicode_space(s.text);
    if (types::utf8_length(t) > kPersonCaptionMaxChars || t.ends_with('?')) return {};
    auto personal = addrbox_personal_address_caption_re().matches(t);
    if (!personal) return std::unexpected(std::move(personal).error());
    if (!*personal) return {};
    auto other = addrbox_other_party_re().matches(t);
    if (!other) return std::unexpected(std::move(other).error());
    if (!*other) out.push_back(Zone{s.bbox.y0, s.bbox.y1});
    return {};
  };
  for (const FlatSpan& s : spans)
    if (auto r = consider(s); !r) return std::unexpected(std::move(r).error());
  for (const FlatSpan& u : units)
    if (auto r = consider(u); !r) return std::unexpected(std::move(r).error());
  return out;
}

bool addrbox_in_zones(std::span<const Zone> zones, float mid) {
  return std::any_of(zones.begin(), zones.end(), [mid](const Zone& z) { return z.holds(mid); });
}

// The cell captions whose centre lies in a zone: every page span alone, then every label unit
// with the page spans that lie inside it.
std::expected<std::vector<CaptionCell>, types::PatternError> addrbox_caption_cells(
    std::span<const FlatSpan> spans, std::span<const FlatSpan> units, std::span<const Zone> zones) {
  std::vector<CaptionCell> cells;
  const auto consider =
      [&](const FlatSpan& s,
          std::vector<size_t> members) -> std::expected<void, types::PatternError> {
    if (detmap::span_is_rotated(s)) return {};
    const std::string_view t = types::trim_unicode_space(s.text);
    if (t.size() > kCellCaptionMaxBytes) return {};
    auto kind = caption_kind(t);
    if (!kind) return std::unexpected(std::move(kind).error());
    if (!kind->has_value() || !addrbox_in_zones(zones, addrbox_box_mid(s.bbox))) return {};
    cells.push_back(CaptionCell{std::move(members), s, **kind});
    return {};
  };
  for (size_t i = 0; i < spans.size(); ++i)
    if (auto r = consider(spans[i], {i}); !r) return std::unexpected(std::move(r).error());
  for (const FlatSpan& u : units) {
    std::vector<size_t> members;
    for (size_t i = 0; i < spans.size(); ++i)
      if (spans[i].byte_start >= u.byte_start && spans[i].byte_end <= u.byte_end)
        members.push_back(i);
    if (auto r = consider(u, std::move(members)); !r) return std::unexpected(std::move(r).error());
  }
  return cells;
}

// Whether a caption of kind `partner` on its row makes a caption of kind `own` a box caption: a
// street caption takes any other kind; every other caption any kind but its own and Apt (an
// apartment caption backs only a street caption, while itself taking any partner but Apt).
bool addrbox_kinds_fit(BoxCaptionKind own, BoxCaptionKind partner) {
  if (own == BoxCaptionKind::Street) return partner != BoxCaptionKind::Street;
  return partner != own && partner != BoxCaptionKind::Apt;
}

std::vector<CaptionCell> addrbox_with_partners(const std::vector<CaptionCell>& cells) {
  std::vector<CaptionCell> kept;
  for (size_t i = 0; i < cells.size(); ++i) {
    const SpanBox& bi = cells[i].span.bbox;
    const float reach = kPartnerCentreFactor * labelgeom::eff_height(bi);
    for (size_t j = 0; j < cells.size(); ++j) {
      if (j == i) continue;
      const SpanBox& bj = cells[j].span.bbox;
      if (std::fabs(addrbox_box_mid(bi) - addrbox_box_mid(bj)) <= reach &&
          std::fabs(bj.x0 - bi.x0) <= kPartnerMaxShift &&
          addrbox_kinds_fit(cells[i].kind, cells[j].kind)) {
        kept.push_back(cells[i]);
        break;
      }
    }
  }
  return kept;
}

bool addrbox_is_member(std::span<const CaptionCell> cells, size_t span) {
  return std::any_of(cells.begin(), cells.end(), [span](const CaptionCell& c) {
    return std::find(c.members.begin(), c.members.end(), span) != c.members.end();
  });
}

// The first kept caption that takes span `k` as its value, or nothing.
std::expected<const CaptionCell*, types::PatternError> addrbox_caption_for(
    std::span<const FlatSpan> spans, size_t k, std::string_view t,
    std::span<const CaptionCell> kept) {
  for (const CaptionCell& c : kept) {
    auto shape = detail::value_shape_fits(c.kind, t);
    if (!shape) return std::unexpected(std::move(shape).error());
    if (!*shape || !detail::value_position_fits(spans[k], c)) continue;
    if (detail::pair_is_blocked(spans, k, c)) continue;
    return &c;
  }
  return nullptr;
}

// The value's bars: its mapped line rectangles that lie on the span, or the span's own box.
void addrbox_push_value(PageIndex& index, uint64_t page, const FlatSpan& s, std::string_view t,
                        std::vector<PaintItem>& items) {
  const SpanBox& b = s.bbox;
  bool any = false;
  for (const LineRect& r : pipeline::literal_to_line_rects_in(index, t, kAddressCategory)) {
    const float cx = (r.x0 + r.x1) / 2;
    const float cy = (r.y0 + r.y1) / 2;
    if (!(cx >= b.x0 - kRectSlack && cx <= b.x1 + kRectSlack && cy >= b.y0 - kRectSlack &&
          cy <= b.y1 + kRectSlack))
      continue;
    items.push_back(PaintItem{page, r, std::string(t), std::string(kAddressCategory)});
    any = true;
  }
  if (!any)
    items.push_back(PaintItem{page, LineRect{b.x0, b.y0, b.x1, b.y1, 0, 0}, std::string(t),
                              std::string(kAddressCategory)});
}

// The values of one page's kept captions, appended to `items`.
std::expected<void, types::PatternError> addrbox_page_values(const FlatText& flat, uint64_t page,
                                                             std::span<const CaptionCell> kept,
                                                             std::vector<PaintItem>& items) {
  PageIndex index(flat.text, flat.spans);
  const std::span<const FlatSpan> spans(flat.spans);
  for (size_t k = 0; k < spans.size(); ++k) {
    const FlatSpan& s = spans[k];
    const std::string_view t = types::trim_unicode_space(s.text);
    if (t.empty() || detmap::span_is_rotated(s) || detail::is_ornament_font(s.font) ||
        addrbox_is_member(kept, k))
      continue;
    auto caption = addrbox_caption_for(spans, k, t, kept);
    if (!caption) return std::unexpected(std::move(caption).error());
    if (*caption != nullptr) addrbox_push_value(index, page, s, t, items);
  }
  return {};
}

// One page: its zones, kept captions and values.
std::expected<void, types::PatternError> addrbox_page(const FlatText& flat, uint64_t page,
                                                      std::vector<Zone> zones,
                                                      std::vector<PaintItem>& items) {
  const std::vector<FlatSpan> units =
      labelgeom::label_units_impl(flat.spans, kUnitMaxSpans, kUnitMaxBytes, false);
  auto captions = addrbox_person_captions(flat.spans, units);
  if (!captions) return std::unexpected(std::move(captions).error());
  for (const Zone& z : caption_bands(std::move(*captions))) zones.push_back(z);
  if (zones.empty()) return {};
  auto cells = addrbox_caption_cells(flat.spans, units, zones);
  if (!cells) return std::unexpected(std::move(cells).error());
  const std::vector<CaptionCell> kept = addrbox_with_partners(*cells);
  if (kept.empty()) return {};
  return addrbox_page_values(flat, page, kept, items);
}

}  // namespace

std::expected<std::optional<BoxCaptionKind>, types::PatternError> caption_kind(
    std::string_view text) {
  // Every row compiles when the table is first touched.
  static const std::vector<std::unique_ptr<const types::Pattern>> compiled = [] {
    std::vector<std::unique_ptr<const types::Pattern>> out;
    for (const CaptionRow& row : CAPTIONS)
      out.push_back(std::make_unique<types::Pattern>(row.spec));
    return out;
  }();
  for (size_t i = 0; i < compiled.size(); ++i) {
    auto hit = compiled[i]->matches(text);
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) return CAPTIONS[i].kind;
  }
  return std::nullopt;
}

std::vector<Zone> caption_bands(std::vector<Zone> captions) {
  std::stable_sort(captions.begin(), captions.end(), [](const Zone& a, const Zone& b) {
    return labelorder::total_less(a.top, b.top);
  });
  std::vector<Zone> kept;
  for (const Zone& c : captions) {
    if (!kept.empty() && c.top - kept.back().top < kSameCaptionTop) continue;
    kept.push_back(c);
  }
  std::vector<Zone> bands;
  bands.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    float bottom = kept[i].bottom + kCaptionZoneDepth;
    if (i + 1 < kept.size()) bottom = std::min(bottom, kept[i + 1].top - kNextCaptionGap);
    bands.push_back(Zone{kept[i].top, bottom});
  }
  return bands;
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  std::vector<PaintItem> items;
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    std::vector<Zone> zones = addrbox_painted_zones(ctx.painted, page);
    auto read = ctx.page_text(page);
    if (!read) continue;  // an unreadable page is skipped without a message
    if (auto done = addrbox_page(**read, page, std::move(zones), items); !done)
      return std::unexpected(detect::pattern_failure(done.error(), static_cast<uint32_t>(page)));
  }
  auto painted = ctx.paint_contextual(items);
  if (!painted) return std::unexpected(std::move(painted).error());
  PassReport report;
  report.name = "addrbox";
  report.summary = fmt::format("{} address box value(s) beside a person's address ({} new rects)",
                               items.size(), *painted);
  report.painted_added = *painted;
  return report;
}

}  // namespace velmora::engine::addrbox
