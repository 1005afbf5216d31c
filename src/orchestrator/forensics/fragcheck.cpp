// The check works from the document's own text layer, not from what painting reported: each
// page that carries a bar is extracted again, and every glyph is placed by one test point (its
// horizontal centre on its span's vertical centre) against the removal cores of that page. A
// span standing on its end (a vertical line of characters, whose per-character boxes are as
// wide as the span) is placed as one box instead, since its characters' centres say little.
// Cores are found through a band index over the page's cores; the first core of the page's
// list (the earliest painted bar) that holds a glyph names the violation.
#include "orchestrator/forensics/fragcheck.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "orchestrator/backend/pure_paint.h"
#include "pdf/text/rectindex.h"
#include "pdf/text/stext.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::fragcheck {
namespace {

// The outer band a core leaves on each side that is inset, as a share of the bar's extent
// across that side, and the rim taken off every side on top of it.
constexpr float kFragcheckInsetShare = 0.25F;
constexpr float kFragcheckRim = 0.25F;
// A bar at least this many times wider than tall (or taller than wide) keeps its full length.
constexpr float kFragcheckLongBar = 1.2F;
// A span taller than wide is placed as one box when its characters are at least this share of
// its width on average, or, with one character box or none, when it is more than twice as tall
// as wide.
constexpr float kFragcheckWholeShare = 0.7F;
constexpr float kFragcheckMinWidth = 0.01F;
// UTF-8 never needs more bytes for one character.
constexpr size_t kFragcheckMaxCharBytes = 4;

using FcPageCores = std::map<uint64_t, std::vector<RemovalCore>>;

FcPageCores fc_build_cores(std::span<const PaintedRect> painted,
                           std::span<const uint64_t> skip_pages) {
  const std::unordered_set<uint64_t> skip(skip_pages.begin(), skip_pages.end());
  FcPageCores pages;
  for (const PaintedRect& bar : painted) {
    if (skip.contains(bar.page)) continue;
    const Box4 rect{bar.x0, bar.y0, bar.x1, bar.y1};
    auto core = removal_core(rect);
    if (!core) continue;
    pages[bar.page].push_back(RemovalCore{*core, bar.category, rect});
  }
  return pages;
}

std::vector<pdf::rectindex::Rect> fc_index_rects(const std::vector<RemovalCore>& cores) {
  std::vector<pdf::rectindex::Rect> out;
  out.reserve(cores.size());
  for (const RemovalCore& c : cores) out.push_back({c.core[0], c.core[1], c.core[2], c.core[3]});
  return out;
}

// The character that starts at byte `at`; U+FFFD for bytes that do not start one, so that a
// malformed entry is still tested rather than passed over.
char32_t fc_char_at(std::string_view text, size_t at) {
  const std::string_view window = text.substr(at, kFragcheckMaxCharBytes);
  const std::vector<char32_t> scalars = types::utf8_scalars(window);
  return scalars.empty() ? U'\uFFFD' : scalars.front();
}

bool fc_point_in(const Box4& core, float x, float y) {
  return core[0] < x && x < core[2] && core[1] < y && y < core[3];
}

bool fc_box_in(const Box4& core, const SpanBox& b) {
  return b.x0 > core[0] && b.x1 < core[2] && b.y0 > core[1] && b.y1 < core[3];
}

bool fc_is_whole_span(const FlatSpan& span) {
  const SpanBox& b = span.bbox;
  const float sw = b.x1 - b.x0;
  const float sh = b.y1 - b.y0;
  if (!(sh > sw)) return false;
  const std::string_view trimmed = types::trim_unicode_space(span.text);
  if (types::utf8_scalars(trimmed).size() < 2) return false;
  if (span.chars.size() >= 2) {
    double sum = 0;
    for (const CharBox& c : span.chars) sum += static_cast<double>(c.x1) - c.x0;
    const double mean = sum / static_cast<double>(span.chars.size());
    return mean >= kFragcheckWholeShare * std::max(sw, kFragcheckMinWidth);
  }
  return sh > 2 * sw;
}

class FcPageScan {
 public:
  FcPageScan(uint64_t page, const std::vector<RemovalCore>& cores, ViolationScan& out)
      : page_(page), cores_(cores), index_(fc_index_rects(cores)), out_(out) {}

