// Person and address entities. Each kind first decides an ownership relation between groups (one
// group per person or address term): which owner terms gather which member terms. The shared part
// then gives out every member's occurrences: all of them to a member's only owner, otherwise each
// occurrence to the owner with the nearest anchor on its line or in its column. Every owner left
// with two or more member terms that received occurrences becomes an entity. Geometry is only
// compared between occurrences of one page (the occurrences are indexed by page for that), and a
// geometric test that reads a NaN coordinate is false.

#include "core/terms/entity.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <string_view>
#include <utility>

#include "core/terms/normalize.h"
#include "core/terms/types.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace velmora::core::terms::entity {

namespace {

// ---- Geometry
// -------------------------------------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The smaller and the larger of two values. A NaN on either side gives NaN (std::min would pick a
// side by argument order), so every comparison made with the result is false.
double smaller_of(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return b < a ? b : a;
}

double larger_of(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return b > a ? b : a;
}

double height(const Rect& r) { return r[3] - r[1]; }
double width(const Rect& r) { return r[2] - r[0]; }
double centre_x(const Rect& r) { return (r[0] + r[2]) / 2; }
double centre_y(const Rect& r) { return (r[1] + r[3]) / 2; }
double vertical_overlap(const Rect& a, const Rect& b) {
  return smaller_of(a[3], b[3]) - larger_of(a[1], b[1]);
}
double horizontal_overlap(const Rect& a, const Rect& b) {
  return smaller_of(a[2], b[2]) - larger_of(a[0], b[0]);
}

// On one line: the vertical overlap exceeds half the smaller height, which must be above 0.
bool same_line(const Rect& a, const Rect& b) {
  const double h = smaller_of(height(a), height(b));
  return h > 0 && vertical_overlap(a, b) > h / 2;
}

// In one column: the horizontal overlap exceeds half the smaller width, which must be above 0.
bool same_column(const Rect& a, const Rect& b) {
  const double w = smaller_of(width(a), width(b));
  return w > 0 && horizontal_overlap(a, b) > w / 2;
}

double squared_centre_distance(const Rect& a, const Rect& b) {
  const double dx = centre_x(a) - centre_x(b);
  const double dy = centre_y(a) - centre_y(b);
  return dx * dx + dy * dy;
}

// ---- Work budget
// ----------------------------------------------------------------------------------

// The geometric tests one call of build_rows may make. Every rule compares occurrences of one page
// pairwise, group against group, so a request that crowds thousands of terms onto one page would
// otherwise take hours; past the budget every further test fails at once and build_rows reports the
// model incomplete, which the service refuses with a coded error. Set only for the duration of a
// build_rows call on this thread; the rules called on their own run without a limit.
thread_local uint64_t* geometry_tests_left = nullptr;
thread_local bool geometry_budget_spent = false;

// Takes `n` units of work (a test, an owner looked up, an identifier copied); false once the budget
// is spent, and the caller stops.
bool charge_work(uint64_t n) {
  if (geometry_tests_left == nullptr) return true;
  if (*geometry_tests_left < n) {
    *geometry_tests_left = 0;
    geometry_budget_spent = true;
    return false;
  }
  *geometry_tests_left -= n;
  return true;
}

bool charge_geometry_test() { return charge_work(1); }

class GeometryBudgetScope {
 public:
  explicit GeometryBudgetScope(uint64_t tests) : left_(tests) {
    geometry_tests_left = &left_;
    geometry_budget_spent = false;
  }
  ~GeometryBudgetScope() { geometry_tests_left = nullptr; }
  GeometryBudgetScope(const GeometryBudgetScope&) = delete;
  GeometryBudgetScope& operator=(const GeometryBudgetScope&) = delete;
  [[nodiscard]] bool spent() const { return geometry_budget_spent; }

