// Person and address entities of the review sidebar: the groups of person and address terms, the
// ownership rules that gather them, the entities made from an ownership relation, and the sidebar
// rows with their lookup tables.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/terms/model.h"
#include "core/terms/term_request.h"

namespace velmora::core::terms::entity {

// One person or address term of the request.
struct Group {
  std::string key;
  TermIndexEntry entry;
  std::string norm;
  std::vector<std::string> tokens;
  std::set<std::string> token_set;
  std::vector<TermOccurrence> occurrences;
  uint64_t order = 0;
  TermType type = TermType::kOther;

  [[nodiscard]] bool strict_subset_of(const Group& other) const;
  [[nodiscard]] bool disjoint_from(const Group& other) const;
};

// What materialize_entities fills; shared by the person and the address calls.
struct EntityCollector {
  std::vector<TermEntity> entities;
  std::set<std::string> claimed_keys;
  std::map<std::string, std::string> entity_by_variant_text;
  std::map<std::string, std::set<std::string>> shared_owners;
  std::map<RectKey, std::string> occurrence_owners;
  std::map<std::string, std::vector<std::string>> variant_texts;
};

using OwnerMap = std::map<std::string, std::vector<std::string>>;

// The groups of the folded occurrences that have an entry, in order of first appearance.
[[nodiscard]] std::vector<Group> collect_groups(const std::vector<TermInput>& folded,
                                                const std::vector<TermIndexEntry>& entries);

// Turns an ownership relation into entities and extends the collector.
void materialize_entities(const std::vector<Group>& groups, const std::vector<const Group*>& owners,
                          const OwnerMap& members_of, const OwnerMap& owners_of,
                          const std::set<std::string>& exempt_keys,
                          const std::function<std::string(const Group&)>& display,
                          const std::function<std::string(const Group&)>& label,
                          EntityCollector& collector);

void build_person_entities(const std::vector<Group>& groups, EntityCollector& collector);

// 0 street, 1 cityStateZip, 2 full, 3 other.
enum class AddressShape : uint8_t { kStreet = 0, kCityStateZip = 1, kFull = 2, kOther = 3 };
[[nodiscard]] AddressShape address_shape(const std::vector<std::string>& tokens);
[[nodiscard]] std::string_view address_shape_name(AddressShape shape);

void build_address_entities(const std::vector<Group>& groups, EntityCollector& collector);

// The work (occurrence tests, owner look-ups, identifiers copied) one build_rows call may do before
// it gives up. A real document's request needs a few million units at most; the limit keeps a
// request that crowds thousands of terms onto one page to a few seconds.
inline constexpr uint64_t kMaxGeometryTests = 200'000'000;

struct Rows {
  std::vector<TermSidebarRow> rows;
  TermLookup lookup;
  bool incomplete = false;  // the geometry budget ran out: the entities are not to be trusted
};
[[nodiscard]] Rows build_rows(const std::vector<TermInput>& folded,
                              const std::vector<TermIndexEntry>& entries);

}  // namespace velmora::core::terms::entity
