// Bridges are found per page among neighbours only: bars are clustered into rows (and columns)
// by a sweep over the sorted edge, each cluster is ordered along the line, and only consecutive
// bars are tested, so a bridge never jumps over a bar. The limit on the gap depends on how sure
// it is that both bars hide one value: 15 pt for the same literal, 8 pt for the same category.
#include "orchestrator/passes/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace velmora::engine::bridge {
namespace {

// Gap limits in points: between bars of one literal and category, and of one category only.
constexpr float kBridgeSameLiteralGap = 15.0f;
constexpr float kBridgeSameCategoryGap = 8.0f;
// Strips this narrow or narrower are no gap (anti-aliasing closes them).
constexpr float kBridgeMinGap = 0.5f;
// How far a bridge reaches into each bar.
constexpr float kBridgeOverlap = 0.5f;
// Edges within this many points belong to one row or column; the key sweep relies on it.
constexpr float kBridgeEdgeTolerance = 3.0f;
// How much taller than its taller bar the joint band of a pair may be.
constexpr float kBridgeBandSlack = 3.01f;

struct BridgeCell {
  float x0, y0, x1, y1;
};

bool bridge_rect_finite(const PaintedRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

size_t bridge_find(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

std::optional<float> bridge_gap_limit(const PaintedRect& a, const PaintedRect& b) {
  if (!a.text.empty() && a.text == b.text && a.category == b.category) {
    return kBridgeSameLiteralGap;
  }
  if (!a.category.empty() && a.category == b.category) return kBridgeSameCategoryGap;
  return std::nullopt;
}

std::optional<size_t> bridge_cell_of(std::span<const BridgeCell> cells, float px, float py) {
  for (size_t i = 0; i < cells.size(); ++i) {
    const BridgeCell& c = cells[i];
    if (c.x0 <= px && px <= c.x1 && c.y0 <= py && py <= c.y1) return i;
  }
  return std::nullopt;
}

// The candidate between neighbours a and b (a first along the line), or none.
std::optional<PaintItem> bridge_pair(const PaintedRect& a, const PaintedRect& b, bool column,
                                     std::span<const BridgeCell> cells) {
  const auto limit = bridge_gap_limit(a, b);
  if (!limit) return std::nullopt;
  const auto ca = bridge_cell_of(cells, (a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2);
  const auto cb = bridge_cell_of(cells, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
  if (ca && cb && *ca != *cb) return std::nullopt;
  const float gap = column ? b.y0 - a.y1 : b.x0 - a.x1;
  if (!(gap > kBridgeMinGap && gap <= *limit)) return std::nullopt;
  LineRect r;
  if (column) {
    const float band =
        (std::max(a.x1, b.x1) - std::min(a.x0, b.x0)) - std::max(a.x1 - a.x0, b.x1 - b.x0);
    if (band > kBridgeBandSlack) return std::nullopt;
    r = LineRect{.x0 = std::min(a.x0, b.x0),
                 .y0 = a.y1 - kBridgeOverlap,
                 .x1 = std::max(a.x1, b.x1),
                 .y1 = b.y0 + kBridgeOverlap,
                 .occurrence = 0,
                 .rotated = 1};
  } else {
    const float band =
        (std::max(a.y1, b.y1) - std::min(a.y0, b.y0)) - std::max(a.y1 - a.y0, b.y1 - b.y0);
    if (band > kBridgeBandSlack) return std::nullopt;
    r = LineRect{.x0 = a.x1 - kBridgeOverlap,
                 .y0 = std::min(a.y0, b.y0),
                 .x1 = b.x0 + kBridgeOverlap,
                 .y1 = std::max(a.y1, b.y1),
                 .occurrence = 0,
                 .rotated = 0};
  }
  return PaintItem{.page = a.page, .rect = r, .text = a.text, .category = a.category};
}

void bridge_clusters(std::span<const PaintedRect* const> rects, bool column,
                     std::span<const BridgeCell> cells, std::vector<PaintItem>& out) {
  const auto clusters =
      column ? cluster_by(rects, same_col, [](const PaintedRect& r) { return r.x0; })
             : cluster_by(rects, same_row, [](const PaintedRect& r) { return r.y0; });
  for (const auto& cluster : clusters) {
    if (cluster.size() < 2) continue;
    std::vector<const PaintedRect*> members;
    for (const size_t i : cluster) members.push_back(rects[i]);
    std::ranges::stable_sort(members, [column](const PaintedRect* a, const PaintedRect* b) {
      return column ? a->y0 < b->y0 : a->x0 < b->x0;
    });
    for (size_t i = 0; i + 1 < members.size(); ++i) {
      if (auto item = bridge_pair(*members[i], *members[i + 1], column, cells)) {
        out.push_back(std::move(*item));
      }
    }
  }
}

}  // namespace

bool same_row(const PaintedRect& a, const PaintedRect& b) {
  return std::fabs(a.y0 - b.y0) <= kBridgeEdgeTolerance &&
         std::fabs(a.y1 - b.y1) <= kBridgeEdgeTolerance;
}

bool same_col(const PaintedRect& a, const PaintedRect& b) {
  const bool tall = (a.y1 - a.y0) > (a.x1 - a.x0) && (b.y1 - b.y0) > (b.x1 - b.x0);
  return tall && std::fabs(a.x0 - b.x0) <= kBridgeEdgeTolerance &&
         std::fabs(a.x1 - b.x1) <= kBridgeEdgeTolerance;
}

std::vector<std::vector<size_t>> cluster_by(std::span<const PaintedRect* const> rects,
                                            const BridgePredicate& pred, const BridgeKey& key) {
  std::vector<size_t> parent(rects.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  std::vector<std::pair<float, size_t>> order;
  for (size_t i = 0; i < rects.size(); ++i) {
    const float k = key(*rects[i]);
    if (std::isfinite(k)) order.emplace_back(k, i);
  }
  std::ranges::stable_sort(order, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t a = 0; a < order.size(); ++a) {
    for (size_t b = a + 1; b < order.size(); ++b) {
      if (order[b].first - order[a].first > kBridgeEdgeTolerance) break;
      const size_t r = order[a].second;
      const size_t s = order[b].second;
      if (pred(*rects[r], *rects[s])) parent[bridge_find(parent, r)] = bridge_find(parent, s);
    }
  }
  std::vector<std::vector<size_t>> clusters;
  std::map<size_t, size_t> cluster_of_root;
  for (size_t i = 0; i < rects.size(); ++i) {
    const size_t root = bridge_find(parent, i);
    const auto [it, fresh] = cluster_of_root.try_emplace(root, clusters.size());
    if (fresh) clusters.emplace_back();
    clusters[it->second].push_back(i);
  }
  return clusters;
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const std::vector<PaintedRect> painted = ctx.painted;
  PassReport report{.name = "bridge", .summary = {}, .detections_added = 0, .painted_added = 0};
  if (painted.size() < 2) {
    report.summary = "no bridge (fewer than 2 painted rects)";
    return report;
  }
  // A coordinate that is not finite has no place in a row or column, and would leave the
  // ordering along the line without a strict weak order.
  std::map<uint64_t, std::vector<const PaintedRect*>> by_page;
  for (const PaintedRect& r : painted) {
    if (bridge_rect_finite(r)) by_page[r.page].push_back(&r);
  }
  std::vector<PaintItem> candidates;
  for (const auto& [page, rects] : by_page) {
    if (rects.size() < 2) continue;
    std::vector<BridgeCell> cells;
    for (const FormBoxBar& b : ctx.form_box_bars) {
      if (b.page == page) cells.push_back(BridgeCell{b.x0, b.y0, b.x1, b.y1});
    }
    bridge_clusters(rects, false, cells, candidates);
    bridge_clusters(rects, true, cells, candidates);
  }
  if (candidates.empty()) {
    report.summary = "no same-literal intra-PII gaps to bridge";
    return report;
  }
  auto done = ctx.paint(candidates);
  if (!done) return std::unexpected(std::move(done).error());
  report.summary = "bridged " + std::to_string(*done) + " same-literal intra-PII gap(s) (" +
                   std::to_string(candidates.size()) + " candidate pair(s))";
  report.painted_added = *done;
  return report;
}

}  // namespace velmora::engine::bridge