 private:
  uint64_t left_;
};

// Occurrences by page; each page's list keeps occurrence order. Borrows the occurrences.
using PageIndex = std::map<uint64_t, std::vector<const TermOccurrence*>>;

PageIndex index_by_page(const std::vector<TermOccurrence>& occurrences) {
  PageIndex index;
  for (const auto& occ : occurrences) index[occ.page].push_back(&occ);
  return index;
}

// Whether test(o, i) holds for some occurrence o of `outer` and some occurrence i of `inner` on o's
// page.
template <class Test>
bool any_pair(const std::vector<TermOccurrence>& outer, const PageIndex& inner, Test test) {
  for (const auto& o : outer) {
    const auto page = inner.find(o.page);
    if (page == inner.end()) continue;
    for (const TermOccurrence* i : page->second) {
      if (!charge_geometry_test()) return false;
      if (test(o, *i)) return true;
    }
  }
  return false;
}

// ---- Characters
// -----------------------------------------------------------------------------------

// The first character of a text, or none for the empty text. A UTF-8 sequence has at most four
// bytes, so the first four decide it.
std::optional<char32_t> first_char(std::string_view text) {
  const auto chars = velmora::types::utf8_scalars(text.substr(0, 4));
  if (chars.empty()) return std::nullopt;
  return chars.front();
}

// ---- Ownership helpers
// ----------------------------------------------------------------------------

bool includes(const std::set<std::string>& outer, const std::set<std::string>& inner) {
  return inner.size() <= outer.size() &&
         std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

// Whether any two of the groups share no token.
bool some_pair_disjoint(const std::vector<const Group*>& groups) {
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = i + 1; j < groups.size(); ++j) {
      if (groups[i]->disjoint_from(*groups[j])) return true;
    }
  }
  return false;
}

std::string entity_key_of(std::string_view owner_key) { return "entity|" + std::string(owner_key); }

// ---- Giving out occurrences
// -----------------------------------------------------------------------

using KeyLess = std::less<>;
using AnchorMap = std::map<std::string_view, PageIndex, KeyLess>;

// The owner (an index into `kept`) of the nearest anchor on the occurrence's page that passes
// `beside`; an earlier candidate keeps its place on an equal (or NaN) distance.
template <class Beside>
std::optional<size_t> nearest_anchor_owner(const TermOccurrence& c,
                                           const std::vector<std::string_view>& kept,
                                           const AnchorMap& anchors, Beside beside) {
  std::optional<size_t> best;
  double best_distance = 0;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (!charge_work(1)) return best;
    const PageIndex& index = anchors.find(kept[k])->second;
    const auto page = index.find(c.page);
    if (page == index.end()) continue;
    for (const TermOccurrence* a : page->second) {
      if (!charge_geometry_test()) return best;
      if (!beside(a->rect, c.rect)) continue;
      const double d = squared_centre_distance(a->rect, c.rect);
      if (!best || d < best_distance) {
        best = k;
        best_distance = d;
      }
    }
  }
  return best;
}

// A member with two or more entity owners: the nearest anchor on the occurrence's line, else in its
// column, else the first owner.
size_t contested_owner(const TermOccurrence& c, const std::vector<std::string_view>& kept,
                       const AnchorMap& anchors) {
  if (auto k = nearest_anchor_owner(c, kept, anchors, same_line)) return *k;
  if (auto k = nearest_anchor_owner(c, kept, anchors, same_column)) return *k;
  return 0;
}

// An exempt member (a joint name) takes no part in the nearest-anchor choice. Each of its
// occurrences goes to the first of its entity owners, in owner-list order, that has any anchor on
// the occurrence's page, and to the first entity owner when none has. This depends on input order
// only; the member is a shared child exactly when its pages divide it between owners.
size_t exempt_owner(const TermOccurrence& c, const std::vector<std::string_view>& kept,
                    const AnchorMap& anchors) {
  for (size_t k = 0; k < kept.size(); ++k) {
    if (!charge_geometry_test()) return 0;
    const PageIndex& index = anchors.find(kept[k])->second;
    if (index.contains(c.page)) return k;
  }
  return 0;
}

// A member term of one entity with the occurrences given to that entity (both borrowed).
struct LiveChild {
  const Group* group;
  const std::vector<const TermOccurrence*>* portion;
};

// A child before sorting, with its group.
struct BuiltChild {
  TermEntityChild child;
  const Group* group;
};

bool child_before(const BuiltChild& a, const BuiltChild& b) {
  if (a.child.shared != b.child.shared) return !a.child.shared;
  if (a.child.entity_total_count != b.child.entity_total_count) {
    return a.child.entity_total_count > b.child.entity_total_count;
  }
  return normalize::case_insensitive_cmp(a.child.entry.display_value,
                                         b.child.entry.display_value) == std::strong_ordering::less;
}

