#include "orchestrator/run/records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include <fmt/format.h>

namespace velmora::engine::records {

namespace {

using RecordsRectKey = std::array<int64_t, 5>;

// The coordinate in units of 1/scale point, halves away from zero. A value that has no such
// integer (NaN, an infinity, past 2^62) is keyed by its bit pattern, below every rounded key, so
// that it equals only the very same value.
int64_t records_coord_key(float v, double scale) {
  const double scaled = static_cast<double>(v) * scale;
  constexpr double kRoundable = 4.6e18;  // below 2^62: llround cannot overflow
  if (std::isfinite(scaled) && std::fabs(scaled) < kRoundable) return std::llround(scaled);
  return std::numeric_limits<int64_t>::min() + std::bit_cast<uint32_t>(v);
}

RecordsRectKey records_key(uint64_t page, float x0, float y0, float x1, float y1, double scale) {
  return {static_cast<int64_t>(page), records_coord_key(x0, scale), records_coord_key(y0, scale),
          records_coord_key(x1, scale), records_coord_key(y1, scale)};
}

bool records_overlap(const PaintedRect& a, const PaintedRect& b) {
  if (a.page != b.page) return false;
  if (!(a.x0 < b.x1 && b.x0 < a.x1)) return false;
  const float ov = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  const float smaller = std::min(a.y1 - a.y0, b.y1 - b.y0);
  return ov > 0 && ov >= 0.5F * std::max(0.01F, smaller);
}

size_t records_find(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];  // path halving
    i = parent[i];
  }
  return i;
}

bool records_finite(const PaintedRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// A chain this long is not merged: the coverage test grows with the cube of its length, and
// leaving bars unmerged only keeps more records.
constexpr size_t kMaxMergeMembers = 64;

// Whether every point of `box` lies within kMergeSlack of some member: the members' edges, each
// moved out by the slack, cut the box into cells that are each wholly inside or outside a
// member, so testing one point per cell decides it.
bool records_union_is_covered(const PaintedRect& box, std::span<const PaintedRect* const> members) {
  std::vector<float> xs{box.x0, box.x1};
  std::vector<float> ys{box.y0, box.y1};
  for (const PaintedRect* m : members) {
    xs.push_back(std::clamp(m->x0 - kMergeSlack, box.x0, box.x1));
    xs.push_back(std::clamp(m->x1 + kMergeSlack, box.x0, box.x1));
    ys.push_back(std::clamp(m->y0 - kMergeSlack, box.y0, box.y1));
    ys.push_back(std::clamp(m->y1 + kMergeSlack, box.y0, box.y1));
  }
  std::ranges::sort(xs);
  std::ranges::sort(ys);
  for (size_t a = 0; a + 1 < xs.size(); ++a) {
    if (!(xs[a] < xs[a + 1])) continue;
    const float cx = xs[a] + (xs[a + 1] - xs[a]) / 2;
    for (size_t b = 0; b + 1 < ys.size(); ++b) {
      if (!(ys[b] < ys[b + 1])) continue;
      const float cy = ys[b] + (ys[b + 1] - ys[b]) / 2;
      const bool inside = std::ranges::any_of(members, [&](const PaintedRect* m) {
        return cx >= m->x0 - kMergeSlack && cx <= m->x1 + kMergeSlack &&
               cy >= m->y0 - kMergeSlack && cy <= m->y1 + kMergeSlack;
      });
      if (!inside) return false;
    }
  }
  return true;
}

// Bar group[0]'s record with the smallest rectangle holding every bar of the group; a NaN edge of
// one bar gives way to the other's.
PaintedRect records_bounding(const std::vector<PaintedRect>& painted,
                             std::span<const size_t> group) {
  PaintedRect merged = painted[group.front()];
  for (size_t m : group) {
    const PaintedRect& r = painted[m];
    merged.x0 = std::fmin(merged.x0, r.x0);
    merged.y0 = std::fmin(merged.y0, r.y0);
    merged.x1 = std::fmax(merged.x1, r.x1);
    merged.y1 = std::fmax(merged.y1, r.y1);
  }
  return merged;
}

}  // namespace

std::pair<std::vector<BarRequest>, std::vector<BarRecord>> dedup_rects_with_meta(
    std::vector<BarRequest> requests, std::vector<BarRecord> records) {
  const size_t n = std::min(requests.size(), records.size());
  std::set<RecordsRectKey> seen;
  std::pair<std::vector<BarRequest>, std::vector<BarRecord>> kept;
  for (size_t i = 0; i < n; ++i) {
    const BarRequest& q = requests[i];
    if (!seen.insert(records_key(q.page, q.x0, q.y0, q.x1, q.y1, 10.0)).second) continue;
    kept.first.push_back(q);
    kept.second.push_back(std::move(records[i]));
  }
  return kept;
}

