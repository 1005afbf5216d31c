// One run of the wrap pattern per page that holds an address. The ZIP's rectangle is estimated
// from each span it meets: an even share of the span's width per character (at least half the font
// size), from the ZIP's first character to its last, kept inside the span's box.
#include "orchestrator/forensics/zipcont.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/filters/us_state_names.h"
#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/forensics/detail/leak_chars.h"
#include "orchestrator/forensics/zipcont_patterns.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/run/pipeline.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::zipcont {

namespace {

constexpr std::string_view kZipCategory = "US_ADDRESS";
// A character is taken to be at least this share of the font size wide.
constexpr float kMinCharWidthEm = 0.52F;
// The estimated rectangle grows by this much on each side (points), within the span's box.
constexpr float kEdgeSlack = 1.0F;

constexpr std::array<std::string_view, 56> kStateCodes = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
    "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
    "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
    "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU", "AS", "MP"};

// The function-local static defers compilation to the first call and hands every later page the
// same compiled pattern.
const types::Pattern& zc_wrap_re() {
  static const types::Pattern p(kWrapSpec);
  return p;
}

// Byte range of one address detection. The offsets are compared directly with match offsets in the
// page's flat text, so both must count bytes of that same text.
struct ZcAnchor {
  uint64_t page = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

// The anchors are collected once, before anything is appended, so a ZIP this run records as
// "US_ADDRESS" does not become an anchor for another ZIP in the same run.
std::vector<ZcAnchor> zc_anchors(const PipelineCtx& ctx) {
  std::vector<ZcAnchor> out;
  for (const PipelineDetection& d : ctx.detections) {
    if (d.category == "LOCATION" || d.category == "US_ADDRESS") {
      out.push_back(ZcAnchor{d.page, d.byte_start, d.byte_end});
    }
  }
  return out;
}

// The state may start inside the address or shortly after it, but not before it. For an address at
// bytes 460 to 500, a state at 495 or 720 is anchored and one at 721 is not. Testing state_start
// against a.end first keeps the unsigned subtraction from wrapping.
bool zc_anchored(const std::vector<ZcAnchor>& anchors, uint64_t page, uint64_t state_start) {
  return std::ranges::any_of(anchors, [&](const ZcAnchor& a) {
    return a.page == page && a.start <= state_start &&
           (state_start <= a.end || state_start - a.end <= kAnchorReachBytes);
  });
}

// The number of characters of `text` before byte `at` (cut to the text and moved back to a
// character boundary).
uint64_t zc_chars_before(std::string_view text, uint64_t at) {
  return types::utf8_length(text.substr(0, leak_chars::floor_boundary(text, at)));
}

// The ZIP's estimated rectangle in one span, or nothing when it comes out empty.
std::optional<LineRect> zc_rect_in(const FlatSpan& s, uint64_t zs, uint64_t ze) {
  // A box or font size that is not finite would carry through the arithmetic below into the
  // painted rectangle, so such a span gives none.
  if (!box_is_finite(s.bbox) || !std::isfinite(s.size)) return std::nullopt;
  const auto n = static_cast<float>(types::utf8_length(s.text));
  const float span_w = s.bbox.x1 - s.bbox.x0;
  // With fewer than two characters the whole width is the share, which also avoids dividing by
  // zero for an empty text.
  const float w = n < 2 ? span_w : span_w / n;
  // Both ends of the ZIP are clipped to the span before becoming character counts, so a ZIP split
  // over several spans gets one partial rectangle in each.
  const auto c0 =
      static_cast<float>(zc_chars_before(s.text, std::max(zs, s.byte_start) - s.byte_start));
  const auto c1 =
      static_cast<float>(zc_chars_before(s.text, std::min(s.byte_end, ze) - s.byte_start));
  const float left = std::max(s.bbox.x0 + w * c0 - kEdgeSlack, s.bbox.x0);
  // Example: a 20-character span from x 100 to 200 at size 10 has a share of 5, which the minimum
  // raises to 5.2. A ZIP in its first five characters gives a left edge of 100 (99 held to the
  // box) and a right edge of 100 + 26 + 1 = 127. The count is taken as at least one, so a range
  // that rounds to no characters still covers one.
  const float right =
      std::min(s.bbox.x0 + w * c0 +
                   std::max(kMinCharWidthEm * s.size, w) * std::max(c1 - c0, 1.0F) + kEdgeSlack,
               s.bbox.x1);
  if (!(right > left)) return std::nullopt;
  return LineRect{left, s.bbox.y0, right, s.bbox.y1, 0, 0};
}

// Results of all pages are held here, outside the context, until every page has been read and
// matched.
struct ZcStaged {
  std::vector<PipelineDetection> detections;
  std::vector<PaintItem> items;
};

// The ZIP ranges of one page that follow a state in position near an address.
std::expected<std::vector<std::pair<uint64_t, uint64_t>>, EngineError> zc_page_zips(
    std::string_view text, uint64_t page, const std::vector<ZcAnchor>& anchors, bool debug) {
  auto matches = zc_wrap_re().find_all(text);
  if (!matches) {
    return std::unexpected(
        EngineError::plain(fmt::format("zipcont: page {}: {}", page, matches.error().message())));
  }
  std::vector<std::pair<uint64_t, uint64_t>> zips;
  for (const types::PatternMatch& m : *matches) {
    const std::string_view state = m.group(text, 1);
    // The pattern accepts any two capital letters, so "PM" before a line feed and five digits
    // matches too; the word counts only if it is a listed code or a full state name.
    if (!is_state_code(state) && !core::us_state_names::is_us_state_name(state)) continue;
    const uint64_t ss = m.group_begin(1);
    const uint64_t zs = m.group_begin(2);
    // The ZIP is 5 bytes long, or 10 with the four-digit extension, so the end comes from the
    // matched group.
    const uint64_t ze = zs + m.group(text, 2).size();
    const bool in_position = state_in_position(text, ss, state);
    const bool anchored = zc_anchored(anchors, page, ss);
    if (debug) {
      fmt::print(stderr, "[zipcont] p{} state={}@{} zip={}@{}-{} in_position={} anchored={}\n",
                 page, debug_quote(state), ss, debug_quote(text.substr(zs, ze - zs)), zs, ze,
                 in_position, anchored);
    }
    if (in_position && anchored) zips.emplace_back(zs, ze);
  }
  return zips;
}

void zc_stage_zip(const FlatText& flat, uint64_t page, uint64_t zs, uint64_t ze, bool debug,
                  ZcStaged& staged) {
  // A ZIP that no span maps to has nothing to paint, and it is not recorded as a detection either.
  const std::vector<const FlatSpan*> spans = detmap::spans_in_byte_range(flat.spans, zs, ze);
  if (spans.empty()) {
    if (debug) fmt::print(stderr, "[zipcont]   -> zip span unmapped (no glyphs), skip\n");
    return;
  }
  const std::string zip(std::string_view(flat.text).substr(zs, ze - zs));
  for (const FlatSpan* s : spans) {
    // Ranges are half-open: a span that ends exactly where the ZIP starts shares no byte with it
    // and must not be painted.
    if (!(s->byte_start < ze && zs < s->byte_end)) continue;
    if (auto r = zc_rect_in(*s, zs, ze)) {
      staged.items.push_back(PaintItem{page, *r, zip, std::string(kZipCategory)});
    }
  }
  // One detection covers the whole ZIP however many spans it crosses, and it is recorded even if
  // no span gave a usable rectangle.
  staged.detections.push_back(PipelineDetection{zip, std::string(kZipCategory), page, zs, ze});
}

}  // namespace