TermEntityChild make_child(const LiveChild& live, bool shared, const std::string& entity_key,
                           const std::function<std::string(const Group&)>& label) {
  TermEntityChild child;
  child.entry = live.group->entry;
  child.shared = shared;
  if (shared) child.shared_label = label(*live.group);
  for (const TermOccurrence* occ : *live.portion) {
    ++child.entity_total_count;
    if (occ->redacted) ++child.entity_redacted_count;
    child.occurrence_ids.insert(child.occurrence_ids.end(), occ->member_ids.begin(),
                                occ->member_ids.end());
    if (!occ->id) child.occurrence_keys.push_back(RectKey::of(occ->page, occ->rect).text());
  }
  child.owner_entity_key = entity_key;
  return child;
}

// ---- Persons
// --------------------------------------------------------------------------------------

// Two or more tokens, the last an initial and the first not («Robert K»).
bool is_given_fragment(const Group& g) {
  return g.tokens.size() >= 2 && normalize::is_initial_token(g.tokens.back()) &&
         !normalize::is_initial_token(g.tokens.front());
}

bool has_initial(const Group& g) {
  return std::any_of(g.tokens.begin(), g.tokens.end(),
                     [](const std::string& t) { return normalize::is_initial_token(t); });
}

// A joint name strictly contains two given fragments (other than itself) of which some pair is
// disjoint («Robert K & Jane M Smith»).
bool is_joint_name(const Group& p, const std::vector<const Group*>& fragments) {
  std::vector<const Group*> inside;
  for (const Group* f : fragments) {
    if (f->key != p.key && f->strict_subset_of(p)) inside.push_back(f);
  }
  return inside.size() >= 2 && some_pair_disjoint(inside);
}

// The members with two or more tokens that no other member strictly contains, in member order.
std::vector<const Group*> full_names_of(const std::vector<const Group*>& members) {
  std::vector<const Group*> full;
  for (const Group* m : members) {
    if (m->tokens.size() < 2) continue;
    const bool contained = std::any_of(members.begin(), members.end(), [&](const Group* other) {
      return other->key != m->key && m->strict_subset_of(*other);
    });
    if (!contained) full.push_back(m);
  }
  return full;
}

void add_owner(OwnerMap& members_of, OwnerMap& owners_of, const std::string& owner,
               const std::string& member) {
  owners_of[member].push_back(owner);
  members_of[owner].push_back(member);
}

// A member without initials that is printed on the line or in the column of a given fragment that
// is a full name joins that full name too (a surname beside «Robert K»).
void attach_beside_given_fragments(const std::vector<const Group*>& members,
                                   const std::set<std::string_view>& full_keys,
                                   const std::vector<const Group*>& full_names,
                                   OwnerMap& members_of, OwnerMap& owners_of) {
  for (const Group* m : members) {
    if (full_keys.contains(m->key) || has_initial(*m)) continue;
    const auto owned = owners_of.find(m->key);
    if (owned == owners_of.end() || owned->second.empty()) continue;
    const std::set<std::string> before(owned->second.begin(), owned->second.end());
    const PageIndex member_pages = index_by_page(m->occurrences);
    for (const Group* x : full_names) {
      if (!is_given_fragment(*x) || before.contains(x->key)) continue;
      const bool beside = any_pair(
          x->occurrences, member_pages, [](const TermOccurrence& a, const TermOccurrence& b) {
            return same_line(a.rect, b.rect) || same_column(a.rect, b.rect);
          });
      if (beside) add_owner(members_of, owners_of, x->key, m->key);
    }
  }
}

// ---- Addresses
// ------------------------------------------------------------------------------------

// Locality rules; `a` is an occurrence of the street, `b` one of the locality.

// An address fragment lies just below the street (its top at most 0.35 heights above the street's
// bottom, at most two heights below it), overlapping it horizontally or centred within its width.
bool fragment_beside(const Rect& a, const Rect& b) {
  const double h = larger_of(height(a), height(b));
  const bool below = b[3] <= a[1] + 0.35 * h && a[1] - b[3] <= 2 * h;
  const bool aligned =
      horizontal_overlap(a, b) > 0 || std::fabs(centre_x(a) - centre_x(b)) <= width(a);
  return below && aligned;
}

