// The signature pass's ink judge. Images are judged by their ink statistics; paths are joined
// into clusters (touching strokes first, then pieces of one written line), and a cluster with
// enough curves or short jagged strokes reads as handwriting. A candidate counts only where an
// anchor stands in one of the places a form puts a signature: after an X, under or over a
// label, after a label on its line, before a short label, or below a short label with nothing
// written in between.
#include "orchestrator/forensics/detail/signature_clusters.h"
#include "orchestrator/forensics/signature.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "types/utf8.h"

namespace velmora::engine::signature {
namespace {

using pdf::sigcand::SigPath;

// Shape of a signature's box, in points and shares of the page.
constexpr double kSgMinWidth = 25;
constexpr double kSgMinHeight = 6;
constexpr double kSgMaxHeight = 100;
constexpr double kSgMaxWidth = 360;
constexpr double kSgMinAspect = 1.3;
constexpr double kSgMaxPageShare = 0.12;

// Image ink: density (ink share over ink-box share) between these, fewer ruled lines than this
// share, and at least this much ink.
constexpr double kSgMinDensity = 0.004;
constexpr double kSgMaxDensity = 0.4;
constexpr double kSgMaxLineShare = 0.15;
constexpr double kSgMinInkShare = 0.001;
constexpr double kSgMinInkBoxShare = 0.000001;

// Paths worth clustering: height range and the stroke counts that read as handwriting.
constexpr double kSgMinPathHeight = 1.5;
constexpr uint64_t kSgMinJagged = 3;
constexpr uint64_t kSgMinShort = 8;
// Strokes this close (each axis) belong to one cluster.
constexpr double kSgJoinGap = 3;
// Clusters on one line join when they overlap vertically by this share of the smaller height
// and lie at most this many larger heights (or kSgMergeMinGap points) apart.
constexpr double kSgMergeOverlap = 0.25;
constexpr double kSgMergeGapHeights = 0.7;
constexpr double kSgMergeMinGap = 4;
// A cluster heavier than this is handwriting; it then takes in curves within kSgWidenGap.
constexpr uint64_t kSgMinWeight = 15;
constexpr double kSgWidenGap = 0.5;

// Anchor placement, in points and shares of the candidate's size.
constexpr double kSgXMarkLead = 0.25;
constexpr double kSgXMarkAbove = 4;
constexpr double kSgXMarkBelow = 10;
constexpr double kSgXMarkGap = 40;
constexpr double kSgNearRight = 40;
constexpr double kSgNearLeft = 100;
constexpr double kSgNearShare = 0.4;
constexpr double kSgNearAboveGap = 14;
constexpr double kSgNearBelowGap = 22;
constexpr double kSgLineShare = 0.25;
constexpr double kSgLineSlack = 4;
constexpr double kSgLeftGap = 150;
constexpr double kSgRightGap = 60;
constexpr double kSgAboveGap = 54;
constexpr double kSgAboveLeft = 160;
constexpr double kSgAboveHalf = 0.5;
constexpr double kSgBandInset = 0.5;
constexpr double kSgBandMinOverlap = 1;

// Trimming a bar off a text line it cuts.
constexpr double kSgTrimShare = 0.1;
constexpr double kSgTrimPad = 0.3;
constexpr double kSgTrimKeep = 0.6;

[[nodiscard]] double sg_w(const Box& b) { return b.x1 - b.x0; }
[[nodiscard]] double sg_h(const Box& b) { return b.y1 - b.y0; }

[[nodiscard]] Box sg_union(const Box& a, const Box& b) {
  return Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
             std::max(a.y1, b.y1)};
}

[[nodiscard]] bool sg_fits(const Box& b) {
  return sg_w(b) <= kSgMaxWidth && sg_h(b) <= kSgMaxHeight;
}

[[nodiscard]] bool sg_within(const Box& a, const Box& b, double gap) {
  return a.x0 - gap <= b.x1 && b.x0 - gap <= a.x1 && a.y0 - gap <= b.y1 && b.y0 - gap <= a.y1;
}

[[nodiscard]] uint64_t sg_sat_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

[[nodiscard]] uint64_t sg_weight(const SigPath& p) {
  return sg_sat_add(p.curves, std::max(p.short_lines, p.jagged_lines));
}

[[nodiscard]] bool sg_kept(const SigPath& p) {
  if (p.rects != 0) return false;
  if (p.curves == 0 && p.jagged_lines < kSgMinJagged && p.short_lines < kSgMinShort) return false;
  const double h = sg_h(p.bbox);
  return h >= kSgMinPathHeight && h <= kSgMaxHeight && sg_w(p.bbox) <= kSgMaxWidth;
}

using SgCluster = detail::InkCluster;

// The representative of `i`'s group (paths halved on the way).
[[nodiscard]] size_t sg_find(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Touching strokes joined transitively; every pair is tested in draw order and the later draw's
// representative stands for a union. Clusters come in ascending order of their representatives.
[[nodiscard]] std::vector<SgCluster> sg_join(std::span<const SigPath* const> kept) {
  std::vector<size_t> parent(kept.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  for (size_t i = 0; i < kept.size(); ++i) {
    for (size_t j = i + 1; j < kept.size(); ++j) {
      if (!sg_within(kept[i]->bbox, kept[j]->bbox, kSgJoinGap)) continue;
      const size_t ri = sg_find(parent, i);
      const size_t rj = sg_find(parent, j);
      if (ri != rj) parent[ri] = rj;
    }
  }
  std::map<size_t, SgCluster> by_rep;
  for (size_t k = 0; k < kept.size(); ++k) {
    const SigPath& p = *kept[k];
    auto [it, fresh] = by_rep.try_emplace(sg_find(parent, k));
    SgCluster& c = it->second;
    c.box = fresh ? p.bbox : sg_union(c.box, p.bbox);
    c.weight = sg_sat_add(c.weight, sg_weight(p));
    c.page_content = (fresh || c.page_content) && p.top_level;
  }
  std::vector<SgCluster> out;
  out.reserve(by_rep.size());
  for (auto& [rep, c] : by_rep) out.push_back(c);
  return out;
}

// A heavy cluster takes in every curve drawn within kSgWidenGap of it, in draw order, while it
// stays within the largest signature box.
void sg_widen(SgCluster& c, std::span<const SigPath> paths) {
  for (const SigPath& p : paths) {
    if (p.curves == 0 || p.rects != 0 || !sg_within(p.bbox, c.box, kSgWidenGap)) continue;
    const Box grown = sg_union(c.box, p.bbox);
    if (!sg_fits(grown)) continue;
    c.box = grown;
    c.page_content = c.page_content && p.top_level;
  }
}

// X mark: the ink starts after the X on its line.
[[nodiscard]] bool sg_x_mark_accepts(const Box& c, const SignatureAnchor& a) {
  const double cy = (a.box.y0 + a.box.y1) / 2;
  return a.x_mark && a.box.x0 <= c.x0 + kSgXMarkLead * sg_w(c) && c.y0 - kSgXMarkAbove <= cy &&
         cy <= c.y1 + kSgXMarkBelow && c.x0 - a.box.x1 <= kSgXMarkGap;
}

// A label just above the ink's lower part or just below its upper part, reaching its columns.
[[nodiscard]] bool sg_near_accepts(const Box& c, const SignatureAnchor& a) {
  const double h = sg_h(c);
  if (!(a.box.x0 <= c.x1 + kSgNearRight && a.box.x1 >= c.x0 - kSgNearLeft)) return false;
  const bool above = a.box.y1 <= c.y1 - kSgNearShare * h && c.y0 - a.box.y1 <= kSgNearAboveGap;
  const bool below = a.box.y0 >= c.y0 + kSgNearShare * h && a.box.y0 - c.y1 <= kSgNearBelowGap;
  return above || below;
}

[[nodiscard]] bool sg_on_line(const Box& c, const SignatureAnchor& a) {
  const double cy = (a.box.y0 + a.box.y1) / 2;
  return c.y0 - kSgLineSlack <= cy && cy <= c.y1 + kSgLineSlack;
}

[[nodiscard]] bool sg_left_accepts(const Box& c, const SignatureAnchor& a) {
  return a.box.x1 <= c.x0 + kSgLineShare * sg_w(c) && c.x0 - a.box.x1 <= kSgLeftGap &&
         sg_on_line(c, a);
}

[[nodiscard]] bool sg_right_accepts(const Box& c, const SignatureAnchor& a) {
  return a.short_line && a.box.x0 >= c.x1 - kSgLineShare * sg_w(c) &&
         a.box.x0 - c.x1 <= kSgRightGap && sg_on_line(c, a);
}

[[nodiscard]] double sg_overlap(double a0, double a1, double b0, double b1) {
  return std::min(a1, b1) - std::max(a0, b0);
}

// Whether any text is written in the band between a label above and the ink.
[[nodiscard]] bool sg_text_between(const Box& c, const SignatureAnchor& a,
                                   std::span<const FlatSpan> spans) {
  if (spans.empty() || c.y0 - kSgBandInset <= a.box.y1 + kSgBandInset) return false;
  const double top = a.box.y1 + kSgBandInset;
  const double bottom = c.y0 - kSgBandInset;
  const double left = std::min(a.box.x0, c.x0);
  for (const FlatSpan& s : spans) {
    if (types::trim_unicode_space(s.text).empty()) continue;
    if (sg_overlap(s.bbox.y0, s.bbox.y1, top, bottom) > kSgBandMinOverlap &&
        sg_overlap(s.bbox.x0, s.bbox.x1, left, c.x1) > kSgBandMinOverlap)
      return true;
  }
  return false;
}

[[nodiscard]] bool sg_above_accepts(const Box& c, const SignatureAnchor& a,
                                    std::span<const FlatSpan> spans) {
  return a.short_line && a.box.y1 <= c.y0 + kSgLineShare * sg_h(c) &&
         c.y0 - a.box.y1 <= kSgAboveGap && a.box.x0 <= c.x0 + kSgAboveHalf * sg_w(c) &&
         a.box.x1 >= c.x0 - kSgAboveLeft && !sg_text_between(c, a, spans);
}

[[nodiscard]] bool sg_accepts(const Box& c, const SignatureAnchor& a,
                              std::span<const FlatSpan> spans) {
  return sg_x_mark_accepts(c, a) || sg_near_accepts(c, a) || sg_left_accepts(c, a) ||
         sg_right_accepts(c, a) || sg_above_accepts(c, a, spans);
}

[[nodiscard]] bool sg_inside(const Box& inner, const Box& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

void sg_absorb(SgCluster& into, const SgCluster& from) {
  into.box = sg_union(into.box, from.box);
  into.weight = sg_sat_add(into.weight, from.weight);
  into.page_content = into.page_content && from.page_content;
}

}  // namespace

namespace detail {

bool mergeable(const InkCluster& a, const InkCluster& b) {
  const double ha = sg_h(a.box);
  const double hb = sg_h(b.box);
  const double overlap = std::min(a.box.y1, b.box.y1) - std::max(a.box.y0, b.box.y0);
  const double gap = std::max(b.box.x0 - a.box.x1, a.box.x0 - b.box.x1);
  return overlap >= kSgMergeOverlap * std::min(ha, hb) &&
         gap <= std::max(kSgMergeGapHeights * std::max(ha, hb), kSgMergeMinGap) &&
         sg_fits(sg_union(a.box, b.box));
}

// Merges pieces of one written line until no pair qualifies, always taking the first qualifying
// pair (i, j) in list order and keeping the union at i: the same merges as restarting from the
// first pair after each merge, without the restarts. A pair that failed still fails while both
// its clusters stay as they were, and only the cluster that just absorbed another has changed;
// so after a merge only its pairs are tested again, those (a, i) with a < i first, as they come
// first in list order, then its own row, and the scan goes on at the furthest row it had reached.
void merge_clusters(std::vector<InkCluster>& clusters) {
  const size_t n = clusters.size();
  std::vector<bool> alive(n, true);
  size_t row = 0;
  size_t frontier = 0;
  while (row < n) {
    frontier = std::max(frontier, row);
    if (!alive[row]) {
      ++row;
      continue;
    }
    size_t j = row + 1;
    while (j < n && !(alive[j] && mergeable(clusters[row], clusters[j]))) ++j;
    if (j == n) {
      row = row < frontier ? frontier : row + 1;
      continue;
    }
    sg_absorb(clusters[row], clusters[j]);
    alive[j] = false;
    for (size_t a = 0; a < row;) {
      if (alive[a] && mergeable(clusters[a], clusters[row])) {
        sg_absorb(clusters[a], clusters[row]);
        alive[row] = false;
        row = a;
        a = 0;
        continue;
      }
      ++a;
    }
  }
  std::vector<InkCluster> kept;
  for (size_t i = 0; i < n; ++i) {
    if (alive[i]) kept.push_back(clusters[i]);
  }
  clusters = std::move(kept);
}

}  // namespace detail

bool passes_shape(const Box& box, double page_area) {
  const double w = sg_w(box);
  const double h = sg_h(box);
  return w >= kSgMinWidth && h >= kSgMinHeight && h <= kSgMaxHeight && w <= kSgMaxWidth &&
         w >= kSgMinAspect * h && (page_area <= 0 || w * h <= kSgMaxPageShare * page_area);
}

std::vector<InkCandidate> image_candidates(const SigScan& scan, double page_area) {
  std::vector<InkCandidate> out;
  for (const pdf::sigcand::SigImage& img : scan.images) {
    if (!img.stats) {
      if (passes_shape(img.bbox, page_area)) out.push_back({img.bbox, img.top_level});
      continue;
    }
    const pdf::images::InkStats& st = *img.stats;
    if (!st.ink_box || !img.ink_box || st.framed) continue;
    const pdf::images::InkBox& ib = *st.ink_box;
    const double box_share = (ib.x1 - ib.x0) * (ib.y1 - ib.y0);
    const double density = std::min(st.ink_fraction / std::max(box_share, kSgMinInkBoxShare), 1.0);
    if (density >= kSgMinDensity && density <= kSgMaxDensity &&
        st.line_fraction < kSgMaxLineShare && st.ink_fraction >= kSgMinInkShare &&
        passes_shape(*img.ink_box, page_area))
      out.push_back({*img.ink_box, img.top_level});
  }
  return out;
}

std::optional<std::vector<InkCandidate>> path_candidates(std::span<const SigPath> paths,
                                                         double page_area) {
  if (paths.size() > kMaxScanPaths) return std::nullopt;
  std::vector<const SigPath*> kept;
  for (const SigPath& p : paths) {
    if (sg_kept(p)) kept.push_back(&p);
  }
  if (kept.size() > kMaxClusterPaths) return std::nullopt;
  std::vector<SgCluster> clusters = sg_join(kept);
  detail::merge_clusters(clusters);
  std::vector<InkCandidate> out;
  for (SgCluster& c : clusters) {
    if (c.weight <= kSgMinWeight) continue;
    sg_widen(c, paths);
    if (passes_shape(c.box, page_area)) out.push_back({c.box, c.page_content});
  }
  return out;
}

std::vector<InkCandidate> accept_candidates(std::span<const InkCandidate> candidates,
                                            std::span<const SignatureAnchor> anchors,
                                            std::span<const FlatSpan> spans) {
  std::vector<InkCandidate> out;
  for (const InkCandidate& cand : candidates) {
    const bool anchored =
        std::any_of(anchors.begin(), anchors.end(),
                    [&](const SignatureAnchor& a) { return sg_accepts(cand.box, a, spans); });
    if (!anchored) continue;
    const bool covered = std::any_of(out.begin(), out.end(), [&](const InkCandidate& earlier) {
      return sg_inside(cand.box, earlier.box);
    });
    if (!covered) out.push_back(cand);
  }
  return out;
}

Box trim_bar(const Box& bar, std::span<const FlatSpan> spans) {
  const double mid = (bar.y0 + bar.y1) / 2;
  Box out = bar;
  for (const FlatSpan& s : spans) {
    const double h = static_cast<double>(s.bbox.y1) - s.bbox.y0;
    if (!(h > 0) || types::trim_unicode_space(s.text).empty()) continue;
    if (!(s.bbox.x0 < bar.x1 && bar.x0 < s.bbox.x1)) continue;
    const double overlap = sg_overlap(s.bbox.y0, s.bbox.y1, bar.y0, bar.y1);
    if (!(overlap > 0 && overlap < h / 2)) continue;
    const double t = kSgTrimShare * h;
    if ((static_cast<double>(s.bbox.y0) + s.bbox.y1) / 2 > mid) {
      out.y1 = std::min(out.y1, s.bbox.y0 + t - kSgTrimPad);
    } else {
      out.y0 = std::max(out.y0, s.bbox.y1 - t + kSgTrimPad);
    }
  }
  if (!(sg_h(out) >= kSgTrimKeep * sg_h(bar))) return bar;
  return out;
}

}  // namespace velmora::engine::signature
