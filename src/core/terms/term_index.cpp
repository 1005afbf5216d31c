/*
 * Turns one term-index request into its JSON answer. run_spec_json reads the request text,
 * run_spec applies the size limits, folds the occurrences, builds the model and evaluates the
 * probes, and write_answer serialises the result. The first failure ends the request with an error
 * text, so a caller gets a whole answer or none. The write_ helpers append to one shared writer,
 * which makes the order of their calls the order of the output.
 */
#include "core/terms/term_index.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "core/terms/entity.h"
#include "core/terms/normalize.h"
#include "core/terms/types.h"
#include "core/wirejson/writer.h"
#include "types/unicode.h"

namespace velmora::core::terms {

namespace wj = wirejson;

namespace {

// The view points into the optional's own string, so it must not outlive the probe it was taken
// from. An absent value stays absent and does not become an empty string.
std::optional<std::string_view> term_view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// An explicit type wins over the entity type. With only entity_type "EIN" the result is account,
// and with neither it is other.
TermType probe_type(const Probe& p) {
  if (p.type) return *p.type;
  return types::from_entity_type(term_view_of(p.entity_type));
}

std::string probe_json_string(std::string_view s) {
  std::string out;
  wj::append_string(out, s);
  return out;
}

std::string probe_json_strings(const std::vector<std::string>& v) {
  wj::Writer w;
  w.begin_array();
  for (const auto& s : v) w.value(s);
  w.end_array();
  return w.take();
}

std::string probe_json_bool(bool b) { return b ? "true" : "false"; }

// Decides by the type alone and never looks at the text, unlike types::value_reads_as_digits.
bool probe_reads_as_numbers(TermType t) {
  return t == TermType::kDate || t == TermType::kPhone || t == TermType::kSsn ||
         t == TermType::kAccount;
}

bool probe_masks_value(TermType t) { return t == TermType::kSsn || t == TermType::kAccount; }

// Serves the top-level entries, the term rows and the children of entities, so a changed key shows
// in all three places. Unset optionals are left out, not written as null.
void write_entry(wj::Writer& w, const TermIndexEntry& e) {
  w.begin_object();
  w.key("group_key");
  w.value(e.group_key);
  w.key("type");
  w.value(term_type_name(e.type));
  if (e.entity_type) {
    w.key("entity_type");
    w.value(*e.entity_type);
  }
  w.key("display_value");
  w.value(e.display_value);
  w.key("total_count");
  w.value(e.total_count);
  w.key("redacted_count");
  w.value(e.redacted_count);
  if (e.type_label) {
    w.key("type_label");
    w.value(*e.type_label);
  }
  w.key("occurrence_ids");
  w.begin_array();
  for (const auto& id : e.occurrence_ids) w.value(id);
  w.end_array();
  w.end_object();
}

void write_string_array(wj::Writer& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.value(s);
  w.end_array();
}

void write_entity(wj::Writer& w, const TermEntity& e) {
  w.begin_object();
  w.key("entity_key");
  w.value(e.entity_key);
  w.key("type");
  w.value(term_type_name(e.type));
  w.key("display_name");
  w.value(e.display_name);
  w.key("children");
  w.begin_array();
  // A child carries its whole entry and, beside it, counts and occurrence lists of its own.
  // "occurrence_ids" therefore appears at both levels, once from the entry and once from the
  // child.
  for (const auto& c : e.children) {
    w.begin_object();
    w.key("entry");
    write_entry(w, c.entry);
    w.key("shared");
    w.value(c.shared);
    if (c.shared_label) {
      w.key("shared_label");
      w.value(*c.shared_label);
    }
    w.key("entity_total_count");
    w.value(c.entity_total_count);
    w.key("entity_redacted_count");
    w.value(c.entity_redacted_count);
    w.key("occurrence_ids");
    write_string_array(w, c.occurrence_ids);
    w.key("occurrence_keys");
    write_string_array(w, c.occurrence_keys);
    w.key("owner_entity_key");
    w.value(c.owner_entity_key);
    w.end_object();
  }
  w.end_array();
  w.key("total_count");
  w.value(e.total_count);
  w.key("redacted_count");
  w.value(e.redacted_count);
  w.end_object();
}

void write_row(wj::Writer& w, const TermSidebarRow& row) {
  w.begin_object();
  w.key("kind");
  // The item holds either an entity or an index entry, and "kind" tells the reader which key
  // follows. A further alternative in the variant would make std::get in the other branch throw.
  if (const auto* e = std::get_if<TermEntity>(&row.item)) {
    w.value("entity");
    w.key("entity");
    write_entity(w, *e);
  } else {
    w.value("term");
    w.key("entry");
    write_entry(w, std::get<TermIndexEntry>(row.item));
  }
  w.key("reads_as_numbers");
  w.value(row.reads_as_numbers);
  // A negative rank is raised to 0 before the cast, since -1 would otherwise come out as
  // 18446744073709551615.
  w.key("number_type_rank");
  // The rank is 0 to 9; the writer takes it as an unsigned integer.
  w.value(static_cast<uint64_t>(row.number_type_rank < 0 ? 0 : row.number_type_rank));
  w.end_object();
}

void write_folded(wj::Writer& w, const TermInput& in) {
  w.begin_object();
  if (in.id) {
    w.key("id");
    w.value(*in.id);
  }
  w.key("page");
  w.value(in.page);
  w.rect(in.rect);
  if (in.text) {
    w.key("text");
    w.value(*in.text);
  }
  if (in.type) {
    w.key("type");
    w.value(term_type_name(*in.type));
  }
  if (in.entity_type) {
    w.key("entity_type");
    w.value(*in.entity_type);
  }
  w.key("redacted");
  w.value(in.redacted);
  if (in.group) {
    w.key("group");
    w.value(*in.group);
  }
  // An empty list is still written as an array, which keeps it apart from no list at all.
  if (in.member_ids) {
    w.key("member_ids");
    write_string_array(w, *in.member_ids);
  }
  if (in.context) {
    w.key("context");
    w.value(*in.context);
  }
  if (in.review) {
    w.key("review");
    w.value(true);
  }
  w.end_object();
}

// Keys come out in the iteration order of the map. write_value must add exactly one value to the
// same writer, because the key before it is already written.
template <class Map, class WriteValue>
void write_map(wj::Writer& w, const Map& map, WriteValue write_value) {
  w.begin_object();
  for (const auto& [k, v] : map) {
    w.key(k);
    write_value(v);
  }
  w.end_object();
}

// Distinct group keys of the folded occurrences of one type: the number of terms the entity rules
// compare with each other.
size_t distinct_terms(const std::vector<TermInput>& folded, TermType type) {
  std::unordered_set<std::string> keys;
  for (const auto& in : folded) {
    // Occurrences without text or with the review flag do not count, and neither do texts that
    // yield no group key. Three occurrences that give two different keys count as two.
    if (!in.text || in.review || model::effective_type(in) != type) continue;
    if (auto k = normalize::group_key(*in.text, type)) keys.insert(std::move(*k));
  }
  return keys.size();
}

}  // namespace

std::expected<std::string, std::string> probe(const Probe& p) {
  // A missing text is treated as an empty one here. The "type_label" operation passes p.text
  // itself, so there the difference between missing and empty is kept.
  const std::string text = p.text.value_or(std::string());
  const std::string_view op = p.op;
  if (op == "mask") return probe_json_string(normalize::mask(text));
  if (op == "tokenize") return probe_json_strings(normalize::tokenize(text));
  if (op == "group_key") {
    auto k = normalize::group_key(text, probe_type(p));
    return k ? probe_json_string(*k) : std::string("null");
  }
  if (op == "norm_text") return probe_json_string(normalize::norm_text(text));
  if (op == "term_type")
    return probe_json_string(term_type_name(types::from_entity_type(term_view_of(p.entity_type))));
  if (op == "type_label") {
    auto label =
        types::type_label(term_view_of(p.entity_type), probe_type(p), term_view_of(p.text));
    return label ? probe_json_string(*label) : std::string("null");
  }
  if (op == "masks_value") return probe_json_bool(probe_masks_value(probe_type(p)));
  if (op == "is_bare_zip") return probe_json_bool(types::is_bare_zip(text));
  if (op == "display_value") {
    // The value is normalised first and masked second, and masking applies to ssn and account
    // only.
    const TermType t = probe_type(p);
    std::string v = normalize::normalized_value(text, t);
    return probe_json_string(probe_masks_value(t) ? normalize::mask(v) : v);
  }
  if (op == "address_shape") {
    return probe_json_string(entity::address_shape_name(
        entity::address_shape(p.tokens.value_or(std::vector<std::string>{}))));
  }
  if (op == "join_fragments")
    return probe_json_string(
        normalize::join_fragments(p.texts.value_or(std::vector<std::string>{})));
  if (op == "normalized_value")
    return probe_json_string(normalize::normalized_value(text, probe_type(p)));
  if (op == "is_initial_token") return probe_json_bool(normalize::is_initial_token(text));
  if (op == "reads_as_numbers") return probe_json_bool(probe_reads_as_numbers(probe_type(p)));
  if (op == "number_type_rank")
    return fmt::format("{}", types::number_type_rank(term_view_of(p.entity_type), probe_type(p)));
  if (op == "is_given_fragment") {
    // Fewer than two tokens answer false at once, which also keeps front() and back() off an empty
    // list. Otherwise the last token must be an initial and the first must not.
    if (!p.tokens || p.tokens->size() < 2) return probe_json_bool(false);
    return probe_json_bool(normalize::is_initial_token(p.tokens->back()) &&
                           !normalize::is_initial_token(p.tokens->front()));
  }
  if (op == "collapse_whitespace") return probe_json_string(normalize::collapse_whitespace(text));
  if (op == "strip_edge_wrappers") return probe_json_string(normalize::strip_edge_wrappers(text));
  if (op == "strip_trailing_punctuation")
    return probe_json_string(normalize::strip_trailing_punctuation(text));
  // Operation names are compared exactly, including case. An unknown one is an error that run_spec
  // passes on, so it fails the whole request.
  return std::unexpected("unknown terms probe op " + wj::quoted_literal(op));
}

std::expected<TermIndexAnswer, std::string> run_spec(const TermIndexSpec& spec) {
  if (spec.inputs.size() > kMaxTermInputs) {
    return std::unexpected(
        fmt::format("limit:term-index-inputs: a request of {} occurrences is larger than {}",
                    spec.inputs.size(), kMaxTermInputs));
  }
  if (spec.widgets.size() > kMaxTermWidgets) {
    return std::unexpected(
        fmt::format("limit:term-index-widgets: a request of {} widgets is larger than {}",
                    spec.widgets.size(), kMaxTermWidgets));
  }
  TermIndexAnswer answer;
  // Widgets are applied before folding, and both fold and build_model start from this same list.
  const auto inputs = model::fill_from_widgets(spec.inputs, spec.widgets);
  answer.folded = model::fold(inputs);
  for (const auto& [type, name] :
       {std::pair{TermType::kPerson, "person"}, std::pair{TermType::kAddress, "address"}}) {
    const size_t n = distinct_terms(answer.folded, type);
    // This check has to come before build_model: 5,000 terms already make 12,497,500 pairs, and
    // the number grows with the square of the count. Persons and addresses are counted apart, so
    // each may reach the limit.
    if (n > kMaxEntityTerms) {
      return std::unexpected(fmt::format(
          "limit:term-index-{}-terms: a request of {} distinct {} terms is larger than {}", name, n,
          name, kMaxEntityTerms));
    }
  }
  answer.model = model::build_model(inputs);
  // A model whose geometry tests ran out is refused as a whole and not returned as if it were
  // complete.
  if (answer.model.incomplete) {
    return std::unexpected(
        fmt::format("limit:term-index-geometry: the request's person and address occurrences lie "
                    "too densely to be "
                    "compared within {} tests; send fewer occurrences per page",
                    entity::kMaxGeometryTests));
  }
  // Results keep the order of the requested probes, so the value at index 2 answers the probe at
  // index 2.
  for (const auto& p : spec.probe) {
    auto v = probe(p);
    if (!v) return std::unexpected(std::move(v).error());
    answer.probe.push_back(std::move(*v));
  }
  return answer;
}

std::string write_answer(const TermIndexAnswer& answer) {
  wj::Writer w;
  w.begin_object();
  w.key("model");
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const auto& e : answer.model.entries) write_entry(w, e);
  w.end_array();
  w.key("rows");
  w.begin_array();
  for (const auto& r : answer.model.rows) write_row(w, r);
  w.end_array();
  w.key("lookup");
  w.begin_object();
  const auto& lk = answer.model.lookup;
  w.key("entity_by_variant_text");
  write_map(w, lk.entity_by_variant_text, [&](const std::string& v) { w.value(v); });
  w.key("shared_owners_by_variant_text");
  write_map(w, lk.shared_owners_by_variant_text,
            [&](const std::vector<std::string>& v) { write_string_array(w, v); });
  w.key("shared_occurrence_owner");
  write_map(w, lk.shared_occurrence_owner, [&](const std::string& v) { w.value(v); });
  w.key("variant_texts");
  write_map(w, lk.variant_texts,
            [&](const std::vector<std::string>& v) { write_string_array(w, v); });
  w.end_object();
  w.key("keys");
  write_map(w, answer.model.keys, [&](const std::string& v) { w.value(v); });
  w.end_object();
  w.key("folded");
  w.begin_array();
  for (const auto& f : answer.folded) write_folded(w, f);
  w.end_array();
  w.key("probe");
  w.begin_array();
  // Each probe result is already a complete JSON value, with its own quotes if it is a string.
  // Writing it with value() would quote it a second time.
  for (const auto& p : answer.probe) w.raw(p);
  w.end_array();
  w.end_object();
  return w.take();
}

std::expected<std::string, std::string> run_spec_json(std::string_view text) {
  auto spec = read_term_index_spec(text);
  // Reader errors get this prefix, while errors from run_spec pass through unchanged, so a limit
  // error still begins with "limit:".
  if (!spec) return std::unexpected("term-index spec is not valid: " + spec.error().text());
  auto answer = run_spec(*spec);
  if (!answer) return std::unexpected(std::move(answer).error());
  // The writer builds the text in memory and has no failing step; the serialisation error of the
  // protocol cannot arise here.
  return write_answer(*answer);
}

}  // namespace velmora::core::terms