// A city line is on the street's line, or overlaps it horizontally within a gap of 2.5 heights.
bool city_line_beside(const Rect& a, const Rect& b) {
  if (same_line(a, b)) return true;
  const double h = larger_of(height(a), height(b));
  double gap = 0;
  if (b[3] <= a[1]) {
    gap = a[1] - b[3];
  } else if (a[3] <= b[1]) {
    gap = b[1] - a[3];
  }
  return horizontal_overlap(a, b) > 0 && gap <= 2.5 * h;
}

// A fragment continues a locality's line: on its line and starting no more than 1 point left of it.
bool continues_line(const Rect& fragment, const Rect& locality) {
  return same_line(fragment, locality) && fragment[0] >= locality[0] - 1;
}

bool is_address_fragment(const Group& g) {
  if (g.tokens.size() == 1 && terms::types::is_bare_zip(g.tokens.front())) return true;
  if (g.tokens.empty() || g.tokens.size() > 2) return false;
  return std::all_of(g.tokens.begin(), g.tokens.end(), [](const std::string& t) {
    const auto c = first_char(t);
    return c && normalize::is_letter(*c);
  });
}

struct AddressParts {
  std::vector<const Group*> streets;
  std::vector<const Group*> city_lines;
  std::vector<const Group*> fragments;
};

AddressParts address_parts(const std::vector<Group>& groups) {
  AddressParts parts;
  for (const auto& g : groups) {
    if (g.type != TermType::kAddress) continue;
    switch (address_shape(g.tokens)) {
      case AddressShape::kStreet:
        parts.streets.push_back(&g);
        break;
      case AddressShape::kCityStateZip:
        parts.city_lines.push_back(&g);
        break;
      case AddressShape::kOther:
        if (is_address_fragment(g)) parts.fragments.push_back(&g);
        break;
      case AddressShape::kFull:
        break;
    }
  }
  return parts;
}

// One attachment of a fragment to a street after the localities were matched.
struct LineAttach {
  size_t pass;
  size_t street;
  size_t fragment;
};

// The fragments that join a street because they continue the line of one of its localities,
// repeated until nothing more joins. A fragment joined in one pass helps others only from the next
// pass on, so the pass in which a fragment joins is its breadth-first distance from the street's
// matched localities; the streets are independent of one another. Each street's walk therefore
// visits each locality once and compares its occurrences with the fragment occurrences of the same
// page: (occurrences on a page)² per street at worst. The result is in the order the passes would
// append (pass, then street, then fragment).
std::vector<LineAttach> line_attachments(
    const AddressParts& parts, const OwnerMap& members_of,
    const std::map<std::string_view, const Group*, KeyLess>& locality_of) {
  struct FragmentOcc {
    const TermOccurrence* occ;
    size_t fragment;
  };
  std::map<uint64_t, std::vector<FragmentOcc>> fragment_pages;
  std::map<std::string_view, size_t, KeyLess> fragment_index;
  for (size_t f = 0; f < parts.fragments.size(); ++f) {
    fragment_index.emplace(parts.fragments[f]->key, f);
    for (const auto& occ : parts.fragments[f]->occurrences)
      fragment_pages[occ.page].push_back({&occ, f});
  }

  std::vector<LineAttach> out;
  for (size_t s = 0; s < parts.streets.size(); ++s) {
    std::vector<char> attached(parts.fragments.size(), 0);
    std::vector<const Group*> frontier;
    for (const auto& m : members_of.at(parts.streets[s]->key)) {
      const auto locality = locality_of.find(m);
      if (locality == locality_of.end()) continue;
      frontier.push_back(locality->second);
      if (auto f = fragment_index.find(m); f != fragment_index.end()) attached[f->second] = 1;
    }
    for (size_t pass = 1; !frontier.empty(); ++pass) {
      std::vector<size_t> found;
      for (const Group* g : frontier) {
        for (const auto& l : g->occurrences) {
          const auto page = fragment_pages.find(l.page);
          if (page == fragment_pages.end()) continue;
          for (const FragmentOcc& b : page->second) {
            if (!charge_geometry_test()) return out;
            if (attached[b.fragment] || !continues_line(b.occ->rect, l.rect)) continue;
            attached[b.fragment] = 1;
            found.push_back(b.fragment);
          }
        }
      }
      velmora::types::stable_merge_sort(found, [](size_t a, size_t b) { return a < b; });
      frontier.clear();
      for (size_t f : found) {
        out.push_back({pass, s, f});
        frontier.push_back(parts.fragments[f]);
      }
    }
  }
  velmora::types::stable_merge_sort(out, [](const LineAttach& a, const LineAttach& b) {
    if (a.pass != b.pass) return a.pass < b.pass;
    return a.street < b.street;
  });
  return out;
}

