/*
 * Turns the raw term inputs of a request into the model behind the sidebar. build_model runs the
 * path: fold merges inputs that share a group, build_entries counts the folded inputs per row key,
 * and entity::build_rows turns both results into rows and lookups. row_key ties the stages
 * together, since entries and the id-to-key map must agree on it. An input without text gets no
 * key and so no entry, which is why fill_from_widgets has to run before build_model if widget
 * values are to count.
 */
#include "core/terms/model.h"

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/terms/entity.h"
#include "core/terms/normalize.h"
#include "core/terms/types.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::terms {

namespace vt = velmora::types;

namespace {

// Rounds half away from zero into the signed range. A NaN has no place and counts as 0; values past
// the range stick to its ends (a plain conversion of those would be undefined).
int64_t round_coordinate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The literal has no exact double and becomes 2^63, the first value that no longer fits, so >=
  // is needed; with > a value of exactly 2^63 would reach the undefined cast.
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Total order over doubles, NaN included, so a sort built on it stays consistent where plain <
// would not.
bool total_less(double a, double b) {
  return std::strong_order(a, b) == std::strong_ordering::less;
}

// The accumulator of one row key while the entries are built.
struct Acc {
  std::string display_value;
  std::string normalized_value;
  std::vector<std::string> occurrence_ids;
  std::optional<std::string> context;
  std::optional<std::string> entity_type;
  uint64_t total_count = 0;
  uint64_t redacted_count = 0;
  size_t first_seen = 0;
  TermType type = TermType::kOther;
  std::string row_key;
};

// Types whose value is shown masked; the unmasked normalized value stays in the accumulator,
// because the type label is derived from it.
bool masks_value(TermType t) { return t == TermType::kSsn || t == TermType::kAccount; }

}  // namespace

// Rounding lets nearly equal boxes share a key: 10.2 and 10.4 both give 10. Values on either side
// of a half still differ: 10.4 gives 10, 10.6 gives 11.
RectKey RectKey::of(uint64_t page, const Rect& rect) {
  return RectKey{page, round_coordinate(rect[0]), round_coordinate(rect[1]),
                 round_coordinate(rect[2]), round_coordinate(rect[3])};
}

std::string RectKey::text() const { return fmt::format("{}:{}:{}:{}:{}", page, x0, y0, x1, y1); }

uint64_t TermSidebarRow::count() const {
  if (const auto* e = std::get_if<TermEntity>(&item)) return e->total_count;
  return std::get<TermIndexEntry>(item).total_count;
}

const std::string& TermSidebarRow::name() const {
  if (const auto* e = std::get_if<TermEntity>(&item)) return e->display_name;
  return std::get<TermIndexEntry>(item).display_value;
}

