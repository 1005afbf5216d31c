#include "orchestrator/backend/form_runs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pdf/content/hidden.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine::pure {

namespace {

// Fields of one row overlap vertically by at least this share of the smaller height.
constexpr double kRunMinVerticalOverlap = 0.6;
// Neighbours in a row may overlap by this much; more is a stack of boxes, not a row.
constexpr double kRunOverlapTolerance = 1.0;
// The widest gap between neighbours of a run: this many times the smaller height, and never less
// than kRunMinGapPt (room for the dash printed between the groups of a number).
constexpr double kRunGapHeights = 1.5;
constexpr double kRunMinGapPt = 12.0;
// A piece of a split value is short; a longer field beside the pieces (a name typed on the same
// line) is no part of their run.
constexpr int64_t kRunMaxPieceLen = 8;
// Candidates examined for a field's right neighbour; real rows have a handful.
constexpr size_t kRunMaxCandidates = 64;

struct RunWidget {
  const pdf::Dictionary* dict = nullptr;
  const pdf::Dictionary* parent = nullptr;  // the field-tree node it was reached from
  bool named = false;                       // has a partial name of its own
  bool numbered = false;                    // its partial name is all digits
  uint32_t max_len = 0;
  std::optional<uint32_t> page;
  std::optional<pdf::hidden::Rect> box;  // in the page's canonical frame
};

bool all_run_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

void collect_run_widgets(const pdf::Document& doc, const pdf::Object& node,
                         const pdf::Dictionary* parent, int depth,
                         std::unordered_set<const pdf::Dictionary*>& seen,
                         std::vector<RunWidget>& out) {
  if (depth > kMaxFormFieldDepth) return;
  const pdf::Dictionary* dict = resolve(doc, node).as_dict();
  // Each node once: a /Kids array naming one node many times would make the walk exponential.
  if (dict == nullptr || !seen.insert(dict).second) return;
  const auto max_len = int_attr_inheritable(doc, *dict, "MaxLen");
  if (max_len && *max_len > 0 && *max_len <= kRunMaxPieceLen && dict->contains("Rect") &&
      name_attr_inheritable(doc, *dict, "FT") == std::optional<std::string>("Tx")) {
    const std::string partial = string_attr(doc, *dict, "T");
    RunWidget w;
    w.dict = dict;
    w.parent = parent;
    w.named = !partial.empty();
    w.numbered = all_run_digits(partial);
    w.max_len =
        static_cast<uint32_t>(std::min<int64_t>(*max_len, std::numeric_limits<uint16_t>::max()));
    out.push_back(w);
  }
  for (const pdf::Object& kid : field_kids(doc, *dict)) {
    collect_run_widgets(doc, kid, dict, depth + 1, seen, out);
  }
}

double run_height(const pdf::hidden::Rect& r) { return std::max(0.0, r.y1 - r.y0); }

// Whether `b` may follow `a` in a row, and the gap between them.
std::optional<double> run_gap(const pdf::hidden::Rect& a, const pdf::hidden::Rect& b) {
  if (!(b.x0 > a.x0)) return std::nullopt;
  const double smaller = std::min(run_height(a), run_height(b));
  if (!(smaller > 0)) return std::nullopt;
  const double overlap = std::max(0.0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  if (overlap / smaller < kRunMinVerticalOverlap) return std::nullopt;
  const double gap = b.x0 - a.x1;
  if (gap < -kRunOverlapTolerance || gap > std::max(kRunGapHeights * smaller, kRunMinGapPt)) {
    return std::nullopt;
  }
  return gap;
}

}  // namespace

FormFieldRuns::FormFieldRuns(const pdf::Document& doc, std::span<const pdf::Object> top_fields,
                             const FormPageMap& pages) {
  std::vector<RunWidget> widgets;
  std::unordered_set<const pdf::Dictionary*> seen;
  for (const pdf::Object& field : top_fields) {
    collect_run_widgets(doc, field, nullptr, 0, seen, widgets);
  }

  const auto record = [&](const std::vector<size_t>& members) {
    if (members.size() < 2) return;
    FormFieldRun run;
    run.fields = static_cast<uint16_t>(
        std::min<size_t>(members.size(), std::numeric_limits<uint16_t>::max()));
    for (const size_t i : members) run.max_len += widgets[i].max_len;
    for (const size_t i : members) {
      runs_[widgets[i].dict] = run;
      // A widget without a name of its own is the widget of its parent field, which holds the
      // value; the parent gets the run when it has no other widget in one.
      if (!widgets[i].named && widgets[i].parent != nullptr)
        runs_.try_emplace(widgets[i].parent, run);
    }
  };

  // The numbered kids of one parent.
  std::vector<bool> placed(widgets.size(), false);
  std::unordered_map<const pdf::Dictionary*, std::vector<size_t>> by_parent;
  for (size_t i = 0; i < widgets.size(); ++i) {
    if (widgets[i].numbered && widgets[i].parent != nullptr)
      by_parent[widgets[i].parent].push_back(i);
  }
  for (const auto& [parent, members] : by_parent) {
    if (members.size() < 2) continue;
    for (const size_t i : members) placed[i] = true;
    record(members);
  }

  // The fields of one row: left to right, each next to the one before.
  std::map<uint32_t, std::vector<size_t>> by_page;
  std::map<uint32_t, pdf::Mat3> frames;
  for (size_t i = 0; i < widgets.size(); ++i) {
    if (placed[i]) continue;
    RunWidget& w = widgets[i];
    w.page = field_page_pure(*w.dict, pages);
    const auto rect = read_rect_pure(doc, *w.dict);
    if (!w.page || !rect) continue;
    auto frame_it = frames.find(*w.page);
    if (frame_it == frames.end()) {
      const auto frame = pdf::pagectm::page_frame(doc, *w.page);
      if (!frame) continue;
      frame_it = frames.emplace(*w.page, frame->ctm).first;
    }
    const pdf::hidden::Rect box = pdf::hidden::map_rect(
        pdf::hidden::Rect{(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]}, frame_it->second);
    if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) ||
        !std::isfinite(box.y1)) {
      continue;
    }
    w.box = box;
    by_page[*w.page].push_back(i);
  }
  for (auto& [page, members] : by_page) {
    std::ranges::stable_sort(members, {}, [&](size_t i) { return widgets[i].box->x0; });
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    std::vector<size_t> right(members.size(), kNone);
    std::vector<double> right_gap(members.size(), 0);
    for (size_t a = 0; a < members.size(); ++a) {
      const pdf::hidden::Rect& ra = *widgets[members[a]].box;
      const double reach = std::max(kRunGapHeights * run_height(ra), kRunMinGapPt);
      const auto first = std::ranges::lower_bound(members, ra.x1 - kRunOverlapTolerance, {},
                                                  [&](size_t i) { return widgets[i].box->x0; });
      size_t examined = 0;
      for (auto it = first; it != members.end() && examined < kRunMaxCandidates; ++it) {
        const pdf::hidden::Rect& rb = *widgets[*it].box;
        if (rb.x0 > ra.x1 + reach) break;
        ++examined;
        const auto gap = run_gap(ra, rb);
        if (!gap) continue;
        const auto b = static_cast<size_t>(it - members.begin());
        if (right[a] == kNone || *gap < right_gap[a]) {
          right[a] = b;
          right_gap[a] = *gap;
        }
      }
    }
    // A field is the right neighbour of at most one field: the one closest to it.
    std::vector<size_t> left(members.size(), kNone);
    for (size_t a = 0; a < members.size(); ++a) {
      const size_t b = right[a];
      if (b == kNone) continue;
      if (left[b] == kNone || right_gap[a] < right_gap[left[b]]) left[b] = a;
    }
    for (size_t start = 0; start < members.size(); ++start) {
      if (left[start] != kNone && right[left[start]] == start) continue;  // not a row's first
      std::vector<size_t> chain{members[start]};
      size_t at = start;
      while (right[at] != kNone && left[right[at]] == at) {
        at = right[at];
        chain.push_back(members[at]);
      }
      record(chain);
    }
  }
}

FormFieldRun FormFieldRuns::run_of(const pdf::Dictionary& field) const {
  const auto it = runs_.find(&field);
  return it == runs_.end() ? FormFieldRun{} : it->second;
}

core::field_classifier::FieldHints field_hints_with_run(const pdf::Document& doc,
                                                        const pdf::Dictionary& field,
                                                        const FormFieldRuns& runs) {
  const FormFieldRun run = runs.run_of(field);
  return field_hints_pure(doc, field, run.fields, run.max_len);
}

}  // namespace velmora::engine::pure