// ---- Rows
// -----------------------------------------------------------------------------------------

bool type_reads_as_numbers(TermType t) {
  return t == TermType::kDate || t == TermType::kPhone || t == TermType::kSsn ||
         t == TermType::kAccount;
}

bool entry_reads_as_numbers(const TermIndexEntry& e) {
  if (e.type == TermType::kOther) return terms::types::value_reads_as_digits(e.display_value);
  return type_reads_as_numbers(e.type);
}

int32_t rank_of(std::optional<std::string_view> entity_type, TermType type) {
  return static_cast<int32_t>(terms::types::number_type_rank(entity_type, type));
}

TermLookup lookup_of(const EntityCollector& collector) {
  TermLookup lookup;
  lookup.entity_by_variant_text = collector.entity_by_variant_text;
  lookup.variant_texts = collector.variant_texts;
  for (const auto& [text, owners] : collector.shared_owners) {
    lookup.shared_owners_by_variant_text[text] =
        std::vector<std::string>(owners.begin(), owners.end());
  }
  // Occurrences given to an owner that made no entity are left out.
  std::set<std::string_view> made;
  for (const auto& e : collector.entities) made.insert(e.entity_key);
  for (const auto& [key, owner] : collector.occurrence_owners) {
    if (made.contains(owner)) lookup.shared_occurrence_owner[key.text()] = owner;
  }
  return lookup;
}

}  // namespace

// ---- Groups
// ---------------------------------------------------------------------------------------

bool Group::strict_subset_of(const Group& other) const {
  return token_set != other.token_set && includes(other.token_set, token_set);
}

bool Group::disjoint_from(const Group& other) const {
  auto a = token_set.begin();
  auto b = other.token_set.begin();
  while (a != token_set.end() && b != other.token_set.end()) {
    if (*a == *b) return false;
    if (*a < *b) {
      ++a;
    } else {
      ++b;
    }
  }
  return true;
}

std::vector<Group> collect_groups(const std::vector<TermInput>& folded,
                                  const std::vector<TermIndexEntry>& entries) {
  // A later entry of the same key wins.
  std::map<std::string_view, const TermIndexEntry*, KeyLess> entry_of;
  for (const auto& e : entries) entry_of.insert_or_assign(std::string_view(e.group_key), &e);

  std::vector<Group> groups;
  std::map<std::string, size_t, KeyLess> index;
  for (const auto& in : folded) {
    if (in.review || !in.text) continue;
    const TermType type = model::effective_type(in);
    auto key = normalize::group_key(*in.text, type);
    if (!key) continue;
    const auto entry = entry_of.find(*key);
    if (entry == entry_of.end()) continue;
    TermOccurrence occ{in.id, model::resolved_member_ids(in), in.page, in.rect, in.redacted};
    const auto [slot, fresh] = index.try_emplace(*key, groups.size());
    if (!fresh) {
      groups[slot->second].occurrences.push_back(std::move(occ));
      continue;
    }
    Group g;
    g.key = std::move(*key);
    g.entry = *entry->second;
    g.norm = normalize::norm_text(*in.text);
    g.tokens = normalize::tokenize(g.norm);
    g.token_set = std::set<std::string>(g.tokens.begin(), g.tokens.end());
    g.occurrences.push_back(std::move(occ));
    g.order = groups.size();
    g.type = type;
    groups.push_back(std::move(g));
  }
  // Groups are made in order of first appearance, which is the order of `order`: nothing to sort.
  return groups;
}

// ---- Entities
// -------------------------------------------------------------------------------------