bool is_state_code(std::string_view word) {
  return std::ranges::find(kStateCodes, word) != kStateCodes.end();
}

// The rule keeps two capitals that merely follow a word from passing as a state. In "Springfield,
// IL" the character before the single space is a comma, so the code passes; in "Springfield IL" it
// is "d", so it does not; with two spaces before "IL" it passes again, as if set in a separate
// column.
bool state_in_position(std::string_view text, uint64_t start, std::string_view word) {
  if (word.size() != 2) return true;
  // Clamping the offset keeps the backward scan inside the text when a caller passes a start past
  // its end.
  start = std::min<uint64_t>(start, text.size());
  uint64_t at = start;
  while (at > 0 && text[at - 1] == ' ') --at;
  if (at == 0 || start - at >= 2) return true;
  const auto before = leak_chars::char_before(text, at);
  // When no preceding character can be obtained, the code counts as standing clear.
  return !before || !types::is_alphanumeric(before->c);
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  PassReport report;
  report.name = "zipcont";
  const std::vector<ZcAnchor> anchors = zc_anchors(ctx);
  if (anchors.empty()) {
    report.summary = "no address detections — nothing to continue";
    return report;
  }
  const bool debug = env_trust::dev_diagnostic("REDACT_ZIPCONT_DEBUG").has_value();
  // Several addresses on one page must not scan it twice, or its ZIPs would be staged twice; the
  // set also yields the pages in ascending order.
  std::set<uint64_t> pages;
  for (const ZcAnchor& a : anchors) pages.insert(a.page);
  ZcStaged staged;
  for (const uint64_t page : pages) {
    // Pages come in ascending order, so once one is past the end of the document the rest are too.
    if (page >= ctx.page_count) break;
    auto read = ctx.page_text(page);
    // Returning here leaves the context's detections unchanged, since earlier pages' results are
    // still only staged.
    if (!read) return std::unexpected(std::move(read).error());
    const FlatText& flat = **read;
    if (flat.text.empty()) continue;
    auto zips = zc_page_zips(flat.text, page, anchors, debug);
    if (!zips) return std::unexpected(std::move(zips).error());
    for (const auto& [zs, ze] : *zips) zc_stage_zip(flat, page, zs, ze, debug, staged);
  }
  // The detections are copied, not moved, because their count is still needed for the report
  // below. If painting then fails, they stay in the context.
  ctx.detections.insert(ctx.detections.end(), staged.detections.begin(), staged.detections.end());
  auto painted = ctx.paint(staged.items);
  if (!painted) return std::unexpected(std::move(painted).error());
  report.detections_added = staged.detections.size();
  report.painted_added = *painted;
  report.summary = staged.detections.empty()
                       ? std::string("no wrapped-ZIP continuations found")
                       : fmt::format("{} wrapped-ZIP continuation(s); {} painted",
                                     staged.detections.size(), *painted);
  return report;
}

}  // namespace velmora::engine::zipcont