void dedup_painted_by_rectkey(std::vector<PaintedRect>& painted) {
  std::set<RecordsRectKey> seen;
  std::erase_if(painted, [&](const PaintedRect& r) {
    return !seen.insert(records_key(r.page, r.x0, r.y0, r.x1, r.y1, 1.0)).second;
  });
}

void merge_overlapping_painted(std::vector<PaintedRect>& painted) {
  uint64_t pairs_tested = 0;
  merge_overlapping_painted(painted, pairs_tested);
}

void merge_overlapping_painted(std::vector<PaintedRect>& painted, uint64_t& pairs_tested) {
  const size_t n = painted.size();
  if (n < 2) return;
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t{0});
  // Only bars of one page that share some height can overlap: per page, in order of their top
  // edge, a bar is tested against the bars that start above its bottom edge and no others (a
  // document's bars stand in lines, so this is a handful per bar, not every bar of the run). A
  // bar with a non-finite edge overlaps nothing.
  std::map<uint64_t, std::vector<size_t>> by_page;
  for (size_t k = 0; k < n; ++k) {
    if (records_finite(painted[k])) by_page[painted[k].page].push_back(k);
  }
  for (auto& [page, order] : by_page) {
    std::ranges::stable_sort(order,
                             [&](size_t a, size_t b) { return painted[a].y0 < painted[b].y0; });
    for (size_t a = 0; a < order.size(); ++a) {
      const PaintedRect& top = painted[order[a]];
      for (size_t b = a + 1; b < order.size() && painted[order[b]].y0 < top.y1; ++b) {
        ++pairs_tested;
        if (!records_overlap(top, painted[order[b]])) continue;
        const size_t ri = records_find(parent, order[a]);
        const size_t rj = records_find(parent, order[b]);
        if (ri != rj) parent[ri] = rj;
      }
    }
  }
  std::vector<std::vector<size_t>> members(n);
  for (size_t k = 0; k < n; ++k) members[records_find(parent, k)].push_back(k);

  // Decided per chain before any bar is moved out of the list.
  std::vector<bool> whole(n, true);
  for (size_t root = 0; root < n; ++root) {
    const std::vector<size_t>& group = members[root];
    if (group.size() < 2) continue;
    std::vector<const PaintedRect*> bars;
    bool finite = true;
    for (size_t m : group) {
      finite = finite && records_finite(painted[m]);
      bars.push_back(&painted[m]);
    }
    // The merged record stands for everything inside its rectangle; a rectangle that reaches
    // past its members (an L-shaped or stepped chain) would claim corners that no bar covers,
    // so such a chain keeps its own bars.
    whole[root] = finite && group.size() <= kMaxMergeMembers &&
                  records_union_is_covered(records_bounding(painted, group), bars);
  }

  std::vector<bool> taken(n, false);
  std::vector<PaintedRect> out;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    if (taken[k]) continue;
    const size_t root = records_find(parent, k);
    if (!whole[root]) {
      taken[k] = true;
      out.push_back(std::move(painted[k]));
      continue;
    }
    PaintedRect merged = records_bounding(painted, members[root]);
    for (size_t m : members[root]) taken[m] = true;
    out.push_back(std::move(merged));
  }
  painted = std::move(out);
}

void reassert_painted_bars(PipelineCtx& ctx, std::string_view label) {
  if (ctx.painted.empty()) return;
  std::vector<BarRequest> requests;
  requests.reserve(ctx.painted.size());
  for (const PaintedRect& r : ctx.painted) {
    // A page index past 32 bits is past the document; the backend skips it as any other.
    const uint32_t page = r.page > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r.page);
    requests.push_back(BarRequest{page, r.x0, r.y0, r.x1, r.y1, r.kind});
  }
  constexpr uint8_t kBarsOnly = 2;
  auto done = ctx.backend.paint_pages(ctx.doc, requests, kBarsOnly, false, [](const PaintRect&) {});
  if (!done) {
    fmt::print(stderr, "[{}] warning: final bar re-assert failed (bars already baked): {}\n", label,
               done.error().text());
  }
  for (const PaintedRect& r : ctx.painted) {
    if (r.page < ctx.stale.size()) ++ctx.stale[r.page];
  }
}

}  // namespace velmora::engine::records