void materialize_entities(const std::vector<Group>& groups, const std::vector<const Group*>& owners,
                          const OwnerMap& members_of, const OwnerMap& owners_of,
                          const std::set<std::string>& exempt_keys,
                          const std::function<std::string(const Group&)>& display,
                          const std::function<std::string(const Group&)>& label,
                          EntityCollector& collector) {
  std::map<std::string_view, const Group*, KeyLess> group_of;
  for (const auto& g : groups) group_of.try_emplace(g.key, &g);

  // Entity owners: those with a member besides themselves (an owner listed twice counts once).
  std::vector<const Group*> entity_owners;
  std::set<std::string_view, KeyLess> entity_keys;
  for (const Group* o : owners) {
    const auto members = members_of.find(o->key);
    if (members == members_of.end() || members->second.size() < 2) continue;
    if (entity_keys.insert(o->key).second) entity_owners.push_back(o);
  }
  if (entity_owners.empty() || geometry_budget_spent) return;
  const auto kept_owners = [&](const std::vector<std::string>& list) {
    std::vector<std::string_view> kept;
    charge_work(list.size());
    for (const auto& o : list) {
      if (entity_keys.contains(o)) kept.push_back(o);
    }
    return kept;
  };

  // Anchors: an owner's own occurrences and those of its members that no other entity owner claims.
  AnchorMap anchors;
  for (const Group* o : entity_owners) {
    PageIndex& index = anchors[o->key];
    for (const auto& m : members_of.at(o->key)) {
      const auto owned = owners_of.find(m);
      const auto g = group_of.find(m);
      if (owned == owners_of.end() || g == group_of.end() || kept_owners(owned->second).size() >= 2)
        continue;
      for (const auto& occ : g->second->occurrences) index[occ.page].push_back(&occ);
    }
  }

  // portions[owner][member]: the member's occurrences given to the owner (borrowed).
  std::map<std::string_view,
           std::map<std::string_view, std::vector<const TermOccurrence*>, KeyLess>, KeyLess>
      portions;
  for (const auto& [m, list] : owners_of) {
    if (geometry_budget_spent) return;
    const auto kept = kept_owners(list);
    const auto g = group_of.find(m);
    if (kept.empty() || g == group_of.end()) continue;
    const auto& occurrences = g->second->occurrences;
    if (kept.size() == 1) {
      auto& portion = portions[kept.front()][m];
      for (const auto& c : occurrences) portion.push_back(&c);
      continue;
    }
    const bool exempt = exempt_keys.contains(m);
    for (const auto& c : occurrences) {
      const size_t k = exempt ? exempt_owner(c, kept, anchors) : contested_owner(c, kept, anchors);
      collector.occurrence_owners.insert_or_assign(RectKey::of(c.page, c.rect),
                                                   entity_key_of(kept[k]));
      portions[kept[k]][m].push_back(&c);
    }
  }

  // Live children; an owner with fewer than two makes no entity.
  std::vector<std::pair<const Group*, std::vector<LiveChild>>> made;
  for (const Group* o : entity_owners) {
    const auto& owner_portions = portions[o->key];
    std::vector<LiveChild> live;
    for (const auto& m : members_of.at(o->key)) {
      const auto g = group_of.find(m);
      const auto portion = owner_portions.find(m);
      if (g == group_of.end() || portion == owner_portions.end() || portion->second.empty())
        continue;
      live.push_back({g->second, &portion->second});
    }
    if (live.size() >= 2) made.emplace_back(o, std::move(live));
  }

  // The entities each member is a live child of; shared when two or more.
  std::map<std::string_view, std::set<size_t>, KeyLess> child_of;
  for (size_t e = 0; e < made.size(); ++e) {
    for (const auto& live : made[e].second) child_of[live.group->key].insert(e);
  }

  for (const auto& [owner, live_children] : made) {
    const std::string entity_key = entity_key_of(owner->key);
    std::vector<BuiltChild> children;
    for (const auto& live : live_children) {
      if (!charge_work(live.group->entry.occurrence_ids.size() + live.portion->size() + 1)) return;
      const bool shared = child_of[live.group->key].size() >= 2;
      children.push_back({make_child(live, shared, entity_key, label), live.group});
    }
    velmora::types::stable_merge_sort(children, child_before);

    TermEntity entity;
    entity.entity_key = entity_key;
    entity.type = owner->type;
    entity.display_name = display(*owner);
    std::vector<std::string> variants;
    for (auto& built : children) {
      collector.claimed_keys.insert(built.group->key);
      if (built.child.shared) {
        collector.shared_owners[built.group->norm].insert(entity_key);
      } else {
        collector.entity_by_variant_text.insert_or_assign(built.group->norm, entity_key);
      }
      variants.push_back(built.child.entry.display_value);
      entity.total_count += built.child.entity_total_count;
      entity.redacted_count += built.child.entity_redacted_count;
      entity.children.push_back(std::move(built.child));
    }
    collector.variant_texts.insert_or_assign(entity_key, std::move(variants));
    collector.entities.push_back(std::move(entity));
  }
}