  void span(const FlatText& flat, const FlatSpan& span) {
    if (fc_is_whole_span(span)) {
      whole(span);
    } else {
      per_char(flat, span);
    }
  }

 private:
  void whole(const FlatSpan& span) {
    for (char32_t c : types::utf8_scalars(span.text)) {
      if (!types::is_unicode_space(c)) ++out_.glyphs;
    }
    const SpanBox& b = span.bbox;
    for (size_t i : index_.band_candidates(b.y0, b.y1)) {
      if (!fc_box_in(cores_[i].core, b)) continue;
      const std::vector<char32_t> first =
          types::utf8_scalars(types::utf8_prefix(types::trim_unicode_space(span.text), 1));
      record(cores_[i], first.empty() ? U'\uFFFD' : first.front(), (b.x0 + b.x1) / 2,
             (b.y0 + b.y1) / 2);
      return;
    }
  }

  void per_char(const FlatText& flat, const FlatSpan& span) {
    const float py = (span.bbox.y0 + span.bbox.y1) / 2;
    // Every character of the span is tested on the same line, so one band query serves them all.
    const std::vector<size_t> candidates = index_.band_candidates(py, py);
    for (const CharBox& entry : span.chars) {
      // An entry at the very end stands for the line's end, not a glyph; one past it cannot be
      // read.
      if (entry.byte_offset >= flat.text.size()) continue;
      const char32_t c = fc_char_at(flat.text, static_cast<size_t>(entry.byte_offset));
      if (types::is_unicode_space(c)) continue;
      ++out_.glyphs;
      const float px = (entry.x0 + entry.x1) / 2;
      for (size_t i : candidates) {
        if (!fc_point_in(cores_[i].core, px, py)) continue;
        record(cores_[i], c, px, py);
        break;
      }
    }
  }

  void record(const RemovalCore& core, char32_t glyph, float x, float y) {
    out_.violations.push_back(Violation{core.category, page_, core.core, core.rect, glyph, x, y});
  }

  uint64_t page_;
  const std::vector<RemovalCore>& cores_;
  pdf::rectindex::RectYIndex index_;
  ViolationScan& out_;
};

// The page's text, or nothing when the page is not readable. The backend's flat extraction
// is lenient: a page whose content cannot be decoded or walked comes back as a page without
// text, which would pass every bar on it. So the page is read strictly and flattened the way
// the backend flattens a page that reads.
std::optional<FlatText> fc_read_page(const PureDoc& doc, uint64_t page) {
  if (page > UINT32_MAX) return std::nullopt;  // past the backend's page numbers
  auto read = doc.doc.read();
  auto text = pdf::stext::extract_page_stext(*read, static_cast<uint32_t>(page));
  if (!text) return std::nullopt;
  return pdf::stext::flatten_stext(*text);
}

void fc_debug_lines(std::span<const PaintedRect> painted, const std::vector<Violation>& found,
                    const std::vector<uint64_t>& pages) {
  for (const Violation& v : found) {
    fmt::print(stderr,
               "fragcheck(debug): p{} {} at ({:.2f},{:.2f}) inside core ({:.2f},{:.2f},{:.2f},"
               "{:.2f}) [{}]\n",
               v.page, pure::quote_char(v.glyph), v.at_x, v.at_y, v.core[0], v.core[1], v.core[2],
               v.core[3], v.category);
  }
  for (uint64_t page : pages) {
    for (const PaintedRect& bar : painted) {
      if (bar.page != page) continue;
      // The literal itself never goes out, only its length.
      fmt::print(stderr,
                 "fragcheck(debug):   painted p{} [{:.2f},{:.2f},{:.2f},{:.2f}] [{}] ({} chars)\n",
                 bar.page, bar.x0, bar.y0, bar.x1, bar.y1, bar.category,
                 types::utf8_scalars(bar.text).size());
    }
  }
}

// Exact equality of rectangles as a set key: the bits of each value, -0 taken as +0.
uint32_t fc_key_bits(float v) { return std::bit_cast<uint32_t>(v == 0 ? 0.0F : v); }

}  // namespace

