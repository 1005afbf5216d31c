// The term model of the review sidebar: occurrences folded into one per logical occurrence, counted
// into term entries, gathered into person and address entities and listed as sidebar rows. Also the
// two readers of the text under a rectangle (page words, form widgets) that the editor geometry
// shares. Pure functions of their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/terms/term_request.h"

namespace velmora::core::terms {

// One distinct term of the index.
struct TermIndexEntry {
  std::string group_key;
  TermType type = TermType::kOther;
  std::optional<std::string> entity_type;
  std::string display_value;
  uint64_t total_count = 0;
  uint64_t redacted_count = 0;
  std::optional<std::string> type_label;
  std::vector<std::string> occurrence_ids;
  friend bool operator==(const TermIndexEntry&, const TermIndexEntry&) = default;
};

// One occurrence of an entity group.
struct TermOccurrence {
  std::optional<std::string> id;
  std::vector<std::string> member_ids;
  uint64_t page = 0;
  Rect rect{};
  bool redacted = false;
};

// One member term shown under an entity.
struct TermEntityChild {
  TermIndexEntry entry;
  bool shared = false;
  std::optional<std::string> shared_label;
  uint64_t entity_total_count = 0;
  uint64_t entity_redacted_count = 0;
  std::vector<std::string> occurrence_ids;
  std::vector<std::string> occurrence_keys;
  std::string owner_entity_key;
};

// One person or address of the sidebar.
struct TermEntity {
  std::string entity_key;
  TermType type = TermType::kOther;
  std::string display_name;
  std::vector<TermEntityChild> children;
  uint64_t total_count = 0;
  uint64_t redacted_count = 0;
};

// An occurrence's place with its coordinates rounded (halves away from zero); its text form is
// "page:x0:y0:x1:y1".
struct RectKey {
  uint64_t page = 0;
  int64_t x0 = 0;
  int64_t y0 = 0;
  int64_t x1 = 0;
  int64_t y1 = 0;
  friend auto operator<=>(const RectKey&, const RectKey&) = default;
  [[nodiscard]] static RectKey of(uint64_t page, const Rect& rect);
  [[nodiscard]] std::string text() const;
};

// A row of the sidebar: an entity, or a term that belongs to none.
struct TermSidebarRow {
  std::variant<TermEntity, TermIndexEntry> item;
  bool reads_as_numbers = false;
  int32_t number_type_rank = 9;

  [[nodiscard]] bool is_entity() const { return std::holds_alternative<TermEntity>(item); }
  [[nodiscard]] uint64_t count() const;
  [[nodiscard]] const std::string& name() const;
};

// The lookup tables with which the application finds the entity of a text or an occurrence. Keys in
// byte order.
struct TermLookup {
  std::map<std::string, std::string> entity_by_variant_text;
  std::map<std::string, std::vector<std::string>> shared_owners_by_variant_text;
  std::map<std::string, std::string> shared_occurrence_owner;
  std::map<std::string, std::vector<std::string>> variant_texts;
};

struct TermIndexModel {
  std::vector<TermIndexEntry> entries;
  std::vector<TermSidebarRow> rows;
  TermLookup lookup;
  std::map<std::string, std::string> keys;  // occurrence identifier -> row key
  bool incomplete = false;                  // the entity rules ran out of their work budget
};

// A page word for join_words_under: [x0, y0, x1, y1] and its text.
struct RectWord {
  Rect rect{};
  std::string text;
};

namespace model {

// The occurrence's type, or the type of its entity-type name.
[[nodiscard]] TermType effective_type(const TermInput& in);
// member_ids when present, else [id] when there is an id, else [].
[[nodiscard]] std::vector<std::string> resolved_member_ids(const TermInput& in);
// The occurrence's row key ("review|" before the group key of a marked one), or none.
[[nodiscard]] std::optional<std::string> row_key(const TermInput& in);
[[nodiscard]] TermInput normalize_input(const TermInput& in);

[[nodiscard]] std::vector<TermInput> fold(const std::vector<TermInput>& inputs);
[[nodiscard]] std::vector<TermIndexEntry> build_entries(const std::vector<TermInput>& folded);
[[nodiscard]] TermIndexModel build_model(const std::vector<TermInput>& inputs);
[[nodiscard]] std::vector<TermInput> fill_from_widgets(const std::vector<TermInput>& inputs,
                                                       const std::vector<TermWidget>& widgets);
[[nodiscard]] std::optional<std::string> widget_text_under(const std::vector<TermWidget>& widgets,
                                                           uint64_t page, const Rect& rect);
[[nodiscard]] std::optional<std::string> join_words_under(const std::vector<RectWord>& words,
                                                          const Rect& rect);

// The reading order of fragments and widgets: page, then on one line (tops within 4.0) the left
// edge, else the higher top first. Not transitive: sort with types::stable_merge_sort only.
[[nodiscard]] bool banded_before(uint64_t page_a, const Rect& a, uint64_t page_b, const Rect& b);

}  // namespace model
}  // namespace velmora::core::terms