namespace model {

TermType effective_type(const TermInput& in) {
  if (in.type) return *in.type;
  if (in.entity_type) return types::from_entity_type(std::string_view(*in.entity_type));
  return types::from_entity_type(std::nullopt);
}

// A member list that is present wins even when it is empty; the input's own id is used only when
// there is no list.
std::vector<std::string> resolved_member_ids(const TermInput& in) {
  if (in.member_ids) return *in.member_ids;
  if (in.id) return {*in.id};
  return {};
}

// Gives nothing when the text is absent or group_key finds no key. The prefix keeps review items
// apart, so the same value seen once with and once without the review flag makes two entries.
std::optional<std::string> row_key(const TermInput& in) {
  if (!in.text) return std::nullopt;
  auto k = normalize::group_key(*in.text, effective_type(in));
  if (!k) return std::nullopt;
  if (in.review) return "review|" + *k;
  return k;
}

TermInput normalize_input(const TermInput& in) {
  TermInput out = in;
  out.type = effective_type(in);
  out.member_ids = resolved_member_ids(in);
  return out;
}

// Reading order: page, then higher top edge, then left edge. Tops of 700 and 697 count as one band
// and are ordered by left edge; 700 and 695 are not. The tolerance is not transitive (700 and 697
// tie, 697 and 694 tie, 700 and 694 do not), so this is no strict weak order and must not be
// handed to std::sort.
bool banded_before(uint64_t page_a, const Rect& a, uint64_t page_b, const Rect& b) {
  if (page_a != page_b) return page_a < page_b;
  // A difference that is not a number is not "greater than 4.0": such items fall to the left edges.
  if (std::fabs(a[3] - b[3]) > 4.0) return a[3] > b[3];
  return a[0] < b[0];
}

namespace {

// Needs at least one member. The list is taken by value because sorting reorders it, while fold
// still relies on its own list being in input order.
TermInput merge_group(std::vector<const TermInput*> members) {
  vt::stable_merge_sort(members, [](const TermInput* a, const TermInput* b) {
    return banded_before(a->page, a->rect, b->page, b->rect);
  });
  const TermInput& lead = *members.front();
  TermInput out;
  out.id = lead.id;
  out.page = lead.page;
  out.context = lead.context;
  out.type = effective_type(lead);
  out.group = lead.group;

  // One member without text leaves the merged text unset, so the group gets no row key instead of
  // a key made from part of the value.
  bool all_text = true;
  std::vector<std::string> texts;
  for (const auto* m : members) {
    if (!m->text) {
      all_text = false;
      break;
    }
    texts.push_back(*m->text);
  }
  if (all_text) out.text = normalize::join_fragments(texts);

  // A NaN never wins a comparison, so it never widens the box.
  out.rect = lead.rect;
  // Coordinates compare only within a page, so members on other pages leave the box alone, though
  // their ids and flags still count.
  for (const auto* m : members) {
    if (m->page != lead.page) continue;
    if (m->rect[0] < out.rect[0]) out.rect[0] = m->rect[0];
    if (m->rect[1] < out.rect[1]) out.rect[1] = m->rect[1];
    if (m->rect[2] > out.rect[2]) out.rect[2] = m->rect[2];
    if (m->rect[3] > out.rect[3]) out.rect[3] = m->rect[3];
  }

  // The merged term is redacted only if every member is, but one member under review is enough to
  // put the whole term under review.
  out.redacted = true;
  out.review = false;
  std::vector<std::string> ids;
  for (const auto* m : members) {
    if (!out.entity_type && m->entity_type) out.entity_type = m->entity_type;
    out.redacted = out.redacted && m->redacted;
    out.review = out.review || m->review;
    for (auto& id : resolved_member_ids(*m)) ids.push_back(std::move(id));
  }
  out.member_ids = std::move(ids);
  return out;
}

}  // namespace

// A merged group takes the place of its first input: A(g), B, C(g) becomes A+C, B. A group with a
// single member passes through like an ungrouped input.
std::vector<TermInput> fold(const std::vector<TermInput>& inputs) {
  // Members of each group in input order; groups compare as exact strings.
  std::unordered_map<std::string, std::vector<const TermInput*>> groups;
  for (const auto& in : inputs) {
    if (in.group) groups[*in.group].push_back(&in);
  }
  std::vector<TermInput> out;
  out.reserve(inputs.size());
  for (const auto& in : inputs) {
    if (!in.group) {
      out.push_back(normalize_input(in));
      continue;
    }
    const auto& members = groups.at(*in.group);
    if (members.size() < 2) {
      out.push_back(normalize_input(in));
    } else if (members.front() == &in) {
      // Compares addresses, which works because the lists point into this same vector. Later
      // members match no branch and are dropped here, being already part of the merged term.
      out.push_back(merge_group(members));
    }
  }
  return out;
}

std::vector<TermIndexEntry> build_entries(const std::vector<TermInput>& folded) {
  std::vector<Acc> accs;
  std::unordered_map<std::string, size_t> by_key;
  for (const auto& in : folded) {
    if (!in.text) continue;
    auto key = row_key(in);
    if (!key) continue;
    const TermType t = effective_type(in);
    auto ids = resolved_member_ids(in);
    auto found = by_key.find(*key);
    if (found == by_key.end()) {
      Acc acc;
      acc.normalized_value = normalize::normalized_value(*in.text, t);
      acc.display_value =
          masks_value(t) ? normalize::mask(acc.normalized_value) : acc.normalized_value;
      acc.occurrence_ids = std::move(ids);
      acc.context = in.context;
      acc.entity_type = in.entity_type;
      acc.total_count = 1;
      acc.redacted_count = in.redacted ? 1 : 0;
      acc.first_seen = accs.size();
      acc.type = t;
      acc.row_key = *key;
      // The size is read before push_back, so it is the new accumulator's index. Indices stay
      // valid when the vector grows; pointers would not.
      by_key.emplace(std::move(*key), accs.size());
      accs.push_back(std::move(acc));
      continue;
    }
    Acc& acc = accs[found->second];
    acc.total_count += 1;
    if (in.redacted) acc.redacted_count += 1;
    // Later occurrences only fill gaps: the first entity type and the first context found are
    // kept, as is the display value of the first occurrence.
    if (!acc.entity_type && in.entity_type) acc.entity_type = in.entity_type;
    if (!acc.context && in.context) acc.context = in.context;
    for (auto& id : ids) acc.occurrence_ids.push_back(std::move(id));
  }

  // The accumulators already stand in first-seen order.
  std::vector<TermIndexEntry> entries;
  entries.reserve(accs.size());
  for (auto& acc : accs) {
    TermIndexEntry e;
    e.group_key = std::move(acc.row_key);
    e.type = acc.type;
    e.entity_type = acc.entity_type;
    e.display_value = std::move(acc.display_value);
    e.total_count = acc.total_count;
    e.redacted_count = acc.redacted_count;
    std::optional<std::string_view> et;
    // This is a view into the accumulator, so its entity type is copied into the entry above and
    // not moved out.
    if (acc.entity_type) et = *acc.entity_type;
    auto label = types::type_label(et, acc.type, std::string_view(acc.normalized_value));
    // A masked number with the bare label "ID" gets a more specific one if its context names the
    // kind; otherwise "ID" stays.
    if (label && *label == "ID" && masks_value(acc.type) && acc.context) {
      if (auto kind = types::labeled_number_kind(*acc.context)) label = kind;
    }
    if (label) e.type_label = std::string(*label);
    e.occurrence_ids = std::move(acc.occurrence_ids);
    entries.push_back(std::move(e));
  }
  // Highest count first, then display value ignoring case. Full ties keep first-seen order because
  // the sort is stable.
  vt::stable_merge_sort(entries, [](const TermIndexEntry& a, const TermIndexEntry& b) {
    if (a.total_count != b.total_count) return a.total_count > b.total_count;
    return normalize::case_insensitive_cmp(a.display_value, b.display_value) ==
           std::strong_ordering::less;
  });
  return entries;
}

TermIndexModel build_model(const std::vector<TermInput>& inputs) {
  TermIndexModel m;
  const auto folded = fold(inputs);
  m.entries = build_entries(folded);
  for (const auto& in : folded) {
    auto k = row_key(in);
    if (!k) continue;
    // If an id occurs in several folded inputs, the last one with a key decides.
    for (const auto& id : resolved_member_ids(in)) m.keys[id] = *k;
  }
  auto rows = entity::build_rows(folded, m.entries);
  m.rows = std::move(rows.rows);
  m.lookup = std::move(rows.lookup);
  // The rows are handed over even when the budget ran out, so callers must check this flag before
  // using them.
  m.incomplete = rows.incomplete;
  return m;
}

std::vector<TermInput> fill_from_widgets(const std::vector<TermInput>& inputs,
                                         const std::vector<TermWidget>& widgets) {
  if (widgets.empty()) return inputs;
  std::vector<TermInput> out = inputs;
  for (auto& in : out) {
    // Only absent text is filled; text that is present but empty stays as it is.
    if (!in.text) in.text = widget_text_under(widgets, in.page, in.rect);
  }
  return out;
}

std::optional<std::string> widget_text_under(const std::vector<TermWidget>& widgets, uint64_t page,
                                             const Rect& rect) {
  // Sorting the corners lets the rectangle be given in either direction.
  const double left = std::fmin(rect[0], rect[2]);
  const double right = std::fmax(rect[0], rect[2]);
  const double bottom = std::fmin(rect[1], rect[3]);
  const double top = std::fmax(rect[1], rect[3]);
  struct Pick {
    const TermWidget* widget;
    std::string value;
  };
  std::vector<Pick> picks;
  for (const auto& w : widgets) {
    if (w.page != page) continue;
    std::string value(vt::trim_unicode_space(w.value));
    if (value.empty()) continue;
    const double cx = (w.rect[0] + w.rect[2]) / 2;
    const double cy = (w.rect[1] + w.rect[3]) / 2;
    // A widget belongs to the rectangle if its centre lies inside or on the edge: one spanning 100
    // to 200 is taken by 0 to 160 but not by 0 to 140. The negated form also rejects a centre that
    // is NaN.
    if (!(cx >= left && cx <= right && cy >= bottom && cy <= top)) continue;
    picks.push_back({&w, std::move(value)});
  }
  vt::stable_merge_sort(picks, [](const Pick& a, const Pick& b) {
    return banded_before(a.widget->page, a.widget->rect, b.widget->page, b.widget->rect);
  });
  std::string joined;
  for (const auto& p : picks) {
    if (!joined.empty()) joined.push_back(' ');
    joined += p.value;
  }
  std::string text = normalize::collapse_whitespace(joined);
  if (text.empty()) return std::nullopt;
  return text;
}

// Takes words that overlap the rectangle, however slightly; touching edges are not enough. The
// rectangle must have its lower-left corner first, as the corners are not sorted here.
std::optional<std::string> join_words_under(const std::vector<RectWord>& words, const Rect& rect) {
  std::vector<const RectWord*> picked;
  for (const auto& w : words) {
    if (w.text.empty()) continue;
    if (rect[2] > w.rect[0] && rect[0] < w.rect[2] && rect[3] > w.rect[1] && rect[1] < w.rect[3]) {
      picked.push_back(&w);
    }
  }
  vt::stable_merge_sort(picked, [](const RectWord* a, const RectWord* b) {
    if (std::strong_order(a->rect[3], b->rect[3]) != std::strong_ordering::equal) {
      return total_less(b->rect[3], a->rect[3]);
    }
    return total_less(a->rect[0], b->rect[0]);
  });
  std::vector<std::vector<const RectWord*>> lines;
  for (const auto* w : picked) {
    if (!lines.empty()) {
      const RectWord* first = lines.back().front();
      const double line_bottom = std::fmin(first->rect[1], first->rect[3]);
      // A word joins the current line if its vertical middle is not below the bottom of that
      // line's first word. With a first word from 700 to 712, a word from 695 to 707 (middle 701)
      // joins, and one from 690 to 702 (middle 696) starts a new line. Checking the last line
      // suffices because words arrive by falling top edge.
      if (line_bottom <= (w->rect[1] + w->rect[3]) / 2) {
        lines.back().push_back(w);
        continue;
      }
    }
    lines.push_back({w});
  }
  std::string joined;
  for (auto& line : lines) {
    // Words of one line can have slightly different tops and so arrive out of order; this puts
    // them left to right.
    vt::stable_merge_sort(line, [](const RectWord* a, const RectWord* b) {
      return total_less(a->rect[0], b->rect[0]);
    });
    for (const auto* w : line) {
      if (!joined.empty()) joined.push_back(' ');
      joined += w->text;
    }
  }
  std::string text = normalize::collapse_whitespace(joined);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace model
}  // namespace velmora::core::terms