void build_person_entities(const std::vector<Group>& groups, EntityCollector& collector) {
  std::vector<const Group*> persons;
  for (const auto& g : groups) {
    if (g.type == TermType::kPerson && !g.tokens.empty()) persons.push_back(&g);
  }
  if (persons.size() < 2) return;

  std::vector<const Group*> given_fragments;
  for (const Group* p : persons) {
    if (is_given_fragment(*p)) given_fragments.push_back(p);
  }
  std::vector<const Group*> joint_names;
  std::vector<const Group*> members;
  std::set<std::string> joint_keys;
  for (const Group* p : persons) {
    if (is_joint_name(*p, given_fragments)) {
      joint_names.push_back(p);
      joint_keys.insert(p->key);
    } else {
      members.push_back(p);
    }
  }
  if (members.empty()) return;
  const std::vector<const Group*> full_names = full_names_of(members);
  if (full_names.empty()) return;
  std::set<std::string_view> full_keys;
  for (const Group* x : full_names) full_keys.insert(x->key);

  // A full name owns itself; another member belongs to every full name whose tokens hold all of its
  // own.
  OwnerMap members_of;
  OwnerMap owners_of;
  for (const Group* m : members) {
    std::vector<std::string> owners;
    if (full_keys.contains(m->key)) {
      owners.push_back(m->key);
    } else {
      for (const Group* x : full_names) {
        if (includes(x->token_set, m->token_set)) owners.push_back(x->key);
      }
    }
    if (owners.empty()) continue;
    for (const auto& o : owners) members_of[o].push_back(m->key);
    owners_of[m->key] = std::move(owners);
  }

  // A joint name belongs to the full names it holds, when they are of one family (each pair shares
  // a token).
  for (const Group* j : joint_names) {
    std::vector<const Group*> held;
    for (const Group* x : full_names) {
      if (includes(j->token_set, x->token_set)) held.push_back(x);
    }
    if (held.size() < 2 || some_pair_disjoint(held)) continue;
    std::vector<std::string> owners;
    for (const Group* x : held) {
      owners.push_back(x->key);
      members_of[x->key].push_back(j->key);
    }
    owners_of[j->key] = std::move(owners);
  }

  attach_beside_given_fragments(members, full_keys, full_names, members_of, owners_of);

  const auto display = [](const Group& g) { return g.entry.display_value; };
  const auto label = [&joint_keys](const Group& g) -> std::string {
    if (joint_keys.contains(g.key)) return "joint";
    return has_initial(g) ? "shared" : "shared surname";
  };
  materialize_entities(groups, full_names, members_of, owners_of, joint_keys, display, label,
                       collector);
}

AddressShape address_shape(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return AddressShape::kOther;
  const std::string_view last = tokens.back();
  const auto zip_chars = velmora::types::utf8_scalars(last.substr(0, last.find('-')));
  const bool zip =
      zip_chars.size() == 5 && std::all_of(zip_chars.begin(), zip_chars.end(), normalize::is_digit);
  const auto first = first_char(tokens.front());
  const bool digit_start = first && normalize::is_digit(*first);
  if (digit_start && zip) return tokens.size() >= 3 ? AddressShape::kFull : AddressShape::kOther;
  if (digit_start) return AddressShape::kStreet;
  return zip ? AddressShape::kCityStateZip : AddressShape::kOther;
}