std::optional<Box4> removal_core(const Box4& bar) {
  const float w = bar[2] - bar[0];
  const float h = bar[3] - bar[1];
  if (w <= 0 || h <= 0) return std::nullopt;
  float hinset = 0;
  float vinset = 0;
  if (w >= kFragcheckLongBar * h) {
    vinset = h * kFragcheckInsetShare;
  } else {
    hinset = w * kFragcheckInsetShare;
    if (!(h >= kFragcheckLongBar * w)) vinset = h * kFragcheckInsetShare;
  }
  const Box4 core{bar[0] + hinset + kFragcheckRim, bar[1] + vinset + kFragcheckRim,
                  bar[2] - hinset - kFragcheckRim, bar[3] - vinset - kFragcheckRim};
  // Also false for a NaN edge: such a bar has no place to hold a glyph.
  if (!(core[3] > core[1] && core[2] > core[0])) return std::nullopt;
  return core;
}

ViolationScan painted_violations(const PureBackend& /*backend*/, const PureDoc& doc,
                                 std::span<const PaintedRect> painted,
                                 std::span<const uint64_t> skip_pages) {
  ViolationScan out;
  for (const auto& [page, cores] : fc_build_cores(painted, skip_pages)) {
    std::optional<FlatText> flat = fc_read_page(doc, page);
    if (!flat) {
      // Nothing can be proven about the bars of a page that cannot be read (or does not
      // exist): each counts as holding a surviving glyph, so the verdict is never a pass.
      for (const RemovalCore& c : cores) {
        out.violations.push_back(Violation{c.category, page, c.core, c.rect, U'\uFFFD',
                                           (c.core[0] + c.core[2]) / 2,
                                           (c.core[1] + c.core[3]) / 2});
      }
      continue;
    }
    FcPageScan scan(page, cores, out);
    for (const FlatSpan& span : flat->spans) scan.span(*flat, span);
  }
  return out;
}

std::expected<uint64_t, EngineError> check_painted(const PureBackend& backend, const PureDoc& doc,
                                                   std::span<const PaintedRect> painted,
                                                   std::span<const uint64_t> skip_pages) {
  ViolationScan scan = painted_violations(backend, doc, painted, skip_pages);
  if (scan.violations.empty()) return scan.glyphs;
  std::vector<uint64_t> pages;
  for (const Violation& v : scan.violations) pages.push_back(v.page);
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  if (std::getenv("REDACT_NER_DEBUG") != nullptr) fc_debug_lines(painted, scan.violations, pages);
  return std::unexpected(EngineError::fragcheck_failed(std::move(pages), scan.violations.size()));
}

std::vector<ViolatingRect> violating_rects(const PureBackend& backend, const PureDoc& doc,
                                           std::span<const PaintedRect> painted,
                                           std::span<const uint64_t> skip_pages) {
  const ViolationScan scan = painted_violations(backend, doc, painted, skip_pages);
  using Key = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t, uint32_t>;
  std::set<Key> seen;
  std::vector<ViolatingRect> out;
  for (const Violation& v : scan.violations) {
    const Key key{v.page, fc_key_bits(v.rect[0]), fc_key_bits(v.rect[1]), fc_key_bits(v.rect[2]),
                  fc_key_bits(v.rect[3])};
    if (!seen.insert(key).second) continue;
    out.push_back(ViolatingRect{v.page, v.rect, v.category});
  }
  return out;
}

}  // namespace velmora::engine::fragcheck