std::string_view address_shape_name(AddressShape shape) {
  switch (shape) {
    case AddressShape::kStreet:
      return "street";
    case AddressShape::kCityStateZip:
      return "cityStateZip";
    case AddressShape::kFull:
      return "full";
    case AddressShape::kOther:
      break;
  }
  return "other";
}

void build_address_entities(const std::vector<Group>& groups, EntityCollector& collector) {
  const AddressParts parts = address_parts(groups);
  if (parts.streets.empty() || (parts.city_lines.empty() && parts.fragments.empty())) return;
  std::vector<const Group*> localities = parts.city_lines;
  localities.insert(localities.end(), parts.fragments.begin(), parts.fragments.end());

  OwnerMap members_of;
  OwnerMap owners_of;
  std::vector<PageIndex> street_pages;
  for (const Group* s : parts.streets) {
    members_of[s->key] = {s->key};
    owners_of[s->key] = {s->key};
    street_pages.push_back(index_by_page(s->occurrences));
  }

  // Each locality joins the streets it lies beside; a street's primary city line is the one with
  // the most occurrences, the first matched on a tie.
  std::map<std::string_view, const Group*, KeyLess> primary;
  std::map<std::string_view, const Group*, KeyLess> locality_of;
  const size_t city_count = parts.city_lines.size();
  for (size_t i = 0; i < localities.size(); ++i) {
    const Group* g = localities[i];
    const bool city = i < city_count;
    locality_of.emplace(g->key, g);
    std::vector<std::string> matched;
    for (size_t s = 0; s < parts.streets.size(); ++s) {
      const bool beside = any_pair(g->occurrences, street_pages[s],
                                   [city](const TermOccurrence& b, const TermOccurrence& a) {
                                     return city ? city_line_beside(a.rect, b.rect)
                                                 : fragment_beside(a.rect, b.rect);
                                   });
      if (beside) matched.push_back(parts.streets[s]->key);
    }
    if (matched.empty()) continue;
    for (const auto& s : matched) {
      members_of[s].push_back(g->key);
      if (!city) continue;
      const auto [slot, fresh] = primary.try_emplace(s, g);
      if (!fresh && slot->second->occurrences.size() < g->occurrences.size()) slot->second = g;
    }
    owners_of[g->key] = std::move(matched);
  }

  for (const LineAttach& a : line_attachments(parts, members_of, locality_of)) {
    add_owner(members_of, owners_of, parts.streets[a.street]->key,
              parts.fragments[a.fragment]->key);
  }

  const auto display = [&primary](const Group& s) {
    const auto city = primary.find(s.key);
    if (city == primary.end()) return s.entry.display_value;
    return s.entry.display_value + ", " + city->second->entry.display_value;
  };
  const auto label = [](const Group&) { return std::string("shared"); };
  materialize_entities(groups, parts.streets, members_of, owners_of, {}, display, label, collector);
}

// ---- Rows
// -----------------------------------------------------------------------------------------

Rows build_rows(const std::vector<TermInput>& folded, const std::vector<TermIndexEntry>& entries) {
  const std::vector<Group> groups = collect_groups(folded, entries);
  EntityCollector collector;
  GeometryBudgetScope budget(kMaxGeometryTests);
  build_person_entities(groups, collector);
  build_address_entities(groups, collector);

  Rows out;
  out.incomplete = budget.spent();
  for (const auto& e : collector.entities) {
    out.rows.push_back({e, type_reads_as_numbers(e.type), rank_of(std::nullopt, e.type)});
  }
  for (const auto& e : entries) {
    if (collector.claimed_keys.contains(e.group_key)) continue;
    std::optional<std::string_view> entity_type;
    if (e.entity_type) entity_type = *e.entity_type;
    out.rows.push_back({e, entry_reads_as_numbers(e), rank_of(entity_type, e.type)});
  }
  velmora::types::stable_merge_sort(out.rows, [](const TermSidebarRow& a, const TermSidebarRow& b) {
    if (a.count() != b.count()) return a.count() > b.count();
    return normalize::case_insensitive_cmp(a.name(), b.name()) == std::strong_ordering::less;
  });
  out.lookup = lookup_of(collector);
  return out;
}

}  // namespace velmora::core::terms::entity
